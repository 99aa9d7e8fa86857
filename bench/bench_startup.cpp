// Process start to main window shown, with the start-up pauses off, against
// a bare Qt program that shows one window. Each says "shown" on standard
// output once its window is up; the time to that line is measured, so what
// quitting waits for afterwards (check workers, telemetry) is not start-up.
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QString gBinaryDir;

double runOnce(const QString &program, const QString &home, const QStringList &arguments = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LARKSPAN_STARTUP_PAUSES", "0");
    env.insert("LARKSPAN_EXIT_AFTER_SHOW", "1");
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double shownMs = -1;
    while (shownMs < 0 && process.waitForReadyRead(60000)) {
        if (process.readAllStandardOutput().contains("shown"))
            shownMs = double(clock.nsecsElapsed()) / 1e6;
    }
    process.waitForFinished(60000);
    return shownMs < 0 ? double(clock.nsecsElapsed()) / 1e6 : shownMs;
}

QString preparedHome(QTemporaryDir &dir) {
    QDir().mkpath(dir.filePath(".Larkspan"));
    QFile config(dir.filePath(".Larkspan/config.json"));
    config.open(QIODevice::WriteOnly);
    config.write(R"({"defaults": {"telemetry_consent_major_version": 2}})");
    return dir.path();
}

void bmStartupLarkspan(benchmark::State &state) {
    QTemporaryDir dir;
    const QString home = preparedHome(dir);
    for (auto _ : state)
        state.SetIterationTime(runOnce(gBinaryDir + "/larkspan", home) / 1000.0);
}

void bmStartupBareQtWindow(benchmark::State &state) {
    QTemporaryDir dir;
    const QString home = preparedHome(dir);
    for (auto _ : state)
        state.SetIterationTime(runOnce(gBinaryDir + "/bench/larkspan_bare_window", home) / 1000.0);
}

// The same window with one label: the floor for a window that shows text.
void bmStartupBareQtWindowWithText(benchmark::State &state) {
    QTemporaryDir dir;
    const QString home = preparedHome(dir);
    for (auto _ : state)
        state.SetIterationTime(
            runOnce(gBinaryDir + "/bench/larkspan_bare_window", home, {QStringLiteral("--text")}) / 1000.0);
}

} // namespace

BENCHMARK(bmStartupBareQtWindowWithText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bmStartupBareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bmStartupLarkspan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    gBinaryDir = QStringLiteral(LARKSPAN_BENCH_BINARY_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
