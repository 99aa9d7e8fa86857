// Reading config.json as the settings readers do: a read of an unchanged
// file (the handler's kept copy), of one just written (compared byte for
// byte) and of one another writer changed (read and parsed again), on a
// profile with a registry of manuscripts and the global presets. Figures only.
#include "benchsupport.h"
#include "database/dbhandler.h"
#include "services/compile/compilepresetservice.h"
#include "services/store/settingsservice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// A profile as an author of a few years has it.
struct Profile {
    QTemporaryDir home;
    std::unique_ptr<DBHandler> db;
    QByteArray bytes;

    Profile() {
        db = std::make_unique<DBHandler>(home.path());
        for (int i = 0; i < 60; ++i)
            db->registerManuscript(QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
                                   QStringLiteral("Manuscript %1").arg(i),
                                   QDir(home.path()).filePath(QStringLiteral("book%1.larkspan").arg(i)));
        CompilePresetService(*db).ensureGlobalStarterPresets();
        QFile file(db->configFile);
        file.open(QIODevice::ReadWrite);
        bytes = file.readAll();
        // Written yesterday, as the file usually is when a session reads it.
        file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime);
    }
};

void unchangedFile(benchmark::State &state) {
    Profile profile;
    SettingsService settings(*profile.db);
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.get(QStringLiteral("default_font_size")));
    state.SetLabel(QStringLiteral("%1 KB config.json").arg(profile.bytes.size() / 1024).toStdString());
}

// Read within two seconds of its last change: the bytes are compared.
void justWritten(benchmark::State &state) {
    Profile profile;
    SettingsService settings(*profile.db);
    for (auto _ : state) {
        state.PauseTiming();
        QFile file(profile.db->configFile);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        file.close();
        state.ResumeTiming();
        benchmark::DoNotOptimize(settings.get(QStringLiteral("default_font_size")));
    }
}

void changedByAnotherWriter(benchmark::State &state) {
    Profile profile;
    SettingsService settings(*profile.db);
    QByteArray bytes = profile.bytes;
    for (auto _ : state) {
        state.PauseTiming();
        // The same length, another byte: read and parsed again.
        const qsizetype at = bytes.indexOf("Manuscript 1") + 11;
        bytes[at] = bytes[at] == '1' ? '2' : '1';
        QFile file(profile.db->configFile);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        file.close();
        state.ResumeTiming();
        benchmark::DoNotOptimize(settings.get(QStringLiteral("default_font_size")));
    }
    state.SetLabel(QStringLiteral("%1 KB config.json").arg(profile.bytes.size() / 1024).toStdString());
}

} // namespace

BENCHMARK(unchangedFile);
BENCHMARK(justWritten);
BENCHMARK(changedByAnotherWriter);

int main(int argc, char **argv) {
    bench::useTemporaryHome();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
