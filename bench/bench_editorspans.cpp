// The content editor's right-click and span work on a 10,000-word scene in
// the resolved view, with 200 span annotations and 200 chips, 40 of them
// stranded (chip-coloured prose without a token):
// - refreshing the span highlights with every anchor clean (the refresh
//   after each load and view switch);
// - the same refresh when every quote has moved 300 characters on and is
//   found again by quote (the anchors are put back before each pass);
// - building the main context menu for a selection (no menu is run);
// - finding the stranded chip under a right-click, which reads the markup's
//   chip-coloured runs.
#include "benchsupport.h"

#include "gui/common/openmanuscript.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/spanannotationcommands.h"
#include "gui/editor/strandedchips.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "services/structure/annotationservice.h"
#include "services/structure/structureservice.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <benchmark/benchmark.h>
#include <random>

using namespace larkspan;

namespace {

// Times four editor actions on one long scene in a real window. setup() prepares the window once,
// on its first call, before that benchmark's timed loop, and hands the same scene and annotations
// to each benchmark, so what one changes is there for the next. bmRefreshSpansReanchoring does
// change them: it rewrites the stored anchors before each refresh. The counter reported beside
// each time shows whether the measured call had anything to work on.
const char *const WORDS[] = {"harbour", "light", "rain", "across", "the",   "quay",  "lantern", "slowly",
                             "under",   "grey",  "sky",  "boats", "waited", "her",   "hands",   "cold",
                             "morning", "tide",  "rope", "gulls", "called", "along", "stone",   "wall"};

// 200 paragraphs of 50 words, a merge token in each; every fifth paragraph
// also holds stranded chip-coloured words.
QString scene() {
    // The fixed seed gives the same words on each run, so times can be compared between builds.
    std::mt19937 random(5);
    std::uniform_int_distribution<int> pick(0, int(std::size(WORDS)) - 1);
    QString html;
    for (int paragraph = 0; paragraph < 200; ++paragraph) {
        html += QStringLiteral("<p>");
        for (int word = 0; word < 50; ++word) {
            // The brackets are escaped, or the HTML parser would take the token for a tag.
            if (word == 10)
                html += QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt; ");
            // Paragraphs 0, 5, 10 up to 195 get a run, 40 in all; the number in the text tells
            // them apart for bmFindStrandedChip.
            if (word == 30 && paragraph % 5 == 0)
                html += QStringLiteral("<span style=\"background-color:#dbeafe;\">Old Harbour %1</span> ")
                            .arg(paragraph);
            html += QString::fromLatin1(WORDS[pick(random)]);
            html += word + 1 < 50 ? QStringLiteral(" ") : QStringLiteral(".");
        }
        html += QStringLiteral("</p>");
    }
    return html;
}

struct Setup {
    bench::WindowBook &w;
    QString sceneId;
    std::unique_ptr<AnnotationService> notes;
    QList<std::pair<QString, int>> spans; // id, resolved start
};

Setup &setup() {
    static Setup instance = [] {
        Setup s{bench::windowBook(40, 20000), {}, {}, {}};
        MainWindow &window = *s.w.window;
        window.manuscriptFileCommands().openManuscript();
        QApplication::processEvents();
        const QString manuscriptId = s.w.generated.manuscriptId;
        if (window.manuscript().id().value_or(QString()) != manuscriptId)
            qFatal("the generated manuscript did not open in the window");
        // The scene's tokens name hero, the word given here with Karl Voss, so the entity is
        // created before the scene is shown.
        window.services().entities->createEntity(QStringLiteral("character"), manuscriptId, QStringLiteral("Karl Voss"),
                                                 QStringList{QStringLiteral("hero")});
        const QString chapterId = s.w.generated.chapterIds.first();
        s.sceneId = window.services().structure->createScene(chapterId, QStringLiteral("Spans")).first();
        window.services().edit->updateContent({NodeType::SCENE, s.sceneId}, scene());
        // The scene was created through the service, so the change is announced before the outline
        // is asked for its index below.
        window.manuscript().session()->announceStructureChanged(manuscriptId);
        auto *box = window.findChild<QCheckBox *>(QStringLiteral("tokensCheckBox"));
        // A click turns the box over, so it is sent only while the box is unchecked.
        if (!box->isChecked())
            box->click();
        window.tree()->setCurrentIndex(window.tree()->indexOfNode(s.sceneId));
        QApplication::processEvents();
        if (!window.editorCommands().resolvedView()->inResolvedView())
            qFatal("the scene is not in the resolved view");
        s.notes = std::make_unique<AnnotationService>(window.dbHandler(), manuscriptId);
        QTextDocument &document = *window.contentEdit()->document();
        for (int i = 0; i < 200; ++i) {
            const QTextBlock block = document.findBlockByNumber(i);
            // Positions are those of the resolved text in the editor. Each block gets one span,
            // from offset 60 up to but not including offset 84, and the selected text is passed
            // along as its quote.
            const int start = block.position() + 60;
            QTextCursor cursor(&document);
            cursor.setPosition(start);
            cursor.setPosition(start + 24, QTextCursor::KeepAnchor);
            s.spans.append(
                {s.notes->addSpanAnnotation(NodeRef{NodeType::SCENE, s.sceneId}, QStringLiteral("note %1").arg(i),
                                            start, start + 24, cursor.selectedText()),
                 start});
        }
        return s;
    }();
    return instance;
}

void bmRefreshSpansClean(benchmark::State &state) {
    Setup &s = setup();
    SpanAnnotationCommands &spans = s.w.window->editorArea().spans();
    for (auto _ : state)
        spans.refreshHighlights();
    state.counters["painted"] = double(spans.lookup().size());
}

void bmRefreshSpansReanchoring(benchmark::State &state) {
    Setup &s = setup();
    SpanAnnotationCommands &spans = s.w.window->editorArea().spans();
    for (auto _ : state) {
        state.PauseTiming();
        // Moves each anchor 300 characters off its quote and keeps the length of 24. A span at 500
        // goes to 200 to 224; one at 60 would land at -240, so it goes forward to 360 to 384
        // instead. The 200 writes fall in the paused stretch, outside the measured time.
        for (const auto &[id, start] : s.spans)
            s.notes->updateAnchor(id, start - 300 < 0 ? start + 300 : start - 300,
                                  (start - 300 < 0 ? start + 300 : start - 300) + 24);
        state.ResumeTiming();
        spans.refreshHighlights();
    }
    state.counters["painted"] = double(spans.lookup().size());
}

void bmBuildMainMenu(benchmark::State &state) {
    Setup &s = setup();
    ResizableImageTextEdit &editor = *s.w.window->contentEdit();
    QTextCursor cursor(editor.document()->findBlockByNumber(100));
    // Offset 60 is where setup() put this block's annotation, so the 12 selected characters are
    // the first half of an annotated span.
    cursor.setPosition(cursor.position() + 60);
    cursor.setPosition(cursor.position() + 12, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    // cursorRect() is in viewport coordinates, so the viewport and not the editor maps it; the
    // selection must be set first.
    const QPoint global = editor.viewport()->mapToGlobal(editor.cursorRect().center());
    qsizetype entries = 0;
    for (auto _ : state) {
        // The menu is destroyed at the end of each pass, so its destruction is timed along with
        // its building.
        std::unique_ptr<QMenu> menu = s.w.window->editorArea().contextMenu().buildMainMenu(global);
        entries = menu ? menu->actions().size() : 0;
    }
    state.counters["entries"] = double(entries);
}

void bmFindStrandedChip(benchmark::State &state) {
    Setup &s = setup();
    ResizableImageTextEdit &editor = *s.w.window->contentEdit();
    // Three characters on is the space after "Old", inside the coloured run. The search cannot
    // stop at an earlier run, since "Old Harbour 10" is followed by a space and not by another 0.
    const int at = int(editor.toPlainText().indexOf(QStringLiteral("Old Harbour 100"))) + 3;
    bool found = false;
    for (auto _ : state)
        found = s.w.window->editorArea().strandedChips().strandedChipAt(at).has_value();
    state.counters["found"] = found ? 1 : 0;
}

} // namespace

// Benchmarks run in the order of registration by default, so this one comes before the anchors are
// moved.
BENCHMARK(bmRefreshSpansClean)->Unit(benchmark::kMillisecond);
BENCHMARK(bmRefreshSpansReanchoring)->Unit(benchmark::kMillisecond);
BENCHMARK(bmBuildMainMenu)->Unit(benchmark::kMillisecond);
BENCHMARK(bmFindStrandedChip)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
