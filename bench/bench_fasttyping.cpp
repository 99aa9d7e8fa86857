// Fast typing through the running window: 300 characters at 100 keys a
// second into a 10,000-word scene of a 150,000-word, 400-scene manuscript
// with 200 entities (their mentions highlighted) and 300 index terms. The
// event loop runs between the keys as it does for the author: timers fire,
// the editor repaints. A key is delivered at its time, or as soon as the
// window is free when the work of the keys before has run past it.
// Reported: the GUI thread's work per key (its CPU time from one key to the
// next, waiting excluded), at the median and the 95th percentile, how far
// the last key came late, and the time from the last key until its
// character is painted and until it is stored, counted both from its
// delivery and from the moment it was due (what the author waits).
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlineview.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/windowservices.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <vector>

using namespace larkspan;
using bench::runLoopUntil;
using bench::sendCharacter;

namespace {

using Clock = std::chrono::steady_clock;

using larkspan::bench::threadCpuMs;

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// 200 people and places of the book, named from the scene's own words so
// that some are mentioned.
void addEntities(MainWindow &window, const QString &manuscriptId) {
    EntityService &entities = *window.services().entities;
    for (int i = 0; i < 200; ++i) {
        const QString word = QString::fromLatin1(bench::SCENE_WORDS[i % 24]);
        const QString name = QStringLiteral("%1 %2%3").arg(word.at(0).toUpper() + word.mid(1)).arg(QChar('A' + i % 26)).arg(i);
        if (i % 2 == 0)
            entities.createCharacter(manuscriptId, name, QStringList{name.section(QLatin1Char(' '), 1)});
        else
            entities.createLocation(manuscriptId, name, QStringList{name.section(QLatin1Char(' '), 1)});
    }
    const QString index = window.services().structure->createSpecialChapter(QStringLiteral("index"));
    window.services().edit->updateContent({NodeType::CHAPTER, index}, bench::indexTermsHtml(300));
}

// The scene: 10,000 words of the scene words in paragraphs of twenty.
QString tenThousandWords(const QStringList &) {
    QString html;
    for (int p = 0; p < 500; ++p) {
        html += QStringLiteral("<p>");
        for (int w = 0; w < 20; ++w)
            html += QString::fromLatin1(bench::SCENE_WORDS[(p * 7 + w * 5) % 24]) +
                    (w == 19 ? QStringLiteral(".") : QStringLiteral(" "));
        html += QStringLiteral("</p>");
    }
    return html;
}

// Records when the editor's viewport was last painted.
class PaintWatch : public QObject {
public:
    Clock::time_point lastPaint{};
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            lastPaint = Clock::now();
        return false;
    }
};

void bmTypeFastIntoALongScene(benchmark::State &state) {
    bench::SceneInWindow &scene = bench::sceneInWindow(
        400, 150000, QStringLiteral("Fast"), 0, [](int) { return QByteArray(); }, tenThousandWords, addEntities);
    MainWindow &window = *scene.book.window;
    window.editorArea().mentionHighlighter().setEnabled(QStringLiteral("character"), true);
    window.editorArea().mentionHighlighter().setEnabled(QStringLiteral("location"), true);
    const QModelIndex item = window.tree()->indexOfNode(scene.sceneId);
    window.tree()->setCurrentIndex(item);
    QApplication::processEvents();
    ResizableImageTextEdit &editor = *window.contentEdit();
    if (editor.isReadOnly() || editor.document()->blockCount() < 400)
        qFatal("the long scene is not open for typing");
    PaintWatch paints;
    editor.viewport()->installEventFilter(&paints);

    QString typed;
    for (int w = 0; typed.size() < 300; ++w)
        typed += QString::fromLatin1(bench::SCENE_WORDS[(w * 11) % 24]) + QLatin1Char(' ');
    typed.truncate(300);

    std::vector<double> work, painted, stored, late, paintedSinceDue, storedSinceDue;
    for (auto _ : state) {
        // The caret at the end of a paragraph in the middle of the scene, in view.
        QTextCursor cursor(editor.document()->findBlockByNumber(250));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(cursor);
        editor.ensureCursorVisible();
        editor.setFocus();
        runLoopUntil(Clock::now() + std::chrono::milliseconds(300));

        const Clock::time_point start = Clock::now();
        double lastLate = 0;
        double cpuMark = threadCpuMs();
        Clock::time_point lastKey{};
        for (int i = 0; i < typed.size(); ++i) {
            const Clock::time_point due = start + std::chrono::milliseconds(10 * i);
            runLoopUntil(due);
            const double cpuNow = threadCpuMs();
            if (i > 0)
                work.push_back(cpuNow - cpuMark);
            cpuMark = cpuNow;
            lastLate = std::max(0.0, std::chrono::duration<double, std::milli>(Clock::now() - due).count());
            lastKey = Clock::now();
            sendCharacter(&editor, typed.at(i));
        }
        late.push_back(lastLate);
        // The last key's own work, until the window is idle again.
        const QString expected = typed.trimmed();
        double paintedAfter = -1;
        double storedAfter = -1;
        while (msSince(lastKey) < 2000 && (paintedAfter < 0 || storedAfter < 0)) {
            runLoopUntil(Clock::now() + std::chrono::milliseconds(1));
            if (paintedAfter < 0 && paints.lastPaint > lastKey)
                paintedAfter = std::chrono::duration<double, std::milli>(paints.lastPaint - lastKey).count();
            if (storedAfter < 0 &&
                scene.book.db->execute(QStringLiteral("SELECT instr(content, ?) > 0 FROM scenes WHERE id = ?"),
                                       {expected, scene.sceneId})
                    .scalar()
                    .toBool())
                storedAfter = msSince(lastKey);
        }
        work.push_back(threadCpuMs() - cpuMark);
        painted.push_back(paintedAfter);
        stored.push_back(storedAfter);
        // As the author waits: from the moment the last key was due, its lateness included.
        paintedSinceDue.push_back(paintedAfter < 0 ? -1 : lastLate + paintedAfter);
        storedSinceDue.push_back(storedAfter < 0 ? -1 : lastLate + storedAfter);

        // The scene as it was, untimed.
        state.PauseTiming();
        QTextCursor undo = editor.textCursor();
        undo.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, int(typed.size()));
        undo.removeSelectedText();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    editor.viewport()->removeEventFilter(&paints);
    state.counters["work_per_key_p50_ms"] = bench::percentile(work, 0.50);
    state.counters["work_per_key_p95_ms"] = bench::percentile(work, 0.95);
    state.counters["work_per_key_max_ms"] = bench::percentile(work, 1.0);
    state.counters["last_key_late_ms"] = bench::percentile(late, 1.0);
    state.counters["painted_after_last_key_ms"] = bench::percentile(painted, 1.0);
    state.counters["stored_after_last_key_ms"] = bench::percentile(stored, 1.0);
    state.counters["painted_after_last_key_due_ms"] = bench::percentile(paintedSinceDue, 1.0);
    state.counters["stored_after_last_key_due_ms"] = bench::percentile(storedSinceDue, 1.0);
    state.counters["stored_within_100ms"] = bench::percentile(storedSinceDue, 1.0) >= 0 &&
                                                    bench::percentile(storedSinceDue, 1.0) <= 100.0 &&
                                                    bench::percentile(paintedSinceDue, 1.0) >= 0 &&
                                                    bench::percentile(paintedSinceDue, 1.0) <= 100.0
                                                ? 1
                                                : 0;
    state.counters["p95_under_8ms"] = bench::percentile(work, 0.95) <= 8.0 ? 1 : 0;
}
BENCHMARK(bmTypeFastIntoALongScene)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
