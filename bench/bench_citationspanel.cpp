// The Citations page over a long book: 400 scenes holding 2,000 citations of
// 500 sources. The refresh the window runs after every citation command
// reads the occurrences with their breadcrumbs (merge tokens resolved, the
// offsets measured in rendered text) and rebuilds the tree; the populate
// alone is the widget's part of it.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "services/entities/mergetokenresolver.h"
#include "gui/citations/citationspanel.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"

#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <memory>
#include <random>

using namespace larkspan;

namespace {

// Times the citations panel on a library that both benchmarks share and neither changes. Building
// it stores the sources first, then writes scenes citing them, then keeps one reading of entries
// and occurrences. The refresh benchmark reads the occurrences again in each iteration, while the
// populate benchmark reuses the kept ones, so the difference between the two is the cost of
// reading.
constexpr int SOURCES = 500;
constexpr int CITATIONS = 2000;
const QString STYLE = QStringLiteral("csl:apa");

struct Library {
    // Members are initialised in the order declared: the handler needs the home directory, and the
    // manuscript and services need the handler.
    QString home = bench::useTemporaryHome();
    DBHandler handler{home};
    bench::GeneratedManuscript manuscript = bench::generateLargeManuscript(handler, 400, 150000);
    SettingsService settings{handler};
    BibliographyService bibliography{handler};
    CitationUsageService usage{handler};
    std::unique_ptr<CitationsPanel> panel = std::make_unique<CitationsPanel>();
    QList<BibliographyEntry> entries;
    OccurrencesByKey occurrences;

    Library() {
        static const char *families[] = {"Smith", "Jones", "Taylor", "Brown", "de Vries", "Wilson", "Evans", "Hall"};
        // A fixed seed gives the same sources and citations on every run, so timings can be
        // compared; adding or moving a draw changes all that follow.
        std::mt19937 random(5);
        for (int i = 0; i < SOURCES; ++i) {
            OrderedJson csl = {{"id", "s" + std::to_string(i)}, {"type", "book"},
                               {"title", "A study of things, part " + std::to_string(i)}};
            csl["author"] = OrderedJson::array({{{"family", families[random() % 8]}, {"given", "Ann"}}});
            // The nested arrays give date-parts the shape [[year]], with years from 1990 to 2019:
            // a draw of 34 leaves 4 and gives [[1994]].
            csl["issued"]["date-parts"] = OrderedJson::array({OrderedJson::array({1990 + int(random() % 30)})});
            bibliography.upsertEntry(manuscript.manuscriptId, QStringLiteral("s%1").arg(i), csl);
        }
        EditService edit(handler, manuscript.manuscriptId);
        // Integer division: 2000 / 400 gives 5 per scene. The citations counter reports the
        // constant, so it matches the text only while the scene count divides it evenly.
        const int perScene = CITATIONS / int(manuscript.sceneIds.size());
        for (const QString &scene : manuscript.sceneIds) {
            QString content = QStringLiteral("<p>");
            // The keys fall in s0 to s499, the range stored above, so each citation has an entry.
            // A draw of 1042 in the fourth round gives [[cite:s42|p. 3]].
            for (int c = 0; c < perScene; ++c)
                content += QStringLiteral("Text <<author>> [[cite:s%1|p. %2]] more. ").arg(random() % SOURCES).arg(c);
            edit.updateContent({NodeType::SCENE, scene}, content + QStringLiteral("</p>"));
        }
        entries = bibliography.listEntries(manuscript.manuscriptId);
        occurrences = read();
    }
    // Builds a new resolver and loads the entries by key on each call, so the refresh benchmark
    // pays for both every time.
    OccurrencesByKey read() {
        MergeTokenResolver resolver(handler, &settings, manuscript.manuscriptId);
        return usage.occurrencesByKey(manuscript.manuscriptId, bibliography.entriesByKey(manuscript.manuscriptId),
                                      STYLE, [&](const QString &text) { return resolver.resolveText(text).first; });
    }
};

// Never destroyed: its widgets must not outlive the application object.
Library &library() {
    static Library *instance = new Library;
    return *instance;
}

} // namespace

static void bmCitationsPanelRefresh(benchmark::State &state) {
    Library &l = library();
    for (auto _ : state)
        l.panel->populate(l.entries, l.read());
    state.counters["sources"] = SOURCES;
    state.counters["citations"] = CITATIONS;
    // Read after the loop, so it counts the top-level rows left by the last populate.
    state.counters["rows"] = l.panel->tree()->topLevelItemCount();
}
BENCHMARK(bmCitationsPanelRefresh)->Unit(benchmark::kMillisecond);

static void bmCitationsPanelPopulate(benchmark::State &state) {
    Library &l = library();
    for (auto _ : state)
        l.panel->populate(l.entries, l.occurrences);
    state.counters["sources"] = SOURCES;
    state.counters["citations"] = CITATIONS;
}
BENCHMARK(bmCitationsPanelPopulate)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
