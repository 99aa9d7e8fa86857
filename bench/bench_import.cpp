// Importing books. A generated 120,000-word book is written out as
// Markdown and turned into DOCX by pandoc (untimed set-up); then timed:
// reading that DOCX into parsed records, and the whole import into a new
// manuscript file, beside pandoc reading the same DOCX (`pandoc -f docx
// -t html`) under /usr/bin/time -v in the same run, with the ratio of the
// two; the same book as a folder of Markdown files, one per chapter; and a
// DOCX round trip of a generated 200,000-word book (export, then import).
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "export/docx/docxexporter.h"
#include "export/docx/docximporter.h"
#include "export/roundtripexporter.h"
#include "import/manuscriptimport.h"
#include "import/markdownimporter.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Measures the ways into a manuscript on books generated once per process and kept in
// function-local statics. ImportBook prepares a DOCX and a chapter folder from one Markdown text;
// the pandoc, parse and import benchmarks share the first, the folder benchmark reads the second,
// and the round trip has a book of its own. Importing takes two stages: an importer yields a
// ParsedManuscript and createFrom() stores it. The pandoc benchmark leaves its median in
// pandocSeconds, which the DOCX parse and import benchmarks compare with their own, so it has to
// run before them.
constexpr int IMPORT_WORDS = 120000;
constexpr int ROUND_TRIP_WORDS = 200000;

// ok tells only whether pandoc made the DOCX; the chapter folder is written either way, so the
// folder benchmark does not depend on that conversion.
struct ImportBook {
    QString dir;
    QString docx;
    QString folder;
    bool ok = false;

    ImportBook() {
        DBHandler db;
        const bench::GeneratedManuscript generated = bench::generateLargeManuscript(db, 320, IMPORT_WORDS);
        dir = QFileInfo(generated.path).path();
        const QString markdown = QDir(dir).filePath(QStringLiteral("import-book.md"));
        bench::writeBookAsMarkdown(db, generated, markdown);
        // Only the Markdown file is needed from here on, so the connection is closed before pandoc
        // starts.
        db.closeConnection();
        docx = QDir(dir).filePath(QStringLiteral("import-book.docx"));
        ok = bench::timeProgram(QStringLiteral("pandoc"), {markdown, QStringLiteral("-o"), docx}).ok;
        folder = QDir(dir).filePath(QStringLiteral("import-book"));
        writeChapterFolder(markdown);
    }

    // One file per chapter, its "# Chapter N" line left out: in a folder,
    // the file is the chapter.
    void writeChapterFolder(const QString &markdown) {
        QDir().mkpath(folder);
        QFile source(markdown);
        if (!source.open(QIODevice::ReadOnly))
            return;
        const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));
        QString body;
        int chapter = 0;
        // Writes the chapter gathered so far and empties body for the next. Before the first
        // heading, chapter is 0 and it returns without clearing, so lines ahead of that heading
        // stay in body and open the first chapter's file.
        auto flush = [&] {
            if (chapter == 0)
                return;
            // Both places take the same number, as in 1-chapter-1.md.
            QFile file(QDir(folder).filePath(QStringLiteral("%1-chapter-%2.md").arg(chapter).arg(chapter)));
            if (file.open(QIODevice::WriteOnly))
                file.write(body.toUtf8());
            body.clear();
        };
        for (const QString &line : lines) {
            // A heading closes the chapter before it, so flush() runs while chapter still holds
            // the old number; counting up first would name each file after the following chapter.
            if (line.startsWith(QLatin1String("# Chapter "))) {
                flush();
                ++chapter;
                continue;
            }
            body += line + QLatin1Char('\n');
        }
        // No heading follows the last chapter, so it is written here.
        flush();
    }
};

ImportBook &importBook() {
    static ImportBook book;
    return book;
}

// Stays 0 when the pandoc benchmark is filtered out, skipped or fails, and reportAgainstPandoc()
// then leaves the ratio out.
double pandocSeconds = 0;

void pandocReadsDocx(benchmark::State &state) {
    ImportBook &book = importBook();
    if (!book.ok) {
        state.SkipWithError("pandoc could not make the DOCX");
        return;
    }
    const QStringList arguments = {QStringLiteral("-f"), QStringLiteral("docx"), QStringLiteral("-t"),
                                   QStringLiteral("html"), book.docx, QStringLiteral("-o"),
                                   QDir(book.dir).filePath(QStringLiteral("pandoc-read.html"))};
    std::vector<double> runs;
    for (auto _ : state) {
        const bench::Timed timed = bench::timeProgram(QStringLiteral("pandoc"), arguments);
        if (!timed.ok) {
            state.SkipWithError("pandoc failed");
            return;
        }
        // pandoc works in a child process, so the wall time measured for that process is handed
        // over as the iteration's time.
        state.SetIterationTime(timed.wallSeconds);
        runs.push_back(timed.wallSeconds);
        state.counters["peak_MB"] = timed.peakMb;
    }
    pandocSeconds = bench::percentile(runs, 0.5);
    state.counters["words"] = IMPORT_WORDS;
}

// Seconds of the median run, and its ratio to pandoc's median when pandoc ran first.
void reportAgainstPandoc(benchmark::State &state, std::vector<double> runs) {
    const double median = bench::percentile(std::move(runs), 0.5);
    state.counters["words"] = IMPORT_WORDS;
    state.counters["median_s"] = median;
    // The ratio is pandoc's time over ours, so above 1 means faster than pandoc: 6 s against 1.5 s
    // gives 4.
    if (pandocSeconds > 0 && median > 0)
        state.counters["pandoc_over_ours"] = pandocSeconds / median;
}

void docxParse(benchmark::State &state) {
    ImportBook &book = importBook();
    std::vector<double> runs;
    int chapters = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ParsedManuscript parsed = DocxImporter().parseFile(book.docx);
        runs.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(runs.back());
        chapters = parsed.nodeCounts().chapters;
    }
    state.counters["chapters"] = chapters;
    state.counters["docx_MB"] = double(QFileInfo(book.docx).size()) / 1048576.0;
    reportAgainstPandoc(state, runs);
}

// Parse, then build the new manuscript file (nodes in one transaction).
void docxImport(benchmark::State &state) {
    ImportBook &book = importBook();
    // Constructed once, outside the timer, so the figures hold parsing and createFrom() but not
    // the handler's construction.
    DBHandler db;
    std::vector<double> runs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ParsedManuscript parsed = DocxImporter().parseFile(book.docx);
        const ImportOutcome outcome = ManuscriptImport::createFrom(db, db.defaultProjectDir, QStringLiteral("Imported"),
                                                                   QString(), parsed);
        runs.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(runs.back());
        benchmark::DoNotOptimize(outcome.chapters);
    }
    reportAgainstPandoc(state, runs);
}

void markdownFolderImport(benchmark::State &state) {
    ImportBook &book = importBook();
    DBHandler db;
    for (auto _ : state) {
        const ParsedManuscript parsed = MarkdownImporter().parseFolder(book.folder);
        const ImportOutcome outcome = ManuscriptImport::createFrom(db, db.defaultProjectDir, QStringLiteral("Folder"),
                                                                   QString(), parsed);
        benchmark::DoNotOptimize(outcome.chapters);
        state.counters["chapters"] = outcome.chapters;
    }
    state.counters["words"] = IMPORT_WORDS;
}

struct RoundTripBook {
    DBHandler db;
    bench::GeneratedManuscript generated;
    RoundTripBook() { generated = bench::generateLargeManuscript(db, 400, ROUND_TRIP_WORDS); }
};

void docxRoundTrip(benchmark::State &state) {
    static RoundTripBook book;
    SettingsService settings(book.db);
    ImageService images(book.db, &settings);
    const QString out = QDir(QFileInfo(book.generated.path).path()).filePath(QStringLiteral("round-trip.docx"));
    double exportSeconds = 0;
    double importSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        DocxExporter exporter(book.db, nullptr, &settings, book.generated.manuscriptId, &images);
        RoundTripExporter blocks(book.db, book.generated.manuscriptId);
        DocxExportOptions options;
        options.roundTripMetadata = true;
        // The options hold only a pointer, so blocks has to stay alive until exportTo() has
        // returned.
        options.roundTripBlocks = &blocks;
        benchmark::DoNotOptimize(exporter.exportTo(out, options));
        exportSeconds = double(timer.nsecsElapsed()) / 1e9;
        const ParsedManuscript parsed = DocxImporter().parseFile(out);
        // A new handler for each pass keeps the import apart from the handler that the export
        // reads; constructing it counts towards the import.
        DBHandler target;
        const ImportOutcome outcome = ManuscriptImport::createFrom(target, target.defaultProjectDir,
                                                                   QStringLiteral("Round trip"), QString(), parsed);
        // The timer is not restarted, so the export's share is taken off: 9 s on the clock after
        // an export of 5 s leaves 4 s. The counters below report the last pass, not an average.
        importSeconds = double(timer.nsecsElapsed()) / 1e9 - exportSeconds;
        benchmark::DoNotOptimize(outcome.chapters);
    }
    state.counters["words"] = ROUND_TRIP_WORDS;
    state.counters["export_s"] = exportSeconds;
    state.counters["import_s"] = importSeconds;
}

} // namespace

// The library runs benchmarks in the order they are registered, which puts pandoc's median in
// place before docxParse and docxImport ask for it. The fixed iteration counts keep these long
// runs from being repeated until the timing settles.
BENCHMARK(pandocReadsDocx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(docxParse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(docxImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(markdownFolderImport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(docxRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv) {
    // Set before any benchmark constructs a DBHandler, which happens here without naming a
    // directory.
    bench::useTemporaryHome();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
