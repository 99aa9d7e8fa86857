// Opening a 1,000,000-word, 1,500-scene manuscript in the running window,
// from File > Open Manuscript choosing it until the outline is built and its
// first node is shown in the editors. The file is closed again between
// iterations, outside the time, so each iteration opens it fresh; the file
// stays in the system's page cache, as when an author reopens a book.
// Reported: the median and the 95th percentile of one activation, of the
// wait until the outline has painted, and of the wait until the status bar
// shows the book's word count (counted away from the GUI thread); and the
// first open of the run (its first_* counters), which builds what later
// opens find built. bmActivateUnopenedManuscript opens the book as for the
// first time each iteration: its automatic statuses, version stamp and
// citation style are taken out of the file beforehand, so every open writes
// them again.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/common/contentmarkup.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "services/citations/citationusageservice.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"

#include <QApplication>
#include <QEvent>
#include <QTreeView>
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

// When the outline's viewport next paints.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *viewport) : m_viewport(viewport) { viewport->installEventFilter(this); }
    ~PaintWatch() override { m_viewport->removeEventFilter(this); }
    void arm() { m_painted.reset(); }
    const std::optional<std::chrono::steady_clock::time_point> &painted() const { return m_painted; }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_viewport && event->type() == QEvent::Paint && !m_painted)
            m_painted = std::chrono::steady_clock::now();
        return false;
    }

private:
    QWidget *m_viewport;
    std::optional<std::chrono::steady_clock::time_point> m_painted;
};

// Takes out of the closed file what a book's first open writes: the
// automatic statuses, the version that opened it and its citation style.
void forgetFirstOpen(const Book &b) {
    SqliteConnection file(b.generated.path);
    file.execute(QStringLiteral("DELETE FROM chapter_settings WHERE key = 'chapter_status'"));
    file.execute(QStringLiteral("DELETE FROM scene_settings WHERE key = 'scene_status'"));
    file.execute(QStringLiteral("DELETE FROM section_settings WHERE key = 'section_status'"));
    file.execute(QStringLiteral("DELETE FROM manuscript_settings WHERE key IN ('last_opened_by_version', "
                                "'citation_style')"));
}

void activate(benchmark::State &state, bool asFirstOpen) {
    Book &b = book();
    MainWindow &window = *b.window;
    std::vector<double> samples, shown, settled;
    auto *wordCount = window.findChild<QLabel *>(QStringLiteral("wordCountLabel"));
    PaintWatch watch(window.tree()->viewport());
    int wrong = 0;
    int items = 0;
    int draft = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window.manuscriptFileCommands().closeManuscript();
        QApplication::processEvents();
        if (asFirstOpen)
            forgetFirstOpen(b);
        watch.arm();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        window.manuscriptFileCommands().openManuscript();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);

        state.PauseTiming();
        QElapsedTimer limit;
        limit.start();
        while (!watch.painted() && limit.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!watch.painted())
            ++wrong;
        shown.push_back(std::chrono::duration<double, std::milli>(watch.painted().value_or(start) - start).count());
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
        // Every scene holds prose: once settled, each shows as a draft.
        draft = 0;
        for (const QString &scene : b.generated.sceneIds)
            if (const QModelIndex at = window.outline().indexOf(NodeRef{NodeType::SCENE, scene});
                at.data(OutlineModel::StatusRole).toString() == QLatin1String("draft"))
                ++draft;
        state.ResumeTiming();
    }
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
    state.counters["shown_p50_ms"] = bench::percentile(shown, 0.50);
    state.counters["shown_p95_ms"] = bench::percentile(shown, 0.95);
    state.counters["counted_p50_ms"] = bench::percentile(settled, 0.50);
    state.counters["counted_p95_ms"] = bench::percentile(settled, 0.95);
    if (!samples.empty()) {
        state.counters["first_ms"] = samples.front();
        state.counters["first_shown_ms"] = shown.front();
    }
    state.counters["outline_items"] = items;
    state.counters["draft_scenes"] = draft;
    state.counters["not_activated"] = wrong;
    state.counters["book_MB"] = double(b.generated.contentBytes) / (1024.0 * 1024.0);
    state.counters["leaves"] = double(b.generated.sceneIds.size());
    state.counters["generation_ms"] = b.generationMs;
    // Read against the target of the outline shown within 300 ms.
    state.counters["shown_p95_under_300ms"] = bench::percentile(shown, 0.95) <= 300.0 ? 1 : 0;
}

void bmActivateLargeManuscript(benchmark::State &state) { activate(state, false); }

void bmActivateUnopenedManuscript(benchmark::State &state) { activate(state, true); }

// Where an activation's time goes: its heavy steps one by one, over the
// window's own services and widgets, in the order activation runs them:
// up to the first part of the root's prose before the first paint, the
// statuses, the other parts and the counts after it.
void bmActivationSteps(benchmark::State &state) {
    Book &b = book();
    MainWindow &window = *b.window;
    const QString id = b.generated.manuscriptId;
    std::vector<double> open, presence, sync, populate, rootHead, rootDetails, firstPart, remainingParts, counts;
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
        QueryService query(window.dbHandler(), id, window.services().settings.get());
        NodeStatusService statuses(window.dbHandler(), *window.services().settings, id);
        // Whether the book cites anything decides its bibliography chapter
        // before the outline is built.
        time(presence, [&] { benchmark::DoNotOptimize(CitationUsageService(window.dbHandler()).hasAny(id)); });
        time(populate, [&] { window.outline().reload(*b.manuscripts, &statuses, id, title); });
        // The first node is the root, whose editor shows the whole book's
        // prose: only its beginning is read before the first paint.
        const int chunk = MainWindowOptions().derivedChunkChars;
        NodeDetails head;
        time(rootHead, [&] { head = query.getNodeDetailsHead({NodeType::MANUSCRIPT, id}, chunk); });
        QTextEdit editor;
        time(firstPart, [&] { editor.setHtml(ContentMarkup::ensureHtml(ContentMarkup::splitAtBlankLines(
                                  head.content.value_or(QString()), chunk / 8).first())); });
        // The rest runs once the outline and the first part are shown: the
        // statuses, the whole prose read and appended on later event-loop turns.
        time(sync, [&] { statuses.syncAutoStatusOnLoad(); });
        NodeDetails details;
        time(rootDetails, [&] { details = query.getNodeDetails({NodeType::MANUSCRIPT, id}); });
        const QStringList parts = ContentMarkup::splitAtBlankLines(details.content.value_or(QString()), chunk);
        time(remainingParts, [&] {
            QTextCursor cursor(editor.document());
            for (qsizetype i = 1; i < parts.size(); ++i) {
                cursor.movePosition(QTextCursor::End);
                cursor.insertBlock();
                cursor.insertHtml(ContentMarkup::ensureHtml(parts.at(i)));
            }
        });
        WordTargetService targets(window.dbHandler(), query, *window.services().settings,
                                  *window.services().writingSessions, id);
        time(counts, [&] { benchmark::DoNotOptimize(targets.statusTexts(NodeType::MANUSCRIPT, id)); });

        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        window.outline().clear();
        b.manuscripts->closeManuscript();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = bench::percentile(open, 0.5);
    state.counters["citation_presence_ms"] = bench::percentile(presence, 0.5);
    state.counters["status_sync_ms"] = bench::percentile(sync, 0.5);
    state.counters["tree_populate_ms"] = bench::percentile(populate, 0.5);
    state.counters["root_head_ms"] = bench::percentile(rootHead, 0.5);
    state.counters["root_details_ms"] = bench::percentile(rootDetails, 0.5);
    state.counters["root_first_part_ms"] = bench::percentile(firstPart, 0.5);
    state.counters["root_later_parts_ms"] = bench::percentile(remainingParts, 0.5);
    state.counters["word_counts_ms"] = bench::percentile(counts, 0.5);
}

} // namespace

BENCHMARK(bmActivateLargeManuscript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(bmActivateUnopenedManuscript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(bmActivationSteps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
