// The manuscript report over a novel: 150,000 words in 400 scenes, 300
// entities with 2,000 keywords. Every tab's data is built from a fresh
// report service and read against the floor measured beside it in the same
// run: reading every leaf's content and stripping it to text, with nothing
// computed. Asking again over an unchanged book must cost next to nothing.
// The report window becoming active again builds its pages afresh, reading
// the book away from the window: its counter "rebuilds" counts them.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/analysis/reportdialog.h"
#include "gui/common/scripteduserprompts.h"
#include "services/analysis/analysistext.h"
#include "services/analysis/reportservice.h"
#include "services/entities/entityservice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

struct Fixture {
    DBHandler handler;
    bench::GeneratedManuscript book;
    std::unique_ptr<EntityService> entities;
    int keywords = 0;

    Fixture() {
        book = bench::generateLargeManuscript(handler, 400, 150000);
        entities = std::make_unique<EntityService>(handler);
        const QStringList kinds{"character", "location", "item", "organisation"};
        // Some keywords are words the scenes use, so the prose mentions
        // entities the way a book does; the rest are names of their own.
        const QStringList common{"Ellen", "Thomas", "Margaret", "Arthur", "Hollow", "Marsh", "Greyford", "Linden",
                                 "bridge", "candle", "stone house", "the road"};
        {
            for (int i = 0; i < 300; ++i) {
                QStringList words;
                const int count = i < 200 ? 7 : 6; // 200 x 7 + 100 x 6 = 2,000
                for (int k = 0; k < count; ++k)
                    words.append(k == 0 && i % 5 == 0 && i / 5 < common.size() ? common[i / 5]
                                                                                : QStringLiteral("Kw%1-%2").arg(i).arg(k));
                keywords += int(words.size());
                const QString id = entities->createEntity(kinds[i % kinds.size()], book.manuscriptId,
                                                          QStringLiteral("Person %1").arg(i), words);
                entities->replaceEntityVariables(id, {{"eye colour", "grey"}, {"home", QStringLiteral("Town %1").arg(i)}});
            }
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

// The median of a few floor passes, as the fresh build's median is read
// against it: on a busy machine the two then meet alike conditions.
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

// What the first six tabs ask for.
qint64 everyTab(ReportService &service) {
    qint64 seen = 0;
    seen += service.getScopeTree().size();
    seen += service.getReadingLevelMetrics().wordCount;
    seen += service.getEntityUsageReport().size();
    seen += service.getSentenceBreakdownReport().chapters.size();
    seen += service.getTopRepeatedPhrases(30, 3).rows.size();
    seen += service.getEntityCompletenessReport().sections.size();
    seen += service.getConflictingKeywordsReport().groups.size();
    seen += service.getNormalisedKeywordConflictReport().groups.size();
    seen += service.getKeywordShadowReport().shadows.size();
    return seen;
}

void bmFloorReadAndStrip(benchmark::State &state) {
    Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(floorPass(f.handler, f.book.manuscriptId));
    state.counters["leaves"] = double(f.book.sceneIds.size());
    state.counters["content_MB"] = double(f.book.contentBytes) / 1e6;
}

void bmEveryTabFresh(benchmark::State &state) {
    Fixture &f = fixture();
    const double floor = floorMs(f);
    {
        // The process's one-time costs (patterns compiled, tables built) are
        // not the report's.
        ReportService warmUp(f.handler, f.book.manuscriptId, *f.entities);
        everyTab(warmUp);
    }
    std::vector<double> builds;
    int used = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        ReportService service(f.handler, f.book.manuscriptId, *f.entities);
        benchmark::DoNotOptimize(everyTab(service));
        builds.push_back(double(clock.nsecsElapsed()) / 1e6);
        used = 0;
        for (const EntityUsageSection &section : service.getEntityUsageReport())
            used += section.usedCount;
    }
    const double median = bench::percentile(builds, 0.5);
    state.counters["floor_ms"] = floor;
    state.counters["median_ms"] = median;
    state.counters["ratio_to_floor"] = median / floor;
    state.counters["entities"] = 300;
    state.counters["keywords"] = f.keywords;
    state.counters["entities_used"] = used;
}

// Where a fresh build's time goes, one call at a time.
void bmEveryTabParts(benchmark::State &state) {
    Fixture &f = fixture();
    QHash<QString, double> parts;
    for (auto _ : state) {
        ReportService service(f.handler, f.book.manuscriptId, *f.entities);
        QElapsedTimer clock;
        auto lap = [&](const char *name) {
            parts[QString::fromLatin1(name)] += double(clock.nsecsElapsed()) / 1e6;
            clock.restart();
        };
        clock.start();
        service.getScopeTree();
        lap("scope_ms");
        service.getSentenceBreakdownReport();
        lap("breakdown_ms");
        service.getReadingLevelMetrics();
        lap("reading_ms");
        service.getTopRepeatedPhrases(30, 3);
        lap("phrases_ms");
        service.getEntityUsageReport();
        lap("usage_ms");
        service.getEntityCompletenessReport();
        service.getConflictingKeywordsReport();
        service.getNormalisedKeywordConflictReport();
        service.getKeywordShadowReport();
        lap("keywords_ms");
    }
    for (auto it = parts.cbegin(); it != parts.cend(); ++it)
        state.counters[it.key().toStdString()] = it.value() / double(state.iterations());
}

void bmEveryTabUnchanged(benchmark::State &state) {
    Fixture &f = fixture();
    ReportService service(f.handler, f.book.manuscriptId, *f.entities);
    everyTab(service);
    for (auto _ : state)
        benchmark::DoNotOptimize(everyTab(service));
}

// The report window built over a warm service, then made active again and
// again over the unchanged book.
void bmWindowReactivationUnchanged(benchmark::State &state) {
    Fixture &f = fixture();
    ReportService service(f.handler, f.book.manuscriptId, *f.entities);
    ScriptedUserPrompts prompts;
    QWidget other;
    other.show();
    ReportDialog dialog({.reportService = service, .prompts = prompts, .manuscriptTitle = QStringLiteral("Bench"),
                         .onJumpToEntity = {},
                         .onJumpToNode = {}});
    dialog.show();
    dialog.rebuildTabsOrThrow();
    QApplication::processEvents();
    const int builds = dialog.rebuildCount();
    for (auto _ : state) {
        QApplication::setActiveWindow(&other);
        QApplication::processEvents();
        QApplication::setActiveWindow(&dialog);
        QApplication::processEvents();
    }
    state.counters["rebuilds"] = dialog.rebuildCount() - builds;
}

void bmWindowFirstBuild(benchmark::State &state) {
    Fixture &f = fixture();
    ReportService service(f.handler, f.book.manuscriptId, *f.entities);
    everyTab(service);
    ScriptedUserPrompts prompts;
    for (auto _ : state) {
        ReportDialog dialog({.reportService = service, .prompts = prompts, .manuscriptTitle = QStringLiteral("Bench"),
                         .onJumpToEntity = {},
                         .onJumpToNode = {}});
        dialog.rebuildTabsOrThrow();
        benchmark::DoNotOptimize(dialog.rebuildCount());
    }
}

} // namespace

BENCHMARK(bmFloorReadAndStrip)->Unit(benchmark::kMillisecond);
BENCHMARK(bmEveryTabFresh)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(bmEveryTabParts)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bmEveryTabUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(bmWindowReactivationUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(bmWindowFirstBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) {
    bench::useTemporaryHome();
    return bench::runWidgetBenchmarks(argc, argv);
}
