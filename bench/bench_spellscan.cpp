// The whole-book spelling report over the generated 150,000-word book,
// beside the Hunspell command line listing the misspellings of the same
// text (hunspell -l -d en_GB; enchant-2 -l -d en_GB, which drives the same
// Hunspell dictionary, where the hunspell program is not installed).
// Target: the report at most 1.5 times the command, and under 2 s.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "services/spelling/spellcheckservice.h"
#include "services/spelling/spellreportservice.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

struct Book {
    QString home = bench::useTemporaryHome();
    DBHandler db{home};
    bench::GeneratedManuscript generated = bench::generateLargeManuscript(db, 400, 150000);
    QString textPath;

    Book() {
        textPath = QDir(QFileInfo(generated.path).path()).filePath(QStringLiteral("book.md"));
        bench::writeBookAsMarkdown(db, generated, textPath);
    }
};

Book &book() {
    static Book instance;
    return instance;
}

} // namespace

// A fresh service each time, as a report window opening on a new manuscript
// has: the dictionary is loaded and every distinct word asked once.
static void bmSpellReportWholeBook(benchmark::State &state) {
    Book &b = book();
    qsizetype issues = 0;
    for (auto _ : state) {
        SpellCheckService spelling(b.db, b.generated.manuscriptId);
        if (!spelling.available()) {
            state.SkipWithError(spelling.unavailableReason().toStdString().c_str());
            return;
        }
        SpellReportService report(b.db, b.generated.manuscriptId, spelling);
        issues = report.scan().size();
    }
    state.counters["issues"] = double(issues);
    state.counters["words"] = 150000;
}
BENCHMARK(bmSpellReportWholeBook)->Unit(benchmark::kMillisecond)->Iterations(5);

static void bmHunspellCommandLine(benchmark::State &state) {
    Book &b = book();
    const bool hunspell = !QStandardPaths::findExecutable(QStringLiteral("hunspell")).isEmpty();
    const QString program = hunspell ? QStringLiteral("hunspell") : QStringLiteral("enchant-2");
    QStringList arguments{QStringLiteral("-l"), QStringLiteral("-d"), QStringLiteral("en_GB"), b.textPath};
    bench::reportTimedRun(state, program, arguments);
    state.counters["hunspell_program"] = hunspell ? 1 : 0;
    state.counters["words"] = 150000;
}
BENCHMARK(bmHunspellCommandLine)->Unit(benchmark::kMillisecond)->Iterations(5);

// The plain text is written through Qt's rich-text document, which needs fonts.
int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
