// A click on a scene in the outline of the 1,000,000-word, 1,500-scene book,
// timed until the editors show it and the window is idle again: first with
// no entity in the book, then once characters (with keywords) exist and
// their mentions are highlighted. The two figures should stay close: the
// entities' work on a switch is bounded by the scene shown, not the book
// (the outline's leaf numbering they need is kept until the outline changes).
#include "benchsupport.h"

#include "gui/editor/editorarea.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/outline/outlineview.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/openmanuscript.h"
#include "services/entities/entityservice.h"
#include "services/store/queryservice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

using namespace larkspan;

namespace {

constexpr int LEAVES = 1500;
constexpr int WORDS = 1000000;

bench::WindowBook &book() {
    static bench::WindowBook &b = [] () -> bench::WindowBook & {
        bench::WindowBook &opened = bench::windowBook(LEAVES, WORDS);
        opened.window->manuscriptFileCommands().openManuscript();
        QApplication::processEvents();
        if (opened.window->manuscript().id().value_or(QString()) != opened.generated.manuscriptId)
            qFatal("the generated manuscript did not open in the window");
        return opened;
    }();
    return b;
}

// Everything the click left for the event loop, deferred refreshes included.
void settle() {
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 400)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void switchScenes(benchmark::State &state) {
    bench::WindowBook &b = book();
    const QStringList &scenes = b.generated.sceneIds;
    int step = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const QString &sceneId = scenes.at(700 + (step++ % 2));
        const QModelIndex item = b.window->tree()->indexOfNode(sceneId);
        if (!item.isValid())
            qFatal("the scene is not in the outline");
        QElapsedTimer clock;
        clock.start();
        b.window->tree()->setCurrentIndex(item);
        // The deferred work a click starts (highlights, panels) belongs to it.
        bool done = false;
        QTimer::singleShot(0, [&done] { done = true; });
        while (!done)
            QApplication::processEvents();
        QApplication::processEvents();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        settle();
    }
    // The machine's other load makes single clicks slow now and then: the
    // median and the fastest click are the figures to compare.
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_ms"] = times.at(times.size() / 2);
        state.counters["min_ms"] = times.front();
    }
}

void bmNodeSwitchWithoutEntities(benchmark::State &state) { switchScenes(state); }
BENCHMARK(bmNodeSwitchWithoutEntities)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void bmNodeSwitchWithEntities(benchmark::State &state) {
    bench::WindowBook &b = book();
    static const bool created = [&b] {
        const QString id = b.generated.manuscriptId;
        EntityService &entities = *b.window->services().entities;
        const char *names[][2] = {{"Zebulon Quarrington", "Quarrington"}, {"Mara Vell", "Mara"},
                                  {"Ister Holm", "Holm"},                 {"Anselm Roe", "Roe"},
                                  {"Tamsin Gale", "Tamsin"},              {"Brother Oake", "Oake"}};
        for (const auto &name : names)
            entities.createCharacter(id, QString::fromLatin1(name[0]), QStringList{QString::fromLatin1(name[1])});
        b.window->editorArea().mentionHighlighter().setEnabled(QStringLiteral("character"), true);
        settle();
        return true;
    }();
    benchmark::DoNotOptimize(created);
    switchScenes(state);
}
BENCHMARK(bmNodeSwitchWithEntities)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
