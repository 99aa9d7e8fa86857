// Compiling a generated 200,000-word book (40 chapters of 10 scenes) to
// DOCX, side by side with pandoc converting the same text, written out as
// Markdown, to DOCX. Both run as programs under /usr/bin/time -v, so wall
// time and peak memory are measured the same way (larkspan_export drives
// the real exporter over the manuscript file). Also: a book whose 40
// chapters share one 3 MB watermark, whose output must not grow with the
// chapter count.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "export/docx/docxexporter.h"
#include "services/images/imageservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "utils/ids.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextDocument>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// The one book that both programs and the in-process export read. Its files, and the documents
// made from them, sit together in the generated manuscript's folder.
struct Book {
    DBHandler db;
    bench::GeneratedManuscript generated;
    QString markdownPath;
    QString outDir;

    Book() {
        // 400 scenes of 500 words on average. The total is repeated in reportRun and has to be
        // changed there as well.
        generated = bench::generateLargeManuscript(db, 400, 200000);
        outDir = QFileInfo(generated.path).path();
        markdownPath = QDir(outDir).filePath(QStringLiteral("book.md"));
        bench::writeBookAsMarkdown(db, generated, markdownPath);
        // Closed once the Markdown is written, since writing it still reads the database. From
        // here on the manuscript file is left to larkspan_export and to the handler
        // docxExportInProcess opens for itself.
        db.closeConnection();
        // A copy to try larkspan_export (or a profiler) on by hand.
        const QByteArray keep = qgetenv("LARKSPAN_BENCH_KEEP_BOOK");
        // An unset variable and an empty one both come back empty and copy nothing. QFile::copy
        // does not overwrite, so a file already at that path stays as it was.
        if (!keep.isEmpty())
            QFile::copy(generated.path, QString::fromLocal8Bit(keep));
    }
};

// Built on first use, after main has set the temporary home, and before that benchmark's measured
// runs begin.
Book &book() {
    static Book b;
    return b;
}

void reportRun(benchmark::State &state, const QString &program, const QStringList &arguments) {
    bench::reportTimedRun(state, program, arguments);
    state.counters["words"] = 200000;
}

void larkspanToDocx(benchmark::State &state) {
    Book &b = book();
    // The directory macro must be a string literal, as the compiler joins it to the program name.
    reportRun(state, QStringLiteral(LARKSPAN_BENCH_BINARY_DIR "/larkspan_export"),
              {b.generated.path, QStringLiteral("docx"), QDir(b.outDir).filePath(QStringLiteral("larkspan.docx"))});
}

void pandocMarkdownToDocx(benchmark::State &state) {
    Book &b = book();
    // Pandoc takes both formats from the file extensions, .md in and .docx out.
    reportRun(state, QStringLiteral("pandoc"),
              {b.markdownPath, QStringLiteral("-o"), QDir(b.outDir).filePath(QStringLiteral("pandoc.docx"))});
}

// The exporter alone, in this process.
void docxExportInProcess(benchmark::State &state) {
    Book &b = book();
    // A handler of its own, as Book has closed its connection. Opening it and building the
    // services stay outside the loop, while each iteration makes a new exporter, so nothing kept
    // in one carries over to the next.
    DBHandler db;
    db.getConnection(b.generated.path);
    SettingsService settings(db);
    ImageService images(db, &settings);
    const QString out = QDir(b.outDir).filePath(QStringLiteral("inprocess.docx"));
    for (auto _ : state) {
        DocxExporter exporter(db, nullptr, &settings, b.generated.manuscriptId, &images);
        benchmark::DoNotOptimize(exporter.exportTo(out));
    }
    state.counters["output_MB"] = double(QFileInfo(out).size()) / 1048576.0;
}

// A noisy picture compresses badly: about 3 MB as PNG.
QByteArray threeMegabytePicture() {
    // Three random bytes for each of a million pixels give 3,000,000 bytes that PNG, being
    // lossless, can hardly shrink. The fourth byte is set to 0xFF, as Format_RGB32 expects, and
    // the fixed seed gives the same picture on each run.
    QImage image(1000, 1000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xFF000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void sharedWatermark(benchmark::State &state) {
    const int chapters = int(state.range(0));
    DBHandler db;
    ManuscriptService manuscripts(db, db.defaultProjectDir);
    const QString id = manuscripts.createManuscript(QStringLiteral("Watermarked %1").arg(chapters));
    SettingsService settings(db);
    ImageService images(db, &settings);
    // Set before insertImage, so the cap already stands at 25 when the picture of about 3 MB comes
    // in.
    settings.setManuscript(QStringLiteral("image_cap_hard_mb"), 25);
    const QByteArray picture = threeMegabytePicture();
    // Inserted once, before the loop: the chapters share the picture because each placement below
    // carries this same id.
    const ImageRecord image = images.insertImage(id, picture, QStringLiteral("paper.png"), QStringLiteral("Paper"));
    for (int c = 0; c < chapters; ++c) {
        const QString chapter = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, content) "
                                  "VALUES (?, ?, ?, ?, 'normal', ?)"),
                   {chapter, id, QStringLiteral("Chapter %1").arg(c + 1), c + 1,
                    bench::richTextLeaf(500, unsigned(c + 1))});
        // The placement points at the chapter by type and id, so the chapter's row is inserted
        // first.
        PlacementFields fields;
        fields.nodeType = QStringLiteral("chapter");
        fields.nodeId = chapter;
        fields.bgOpacity = 0.4;
        images.createPlacement(id, image.id, PLACEMENT_BACKGROUND, fields);
    }
    const QString out = QDir(db.defaultProjectDir).filePath(QStringLiteral("watermarked-%1.docx").arg(chapters));
    for (auto _ : state) {
        DocxExporter exporter(db, nullptr, &settings, id, &images);
        benchmark::DoNotOptimize(exporter.exportTo(out));
    }
    // Read the two sizes together. With the picture stored once, the output stays near 3 MB plus
    // the text for both 10 and 40 chapters; stored once per chapter, it would come to about 29 and
    // 114 MB.
    state.counters["picture_MB"] = double(picture.size()) / 1048576.0;
    state.counters["output_MB"] = double(QFileInfo(out).size()) / 1048576.0;
}

} // namespace

// The work happens in a child process, so the time shown is the one reported for each iteration by
// hand, not the one this process's clock would give.
BENCHMARK(larkspanToDocx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pandocMarkdownToDocx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(docxExportInProcess)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(sharedWatermark)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1);

// The home is set before anything can open a DBHandler. A QGuiApplication is enough, as fonts and
// text layout need one but no widget is made here.
int main(int argc, char **argv) {
    bench::useTemporaryHome();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
