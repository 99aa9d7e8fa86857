// Citations read from a novel-sized manuscript (400 scenes, 150,000 words):
// the presence check every content save runs for the Bibliography chapter,
// on a book without citations and on one whose last scene holds the only
// one; the citations panel's scan with one citation in every scene; and the
// style repository's listing of 10,000 styles read into entries.
#include "database/dbhandler.h"
#include "services/citations/citationoccurrences.h"
#include "services/citations/citationusageservice.h"
#include "services/citations/cslrepository.h"
#include "services/store/nodetype.h"

#include "benchsupport.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Times citation lookups against one shared database, and two parsers on text built in memory. The
// book is generated on the first call to book() and kept for the whole run; the handler is
// declared before the manuscript because the manuscript is generated through it. Benchmarks that
// plant citations in its scenes write the old content back afterwards, so the next one starts from
// the same prose.
struct Book {
    DBHandler db;
    bench::GeneratedManuscript book;
    Book() : book(bench::generateLargeManuscript(db)) {}
    void setScene(int index, const QString &content) {
        db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {content, book.sceneIds[index]});
    }
};

Book &book() {
    static Book b;
    return b;
}

void presenceWithoutCitations(benchmark::State &state) {
    CitationUsageService usage(book().db);
    for (auto _ : state)
        benchmark::DoNotOptimize(usage.hasAny(book().book.manuscriptId));
}
BENCHMARK(presenceWithoutCitations)->Unit(benchmark::kMillisecond);

void presenceWithOneCitationAtTheEnd(benchmark::State &state) {
    Book &b = book();
    const int last = int(b.book.sceneIds.size()) - 1;
    const QString original =
        b.db.execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {b.book.sceneIds[last]}).scalar().toString();
    // The citation goes into the last scene only, index 399 of 400. Google Benchmark may call this
    // function several times while it settles on an iteration count, so without the write-back
    // below each call would add one more paragraph.
    b.setScene(last, original + QStringLiteral("<p>As shown [[cite:smith2020|p. 4]].</p>"));
    CitationUsageService usage(b.db);
    for (auto _ : state)
        benchmark::DoNotOptimize(usage.hasAny(b.book.manuscriptId));
    b.setScene(last, original);
}
BENCHMARK(presenceWithOneCitationAtTheEnd)->Unit(benchmark::kMillisecond);

void panelScanWithACitationPerScene(benchmark::State &state) {
    Book &b = book();
    QStringList originals;
    for (int i = 0; i < b.book.sceneIds.size(); ++i) {
        originals << b.db.execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {b.book.sceneIds[i]})
                         .scalar()
                         .toString();
        // The arg call applies to the appended literal alone, so a percent sign in the scene's own
        // prose stays untouched. Both %1 markers take the same number: scene 7 gains [[cite:k7]]
        // and [[cite-in:k7|p. 2]].
        b.setScene(i, originals.last() + QStringLiteral("<p>Seen in [[cite:k%1]] and [[cite-in:k%1|p. 2]].</p>").arg(i));
    }
    CitationUsageService usage(b.db);
    for (auto _ : state)
        benchmark::DoNotOptimize(usage.scan(b.book.manuscriptId));
    for (int i = 0; i < b.book.sceneIds.size(); ++i)
        b.setScene(i, originals[i]);
}
BENCHMARK(panelScanWithACitationPerScene)->Unit(benchmark::kMillisecond);

void oneLeafReadForItsCitations(benchmark::State &state) {
    QString leaf = bench::richTextLeaf(2000, 5);
    // Every closing paragraph tag is replaced, so each paragraph ends in a token and the work
    // grows with the paragraph count.
    leaf.replace(QStringLiteral("</p>"), QStringLiteral(" [[cite:smith2020]]</p>"));
    for (auto _ : state)
        benchmark::DoNotOptimize(readMarkupCitations(leaf));
    state.counters["tokens"] = double(citationTokensInMarkup(leaf).size());
}
BENCHMARK(oneLeafReadForItsCitations)->Unit(benchmark::kMicrosecond);

void repositoryListingOfTenThousandStyles(benchmark::State &state) {
    QByteArray body = R"({"sha": "x", "truncated": false, "tree": [)";
    for (int i = 0; i < 10000; ++i) {
        body += i ? "," : "";
        // Every fifth path gets the dependent/ prefix, 2,000 of the 10,000: 5 gives
        // dependent/style-5.csl and 6 gives style-6.csl.
        body += R"({"path": ")" + QByteArray(i % 5 == 0 ? "dependent/" : "") + "style-" + QByteArray::number(i) +
                R"(.csl", "mode": "100644", "type": "blob", "sha": "0123456789abcdef0123456789abcdef01234567", "size": 4096})";
    }
    body += "]}";
    for (auto _ : state)
        benchmark::DoNotOptimize(CslRepository::parseListing(body));
    state.counters["bytes"] = double(body.size());
}
BENCHMARK(repositoryListingOfTenThousandStyles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Must come before the benchmarks run, since the first of them to call book() opens the
    // database.
    bench::useTemporaryHome();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
