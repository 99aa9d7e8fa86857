// One long export's citations through one CSL session: 2,000 citations over
// 500 works (many authors sharing family names and years, so disambiguation
// has work to do), then the reference list, in every style the differential
// run covers. The session registers every work as it is first cited, so the
// cost of keeping the numbering and the disambiguation up to date is part of
// every citation.
//
// Beside each style's figures, the reference processor (citeproc under Node,
// from tools/node) renders the same citations in the same run, one
// appendCitationCluster after another, and the counters give both times and
// their ratio. Without Node or citeproc only our figures are shown, and
// LARKSPAN_CITEPROC_RUNS=0 leaves the reference out on purpose (a quick look
// at our side); its default of 2 keeps the faster of two of its runs, the
// second one no longer paying for Node's JIT.
//
// bmCslBibliographyApa renders the reference list alone of 5,000 works, on
// the engine's few threads (wall and process CPU time) and once on one.
#include "csl/cslengine.h"
#include "services/citations/cslciteprocsession.h"
#include "services/citations/cslstyles.h" // styleLocale

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

using namespace larkspan;

namespace {

constexpr int WORKS = 500;
constexpr int CITATIONS = 2000;
constexpr int LISTED_WORKS = 5000;

const QString DEBIAN_STYLES = QStringLiteral("/usr/share/citation-style-language/styles/");

// The styles of the differential run, by their file names in Debian's
// collection, read from the list tools/csldiff runs, so the two never part.
QStringList differentialStyles() {
    QFile file(QStringLiteral(LARKSPAN_SOURCE_DIR "/tools/csldiff/styles.txt"));
    QStringList names;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "bench_cslsession: cannot read %s\n", qPrintable(file.fileName()));
        return names;
    }
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            names << line;
    }
    return names;
}

QList<OrderedJson> works(int count) {
    static const char *families[] = {"Smith", "Jones", "Taylor", "Brown", "Williams", "Wilson", "Johnson", "Davies",
                                     "Robinson", "Wright", "Thompson", "Evans", "Walker", "White", "Roberts", "Green",
                                     "Hall", "Wood", "Jackson", "Clarke"};
    static const char *givens[] = {"John", "Jane", "Ann", "Alan", "Mary", "Mark", "Peter", "Paula"};
    static const char *types[] = {"book", "article-journal", "chapter", "report"};
    std::mt19937 random(7);
    QList<OrderedJson> out;
    for (int i = 0; i < count; ++i) {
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
    std::optional<int> page;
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
            c.page = int(1 + random() % 300);
        out.append(c);
    }
    return out;
}

QList<QJsonObject> jsonObjects(const QList<OrderedJson> &items) {
    QList<QJsonObject> out;
    for (const OrderedJson &item : items)
        out.append(QJsonDocument::fromJson(QByteArray::fromStdString(item.dump())).object());
    return out;
}

bool writeFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        std::fprintf(stderr, "bench_cslsession: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

// The works and citations written out once, in the reference processor's
// terms, for every style's run of it.
class Reference {
public:
    Reference() {
        m_runs = qEnvironmentVariableIsSet("LARKSPAN_CITEPROC_RUNS") ? qEnvironmentVariableIntValue("LARKSPAN_CITEPROC_RUNS") : 2;
        if (m_runs <= 0) {
            m_missing = QStringLiteral("citeproc left out (LARKSPAN_CITEPROC_RUNS=0)");
            return;
        }
        m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (m_node.isEmpty()) {
            m_missing = QStringLiteral("node is not installed");
            return;
        }
        if (!m_dir.isValid()) {
            m_missing = QStringLiteral("no temporary folder");
            return;
        }
        OrderedJson session = OrderedJson::array();
        for (const OrderedJson &w : works(WORKS))
            session.push_back(w);
        OrderedJson listed = OrderedJson::array();
        for (const OrderedJson &w : works(LISTED_WORKS))
            listed.push_back(w);
        OrderedJson cites = OrderedJson::array();
        for (const Cited &c : citations()) {
            OrderedJson cluster = OrderedJson::array();
            for (const QString &key : c.keys) {
                OrderedJson cite{{"id", key.toStdString()}};
                if (c.page) {
                    cite["locator"] = std::to_string(*c.page);
                    cite["label"] = "page";
                }
                cluster.push_back(cite);
            }
            cites.push_back(cluster);
        }
        if (!writeFile(path("items.json"), QByteArray::fromStdString(session.dump())) ||
            !writeFile(path("listed.json"), QByteArray::fromStdString(listed.dump())) ||
            !writeFile(path("citations.json"), QByteArray::fromStdString(cites.dump())))
            m_missing = QStringLiteral("cannot write the works");
    }

    const QString &missing() const { return m_missing; }

    // citeproc's {citeMs, listMs} on this style, or an empty object with the
    // reason in `why`.
    QJsonObject run(const QString &stylePath, bool bibliographyOnly, QString &why) const {
        if (!m_missing.isEmpty()) {
            why = m_missing;
            return {};
        }
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), QStringLiteral(LARKSPAN_SOURCE_DIR "/tools/node/node_modules"));
        node.setProcessEnvironment(env);
        QStringList args{QStringLiteral(LARKSPAN_SOURCE_DIR "/bench/cslsession-reference.js"),
                         QStringLiteral("--style"), stylePath,
                         QStringLiteral("--items"), path(bibliographyOnly ? "listed.json" : "items.json"),
                         QStringLiteral("--citations"), path("citations.json"),
                         QStringLiteral("--runs"), QString::number(m_runs)};
        if (bibliographyOnly)
            args << QStringLiteral("--bibliography-only");
        node.start(m_node, args);
        if (!node.waitForFinished(10 * 60 * 1000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
            const QByteArray err = node.readAllStandardError();
            why = err.contains("Cannot find module 'citeproc'") ? QStringLiteral("citeproc is not installed (scripts/install-node-tools)")
                                                                : QStringLiteral("citeproc failed: ") + QString::fromUtf8(err.left(300));
            return {};
        }
        return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    }

private:
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    int m_runs = 2;
    QString m_node;
    QTemporaryDir m_dir;
    QString m_missing;
};

const Reference &reference() {
    static const Reference r;
    return r;
}

void showReference(benchmark::State &state, const QString &stylePath, bool bibliographyOnly, double oursMs) {
    QString why;
    const QJsonObject theirs = reference().run(stylePath, bibliographyOnly, why);
    if (theirs.isEmpty()) {
        state.SetLabel(why.toStdString());
        return;
    }
    const double theirsMs = theirs.value(QStringLiteral("citeMs")).toDouble() + theirs.value(QStringLiteral("listMs")).toDouble();
    state.counters["citeproc_ms"] = theirsMs;
    state.counters["ratio"] = oursMs > 0 ? theirsMs / oursMs : 0;
}

void citeAndList(benchmark::State &state, const QString &path) {
    const QList<OrderedJson> items = works(WORKS);
    const QList<Cited> cited = citations();
    double citingSeconds = 0, listSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CslCiteprocSession session(path, styleLocale(path), items);
        for (const Cited &c : cited)
            benchmark::DoNotOptimize(session.cite(c.keys, c.page ? std::optional<QString>(QStringLiteral("p. %1").arg(*c.page))
                                                                  : std::nullopt));
        const auto cited = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session.bibliographyEntries(QStringLiteral("html")));
        const auto listed = std::chrono::steady_clock::now();
        citingSeconds += std::chrono::duration<double>(cited - start).count();
        listSeconds += std::chrono::duration<double>(listed - cited).count();
    }
    const double runs = double(state.iterations());
    state.counters["per_citation_us"] = citingSeconds / runs / CITATIONS * 1e6;
    state.counters["list_ms"] = listSeconds / runs * 1e3;
    state.counters["ours_ms"] = (citingSeconds + listSeconds) / runs * 1e3;
    showReference(state, path, false, (citingSeconds + listSeconds) / runs * 1e3);
}

// The reference list alone: every work registered, none cited.
void bmCslBibliographyApa(benchmark::State &state) {
    const QString path = DEBIAN_STYLES + QStringLiteral("apa.csl");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the apa style is not installed");
        return;
    }
    const QByteArray xml = file.readAll();
    const QList<QJsonObject> items = jsonObjects(works(LISTED_WORKS));
    QStringList ids;
    for (const QJsonObject &o : items)
        ids << o.value(QStringLiteral("id")).toString();
    // The engine renders a long list on a few threads: the CPU time of the
    // whole process stands beside the wall time, and one run on the calling
    // thread alone shows what the threads save.
    const auto listOnce = [&](int threads, double &cpuMs) {
        const std::clock_t cpuStart = std::clock();
        const auto start = std::chrono::steady_clock::now();
        CslEngine engine(xml, styleLocale(path));
        engine.setRenderThreads(threads);
        engine.setItems(items);
        engine.registerItems(ids);
        const QStringList entries = engine.bibliographyEntries(CslFormat::Html);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuMs += double(std::clock() - cpuStart) * 1e3 / CLOCKS_PER_SEC;
        if (entries.size() != LISTED_WORKS)
            state.SkipWithError("the list does not hold every work");
        return seconds;
    };
    double seconds = 0;
    double cpuMs = 0;
    for (auto _ : state)
        seconds += listOnce(0, cpuMs);
    const double oursMs = seconds / double(state.iterations()) * 1e3;
    state.counters["ours_ms"] = oursMs;
    state.counters["ours_cpu_ms"] = cpuMs / double(state.iterations());
    double oneThreadCpuMs = 0;
    state.counters["one_thread_ms"] = listOnce(1, oneThreadCpuMs) * 1e3;
    showReference(state, path, true, oursMs);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    for (const QString &name : differentialStyles()) {
        const QString path = DEBIAN_STYLES + name + QStringLiteral(".csl");
        benchmark::RegisterBenchmark(("bmCslSession/" + name).toStdString().c_str(),
                                     [path](benchmark::State &state) { citeAndList(state, path); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    benchmark::RegisterBenchmark("bmCslBibliographyApa", bmCslBibliographyApa)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
