// The outline's share of the road of one edit and of opening a manuscript,
// on a 150,000-word, 400-scene manuscript: refilling the outline model under
// its view (all statuses in three queries), reconciling every status on
// load, the status-bar texts and parent statuses recomputed after every
// save, and a title edit, which repaints its one row and rebuilds nothing.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"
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
        b.statuses = std::make_unique<NodeStatusService>(*b.db, *b.settings, b.generated.manuscriptId);
        b.query = std::make_unique<QueryService>(*b.db, b.generated.manuscriptId);
        b.sessions = std::make_unique<WritingSessionService>(*b.db, *b.query);
        b.targets = std::make_unique<WordTargetService>(*b.db, *b.query, *b.settings, *b.sessions,
                                                        b.generated.manuscriptId);
        return b;
    }();
    return instance;
}

void bmPopulateTree(benchmark::State &state) {
    Book &b = book();
    OutlineModel outline;
    NodeSelection selection;
    OutlineView tree;
    tree.showOutline(outline, selection);
    for (auto _ : state)
        outline.reload(*b.manuscripts, b.statuses.get(), b.generated.manuscriptId, QStringLiteral("Book"));
    state.counters["scenes"] = double(b.generated.sceneIds.size());
}
BENCHMARK(bmPopulateTree)->Unit(benchmark::kMillisecond);

// A title typed into the editor: the model's row changes and the view
// repaints it. Reported per edit: rows changed, resets (must stay 0) and
// rows the view lays out again (a rebuild would lay out all of them).
void bmTitleEditRepaintsOneRow(benchmark::State &state) {
    Book &b = book();
    OutlineModel outline;
    NodeSelection selection;
    OutlineView tree;
    tree.showOutline(outline, selection);
    outline.reload(*b.manuscripts, b.statuses.get(), b.generated.manuscriptId, QStringLiteral("Book"));
    const NodeRef scene{NodeType::SCENE, b.generated.sceneIds.at(200)};
    selection.select(scene);
    int resets = 0;
    int changedRows = 0;
    QObject::connect(&outline, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&outline, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &from, const QModelIndex &to) { changedRows += to.row() - from.row() + 1; });
    qint64 edits = 0;
    for (auto _ : state) {
        outline.setNodeTitle(scene, QStringLiteral("Harbour at night %1").arg(edits % 2));
        ++edits;
    }
    state.counters["rows_changed_per_edit"] = double(changedRows) / double(std::max<qint64>(1, edits));
    state.counters["resets"] = resets;
    state.counters["current_row_kept"] = tree.currentIndex() == outline.indexOf(scene) ? 1 : 0;
}
BENCHMARK(bmTitleEditRepaintsOneRow)->Unit(benchmark::kMicrosecond);

void bmSyncStatusesOnLoad(benchmark::State &state) {
    Book &b = book();
    for (auto _ : state)
        b.statuses->syncAutoStatusOnLoad();
}
BENCHMARK(bmSyncStatusesOnLoad)->Unit(benchmark::kMillisecond);

void bmAfterSaveStatusesAndCounts(benchmark::State &state) {
    Book &b = book();
    const QString scene = b.generated.sceneIds.at(200);
    for (auto _ : state) {
        b.statuses->autoUpdateNodeStatus({NodeType::SCENE, scene}, true);
        b.statuses->autoUpdateParentStatuses({NodeType::SCENE, scene});
        benchmark::DoNotOptimize(b.targets->statusTexts(NodeType::SCENE, scene));
    }
}
BENCHMARK(bmAfterSaveStatusesAndCounts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return larkspan::bench::runWidgetBenchmarks(argc, argv); }
