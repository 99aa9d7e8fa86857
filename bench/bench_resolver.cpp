// Resolving one long scene: 10,000 words of the editor's rich text holding
// 200 merge tokens of every kind, over a manuscript with 300 entities. The
// resolver reads the entity list and the variables once per call, so the
// cost should track the text's length, not tokens times entities.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "services/entities/mergetokenresolver.h"
#include "services/entities/entityservice.h"
#include "services/store/settingsservice.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Every benchmark in the file shares one Fixture. The constructor fills the manuscript first, then
// the entities that need its id, and last the scene whose tokens name those entities.
struct Fixture {
    DBHandler handler;
    bench::GeneratedManuscript book;
    QString scene;
    int tokens = 0;

    Fixture() {
        book = bench::generateLargeManuscript(handler, 20, 8000);
        EntityService entities(handler);
        const QStringList kinds{"character", "location", "item", "organisation", "concept"};
        for (int i = 0; i < 300; ++i) {
            // The index modulo 5 gives 60 entities of each kind. The keyword kw%1 belongs to one
            // of these entities, while "shared" is carried by all 300.
            const QString id = entities.createEntity(kinds[i % kinds.size()], book.manuscriptId,
                                                     QStringLiteral("Person %1").arg(i),
                                                     QStringList{QStringLiteral("kw%1").arg(i), "shared"});
            entities.replaceEntityVariables(id, {{"Eye Colour", "grey"}, {"home", QStringLiteral("Town %1").arg(i)}});
        }
        // Each of the eight forms is used 25 times over 200 tokens. The second is written with
        // character references, so it is found only after decoding, and no entity created here is
        // called nobody.
        const QStringList forms{"<<Person_%1:name>>", "&lt;&lt;kw%1:keyword 1:upper&gt;&gt;",
                                "<<person_%1:eye_colour:proper>>", "<<character_%1:home>>", "<<author>>",
                                "<<manuscript_title>>", "<<chapter_1>>", "<<nobody_%1:name>>"};
        QStringList words = bench::richTextLeaf(10000, 11).split(QLatin1Char(' '));
        // Integer division keeps the last index, 199 * step, inside the list: 10,000 pieces would
        // give a step of 50 and a last token at 9950.
        const qsizetype step = words.size() / 200;
        for (int t = 0; t < 200; ++t) {
            QString token = forms[t % forms.size()];
            // QString::arg warns when the string has no place marker, so forms such as <<author>>
            // are left alone. The number stays within 1 to 60, which the 300 entities cover: t = 1
            // gives 38 and t = 2 gives 15.
            if (token.contains(QLatin1String("%1")))
                token = token.arg((t * 37) % 60 + 1);
            words[qsizetype(t) * step] += QLatin1Char(' ') + token;
            ++tokens;
        }
        scene = words.join(QLatin1Char(' '));
    }
};

// The static is built on the first call, after main has set up the temporary home. The benchmarks
// call this ahead of their loops, so the building is not timed.
Fixture &fixture() {
    static Fixture f;
    return f;
}

void resolveScene(benchmark::State &state, MergeTokenResolver::Output output) {
    Fixture &f = fixture();
    SettingsService settings(f.handler);
    // One resolver serves the whole loop, so its construction stays out of the measured time.
    MergeTokenResolver resolver(f.handler, &settings, f.book.manuscriptId);
    MergeTokenContext context;
    context.nodeId = f.book.sceneIds.first();
    qsizetype warnings = 0;
    for (auto _ : state) {
        auto result = resolver.resolveText(f.scene, context, output);
        warnings = result.second.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["tokens"] = f.tokens;
    state.counters["entities"] = 300;
    state.counters["warnings"] = double(warnings);
    state.counters["scene_KB"] = double(f.scene.toUtf8().size()) / 1024.0;
}

void bmResolveSceneMarkup(benchmark::State &state) { resolveScene(state, MergeTokenResolver::Output::Markup); }
void bmResolveScenePlainText(benchmark::State &state) { resolveScene(state, MergeTokenResolver::Output::PlainText); }

// Finding the tokens alone: decoding character references and the scan.
void bmFindTokens(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(MergeTokenResolver::findTokens(f.scene));
    // The escaped form alone adds 100 ampersands, 25 tokens with four references each.
    state.counters["ampersands"] = double(f.scene.count(QLatin1Char('&')));
}

} // namespace

BENCHMARK(bmFindTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(bmResolveSceneMarkup)->Unit(benchmark::kMillisecond);
BENCHMARK(bmResolveScenePlainText)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    bench::useTemporaryHome();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
