// The GUI thread while the grammar server stalls: the running window over a
// 150,000-word, 400-scene manuscript, grammar checking on and pointed at a
// loopback LanguageTool stand-in that takes every /v2/check and never
// answers within the run. The author types 300 characters in six bursts of
// 50, 40 ms apart, pausing after each burst long enough for the debounce to
// post a check (the first one then hangs on the server; the later ones wait
// behind it), and switches to another scene before each burst. A 5 ms timer
// on the GUI thread records every gap between its ticks: a GUI thread that
// waited on the network would show it as a gap as long as the wait.
// Target: every gap under 50 ms. Reported: the worst gap and the 99th
// percentile, where the worst gaps fell (switching, typing, pausing), the
// GUI thread's own CPU time within a gap (a gap far longer than its work
// was spent off the CPU: a busy machine, or a wait), the checks the server
// took and the share of the run a check was hanging. The same script with
// the Grammar box off, in the same run, is the window's own floor: a GUI
// thread that waited on the stalled server would show gaps only the first
// run has.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/grammarcheckcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlineview.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/shell/windowservices.h"
#include "services/analysis/grammarservice.h"
#include "services/store/settingsservice.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QHostAddress>
#include <QKeyEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace larkspan;
using bench::runLoopUntil;
using bench::sendCharacter;

namespace {

using Clock = std::chrono::steady_clock;

using larkspan::bench::threadCpuMs;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes each request, counts the complete /v2/check ones and never answers:
// the connections stay open until the stand-in goes.
class StallingServer : public QObject {
public:
    std::atomic<int> checks = 0;
    quint16 port = 0;

    // On the stand-in's own thread, so its sockets live there too.
    void start() {
        auto *server = new QTcpServer(this);
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("the stalling server could not listen on loopback");
        port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                socket->setParent(this);
                auto buffer = std::make_shared<QByteArray>();
                auto counted = std::make_shared<bool>(false);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, counted] {
                    buffer->append(socket->readAll());
                    if (*counted)
                        return;
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const qsizetype length =
                        at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length)
                        return;
                    *counted = true;
                    if (head.startsWith("post /v2/check"))
                        ++checks;
                });
            }
        });
    }
};

// The stand-in on a thread of its own, for the whole process.
struct Stall {
    QThread thread;
    StallingServer *server = nullptr;

    Stall() {
        server = new StallingServer;
        server->moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(server, [this] { server->start(); }, Qt::BlockingQueuedConnection);
    }
    ~Stall() {
        QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

Stall &stall() {
    static Stall s;
    return s;
}

// The generated book opened in the window with grammar checking pointed at
// the stalling stand-in, the service ready. Null (with the reason) when the
// window cannot check grammar here.
MainWindow *openWithStallingServer(QString &why) {
    bench::WindowBook &book = bench::windowBook(400, 150000);
    MainWindow &window = *book.window;
    if (window.manuscript().id().value_or(QString()) == book.generated.manuscriptId)
        return &window;
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(stall().server->port);
    window.services().settings->setGlobal("grammar_languagetool_server_url", address.toStdString());
    window.manuscriptFileCommands().openManuscript();
    QApplication::processEvents();
    if (window.manuscript().id().value_or(QString()) != book.generated.manuscriptId)
        qFatal("the generated manuscript did not open in the window");
    GrammarCheckCommands &grammar = window.editorArea().grammar();
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < giveUp && !(grammar.service() && grammar.service()->available()))
        runLoopUntil(Clock::now() + std::chrono::milliseconds(20));
    if (!grammar.service() || !grammar.service()->available()) {
        why = QStringLiteral("the grammar service did not come up: ") +
              (grammar.service() ? grammar.service()->error() : QStringLiteral("none made"));
        return nullptr;
    }
    if (!grammar.highlighter()) {
        why = QStringLiteral("grammar underlines need a spelling dictionary");
        return nullptr;
    }
    return &window;
}

// What the GUI thread was last asked to do when a gap ended.
enum Phase { Switching, Typing, Pausing, PHASES };

// What one scripted run measured.
struct Gaps {
    std::vector<double> gaps;
    std::vector<double> busy; // the GUI thread's CPU time within each gap
    double busyInWorst = 0;
    double worst[PHASES] = {0, 0, 0};
    int ticks = 0;
    int ticksWithCheckHanging = 0;
};

// Six rounds: switch scene, settle, type 50 characters 40 ms apart at the
// end of a paragraph, pause 1,700 ms (past the 1,500 ms debounce).
Gaps runScript(MainWindow &window, const QStringList &scenes, int round0) {
    Gaps out;
    GrammarCheckCommands &grammar = window.editorArea().grammar();
    Clock::time_point last{};
    double lastCpu = 0;
    Phase phase = Pausing;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double cpu = threadCpuMs();
        if (last != Clock::time_point{}) {
            const double gap = msBetween(last, now);
            if (out.gaps.empty() || gap > *std::max_element(out.worst, out.worst + PHASES))
                out.busyInWorst = cpu - lastCpu;
            out.gaps.push_back(gap);
            out.busy.push_back(cpu - lastCpu);
            out.worst[phase] = std::max(out.worst[phase], gap);
        }
        last = now;
        lastCpu = cpu;
        ++out.ticks;
        if (grammar.checkRunning())
            ++out.ticksWithCheckHanging;
    });

    QString typed;
    for (int w = 0; typed.size() < 50; ++w)
        typed += QString::fromLatin1(bench::SCENE_WORDS[(w * 11) % 24]) + QLatin1Char(' ');
    typed.truncate(50);

    probe.start();
    Clock::time_point at = Clock::now() + std::chrono::milliseconds(50);
    for (int round = 0; round < 6; ++round) {
        runLoopUntil(at);
        const QString sceneId = scenes.at((round0 + round) % scenes.size());
        const QModelIndex item = window.tree()->indexOfNode(sceneId);
        if (!item.isValid())
            qFatal("a scene of the book is not in the outline");
        phase = Switching;
        window.tree()->setCurrentIndex(item);
        at += std::chrono::milliseconds(300);
        runLoopUntil(at);
        phase = Typing;
        ResizableImageTextEdit &editor = *window.contentEdit();
        if (editor.isReadOnly())
            qFatal("the scene did not open for typing");
        QTextCursor cursor(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(cursor);
        editor.setFocus();
        for (const QChar c : typed) {
            runLoopUntil(at);
            sendCharacter(&editor, c);
            at += std::chrono::milliseconds(40);
        }
        runLoopUntil(at);
        phase = Pausing;
        at += std::chrono::milliseconds(1700);
    }
    runLoopUntil(at);
    probe.stop();
    return out;
}

// Every run's gaps in one, for the figures.
void merge(Gaps &into, const Gaps &run) {
    const double worstBefore = bench::percentile(into.gaps, 1.0);
    if (into.gaps.empty() || bench::percentile(run.gaps, 1.0) > worstBefore)
        into.busyInWorst = run.busyInWorst;
    into.gaps.insert(into.gaps.end(), run.gaps.begin(), run.gaps.end());
    into.busy.insert(into.busy.end(), run.busy.begin(), run.busy.end());
    for (int p = 0; p < PHASES; ++p)
        into.worst[p] = std::max(into.worst[p], run.worst[p]);
    into.ticks += run.ticks;
    into.ticksWithCheckHanging += run.ticksWithCheckHanging;
}

void report(benchmark::State &state, const Gaps &all, int checks) {
    const double worst = bench::percentile(all.gaps, 1.0);
    state.counters["worst_gap_ms"] = worst;
    state.counters["p99_gap_ms"] = bench::percentile(all.gaps, 0.99);
    state.counters["p50_gap_ms"] = bench::percentile(all.gaps, 0.50);
    state.counters["target_ms"] = 50;
    state.counters["worst_under_50ms"] = worst < 50.0 ? 1 : 0;
    state.counters["gaps_over_50ms"] =
        double(std::count_if(all.gaps.begin(), all.gaps.end(), [](double gap) { return gap >= 50.0; }));
    // Where the worst gaps fell: the 300 ms after a scene switch, the keys,
    // and the pause after them in which the debounce posts a check.
    state.counters["worst_switching_ms"] = all.worst[Switching];
    state.counters["worst_typing_ms"] = all.worst[Typing];
    state.counters["worst_pausing_ms"] = all.worst[Pausing];
    // The GUI thread's own work within a gap, which a busy machine does not
    // stretch: a gap much longer than its work was spent off the CPU.
    state.counters["worst_busy_ms"] = bench::percentile(all.busy, 1.0);
    state.counters["p99_busy_ms"] = bench::percentile(all.busy, 0.99);
    state.counters["busy_in_worst_gap_ms"] = all.busyInWorst;
    state.counters["checks_taken"] = checks;
    state.counters["check_hanging_share"] = all.ticks > 0 ? double(all.ticksWithCheckHanging) / double(all.ticks) : 0;
}

void bmTypeAndSwitch(benchmark::State &state, bool grammarOn) {
    QString why;
    MainWindow *window = openWithStallingServer(why);
    if (!window) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    auto *box = window->findChild<QCheckBox *>(QStringLiteral("grammarCheckBox"));
    if (!box || !box->isEnabled()) {
        state.SkipWithError("the Grammar box is not there to switch");
        return;
    }
    box->setChecked(grammarOn);
    QApplication::processEvents();
    const bench::GeneratedManuscript &book = bench::windowBook(400, 150000).generated;
    const QStringList scenes{book.sceneIds.at(12), book.sceneIds.at(137), book.sceneIds.at(268),
                             book.sceneIds.at(391)};
    Gaps all;
    const int checksBefore = stall().server->checks;
    int round0 = 0;
    for (auto _ : state)
        merge(all, runScript(*window, scenes, round0++));
    report(state, all, stall().server->checks - checksBefore);
}

void bmStalledServer(benchmark::State &state) { bmTypeAndSwitch(state, true); }
BENCHMARK(bmStalledServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void bmGrammarOff(benchmark::State &state) { bmTypeAndSwitch(state, false); }
BENCHMARK(bmGrammarOff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
