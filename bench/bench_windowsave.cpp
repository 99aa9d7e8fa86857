// One keystroke in the content editor of the running window until the
// scene's row holds it, on a 150,000-word, 400-scene manuscript, against a
// single UPDATE of a scene row in the same process. The window saves on the
// editor's textChanged signal, synchronously, so the time of delivering the
// key event is the time from keystroke to stored row; everything else the
// window does on that signal (statuses, word counts, index panel, timers
// restarted) is part of it, as the author pays for it. Reported: the median
// and the 95th percentile of one keystroke, and their ratios to the UPDATE's;
// the same for the GUI thread's CPU time (the kernel's part of the writes
// included, the waits for the disk not), which holds still while other
// programs keep the disk busy.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "services/store/manuscriptservice.h"
#include "services/planning/wordtargetservice.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTextCursor>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace larkspan;

namespace {

struct Book {
    bench::WindowBook &w;
    QString sceneId;
};

QString storedContent(DBHandler &db, const QString &sceneId) {
    return db.execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {sceneId}).scalar().toString();
}

Book &book() {
    static Book instance = [] {
        Book b{bench::windowBook(400, 150000), {}};
        // Open it as the author does: File > Open Manuscript, choose it, Open.
        const QString id = b.w.generated.manuscriptId;
        b.w.window->manuscriptFileCommands().openManuscript();
        QApplication::processEvents();
        if (b.w.window->manuscript().id().value_or(QString()) != id)
            qFatal("the generated manuscript did not open in the window");

        // A scene in the middle of the book, chosen in the outline.
        b.sceneId = b.w.generated.sceneIds.at(b.w.generated.sceneIds.size() / 2);
        const QModelIndex item = b.w.window->tree()->indexOfNode(b.sceneId);
        if (!item.isValid())
            qFatal("the middle scene is not in the outline");
        b.w.window->tree()->scrollTo(item);
        b.w.window->tree()->setCurrentIndex(item);
        QApplication::processEvents();
        if (b.w.window->selection().nodeId().value_or(QString()) != b.sceneId ||
            b.w.window->contentEdit()->isReadOnly())
            qFatal("the middle scene is not open for typing");
        b.w.window->contentEdit()->setFocus();
        b.w.window->contentEdit()->moveCursor(QTextCursor::End);
        QApplication::processEvents();
        return b;
    }();
    return instance;
}

// What the author types, one key at a time.
const QString TYPED = QStringLiteral(" and the lantern was lit");

void sendKey(QWidget *target, QChar character) {
    const int key = character == QLatin1Char(' ') ? int(Qt::Key_Space) : int(Qt::Key_A) + (character.toLower().unicode() - 'a');
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(character));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(character));
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

using larkspan::bench::threadCpuMs;

double baselineP50 = 0;
double baselineP95 = 0;
double baselineCpuP50 = 0;
double baselineCpuP95 = 0;

void bmBaselineUpdate(benchmark::State &state) {
    Book &b = book();
    bench::BaselineUpdate baseline(*b.w.db, b.w.generated);
    std::vector<double> samples, cpu;
    for (auto _ : state) {
        const double cpuBefore = threadCpuMs();
        const double ms = baseline.keystroke();
        cpu.push_back(threadCpuMs() - cpuBefore);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    baselineP50 = bench::percentile(samples, 0.50);
    baselineP95 = bench::percentile(samples, 0.95);
    baselineCpuP50 = bench::percentile(cpu, 0.50);
    baselineCpuP95 = bench::percentile(cpu, 0.95);
    state.counters["p50_ms"] = baselineP50;
    state.counters["p95_ms"] = baselineP95;
    state.counters["cpu_p50_ms"] = baselineCpuP50;
    state.counters["cpu_p95_ms"] = baselineCpuP95;
}

void bmWindowKeystrokeSave(benchmark::State &state) {
    Book &b = book();
    QWidget *editor = b.w.window->contentEdit();
    std::vector<double> samples, cpu;
    int typed = 0;
    int unsaved = 0;
    QString before = storedContent(*b.w.db, b.sceneId);
    for (auto _ : state) {
        const QChar character = TYPED.at(typed++ % TYPED.size());
        const double cpuBefore = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        sendKey(editor, character);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        cpu.push_back(threadCpuMs() - cpuBefore);
        samples.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);

        // Between keystrokes the window repaints and runs its timers, as it
        // does while the author types; the row must already hold the key.
        state.PauseTiming();
        const QString after = storedContent(*b.w.db, b.sceneId);
        if (after == before)
            ++unsaved;
        before = after;
        QApplication::processEvents();
        state.ResumeTiming();
    }
    const double p50 = bench::percentile(samples, 0.50);
    const double p95 = bench::percentile(samples, 0.95);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    state.counters["unsaved"] = unsaved;
    state.counters["content_bytes"] = double(before.toUtf8().size());
    state.counters["book_MB"] = double(b.w.generated.contentBytes) / (1024.0 * 1024.0);
    state.counters["cpu_p50_ms"] = bench::percentile(cpu, 0.50);
    state.counters["cpu_p95_ms"] = bench::percentile(cpu, 0.95);
    if (baselineP50 > 0) {
        state.counters["x_update_p50"] = p50 / baselineP50;
        state.counters["x_update_p95"] = p95 / baselineP95;
        state.counters["x_update_cpu_p50"] = bench::percentile(cpu, 0.50) / baselineCpuP50;
        state.counters["x_update_cpu_p95"] = bench::percentile(cpu, 0.95) / baselineCpuP95;
    }
    // Read against the target of a keystroke stored in under 8 ms at the 95th percentile.
    state.counters["p95_under_8ms"] = p95 < 8.0 ? 1 : 0;
}

// The share of one keystroke spent on the status bar's word counts, which
// the save handler refreshes after every save: the book's count reads every
// stored text of the manuscript.
void bmStatusBarCountsAfterSave(benchmark::State &state) {
    Book &b = book();
    MainWindow &window = *b.w.window;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            window.manuscript().session()->wordTargets().statusTexts(NodeType::SCENE, b.sceneId));
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        samples.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);
    }
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
}

} // namespace

BENCHMARK(bmBaselineUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmWindowKeystrokeSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmStatusBarCountsAfterSave)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
