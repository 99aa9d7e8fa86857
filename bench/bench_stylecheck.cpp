// The style check over a novel: 150,000 words in 400 scenes. Its five checks
// are read against the floor measured beside them in the same run (reading
// every leaf's content and stripping it to text, as the report benchmark
// does), and the writing coach's fifteen cards are built with the style
// findings kept, as the coach opened after a style check builds them.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "services/analysis/analysistext.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/analysis/writingcoachservice.h"
#include "services/entities/entityservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodereferenceservice.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

struct Fixture {
    DBHandler handler;
    bench::GeneratedManuscript book;
    std::unique_ptr<EntityService> entities;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<QueryService> query;
    std::unique_ptr<WritingSessionService> sessions;
    std::unique_ptr<NodeReferenceService> references;
    QSet<QString> keywords;

    Fixture() {
        book = bench::generateLargeManuscript(handler, 400, 150000);
        entities = std::make_unique<EntityService>(handler);
        settings = std::make_unique<SettingsService>(handler);
        query = std::make_unique<QueryService>(handler, book.manuscriptId, settings.get());
        sessions = std::make_unique<WritingSessionService>(handler, *query);
        references = std::make_unique<NodeReferenceService>(handler);
        const QStringList kinds{"character", "location", "item", "organisation"};
        for (int i = 0; i < 100; ++i) {
            const QStringList words{QStringLiteral("Kw%1").arg(i), QStringLiteral("Name%1").arg(i)};
            entities->createEntity(kinds[i % kinds.size()], book.manuscriptId, QStringLiteral("Person %1").arg(i), words);
            for (const QString &word : words)
                keywords.insert(word.toLower());
        }
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// Every leaf's stored markup read and stripped to text, nothing else.
qint64 floorPass(DBHandler &handler, const QString &manuscriptId) {
    qint64 characters = 0;
    const ResultSet rows = handler.execute(
        QStringLiteral("SELECT s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
        {manuscriptId});
    for (const Row &row : rows)
        characters += AnalysisText::stripReportMarkup(row.value(0).toString()).size();
    return characters;
}

double floorMs(Fixture &f) {
    std::vector<double> samples;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(floorPass(f.handler, f.book.manuscriptId));
        samples.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return bench::percentile(samples, 0.5);
}

void bmFloorReadAndStrip(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(floorPass(f.handler, f.book.manuscriptId));
    state.counters["leaves"] = double(f.book.sceneIds.size());
}

// A run as the dialog makes it: the leaves read and prepared once, the five
// checks over them. The kept service's first run builds its resolver and
// citation processor; later runs reuse them, as Re-run Check does.
void bmStyleCheckRun(benchmark::State &state) {
    Fixture &f = fixture();
    const double floor = floorMs(f);
    StyleCheckService service(f.handler);
    QElapsedTimer first;
    first.start();
    service.run(f.book.manuscriptId, f.keywords);
    const double firstMs = double(first.nsecsElapsed()) / 1e6;
    std::vector<double> runs;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(service.run(f.book.manuscriptId, f.keywords).size());
        runs.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    const double median = bench::percentile(runs, 0.5);
    state.counters["floor_ms"] = floor;
    state.counters["first_run_ms"] = firstMs;
    state.counters["median_ms"] = median;
    state.counters["ratio_to_floor"] = median / floor;
}

// Where a run's time goes: reading and preparing the leaves, then each check.
void bmStyleCheckParts(benchmark::State &state) {
    Fixture &f = fixture();
    StyleCheckService service(f.handler);
    QHash<QString, double> parts;
    for (auto _ : state) {
        QElapsedTimer clock;
        auto lap = [&](const char *name) {
            parts[QString::fromLatin1(name)] += double(clock.nsecsElapsed()) / 1e6;
            clock.restart();
        };
        clock.start();
        const QList<StyleCheckService::Leaf> leaves = service.fetchLeaves(f.book.manuscriptId);
        lap("leaves_ms");
        benchmark::DoNotOptimize(StyleCheckService::checkOverusedWords(leaves, f.keywords));
        lap("overused_ms");
        benchmark::DoNotOptimize(StyleCheckService::checkPassiveVoice(leaves));
        lap("passive_ms");
        benchmark::DoNotOptimize(StyleCheckService::checkAdverbDensity(leaves));
        lap("adverbs_ms");
        benchmark::DoNotOptimize(StyleCheckService::checkDialogueAttribution(leaves));
        lap("dialogue_ms");
        benchmark::DoNotOptimize(StyleCheckService::checkRepeatedOpeners(leaves));
        lap("openers_ms");
    }
    for (auto it = parts.cbegin(); it != parts.cend(); ++it)
        state.counters[it.key().toStdString()] = it.value() / double(state.iterations());
}

// The coach's fifteen cards from a fresh report service (the dialog builds
// one), with the style check's findings kept from an earlier run.
void bmWritingCoachCards(benchmark::State &state) {
    Fixture &f = fixture();
    StyleCheckService style(f.handler);
    style.run(f.book.manuscriptId, f.keywords);
    std::vector<double> builds;
    qsizetype cards = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ReportService report(f.handler, f.book.manuscriptId, *f.entities);
        WritingCoachService coach({.report = report,
                                   .query = *f.query,
                                   .settings = *f.settings,
                                   .db = f.handler,
                                   .manuscriptId = f.book.manuscriptId,
                                   .writingSessions = f.sessions.get(),
                                   .styleCheck = &style,
                                   .references = f.references.get()});
        cards = coach.analyse().size();
        builds.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["cards"] = double(cards);
    state.counters["median_ms"] = bench::percentile(builds, 0.5);
}

} // namespace

BENCHMARK(bmFloorReadAndStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(bmStyleCheckRun)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(bmStyleCheckParts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bmWritingCoachCards)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    bench::useTemporaryHome();
    return bench::runWidgetBenchmarks(argc, argv);
}
