// Typing in the Index chapter of a 150,000-word, 400-scene manuscript with
// 300 terms, through the running window: a letter typed at the end of a term
// line and taken out again (each such key changes one term), and a new term
// line typed key by key and deleted again (each key adds, changes or removes
// a term). The window saves on the editor's change, synchronously, so a
// keystroke's time is the time of delivering its key event; between keys the
// event loop runs once, as while the author types. Reported: the median and
// the 95th percentile of one keystroke in wall and in CPU time, over all keys
// and per kind, beside a bare UPDATE of a scene row in the same process (the
// floor of any keystroke's save on this disk); and the time from the last key
// until the stored hits are those of the terms again (the typing ends where
// it began), with a check that they equal a full rebuild's.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/indexhitscatchup.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlineview.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/shell/windowservices.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <vector>

using namespace larkspan;

namespace {

struct Book {
    bench::WindowBook &w;
    QString indexChapterId;
};

Book &book() {
    static Book instance = [] {
        Book b{bench::windowBook(400, 150000), {}};
        MainWindow &window = *b.w.window;
        const QString id = b.w.generated.manuscriptId;
        window.manuscriptFileCommands().openManuscript();
        QApplication::processEvents();
        if (window.manuscript().id().value_or(QString()) != id)
            qFatal("the generated manuscript did not open in the window");
        b.indexChapterId = window.services().structure->createSpecialChapter(QStringLiteral("index"));
        window.services().edit->updateContent({NodeType::CHAPTER, b.indexChapterId}, bench::indexTermsHtml(300));
        window.manuscript().session()->announceStructureChanged(id);
        QApplication::processEvents();
        const QModelIndex item = window.tree()->indexOfNode(b.indexChapterId);
        if (!item.isValid())
            qFatal("the Index chapter is not in the outline");
        window.tree()->setCurrentIndex(item);
        QApplication::processEvents();
        if (window.contentEdit()->isReadOnly())
            qFatal("the Index chapter is not open for typing");
        window.contentEdit()->setFocus();
        QApplication::processEvents();
        return b;
    }();
    return instance;
}

// The stored hits as comparable text, in a fixed order.
QStringList storedHits(DBHandler &db, const QString &manuscriptId) {
    QStringList hits;
    for (const Row &row :
         db.execute(QStringLiteral("SELECT t.term, h.node_type, h.node_id, h.match_start, h.match_end FROM index_hits h "
                                   "JOIN index_terms t ON t.id = h.term_id WHERE h.manuscript_id = ? "
                                   "ORDER BY t.term, h.node_id, h.match_start, h.match_end"),
                    {manuscriptId})
             .rows())
        hits << QStringLiteral("%1|%2|%3|%4|%5").arg(row[0].toString(), row[1].toString(), row[2].toString(),
                                                     row[3].toString(), row[4].toString());
    return hits;
}

void sendKey(QWidget *target, int key, const QString &text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

void placeCaretAtEndOf(QTextEdit &editor, const QString &line) {
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next())
        if (block.text() == line) {
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock);
            editor.setTextCursor(cursor);
            return;
        }
    qFatal("the Index chapter has no line '%s'", qPrintable(line));
}

using larkspan::bench::threadCpuMs;

struct Keystroke {
    int key;
    QString text;
    bool addsOrRemovesLine;
};

// One round: a letter typed into a term and taken out again, at three
// terms, then a new term line typed and deleted.
std::vector<std::pair<QString, std::vector<Keystroke>>> round() {
    std::vector<std::pair<QString, std::vector<Keystroke>>> steps;
    for (const QString &term : {QStringLiteral("lantern"), QStringLiteral("Greyford"), QStringLiteral("old bridge")})
        steps.push_back({term, {{Qt::Key_S, QStringLiteral("s"), false}, {Qt::Key_Backspace, QString(), false}}});
    std::vector<Keystroke> line{{Qt::Key_Return, QStringLiteral("\r"), true}};
    for (const QChar c : QStringLiteral("ferry"))
        line.push_back({Qt::Key_A + (c.unicode() - 'a'), QString(c), false});
    for (int i = 0; i < 5; ++i)
        line.push_back({Qt::Key_Backspace, QString(), false});
    line.push_back({Qt::Key_Backspace, QString(), true});
    steps.push_back({QStringLiteral("candle"), line});
    return steps;
}

void bmTypeInIndexChapter(benchmark::State &state) {
    Book &b = book();
    MainWindow &window = *b.w.window;
    QTextEdit &editor = *window.contentEdit();
    const QString id = b.w.generated.manuscriptId;
    const QStringList startHits = storedHits(*b.w.db, id);
    std::vector<double> samples, cpu, letters, lines, floor;
    std::vector<double> settled;
    int unsettled = 0;
    for (auto _ : state) {
        for (const auto &[term, keys] : round()) {
            state.PauseTiming();
            placeCaretAtEndOf(editor, term);
            state.ResumeTiming();
            for (const Keystroke &k : keys) {
                const double cpuStart = threadCpuMs();
                const auto start = std::chrono::steady_clock::now();
                sendKey(&editor, k.key, k.text);
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                cpu.push_back(threadCpuMs() - cpuStart);
                samples.push_back(took.count());
                (k.addsOrRemovesLine ? lines : letters).push_back(took.count());
                state.PauseTiming();
                QApplication::processEvents();
                state.ResumeTiming();
            }
        }
        // Typing stopped: the terms are those at the start again.
        state.PauseTiming();
        const auto stopped = std::chrono::steady_clock::now();
        const IndexHitsCatchUp &catchUp = window.editorCommands().indexHitsCatchUp();
        while (catchUp.isPending() && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(5)) {
            QApplication::processEvents();
            QThread::msleep(1);
        }
        settled.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped).count());
        const bool same = storedHits(*b.w.db, id) == startHits;
        if (!same)
            ++unsettled;
        state.ResumeTiming();
    }
    EditService(*b.w.db, id).rebuildIndexHits();
    const bool likeRebuild = storedHits(*b.w.db, id) == startHits;
    // The floor, after the typing: its rows are other texts than the book's.
    bench::BaselineUpdate baseline(*b.w.db, b.w.generated);
    for (int i = 0; i < 200; ++i)
        floor.push_back(baseline.keystroke());
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
    state.counters["cpu_p50_ms"] = bench::percentile(cpu, 0.50);
    state.counters["cpu_p95_ms"] = bench::percentile(cpu, 0.95);
    state.counters["update_p50_ms"] = bench::percentile(floor, 0.50);
    state.counters["update_p95_ms"] = bench::percentile(floor, 0.95);
    state.counters["letter_p95_ms"] = bench::percentile(letters, 0.95);
    state.counters["new_line_p95_ms"] = bench::percentile(lines, 0.95);
    state.counters["hits_stored_after_ms"] = bench::percentile(settled, 0.95);
    state.counters["not_stored"] = unsettled;
    state.counters["hits"] = double(startHits.size());
    state.counters["hits_like_rebuild"] = likeRebuild ? 1 : 0;
    state.counters["p95_under_16ms"] = bench::percentile(samples, 0.95) < 16.0 ? 1 : 0;
}
BENCHMARK(bmTypeInIndexChapter)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
