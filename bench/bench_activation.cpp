// Opening a 1,000,000-word, 1,500-scene manuscript in the running window,
// from File > Open Manuscript choosing it until the outline is built and its
// first node is shown in the editors. The file is closed again between
// iterations, outside the time, so each iteration opens it fresh; the file
// stays in the system's page cache, as when an author reopens a book.
// Reported: the median and the 95th percentile of one activation, of the
// same activation followed by the event-loop turn that paints the outline,
// and of the wait until the status bar shows the book's word count (counted
// away from the GUI thread).
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/common/contentmarkup.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <vector>

using namespace larkspan;

namespace {

constexpr int LEAVES = 1500;
constexpr int WORDS = 1000000;

using Book = bench::WindowBook;

Book &book() { return bench::windowBook(LEAVES, WORDS); }

int outlineItems(const QAbstractItemModel &outline, const QModelIndex &parent = {}) {
    int count = 0;
    for (int row = 0; row < outline.rowCount(parent); ++row)
        count += 1 + outlineItems(outline, outline.index(row, 0, parent));
    return count;
}

void bmActivateLargeManuscript(benchmark::State &state) {
    Book &b = book();
    MainWindow &window = *b.window;
    std::vector<double> samples, painted, settled;
    auto *wordCount = window.findChild<QLabel *>(QStringLiteral("wordCountLabel"));
    int wrong = 0;
    int items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window.manuscriptFileCommands().closeManuscript();
        QApplication::processEvents();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        window.manuscriptFileCommands().openManuscript();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        QApplication::processEvents();
        const std::chrono::duration<double, std::milli> shown = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
        painted.push_back(shown.count());
        state.SetIterationTime(took.count() / 1000.0);

        state.PauseTiming();
        QElapsedTimer limit;
        limit.start();
        while (wordCount && wordCount->text().isEmpty() && limit.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        settled.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!wordCount || wordCount->text().isEmpty())
            ++wrong;
        items = outlineItems(window.outline());
        if (window.manuscript().id().value_or(QString()) != b.generated.manuscriptId ||
            !window.tree()->currentIndex().isValid() ||
            !window.selection().nodeId())
            ++wrong;
        state.ResumeTiming();
    }
    const double p50 = bench::percentile(samples, 0.50);
    const double p95 = bench::percentile(samples, 0.95);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    state.counters["painted_p50_ms"] = bench::percentile(painted, 0.50);
    state.counters["painted_p95_ms"] = bench::percentile(painted, 0.95);
    state.counters["counted_p50_ms"] = bench::percentile(settled, 0.50);
    state.counters["counted_p95_ms"] = bench::percentile(settled, 0.95);
    state.counters["outline_items"] = items;
    state.counters["not_activated"] = wrong;
    state.counters["book_MB"] = double(b.generated.contentBytes) / (1024.0 * 1024.0);
    state.counters["leaves"] = double(b.generated.sceneIds.size());
    state.counters["generation_ms"] = b.generationMs;
    // Read against the target of a large book activated in under a second.
    state.counters["p95_under_1s"] = p95 < 1000.0 ? 1 : 0;
}

// Where an activation's time goes: its heavy steps one by one, over the
// window's own services and widgets, in the order activation runs them.
void bmActivationSteps(benchmark::State &state) {
    Book &b = book();
    MainWindow &window = *b.window;
    const QString id = b.generated.manuscriptId;
    std::vector<double> open, sync, populate, rootDetails, firstPart, remainingParts, counts;
    const auto time = [](std::vector<double> &into, auto &&step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    for (auto _ : state) {
        state.PauseTiming();
        window.manuscriptFileCommands().closeManuscript();
        QApplication::processEvents();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();

        QString title;
        time(open, [&] { title = b.manuscripts->openManuscriptById(id); });
        window.services().query->manuscriptId = id;
        NodeStatusService statuses(window.dbHandler(), *window.services().settings);
        time(sync, [&] { statuses.syncAutoStatusOnLoad(id); });
        time(populate, [&] { window.outline().reload(*b.manuscripts, &statuses, id, title); });
        // The first node is the root, whose editor shows the whole book's prose.
        NodeDetails details;
        time(rootDetails, [&] { details = window.services().query->getNodeDetails(NodeType::MANUSCRIPT, id); });
        // The window shows the first part at once and appends the rest on
        // later event-loop turns; both are timed here.
        const QStringList parts = ContentMarkup::splitAtBlankLines(details.content.value_or(QString()),
                                                                   MainWindowOptions().derivedChunkChars);
        QTextEdit editor;
        time(firstPart, [&] { editor.setHtml(ContentMarkup::ensureHtml(parts.first())); });
        time(remainingParts, [&] {
            QTextCursor cursor(editor.document());
            for (qsizetype i = 1; i < parts.size(); ++i) {
                cursor.movePosition(QTextCursor::End);
                cursor.insertBlock();
                cursor.insertHtml(ContentMarkup::ensureHtml(parts.at(i)));
            }
        });
        WordTargetService targets(window.dbHandler(), *window.services().query, *window.services().settings,
                                  *window.services().writingSessions);
        time(counts, [&] { benchmark::DoNotOptimize(targets.statusTexts(id, NodeType::MANUSCRIPT, id)); });

        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        window.services().query->manuscriptId.reset();
        window.outline().clear();
        b.manuscripts->closeManuscript();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = bench::percentile(open, 0.5);
    state.counters["status_sync_ms"] = bench::percentile(sync, 0.5);
    state.counters["tree_populate_ms"] = bench::percentile(populate, 0.5);
    state.counters["root_details_ms"] = bench::percentile(rootDetails, 0.5);
    state.counters["root_first_part_ms"] = bench::percentile(firstPart, 0.5);
    state.counters["root_later_parts_ms"] = bench::percentile(remainingParts, 0.5);
    state.counters["word_counts_ms"] = bench::percentile(counts, 0.5);
}

} // namespace

BENCHMARK(bmActivateLargeManuscript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(bmActivationSteps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
