// Compiling a generated 200,000-word book (40 chapters of 10 scenes) to
// plain text, LaTeX and PDF (without a background, and with one chapter
// background), side by side with pandoc converting the same text, written
// as Markdown, to plain text and LaTeX. Every run is a program under
// /usr/bin/time -v, so wall time and peak memory are measured the same way:
// this program runs itself with "--export" for the exporters.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "export/latex/latexexporter.h"
#include "export/pdf/pdfexporter.h"
#include "export/text/plaintextexporter.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTextDocument>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace larkspan;

namespace {

// Set in main before the benchmarks run, since larkspanExport starts this same program again from
// it; the "--export" child returns without setting or needing it.
QString selfPath;

// The input files shared by the benchmarks: the generated manuscript, a copy of it with a
// background, and the Markdown that pandoc reads. Both connections are closed by the end of the
// constructor, before a child process opens either manuscript.
struct Book {
    DBHandler db;
    bench::GeneratedManuscript generated;
    QString backgroundPath; // the same book with one chapter background
    QString markdownPath;
    QString outDir;

    Book() {
        generated = bench::generateLargeManuscript(db, 400, 200000);
        outDir = QFileInfo(generated.path).path();
        markdownPath = QDir(outDir).filePath(QStringLiteral("book.md"));
        bench::writeBookAsMarkdown(db, generated, markdownPath);
        // Closed before the file is copied below, so the copy is taken with no connection of this
        // handler open on it.
        db.closeConnection();

        backgroundPath = QDir(outDir).filePath(QStringLiteral("background.larkspan"));
        // QFile::copy refuses to overwrite, so a file left at this path would otherwise stay in
        // place of the new copy.
        QFile::remove(backgroundPath);
        QFile::copy(generated.path, backgroundPath);
        DBHandler other;
        other.getConnection(backgroundPath);
        SettingsService settings(other);
        ImageService images(other, &settings);
        // A photograph-sized picture at the library's usual size.
        QImage picture(1600, 1200, QImage::Format_RGB32);
        // A QImage made from a size alone holds uninitialised pixels, so the fill is what gives
        // the picture defined content.
        picture.fill(QColor(180, 160, 120));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG");
        // The generated book's ids serve here unchanged, because the second file is a copy of the
        // same database.
        const ImageRecord image = images.insertImage(generated.manuscriptId, bytes, QStringLiteral("paper.jpg"),
                                                     QStringLiteral("Paper"));
        PlacementFields fields;
        fields.nodeType = QStringLiteral("chapter");
        fields.nodeId = generated.chapterIds.value(1);
        fields.bgOpacity = 0.35;
        images.createPlacement(generated.manuscriptId, image.id, PLACEMENT_BACKGROUND, fields);
        other.closeConnection();
    }
};

// Built on the first call, which comes from a benchmark body and so after main has set the
// temporary home; later benchmarks reuse the same files.
Book &book() {
    static Book b;
    return b;
}

void reportRun(benchmark::State &state, const QString &program, const QStringList &arguments) {
    bench::reportTimedRun(state, program, arguments);
}

// The format does two jobs: it is the suffix of the output file and the key by which exportOnce
// picks the exporter. The arguments must keep the order main reads them in: manuscript, format,
// output.
void larkspanExport(benchmark::State &state, const QString &format, bool withBackground) {
    Book &b = book();
    const QString out = QDir(b.outDir).filePath(QStringLiteral("larkspan.") + format);
    reportRun(state, selfPath,
              {QStringLiteral("--export"), withBackground ? b.backgroundPath : b.generated.path, format, out});
    // Read straight after this benchmark's own runs, because both PDF benchmarks write to the same
    // larkspan.pdf. In units of 1,048,576 bytes, so a file of 3,145,728 bytes reports 3.
    state.counters["output_MB"] = double(QFileInfo(out).size()) / 1048576.0;
}

void larkspanToText(benchmark::State &state) { larkspanExport(state, QStringLiteral("txt"), false); }
void larkspanToLatex(benchmark::State &state) { larkspanExport(state, QStringLiteral("tex"), false); }
void larkspanToPdf(benchmark::State &state) { larkspanExport(state, QStringLiteral("pdf"), false); }
void larkspanToPdfWithBackground(benchmark::State &state) { larkspanExport(state, QStringLiteral("pdf"), true); }

void pandocToText(benchmark::State &state) {
    Book &b = book();
    // The format is named outright, as pandoc would take a .txt suffix to mean Markdown.
    reportRun(state, QStringLiteral("pandoc"),
              {b.markdownPath, QStringLiteral("-t"), QStringLiteral("plain"), QStringLiteral("-o"),
               QDir(b.outDir).filePath(QStringLiteral("pandoc.txt"))});
}

void pandocToLatex(benchmark::State &state) {
    Book &b = book();
    // Here the .tex suffix selects LaTeX, and -s asks for a whole document with its preamble, not
    // a fragment.
    reportRun(state, QStringLiteral("pandoc"),
              {b.markdownPath, QStringLiteral("-s"), QStringLiteral("-o"),
               QDir(b.outDir).filePath(QStringLiteral("pandoc.tex"))});
}

// The child: one export of one manuscript file, nothing else.
int exportOnce(const QString &manuscript, const QString &format, const QString &output) {
    DBHandler db;
    db.getConnection(manuscript);
    // The child is given only a path, so it reads the manuscript's id from the file itself.
    const QString id = db.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar().toString();
    SettingsService settings(db);
    ImageService images(db, &settings);
    // An unknown format reaches the last branch and gives exit code 2 without an exporter being
    // made.
    if (format == QLatin1String("txt"))
        PlainTextExporter(db, &settings, id, &images).exportTo(output);
    else if (format == QLatin1String("tex"))
        LatexExporter(db, &settings, id, &images).exportTo(output);
    else if (format == QLatin1String("pdf"))
        PdfExporter(db, &settings, id, &images).exportTo(output);
    else
        return 2;
    return 0;
}

} // namespace

// With manual time, the first benchmark's figure leaves out the making of the book, which happens
// inside its body.
BENCHMARK(larkspanToText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pandocToText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(larkspanToLatex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pandocToLatex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(larkspanToPdf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(larkspanToPdfWithBackground)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv) {
    // Tested before the benchmark library sees the arguments. "--export book.larkspan pdf out.pdf"
    // with the program's name makes argc 5; any other count falls through to the benchmarks.
    if (argc == 5 && std::strcmp(argv[1], "--export") == 0) {
        QGuiApplication app(argc, argv);
        return exportOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                          QString::fromLocal8Bit(argv[4]));
    }
    QGuiApplication app(argc, argv);
    // Qt needs the application object to exist before it can give this path.
    selfPath = QCoreApplication::applicationFilePath();
    bench::useTemporaryHome();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
