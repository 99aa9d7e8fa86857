// The continuity check over a novel: 150,000 words in 400 scenes and 300
// entities, each with three terms, an introduction and exit node and one
// signature. A run is read against the floor measured beside it, sampled
// between the runs: reading every leaf's content and preparing it as the
// check reads it, with nothing matched. A signature pattern that backtracks
// without end is timed over the same leaves, one of them holding what sets
// it off.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "services/analysis/analysistext.h"
#include "services/analysis/continuityservice.h"
#include "services/entities/entityservice.h"
#include "utils/boundedregex.h"
#include "utils/ids.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

struct Fixture {
    DBHandler handler;
    bench::GeneratedManuscript book;

    Fixture() {
        book = bench::generateLargeManuscript(handler, 400, 150000);
        EntityService entities(handler);
        // Some terms are words the scenes use, so the prose mentions entities
        // the way a book does; the rest are names of their own.
        const QStringList common{"Ellen", "Thomas", "Margaret", "Arthur", "Hollow", "Marsh", "Greyford", "Linden",
                                 "bridge", "candle", "stone house", "the road"};
        const QStringList kinds{"character", "location", "item", "organisation"};
        for (int i = 0; i < 300; ++i) {
            const QString keyword = i % 5 == 0 && i / 5 < common.size() ? common[i / 5] : QStringLiteral("Kw%1").arg(i);
            const QString id = entities.createEntity(kinds[i % kinds.size()], book.manuscriptId,
                                                     QStringLiteral("Person %1").arg(i),
                                                     QStringList{keyword, QStringLiteral("Alias%1").arg(i)});
            const QString intro = book.sceneIds[(i * 7) % book.sceneIds.size()];
            const QString exit = book.sceneIds[std::min<qsizetype>(book.sceneIds.size() - 1, (i * 7) % book.sceneIds.size() + 120)];
            handler.execute(QStringLiteral("UPDATE entities SET introduction_node_id = ?, introduction_node_type = "
                                           "'scene', exit_node_id = ?, exit_node_type = 'scene' WHERE id = ?"),
                            {intro, exit, id});
            handler.execute(QStringLiteral("INSERT INTO entity_signatures (id, entity_id, label, signature, "
                                           "start_node_type, start_node_id, end_node_type, end_node_id) "
                                           "VALUES (?, ?, 'Habit', ?, 'scene', ?, 'scene', ?)"),
                            {newUuid(), id, QStringLiteral("%keyword 2%\\s+\\w+ed"), intro, exit});
        }
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// Every leaf's stored markup read and prepared as the check reads it.
qint64 floorPass(DBHandler &handler, const QString &manuscriptId) {
    qint64 characters = 0;
    const ResultSet rows = handler.execute(
        QStringLiteral("SELECT s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
        {manuscriptId});
    for (const Row &row : rows)
        characters += AnalysisText::prepare(AnalysisVariant::Continuity, row.value(0).toString()).size();
    return characters;
}

void bmFloorReadAndPrepare(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(floorPass(f.handler, f.book.manuscriptId));
    state.counters["leaves"] = double(f.book.sceneIds.size());
}

void bmSevenRules(benchmark::State &state) {
    Fixture &f = fixture();
    ContinuityService service(f.handler);
    // The floor is sampled before each run rather than all at the start, so
    // a change in the machine's load weighs on both sides of the ratio.
    std::vector<double> floors;
    std::vector<double> runs;
    qsizetype items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QElapsedTimer floorClock;
        floorClock.start();
        benchmark::DoNotOptimize(floorPass(f.handler, f.book.manuscriptId));
        floors.push_back(double(floorClock.nsecsElapsed()) / 1e6);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const QList<ContinuityFinding> findings = service.run(f.book.manuscriptId);
        runs.push_back(double(clock.nsecsElapsed()) / 1e6);
        items = 0;
        for (const ContinuityFinding &finding : findings)
            items += finding.breakdown.size();
    }
    const double floor = bench::percentile(floors, 0.5);
    const double median = bench::percentile(runs, 0.5);
    state.counters["floor_ms"] = floor;
    state.counters["median_ms"] = median;
    state.counters["ratio_to_floor"] = median / floor;
    state.counters["items"] = double(items);
}

// The backtracking pattern over every leaf as a signature is tried, one
// leaf holding forty a's and a b.
void bmRunawaySignature(benchmark::State &state) {
    Fixture &f = fixture();
    QStringList texts;
    for (const Row &row : f.handler.execute(
             QStringLiteral("SELECT s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
             {f.book.manuscriptId}))
        texts.append(AnalysisText::prepare(AnalysisVariant::ContinuityTokens, row.value(0).toString()));
    texts[texts.size() / 2] += QStringLiteral(" ") + QString(40, QLatin1Char('a')) + QLatin1Char('b');
    int exhausted = 0;
    for (auto _ : state) {
        const BoundedRegex regex(QStringLiteral("(a+)+$"));
        exhausted = 0;
        for (const QString &text : texts)
            exhausted += regex.search(text) == BoundedRegex::Outcome::OutOfBudget ? 1 : 0;
    }
    state.counters["out_of_budget"] = exhausted;
}

} // namespace

BENCHMARK(bmFloorReadAndPrepare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bmSevenRules)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bmRunawaySignature)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    bench::useTemporaryHome();
    return bench::runWidgetBenchmarks(argc, argv);
}
