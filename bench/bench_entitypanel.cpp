// The entity panel's refresh on a long scene with a large cast: the work the
// 400 ms timer does once typing pauses, and the same refresh on an unchanged
// scene, which the panel skips.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/entities/entitypanel.h"
#include "services/entities/entityservice.h"
#include "services/store/settingsservice.h"

#include <QApplication>
#include <QTextEdit>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>

using namespace larkspan;

namespace {

// Builds a cast, a scene and an entity panel once, then times the panel's refresh in two ways.
// Both benchmarks share the object from cast(): one forces every refresh, the other forces a
// single one and then asks for refreshes the panel may decline. The scene text does not change
// after construction, which is what makes the second case an unchanged scene.
constexpr int ENTITIES = 400;
constexpr int SCENE_WORDS = 10000;

// A cast of 400 entities, 3 keywords each, spread over the five kinds, and
// one scene of 10,000 words that names about a tenth of them.
struct Cast {
    // Members are initialised in the order declared, and each step needs the one before: the home
    // path opens the handler, and the handler serves the generator and both services. Keep this
    // order.
    QString home = bench::useTemporaryHome();
    DBHandler handler{home};
    bench::GeneratedManuscript manuscript = bench::generateLargeManuscript(handler, 40, 20000);
    SettingsService settings{handler};
    EntityService entities{handler};
    OpenManuscript open;
    NodeSelection selection;
    QTextEdit editor;
    QHash<QString, QString> colours;
    QHash<QString, bool> enabled;
    // A pointer, because the panel is created only after the constructor body has filled the
    // editor and the selection.
    std::unique_ptr<EntityPanel> panel;

    Cast() {
        static const QStringList kinds = EntityPanel::allKinds();
        QStringList names;
        for (int i = 0; i < ENTITIES; ++i) {
            // The number keeps full names distinct while family names repeat: entities 1, 38 and
            // 75 all end in Family1.
            const QString name = QStringLiteral("Name%1 Family%2").arg(i).arg(i % 37);
            names << name;
            entities.createEntity(kinds.at(i % kinds.size()), manuscript.manuscriptId, name,
                                  QStringList{QStringLiteral("alias%1").arg(i), QStringLiteral("Title %1").arg(i),
                                              QStringLiteral("nick%1").arg(i)});
        }
        std::mt19937 random(11);
        QStringList words;
        for (int i = 0; i < SCENE_WORDS; ++i) {
            // Entries 0, 250, 500 up to 9750 are names, 40 in all. They are drawn with repeats, so
            // at most 40 of the 400 entities appear.
            if (i % 250 == 0)
                words << names.at(int(random() % names.size()));
            else
                words << QStringLiteral("word%1").arg(random() % 900);
        }
        QString html;
        // Steps of 120 give 84 paragraphs; the last starts at 9960 and holds the 40 entries left,
        // as mid() stops at the end of the list.
        for (int i = 0; i < words.size(); i += 120)
            html += QStringLiteral("<p>") + words.mid(i, 120).join(QLatin1Char(' ')) + QStringLiteral("</p>");
        editor.setHtml(html);
        open.open(manuscript.manuscriptId, QStringLiteral("Bench"));
        selection.select(NodeRef{NodeType::SCENE, manuscript.sceneIds.at(3)});
        panel = std::make_unique<EntityPanel>(
            EntityPanelContext{.db = handler,
                               .entities = entities,
                               .settings = settings,
                               .manuscript = open,
                               .selection = selection,
                               .contentEdit = editor,
                               .highlightColours = colours,
                               .highlightEnabled = enabled});
        panel->refresh(true);
    }
};

// Never destroyed: its widgets must not outlive the application object,
// which goes first at exit.
Cast &cast() {
    static Cast *instance = new Cast;
    return *instance;
}

} // namespace

static void bmEntityPanelRefresh(benchmark::State &state) {
    Cast &c = cast();
    for (auto _ : state)
        benchmark::DoNotOptimize(c.panel->refresh(true));
    // Counts the rows whose first column is bold, after the loop and so untimed; the figure is
    // reported as used.
    int bold = 0;
    for (const QString &kind : EntityPanel::allKinds()) {
        QTreeWidget *tree = c.panel->sectionTree(kind);
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            bold += tree->topLevelItem(i)->font(0).bold() ? 1 : 0;
    }
    state.counters["entities"] = ENTITIES;
    state.counters["scene_words"] = SCENE_WORDS;
    state.counters["used"] = bold;
}
BENCHMARK(bmEntityPanelRefresh)->Unit(benchmark::kMillisecond);

static void bmEntityPanelUnchangedSceneSkipped(benchmark::State &state) {
    Cast &c = cast();
    // Brings the panel up to date with the scene, and the count is read afterwards so that this
    // refresh is left out. The counter stays 0 if every request in the loop is skipped.
    c.panel->refresh(true);
    const int before = c.panel->refreshCount();
    for (auto _ : state)
        benchmark::DoNotOptimize(c.panel->refresh(false));
    state.counters["refreshes_run"] = c.panel->refreshCount() - before;
}
BENCHMARK(bmEntityPanelUnchangedSceneSkipped)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
