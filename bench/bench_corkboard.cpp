// The corkboard over a 1,500-scene generated manuscript (375 words a scene,
// in chapters of ten): showing a chapter's scenes, the chapters level (whose
// counts read every scene of the book), a chapter holding all 1,500 scenes
// as a stress case, and one zoom step at each. "Show" is the load and the
// layout of the cards, as the author waits for it.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/planning/corkboardcardcontainer.h"
#include "gui/planning/corkboardview.h"
#include "services/planning/collectionfilter.h"
#include "services/planning/corkboardservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodestatusservice.h"

#include <QApplication>
#include <QLayout>
#include <benchmark/benchmark.h>
#include <memory>

using namespace larkspan;

namespace {

// At 375 words a scene this makes 562,500 words, and with ten scenes to a chapter 150 chapters,
// which is why the benchmarks below can ask for the chapter at index 70.
constexpr int SCENES = 1500;
constexpr int WORDS = SCENES * 375;

// Members are destroyed from the last to the first, so the view goes before the services it was
// given as raw pointers, and the database handler goes last. Keep that order when adding a member.
struct Board {
    std::unique_ptr<DBHandler> db;
    bench::GeneratedManuscript generated;
    ScriptedUserPrompts prompts;
    // The open book's board and status services, as the window's session holds them.
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<CorkboardService> service;
    std::unique_ptr<NodeStatusService> statuses;
    std::unique_ptr<CorkboardView> view;
};

// The Board is made on the heap, so the address of prompts, which the view is built with, stays
// the same when the pointer is handed back.
std::unique_ptr<Board> makeBoard(bool oneChapter) {
    auto board = std::make_unique<Board>();
    board->db = std::make_unique<DBHandler>();
    board->generated = bench::generateLargeManuscript(*board->db, SCENES, WORDS);
    if (oneChapter) {
        const QString first = board->generated.chapterIds.first();
        // One transaction holds all 1,500 updates and the delete. The scenes move first, numbered
        // 1 to 1,500, so that the chapters deleted afterwards no longer hold any. From then on
        // only the first of generated.chapterIds names a chapter that exists.
        board->db->transaction([&] {
            for (qsizetype i = 0; i < board->generated.sceneIds.size(); ++i)
                board->db->execute(QStringLiteral("UPDATE scenes SET chapter_id = ?, position = ? WHERE id = ?"),
                                   {first, int(i + 1), board->generated.sceneIds.at(i)});
            board->db->execute(QStringLiteral("DELETE FROM chapters WHERE id <> ?"), {first});
        });
    }
    board->settings = std::make_unique<SettingsService>(*board->db);
    board->service = std::make_unique<CorkboardService>(*board->db, board->generated.manuscriptId);
    board->statuses =
        std::make_unique<NodeStatusService>(*board->db, *board->settings, board->generated.manuscriptId);
    board->view = std::make_unique<CorkboardView>(board->prompts);
    board->view->setServices(board->service.get(), board->statuses.get());
    board->view->resize(1400, 900);
    // Shown and given its first events here, so that the opening of the window isn't counted in a
    // benchmark's loop.
    board->view->show();
    QApplication::processEvents();
    return board;
}

// Built on the first call and shared by the benchmarks that follow. The temporary home has to be
// in place before makeBoard opens the first DBHandler.
Board &tenScenes() {
    static const std::unique_ptr<Board> board = [] {
        bench::useTemporaryHome();
        return makeBoard(false);
    }();
    return *board;
}

Board &allScenesInOneChapter() {
    static const std::unique_ptr<Board> board = [] {
        // Called for its side effect: it sets the temporary home, even when a filter runs only the
        // benchmarks of this board. The price is that the other book is generated too.
        tenScenes();
        return makeBoard(true);
    }();
    return *board;
}

// Until every card has its place and the last board's cards are gone.
void settle(CorkboardView &view) {
    // The layout is forced now instead of waiting for its own event. Cards given to deleteLater
    // are then deleted by an explicit send, since processEvents leaves deferred deletes alone and
    // they would pile up from one iteration to the next. What is still posted runs last.
    view.container()->layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void bmShowScenesLevel(benchmark::State &state) {
    Board &b = tenScenes();
    const QString chapter = b.generated.chapterIds.at(70);
    for (auto _ : state) {
        b.view->loadScenes(chapter);
        settle(*b.view);
    }
    // Should read 10; another number means the chapter was not loaded as expected.
    state.counters["cards"] = double(b.view->cards().size());
}
BENCHMARK(bmShowScenesLevel)->Unit(benchmark::kMillisecond);

void bmZoomStepScenesLevel(benchmark::State &state) {
    Board &b = tenScenes();
    // The board is shared, so another benchmark may have left it at another level. Loading and
    // settling before the loop keeps that work out of the zoom figure.
    b.view->loadScenes(b.generated.chapterIds.at(70));
    settle(*b.view);
    // Steps alternate in and out, so the zoom swings between two neighbouring sizes instead of
    // running to one end of its range.
    bool in = true;
    for (auto _ : state) {
        in ? b.view->zoomIn() : b.view->zoomOut();
        in = !in;
        settle(*b.view);
    }
}
BENCHMARK(bmZoomStepScenesLevel)->Unit(benchmark::kMillisecond);

void bmShowChaptersLevel(benchmark::State &state) {
    Board &b = tenScenes();
    for (auto _ : state) {
        b.view->loadChapters();
        settle(*b.view);
    }
    state.counters["cards"] = double(b.view->cards().size());
}
BENCHMARK(bmShowChaptersLevel)->Unit(benchmark::kMillisecond);

// The reads alone: every scene's content stripped and counted.
void bmReadChaptersLevel(benchmark::State &state) {
    Board &b = tenScenes();
    // A service of its own and no view: set against bmShowChaptersLevel, the difference is what
    // building and laying out the cards costs.
    CorkboardService service(*b.db, b.generated.manuscriptId);
    for (auto _ : state)
        benchmark::DoNotOptimize(service.chapters());
}
BENCHMARK(bmReadChaptersLevel)->Unit(benchmark::kMillisecond);

void bmZoomStepChaptersLevel(benchmark::State &state) {
    Board &b = tenScenes();
    b.view->loadChapters();
    settle(*b.view);
    bool in = true;
    for (auto _ : state) {
        in ? b.view->zoomIn() : b.view->zoomOut();
        in = !in;
        settle(*b.view);
    }
}
BENCHMARK(bmZoomStepChaptersLevel)->Unit(benchmark::kMillisecond);

void bmShowAllScenesOfOneChapter(benchmark::State &state) {
    Board &b = allScenesInOneChapter();
    // The only chapter makeBoard(true) leaves, with all 1,500 scenes in it.
    const QString chapter = b.generated.chapterIds.first();
    for (auto _ : state) {
        b.view->loadScenes(chapter);
        settle(*b.view);
    }
    state.counters["cards"] = double(b.view->cards().size());
}
BENCHMARK(bmShowAllScenesOfOneChapter)->Unit(benchmark::kMillisecond);

void bmZoomStepAllScenesOfOneChapter(benchmark::State &state) {
    Board &b = allScenesInOneChapter();
    b.view->loadScenes(b.generated.chapterIds.first());
    settle(*b.view);
    bool in = true;
    for (auto _ : state) {
        in ? b.view->zoomIn() : b.view->zoomOut();
        in = !in;
        settle(*b.view);
    }
}
BENCHMARK(bmZoomStepAllScenesOfOneChapter)->Unit(benchmark::kMillisecond);

// The smart collections read every leaf of the book on each run.
void bmCollectionStatusFilter(benchmark::State &state) {
    Board &b = tenScenes();
    // The filter needs only the database, so the figure is the search alone, with no cards built
    // from its result.
    CollectionFilter filter(*b.db);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.runUser(QStringLiteral("node_status"), QStringLiteral("todo")));
}
BENCHMARK(bmCollectionStatusFilter)->Unit(benchmark::kMillisecond);

void bmCollectionKeywordFilter(benchmark::State &state) {
    Board &b = tenScenes();
    CollectionFilter filter(*b.db);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.runUser(QStringLiteral("keyword_contains"), QStringLiteral("harbour")));
}
BENCHMARK(bmCollectionKeywordFilter)->Unit(benchmark::kMillisecond);

} // namespace

// The boards are made inside the benchmarks and not as globals, because a widget can't be created
// before the QApplication exists.
int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
