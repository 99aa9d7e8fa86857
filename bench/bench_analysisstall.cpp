// The window while the analysis tools read a 1,000,000-word, 1,500-scene
// manuscript: Reports > Manuscript Report..., Writing Tools > Style Check…
// and Writing Tools > Continuity Check… through the running window, each
// with a 5 ms timer on the GUI thread recording every gap between its
// ticks. The reading runs away from the window: the worst gap is what the
// author feels (painting and input held up). Beside each, in the same run,
// the same reading done on the window's thread, as the tools did it before:
// the whole of that time is a gap the window could not paint in.
// The report's Spelling tab scans with the rest (its rows counted beside the
// report's figure), and its Rescan is timed alone, beside the same scan made
// on the window's thread as the tab made it before.
// Reported: the median over the iterations of the worst gap and of the
// action's whole time, for the window action and for the inline reading.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/analysis/reportdialog.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/shell/windowservices.h"
#include "services/analysis/continuityservice.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/entities/entityservice.h"
#include "services/spelling/spellcheckservice.h"
#include "services/spelling/spellreportservice.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <vector>

using namespace larkspan;

namespace {

constexpr int LEAVES = 1500;
constexpr int WORDS = 1000000;
using Clock = std::chrono::steady_clock;

bench::WindowBook &openedBook() {
    static bool opened = false;
    bench::WindowBook &b = bench::windowBook(LEAVES, WORDS);
    if (!opened) {
        b.window->manuscriptFileCommands().openManuscript();
        bench::runLoopUntil(Clock::now() + std::chrono::seconds(2));
        opened = true;
    }
    return b;
}

QAction *menuAction(QMenuBar *bar, const QString &menu, const QString &entry) {
    for (QAction *top : bar->actions())
        if (top->menu() && top->text().remove(QLatin1Char('&')) == menu)
            for (QAction *action : top->menu()->actions())
                if (action->text() == entry)
                    return action;
    return nullptr;
}

// The longest wait between two ticks of a 5 ms timer while it runs.
class GapWatch {
public:
    GapWatch() {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_worst = std::max(m_worst, std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
        });
    }
    void start() {
        m_worst = 0;
        m_last = Clock::now();
        m_timer.start();
    }
    // The worst gap, the one still open at the end included.
    double stop() {
        m_worst = std::max(m_worst, std::chrono::duration<double, std::milli>(Clock::now() - m_last).count());
        m_timer.stop();
        return m_worst;
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_worst = 0;
};

// One timed action: the worst gap and the whole time of each iteration.
void measure(benchmark::State &state, const std::function<void()> &action, const std::function<void()> &after = {}) {
    GapWatch watch;
    std::vector<double> gaps, totals;
    for (auto _ : state) {
        bench::runLoopUntil(Clock::now() + std::chrono::milliseconds(20));
        watch.start();
        const Clock::time_point start = Clock::now();
        action();
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        gaps.push_back(watch.stop());
        totals.push_back(took);
        state.SetIterationTime(took / 1000.0);
        if (after)
            after();
    }
    state.counters["worst_gap_ms"] = bench::percentile(gaps, 0.5);
    state.counters["whole_ms"] = bench::percentile(totals, 0.5);
}

void closeReports(MainWindow &window) {
    for (ReportDialog *dialog : window.findChildren<ReportDialog *>())
        dialog->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// The rows of the open report's Spelling tab; -1 without the tab.
int spellingRows(MainWindow &window) {
    for (ReportDialog *dialog : window.findChildren<ReportDialog *>())
        if (auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("spellingTable")))
            return table->rowCount();
    return -1;
}

void bmReportThroughTheWindow(benchmark::State &state) {
    bench::WindowBook &b = openedBook();
    QAction *report = menuAction(b.window->menuBar(), QStringLiteral("Reports"), QStringLiteral("Manuscript Report..."));
    int tabs = 0;
    int rows = -1;
    measure(
        state, [&] { report->trigger(); },
        [&] {
            const QList<ReportDialog *> open = b.window->findChildren<ReportDialog *>();
            tabs = open.isEmpty() ? 0 : int(open.first()->findChildren<QWidget *>(QStringLiteral("statisticsPage")).size());
            rows = spellingRows(*b.window);
            closeReports(*b.window);
        });
    state.counters["statistics_pages"] = tabs;
    state.counters["spelling_rows"] = rows;
}

void bmSpellingRescanThroughTheWindow(benchmark::State &state) {
    bench::WindowBook &b = openedBook();
    menuAction(b.window->menuBar(), QStringLiteral("Reports"), QStringLiteral("Manuscript Report..."))->trigger();
    QPushButton *rescan = nullptr;
    for (ReportDialog *dialog : b.window->findChildren<ReportDialog *>())
        if (auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("spellingTable")))
            for (QPushButton *button : table->parentWidget()->findChildren<QPushButton *>())
                if (button->text() == QStringLiteral("Rescan"))
                    rescan = button;
    if (!rescan) {
        state.SkipWithError("the report has no Spelling tab (no dictionary)");
        closeReports(*b.window);
        return;
    }
    measure(state, [&] { rescan->click(); });
    state.counters["spelling_rows"] = spellingRows(*b.window);
    closeReports(*b.window);
}

void bmSpellingScanInline(benchmark::State &state) {
    bench::WindowBook &b = openedBook();
    const QString id = b.generated.manuscriptId;
    SpellCheckService checker(*b.db, id);
    qsizetype rows = 0;
    measure(state, [&] { rows = SpellReportService(*b.db, id, checker).scan().size(); });
    state.counters["spelling_rows"] = double(rows);
}

void bmReportReadInline(benchmark::State &state) {
    bench::WindowBook &b = openedBook();
    const QString id = b.generated.manuscriptId;
    qint64 words = 0;
    measure(state, [&] {
        ReportService service(*b.db, id, *b.window->services().entities);
        words = service.snapshot(std::nullopt).reading.wordCount;
    });
    state.counters["words"] = double(words);
}

void bmStyleCheckThroughTheWindow(benchmark::State &state) {
    bench::WindowBook &b = openedBook();
    QAction *style = menuAction(b.window->menuBar(), QStringLiteral("Writing Tools"), QStringLiteral("Style Check\u2026"));
    measure(state, [&] { style->trigger(); });
}

void bmStyleCheckInline(benchmark::State &state) {
    bench::WindowBook &b = openedBook();
    const QString id = b.generated.manuscriptId;
    measure(state, [&] { benchmark::DoNotOptimize(StyleCheckService(*b.db).run(id).size()); });
}

void bmContinuityThroughTheWindow(benchmark::State &state) {
    bench::WindowBook &b = openedBook();
    QAction *continuity =
        menuAction(b.window->menuBar(), QStringLiteral("Writing Tools"), QStringLiteral("Continuity Check\u2026"));
    measure(state, [&] { continuity->trigger(); });
}

void bmContinuityInline(benchmark::State &state) {
    bench::WindowBook &b = openedBook();
    const QString id = b.generated.manuscriptId;
    measure(state, [&] { benchmark::DoNotOptimize(ContinuityService(*b.db).run(id).size()); });
}

} // namespace

BENCHMARK(bmReportThroughTheWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(bmReportReadInline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(bmSpellingRescanThroughTheWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(bmSpellingScanInline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(bmStyleCheckThroughTheWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(bmStyleCheckInline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(bmContinuityThroughTheWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(bmContinuityInline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char **argv) {
    bench::useTemporaryHome();
    return bench::runWidgetBenchmarks(argc, argv);
}
