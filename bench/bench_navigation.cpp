// The window's keyboard moves on a 150,000-word, 400-scene manuscript opened
// in the window: one outline step (a node load), F7, entering and leaving
// focus mode, and the two bounded walks at their worst: a heading search
// that loads its 50 nodes without finding one, and a mention search that
// loads every later node of the outline without finding one.
#include "benchsupport.h"

#include "gui/editor/editorarea.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
#include "gui/shell/focusmode.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/shell/navigationcommands.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "services/entities/entityservice.h"

#include <QApplication>
#include <QAction>
#include <QTextCursor>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

struct Book {
    bench::WindowBook &w;
};

Book &book() {
    static Book instance = [] {
        Book b{bench::windowBook(400, 150000)};
        const QString id = b.w.generated.manuscriptId;
        b.w.window->manuscriptFileCommands().openManuscript();
        QApplication::processEvents();
        if (b.w.window->manuscript().id().value_or(QString()) != id)
            qFatal("the generated manuscript did not open in the window");
        return b;
    }();
    return instance;
}

void selectScene(Book &b, int index) {
    const QModelIndex item = b.w.window->tree()->indexOfNode(b.w.generated.sceneIds.at(index));
    if (!item.isValid())
        qFatal("scene %d is not in the outline", index);
    b.w.window->tree()->setCurrentIndex(item);
    QApplication::processEvents();
}

void bmOutlineStep(benchmark::State &state) {
    Book &b = book();
    selectScene(b, 100);
    bool forward = true;
    for (auto _ : state) {
        // Back and forth between two scenes: every step loads a node.
        b.w.window->navigationCommands().navigateTreeStep(forward);
        forward = !forward;
    }
}
BENCHMARK(bmOutlineStep)->Unit(benchmark::kMillisecond);

void bmRightPageCycle(benchmark::State &state) {
    Book &b = book();
    selectScene(b, 100);
    QAction *f7 = nullptr;
    for (QAction *action : b.w.window->actions())
        if (action->shortcut() == QKeySequence(Qt::Key_F7))
            f7 = action;
    if (!f7)
        qFatal("the window has no F7 action");
    for (auto _ : state)
        f7->trigger();
}
BENCHMARK(bmRightPageCycle)->Unit(benchmark::kMicrosecond);

void bmFocusModeEnterAndLeave(benchmark::State &state) {
    Book &b = book();
    selectScene(b, 100);
    FocusMode *focus = b.w.window->findChild<FocusMode *>();
    for (auto _ : state) {
        focus->enterFocusMode();
        focus->exitFocusMode(false);
    }
    if (focus->isActive())
        qFatal("focus mode did not end");
}
BENCHMARK(bmFocusModeEnterAndLeave)->Unit(benchmark::kMillisecond);

void bmHeadingWalkWithoutHeadings(benchmark::State &state) {
    Book &b = book();
    for (auto _ : state) {
        state.PauseTiming();
        selectScene(b, 10);
        b.w.window->contentEdit()->moveCursor(QTextCursor::End);
        state.ResumeTiming();
        b.w.window->navigationCommands().navigateToHeading(true);
    }
}
BENCHMARK(bmHeadingWalkWithoutHeadings)->Unit(benchmark::kMillisecond)->Iterations(5);

void bmMentionWalkWithoutMentions(benchmark::State &state) {
    Book &b = book();
    const QString id = b.w.generated.manuscriptId;
    static const bool created = [&] {
        b.w.window->services().entities->createCharacter(id, QStringLiteral("Zebulon Quarrington"),
                                                          QStringList{QStringLiteral("Quarrington")});
        b.w.window->editorArea().mentionHighlighter().setEnabled(QStringLiteral("character"), true);
        return true;
    }();
    benchmark::DoNotOptimize(created);
    for (auto _ : state) {
        state.PauseTiming();
        selectScene(b, 300);
        state.ResumeTiming();
        // The last hundred scenes and their chapters load one by one.
        b.w.window->navigationCommands().navigateEntityMention(true);
    }
}
BENCHMARK(bmMentionWalkWithoutMentions)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
