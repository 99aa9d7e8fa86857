// One long export's citations through one CSL session: 2,000 citations over
// 500 works (many authors sharing family names and years, so disambiguation
// has work to do), then the reference list, in APA and in IEEE. The session
// registers every work as it is first cited, so the cost of keeping the
// numbering and the disambiguation up to date is part of every citation.
#include "services/citations/cslciteprocsession.h"
#include "services/citations/cslstyles.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <random>

using namespace larkspan;

namespace {

constexpr int WORKS = 500;
constexpr int CITATIONS = 2000;

QList<OrderedJson> works() {
    static const char *families[] = {"Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson", "Davies",
                                     "Robinson", "Wright", "Thompson", "Evans", "Walker", "White", "Roberts", "Green",
                                     "Hall", "Wood", "Jackson", "Clarke"};
    static const char *givens[] = {"John", "Jane", "Ann", "Alan", "Mary", "Mark", "Peter", "Paula"};
    static const char *types[] = {"book", "article-journal", "chapter", "report"};
    std::mt19937 random(7);
    QList<OrderedJson> out;
    for (int i = 0; i < WORKS; ++i) {
        OrderedJson item;
        item["id"] = "w" + std::to_string(i);
        item["type"] = types[i % 4];
        item["title"] = "A study of things, part " + std::to_string(i);
        item["author"] = OrderedJson::array();
        const int authors = 1 + int(random() % 3);
        for (int a = 0; a < authors; ++a)
            item["author"].push_back({{"family", families[random() % 20]}, {"given", givens[random() % 8]}});
        item["issued"]["date-parts"] = OrderedJson::array({OrderedJson::array({2000 + int(random() % 12)})});
        item["container-title"] = "Journal of Examples";
        item["publisher"] = "Example Press";
        item["volume"] = std::to_string(1 + i % 40);
        item["page"] = std::to_string(10 + i) + "-" + std::to_string(20 + i);
        out.push_back(item);
    }
    return out;
}

struct Cited {
    QStringList keys;
    std::optional<QString> locator;
};

QList<Cited> citations() {
    std::mt19937 random(11);
    QList<Cited> out;
    for (int i = 0; i < CITATIONS; ++i) {
        Cited c;
        c.keys << QStringLiteral("w%1").arg(random() % WORKS);
        if (i % 10 == 9)
            c.keys << QStringLiteral("w%1").arg(random() % WORKS);
        else if (i % 3 == 0)
            c.locator = QStringLiteral("p. %1").arg(1 + random() % 300);
        out.append(c);
    }
    return out;
}

void citeAndList(benchmark::State &state, const char *styleId) {
    const QString path = bundledStylePath(QString::fromLatin1(styleId)).value_or(QString());
    const QList<OrderedJson> items = works();
    const QList<Cited> cited = citations();
    double citingSeconds = 0, listSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CslCiteprocSession session(path, styleLocale(path), items);
        for (const Cited &c : cited)
            benchmark::DoNotOptimize(session.cite(c.keys, c.locator));
        const auto cited = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session.bibliographyEntries(QStringLiteral("html")));
        const auto listed = std::chrono::steady_clock::now();
        citingSeconds += std::chrono::duration<double>(cited - start).count();
        listSeconds += std::chrono::duration<double>(listed - cited).count();
    }
    const double runs = double(state.iterations());
    state.counters["per_citation_us"] = citingSeconds / runs / CITATIONS * 1e6;
    state.counters["list_ms"] = listSeconds / runs * 1e3;
}

void bmCslSessionApa(benchmark::State &state) { citeAndList(state, "apa"); }
void bmCslSessionIeee(benchmark::State &state) { citeAndList(state, "ieee"); }

} // namespace

BENCHMARK(bmCslSessionApa)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bmCslSessionIeee)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
