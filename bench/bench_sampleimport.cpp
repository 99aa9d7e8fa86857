// Verifying and importing a sample bundle of a novel-sized manuscript with
// 300 entities, beside sha256sum over the same file: verification should
// cost at most about 1.3 times the hash, the whole import well under 1.5 s.
// Wall-clock times throughout: the hash runs in a process of its own.
#include "benchsupport.h"
#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "services/samples/samplebundle.h"
#include "services/samples/sampleimportservice.h"
#include "utils/ids.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <memory>

using namespace larkspan;

namespace {

// The constructor writes a manuscript, adds entities to it and packs it into a bundle. The members
// then hand the benchmarks the bundle, the key that matches it and a path to import to.
struct SampleBook {
    SampleBook() {
        // The home comes first because the database handler and the paths below are built on it.
        home = bench::useTemporaryHome();
        db = std::make_unique<DBHandler>(home);
        const bench::GeneratedManuscript book = bench::generateLargeManuscript(*db, 400, 150000);
        static const char *kinds[] = {"character", "location", "item", "organisation", "concept"};
        // One transaction takes in all 1,200 inserts, 300 entities with three variables each,
        // instead of a commit for every row.
        db->transaction([&] {
            for (int i = 0; i < 300; ++i) {
                const QString id = newUuid();
                db->execute(QStringLiteral("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, keywords, "
                                           "description, created_at, updated_at) VALUES (?, ?, ?, ?, '[]', ?, 'x', 'x')"),
                            {id, book.manuscriptId, QString::fromLatin1(kinds[i % 5]), QStringLiteral("Entity %1").arg(i),
                             QStringLiteral("Someone or something of the harbour, number %1.").arg(i)});
                // The value depends on both counters: entity 7 gets trait_2 with "value 9".
                for (int v = 0; v < 3; ++v)
                    db->execute(QStringLiteral("INSERT INTO entity_variables (id, entity_id, variable_key, variable_value, "
                                               "created_at, updated_at) VALUES (?, ?, ?, ?, 'x', 'x')"),
                                {newUuid(), id, QStringLiteral("trait_%1").arg(v), QStringLiteral("value %1").arg(i + v)});
            }
        });
        // The handler lets go of the manuscript before buildBundle is given its path.
        db->closeConnection();
        // All 32 bytes are replaced by random values from 0 to 255, so each run signs with a new
        // key.
        QByteArray seed(32, '\0');
        for (char &byte : seed)
            byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
        // The public key comes from the same seed that buildBundle receives. The two must stay in
        // step, since verification and import are given this list of keys.
        keys = {samplebundle::publicKeyHexFromSeed(seed)};
        bundle = QDir(home).filePath(QStringLiteral("long.lksample"));
        samplebundle::ManifestFields fields;
        fields.sampleId = QStringLiteral("long");
        fields.title = QStringLiteral("The Long Benchmark");
        fields.line = sampleimport::thisLine;
        samplebundle::buildBundle(bundle, book.path, seed, fields);
        target = QDir(home).filePath(QStringLiteral("imported.larkspan"));
    }
    QString home;
    std::unique_ptr<DBHandler> db;
    QStringList keys;
    QString bundle;
    QString target;
};

// The first benchmark to run builds the book, ahead of its loop and so outside the measured time.
SampleBook &sampleBook() {
    static SampleBook shared;
    return shared;
}

void sha256sumOfTheBundle(benchmark::State &state) {
    SampleBook &book = sampleBook();
    for (auto _ : state) {
        QProcess process;
        // Starting the process is part of the measured time, as is reading its output.
        process.start(QStringLiteral("sha256sum"), {book.bundle});
        // The value -1 waits without a time limit, so a slow hash is not cut short.
        process.waitForFinished(-1);
        benchmark::DoNotOptimize(process.readAllStandardOutput());
    }
    // Passes times the bundle's size gives bytes per second. verifyTheBundle reports the same
    // figure, so the two can be compared directly.
    state.SetBytesProcessed(state.iterations() * QFileInfo(book.bundle).size());
}
BENCHMARK(sha256sumOfTheBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

void verifyTheBundle(benchmark::State &state) {
    SampleBook &book = sampleBook();
    for (auto _ : state)
        benchmark::DoNotOptimize(samplebundle::readBundle(book.bundle, book.keys));
    state.SetBytesProcessed(state.iterations() * QFileInfo(book.bundle).size());
}
BENCHMARK(verifyTheBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each pass imports the same bundle to the same target path and also builds the strip patterns
// anew.
void importTheBundle(benchmark::State &state) {
    SampleBook &book = sampleBook();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            sampleimport::importBundle(book.bundle, book.target, sampleimport::tokenStripPatterns(), book.keys));
}
BENCHMARK(importTheBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
