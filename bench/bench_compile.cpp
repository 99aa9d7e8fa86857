// What the export dialog costs before and around an export: seeding and
// listing the presets as every opening does, and one DOCX export of a
// novel-sized book through the worker job (connection of its own, part file,
// rename), against the same export on the calling thread.
#include "benchsupport.h"
#include "database/dbhandler.h"
#include "export/docx/docxexporter.h"
#include "gui/compile/exportjob.h"
#include "services/compile/compilepresetservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Times the preset calls and two routes to the same DOCX export, all on one generated book. The
// book is built on the first call to book() and shared by the benchmarks. The direct route hands
// the open handler to an exporter, while the job is given only the home directory, file path and
// id, and is waited for in a local event loop.
struct Book {
    Book() {
        home = bench::useTemporaryHome();
        db = std::make_unique<DBHandler>(home);
        manuscripts = std::make_unique<ManuscriptService>(*db, db->defaultProjectDir);
        generated = bench::generateLargeManuscript(*db, 400, 150000);
    }
    QString home;
    std::unique_ptr<DBHandler> db;
    std::unique_ptr<ManuscriptService> manuscripts;
    bench::GeneratedManuscript generated;
};

Book &book() {
    static Book shared;
    return shared;
}

void listPresetsAsTheDialogOpens(benchmark::State &state) {
    Book &b = book();
    CompilePresetService presets(*b.db);
    for (auto _ : state) {
        // Nothing removes presets between iterations, so whatever the first pass stores is still
        // there for the later ones.
        presets.ensureStarterPresets(b.generated.manuscriptId);
        presets.ensurePublisherPresets(b.generated.manuscriptId);
        presets.ensureGlobalStarterPresets();
        benchmark::DoNotOptimize(presets.listPresets(b.generated.manuscriptId));
        benchmark::DoNotOptimize(presets.listGlobalPresets());
        benchmark::DoNotOptimize(presets.getDefaultPreset(b.generated.manuscriptId));
    }
}
BENCHMARK(listPresetsAsTheDialogOpens)->Unit(benchmark::kMillisecond);

void docxOnTheCallingThread(benchmark::State &state) {
    Book &b = book();
    SettingsService settings(*b.db);
    QueryService query(*b.db, b.generated.manuscriptId, &settings);
    QTemporaryDir out;
    for (auto _ : state) {
        // The exporter is built inside the timed loop, while the settings and query services are
        // made once outside it. Each iteration exports to the same path in the temporary
        // directory.
        DocxExporter exporter(*b.db, &query, &settings, b.generated.manuscriptId);
        benchmark::DoNotOptimize(exporter.exportTo(out.filePath(QStringLiteral("book.docx"))));
    }
}
BENCHMARK(docxOnTheCallingThread)->Unit(benchmark::kMillisecond)->Iterations(3);

void docxThroughTheWorkerJob(benchmark::State &state) {
    Book &b = book();
    QTemporaryDir out;
    ExportJobRequest request;
    request.format = QStringLiteral("docx");
    request.homeDir = b.home;
    request.manuscriptFile = b.generated.path;
    request.manuscriptId = b.generated.manuscriptId;
    request.targetPath = out.filePath(QStringLiteral("book.docx"));
    for (auto _ : state) {
        ExportJob job;
        QEventLoop loop;
        // Connected before the job starts so that the signal cannot be missed. It has to arrive
        // once exec is running, because a quit made before exec is forgotten and the loop would
        // then wait without end.
        QObject::connect(&job, &ExportJob::finished, &loop, &QEventLoop::quit);
        job.start(request);
        loop.exec();
        if (!job.result().ok)
            state.SkipWithError(job.result().error.toStdString().c_str());
    }
}
// Compare wall time with the direct export: by default the CPU column covers only the calling
// thread, which mostly waits here.
BENCHMARK(docxThroughTheWorkerJob)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    // Qt picks its platform plugin when the QApplication is constructed, so this must come first.
    // It replaces any value from the environment and lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
