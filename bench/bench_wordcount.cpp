// The word count of a whole 150,000-word, 400-scene manuscript, as the
// status bar, focus mode, restore-point labels and writing sessions ask for
// it after a save: QueryService::getWordCount on the manuscript node. Arg 0
// counts plain prose; arg 1 puts a merge token into every scene first
// (an entity name and the author), so each scene also goes through the
// token resolver. Each benchmark reports the median and the 95th percentile
// of one count in wall time and in CPU time, and the count itself.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "services/entities/entityservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace larkspan;

namespace {

struct Book {
    std::unique_ptr<DBHandler> db;
    std::unique_ptr<SettingsService> settings;
    bench::GeneratedManuscript generated;
    bool hasTokens = false;
};

Book &book() {
    static Book instance = [] {
        bench::useTemporaryHome();
        Book b;
        b.db = std::make_unique<DBHandler>();
        b.generated = bench::generateLargeManuscript(*b.db, 400, 150000);
        b.settings = std::make_unique<SettingsService>(*b.db);
        return b;
    }();
    return instance;
}

// Once, before the first count with tokens: an entity the tokens name and
// one token of each kind at the end of every scene's first paragraph.
void addTokens(Book &b) {
    if (b.hasTokens)
        return;
    EntityService(*b.db).createCharacter(b.generated.manuscriptId, QStringLiteral("Ellen Marsh"),
                                         QStringLiteral("ellen"));
    b.db->transaction([&] {
        for (const QString &scene : b.generated.sceneIds) {
            QString content =
                b.db->execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {scene}).scalar().toString();
            content.insert(content.indexOf(QLatin1String("</p>")),
                           QStringLiteral(" said &lt;&lt;Ellen_Marsh:name&gt;&gt; to &lt;&lt;author&gt;&gt;"));
            b.db->execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {content, scene});
        }
    });
    b.hasTokens = true;
}

using larkspan::bench::threadCpuMs;

void bmManuscriptWordCount(benchmark::State &state) {
    Book &b = book();
    if (state.range(0) == 1)
        addTokens(b);
    // The window keeps one query service per open manuscript, and with it
    // the resolver.
    QueryService query(*b.db, b.generated.manuscriptId, b.settings.get());
    int words = 0;
    std::vector<double> samples, cpu;
    for (auto _ : state) {
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        words = query.getWordCount({NodeType::MANUSCRIPT, b.generated.manuscriptId});
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(words);
        cpu.push_back(threadCpuMs() - cpuStart);
        samples.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);
    }
    state.counters["p50_ms"] = bench::percentile(samples, 0.50);
    state.counters["p95_ms"] = bench::percentile(samples, 0.95);
    state.counters["cpu_p50_ms"] = bench::percentile(cpu, 0.50);
    state.counters["cpu_p95_ms"] = bench::percentile(cpu, 0.95);
    state.counters["words"] = words;
}

} // namespace

// Registration order matters: the plain count runs before the tokens go in.
BENCHMARK(bmManuscriptWordCount)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
