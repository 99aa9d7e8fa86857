// Find and replace in the running window over the generated 150,000-word
// book (400 scenes). "beacon" is written ten times into each of 100 scenes
// spread over the book: 1,000 hits. Find Next across All Content is timed
// after the first search, each step including the turn on which the hit is
// selected (and, every tenth step, the load of the next scene). Replace All
// is timed on one scene of its own holding 1,000 hits, in the markup view,
// until the scene's row holds the result; each run swaps the word back and
// forth, so every run replaces 1,000 and writes.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/findreplacecommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"

#include <QApplication>
#include <QCheckBox>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

using namespace larkspan;

namespace {

// The window book is held by reference, so it has to outlive this struct, while the id of the
// scene for Replace All is kept here because the scene is made after the generated scene ids were
// listed.
struct Book {
    bench::WindowBook &w;
    QString replaceSceneId;
};

// Each sentence holds the word once, with a space on both sides, so a count of 10 gives exactly
// ten hits even when only whole words match. The word goes into the markup unescaped and must not
// hold characters special to HTML.
QString beaconParagraph(int count, const QString &word) {
    QString html = QStringLiteral("<p>");
    for (int i = 0; i < count; ++i)
        html += QStringLiteral("The ") + word + QStringLiteral(" shone over the harbour wall. ");
    return html + QStringLiteral("</p>");
}

// Everything is built on the first call, before the calling benchmark starts its own clock, and is
// kept for the rest of the process. The benchmarks therefore share one window and one database,
// and each starts from what the one before it left there.
Book &book() {
    static Book instance = [] {
        Book b{bench::windowBook(400, 150000), {}};
        MainWindow &window = *b.w.window;
        window.manuscriptFileCommands().openManuscript();
        QApplication::processEvents();
        const QString manuscriptId = b.w.generated.manuscriptId;
        if (window.manuscript().id().value_or(QString()) != manuscriptId)
            qFatal("the generated manuscript did not open in the window");
        // The gate neither asks nor copies the file: the benchmark times the replacing.
        window.services().settings->setGlobal(QStringLiteral("confirm_major_changes"), false);
        window.services().settings->setGlobal(QStringLiteral("restore_points_before_major_changes"), false);
        const QStringList &scenes = b.w.generated.sceneIds;
        for (int i = 0; i < 100; ++i) {
            // The hundred indexes run 1, 5, 9 up to 397, which fits the 400 scenes and leaves
            // three scenes without the word between two that have it.
            const QString sceneId = scenes.at(i * 4 + 1);
            // 375 words is the average scene of the book (150,000 / 400). The paragraph is put in
            // before the closing body tag, so it only lands if the generated markup has one.
            const QString content =
                bench::richTextLeaf(375, unsigned(i * 4 + 2)).replace(QStringLiteral("</body>"),
                                                                      beaconParagraph(10, QStringLiteral("beacon")) +
                                                                          QStringLiteral("</body>"));
            window.services().edit->updateContent({NodeType::SCENE, sceneId}, content);
        }
        const QString chapterId = b.w.generated.chapterIds.last();
        b.replaceSceneId = window.services().structure->createScene(chapterId, QStringLiteral("Beacons")).first();
        QString many;
        // A hundred paragraphs of ten make 1,000 hits. They start out as "signal" so that this
        // scene adds nothing to the 1,000 hits for "beacon" that Find Next walks through.
        for (int i = 0; i < 100; ++i)
            many += beaconParagraph(10, QStringLiteral("signal"));
        window.services().edit->updateContent({NodeType::SCENE, b.replaceSceneId}, many);
        // The scene was made through the service and not through the window, so the change is
        // announced by hand and the events are run before select() looks the scene up in the
        // outline.
        window.manuscript().session()->announceStructureChanged(manuscriptId);
        QApplication::processEvents();
        auto *box = window.findChild<QCheckBox *>(QStringLiteral("tokensCheckBox"));
        if (box->isChecked())
            box->click();
        return b;
    }();
    return instance;
}

// The events are run before returning, so a caller that times this call also counts the work the
// selection has queued. A missing node ends the program, since an invalid index would only clear
// the selection and leave a meaningless time.
void select(MainWindow &window, const QString &nodeId) {
    const QModelIndex item = window.tree()->indexOfNode(nodeId);
    if (!item.isValid())
        qFatal("a scene of the benchmark is not in the outline");
    window.tree()->setCurrentIndex(item);
    QApplication::processEvents();
}

// What opening a scene costs the window by itself, to read the steps that cross scenes against.
void bmOpenAScene(benchmark::State &state) {
    Book &b = book();
    MainWindow &window = *b.w.window;
    int next = 0;
    for (auto _ : state) {
        // Consecutive steps land on different scenes (1, 5, 9 and so on), so each one really
        // changes the current item. With 400 scenes the sequence comes back to 1 after 100 steps.
        const QString sceneId = b.w.generated.sceneIds.at((next++ * 4 + 1) % b.w.generated.sceneIds.size());
        const auto start = std::chrono::steady_clock::now();
        select(window, sceneId);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        // The library takes seconds and the measured time is in milliseconds.
        state.SetIterationTime(took.count() / 1000.0);
    }
}

void bmFindNextAfterTheFirst(benchmark::State &state) {
    Book &b = book();
    MainWindow &window = *b.w.window;
    // Scene 0 is not among those given the word, so the first search starts from a fixed place and
    // has to leave it.
    select(window, b.w.generated.sceneIds.first());
    FindReplaceCommands &find = window.findReplaceCommands();
    const QString scope = FindReplaceCommands::ALL_CONTENT;
    // The first search is timed apart and reported as first_search_ms. It stays out of the samples
    // and would otherwise distort their percentiles.
    auto first = std::chrono::steady_clock::now();
    if (!find.findInScope(QStringLiteral("beacon"), false, true, scope))
        qFatal("the first search found nothing");
    QApplication::processEvents();
    const std::chrono::duration<double, std::milli> firstMs = std::chrono::steady_clock::now() - first;
    std::vector<double> samples;
    std::vector<double> withinNode;
    std::vector<double> toAnotherNode;
    for (auto _ : state) {
        const QString before = window.tree()->currentIndex().data().toString();
        const auto start = std::chrono::steady_clock::now();
        find.findInScope(QStringLiteral("beacon"), false, true, scope);
        QApplication::processEvents();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
        // A step counts as crossing when the outline's current item shows another text, so this
        // relies on neighbouring scenes with hits having different titles. At ten hits a scene,
        // 200 steps give about 20 crossings and 180 steps within a scene.
        const QString after = window.tree()->currentIndex().data().toString();
        (after == before ? withinNode : toAnotherNode).push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);
    }
    // A step to another scene includes the window's load of that scene.
    state.counters["within_node_p95_ms"] = bench::percentile(withinNode, 0.95);
    state.counters["to_next_scene_p50_ms"] = bench::percentile(toAnotherNode, 0.50);
    state.counters["hits"] = double(find.navigationHits().size());
    state.counters["first_search_ms"] = firstMs.count();
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
    state.counters["stored_reads"] = find.storedReads();
    state.counters["p95_under_20ms"] = bench::percentile(samples, 0.95) < 20.0 ? 1 : 0;
}

void bmReplaceAllThousandHits(benchmark::State &state) {
    Book &b = book();
    MainWindow &window = *b.w.window;
    select(window, b.replaceSceneId);
    window.contentEdit()->setFocus();
    FindReplaceCommands &find = window.findReplaceCommands();
    bool forward = true;
    std::vector<double> samples;
    int replaced = 0;
    for (auto _ : state) {
        const QString from = forward ? QStringLiteral("signal") : QStringLiteral("beacon");
        const QString to = forward ? QStringLiteral("beacon") : QStringLiteral("signal");
        // The word just written becomes the next one searched for. Without the swap the second run
        // would find nothing left to replace.
        forward = !forward;
        const auto start = std::chrono::steady_clock::now();
        // A call that yields no count shows up as -1, which keeps it apart from a count of zero.
        replaced = find.replaceAll(from, to, true, true, FindReplaceCommands::ALL_CONTENT).value_or(-1);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);
        state.PauseTiming();
        // Work the replacement left in the event queue is finished here, outside the measured
        // time, so that it is not charged to the next run.
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["replaced"] = replaced;
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
}

} // namespace

BENCHMARK(bmOpenAScene)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(bmFindNextAfterTheFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
// Registered last, so with the default order its swapping cannot change the hits Find Next walks
// through. An even number of runs also leaves the scene holding "signal" again.
BENCHMARK(bmReplaceAllThousandHits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
