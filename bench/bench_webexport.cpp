// Compiling a generated 200,000-word book (40 chapters of 10 scenes) to
// EPUB 3, HTML and Markdown, each side by side with pandoc converting the
// same text, written out as Markdown, to the same format. Both run as
// programs under /usr/bin/time -v, so wall time and peak memory are
// measured the same way (larkspan_export drives the real exporters over
// the manuscript file).
#include "benchsupport.h"

#include "database/dbhandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTextDocument>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// The constructor runs its steps in a fixed order: the manuscript must exist before its path gives
// the output directory, and the Markdown copy reads the scenes back through db. The connection is
// closed last, so this process no longer holds the manuscript open when the exporter starts on it.
struct Book {
    DBHandler db;
    bench::GeneratedManuscript generated;
    QString markdownPath;
    QString outDir;

    Book() {
        generated = bench::generateLargeManuscript(db, 400, 200000);
        outDir = QFileInfo(generated.path).path();
        markdownPath = QDir(outDir).filePath(QStringLiteral("book.md"));
        bench::writeBookAsMarkdown(db, generated, markdownPath, QStringLiteral("---\ntitle: \"Generated\"\n---\n\n"));
        db.closeConnection();
    }
};

// Built on the first call, not at program start, so main has already redirected HOME and created
// the application object. All six benchmarks then share this one book, and its generation is not
// part of any reported time.
Book &book() {
    static Book b;
    return b;
}

void reportRun(benchmark::State &state, const QString &program, const QStringList &arguments) {
    bench::reportTimedRun(state, program, arguments);
    state.counters["words"] = 200000;
}

// Everything except md and html falls through to epub, so a new format needs its own branch here.
const char *extensionOf(const QString &format) {
    return format == QLatin1String("md") ? "md" : format == QLatin1String("html") ? "html" : "epub";
}

void larkspanExport(benchmark::State &state, const QString &format) {
    Book &b = book();
    reportRun(state, QStringLiteral(LARKSPAN_BENCH_BINARY_DIR "/larkspan_export"),
              {b.generated.path, format,
               QDir(b.outDir).filePath(QStringLiteral("larkspan.") + QLatin1String(extensionOf(format)))});
}

void pandocExport(benchmark::State &state, const QString &format) {
    Book &b = book();
    // Pandoc has no writer called md, so the target name changes while the output file keeps the
    // md extension.
    const QString target = format == QLatin1String("md") ? QStringLiteral("commonmark") : format;
    QStringList arguments{QStringLiteral("-f"), QStringLiteral("markdown"), QStringLiteral("-t"), target,
                          QStringLiteral("-o"),
                          QDir(b.outDir).filePath(QStringLiteral("pandoc.") + QLatin1String(extensionOf(format)))};
    // Without this flag pandoc writes only a body fragment for HTML, with no head or document
    // element.
    if (format == QLatin1String("html"))
        arguments << QStringLiteral("--standalone");
    reportRun(state, QStringLiteral("pandoc"), arguments << b.markdownPath);
}

} // namespace

// Manual time makes the library use the seconds that reportTimedRun passes in, as parsed from the
// child's report.
BENCHMARK_CAPTURE(larkspanExport, epub, QStringLiteral("epub"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(pandocExport, epub, QStringLiteral("epub"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(larkspanExport, html, QStringLiteral("html"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(pandocExport, html, QStringLiteral("html"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(larkspanExport, md, QStringLiteral("md"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(pandocExport, md, QStringLiteral("md"))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv) {
    // Comes before the application object and the first book(), so whatever reads HOME later,
    // child processes included, gets the temporary directory.
    bench::useTemporaryHome();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
