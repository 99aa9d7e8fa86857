// The outline's share of the road of one edit and of opening a manuscript,
// on a 150,000-word, 400-scene manuscript: rebuilding the outline tree (all
// statuses in three queries), reconciling every status on load, and the
// status-bar texts and parent statuses recomputed after every save.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/outline/structuretreewidget.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

using namespace larkspan;

namespace {

struct Book {
    std::unique_ptr<DBHandler> db;
    bench::GeneratedManuscript generated;
    std::unique_ptr<ManuscriptService> manuscripts;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<NodeStatusService> statuses;
    std::unique_ptr<QueryService> query;
    std::unique_ptr<WritingSessionService> sessions;
    std::unique_ptr<WordTargetService> targets;
};

Book &book() {
    static Book instance = [] {
        bench::useTemporaryHome();
        Book b;
        b.db = std::make_unique<DBHandler>();
        b.generated = bench::generateLargeManuscript(*b.db, 400, 150000);
        b.manuscripts = std::make_unique<ManuscriptService>(*b.db, b.db->defaultProjectDir);
        b.settings = std::make_unique<SettingsService>(*b.db);
        b.statuses = std::make_unique<NodeStatusService>(*b.db, *b.settings);
        b.query = std::make_unique<QueryService>(*b.db, b.generated.manuscriptId);
        b.sessions = std::make_unique<WritingSessionService>(*b.db, *b.query);
        b.targets = std::make_unique<WordTargetService>(*b.db, *b.query, *b.settings, *b.sessions);
        return b;
    }();
    return instance;
}

void bmPopulateTree(benchmark::State &state) {
    Book &b = book();
    StructureTreeWidget tree;
    for (auto _ : state)
        tree.populate(*b.manuscripts, b.statuses.get(), b.generated.manuscriptId, QStringLiteral("Book"));
}
BENCHMARK(bmPopulateTree)->Unit(benchmark::kMillisecond);

void bmSyncStatusesOnLoad(benchmark::State &state) {
    Book &b = book();
    for (auto _ : state)
        b.statuses->syncAutoStatusOnLoad(b.generated.manuscriptId);
}
BENCHMARK(bmSyncStatusesOnLoad)->Unit(benchmark::kMillisecond);

void bmAfterSaveStatusesAndCounts(benchmark::State &state) {
    Book &b = book();
    const QString scene = b.generated.sceneIds.at(200);
    for (auto _ : state) {
        b.statuses->autoUpdateNodeStatus(NodeType::SCENE, scene, true);
        b.statuses->autoUpdateParentStatuses(NodeType::SCENE, scene);
        benchmark::DoNotOptimize(b.targets->statusTexts(b.generated.manuscriptId, NodeType::SCENE, scene));
    }
}
BENCHMARK(bmAfterSaveStatusesAndCounts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
