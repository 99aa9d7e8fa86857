// Restore points of a large manuscript and the paragraph comparison of two
// long files. Both files are generated here, in a temporary home.
#include "benchsupport.h"
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/history/restorepointservice.h"
#include "services/history/snapshotdiffservice.h"
#include "utils/ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Each word takes one draw from rng, so a generator with a fixed seed gives the same text on every
// run. Words may repeat, and a count of zero gives an empty string.
QString sentence(QRandomGenerator &rng, int words) {
    static const char *vocabulary[] = {"the", "harbour", "light", "was", "cold", "and", "she", "walked", "towards",
                                       "sea", "without", "a", "word", "while", "gulls", "circled", "over", "boats"};
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << QLatin1String(vocabulary[rng.bounded(int(std::size(vocabulary)))]);
    return out.join(QLatin1Char(' '));
}

// The folder has to exist before the schema can be installed in it. A file left at the path is
// removed first, so the inserts that follow start from a fresh manuscript.
QString newManuscriptFile(const QString &path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    SchemaInstaller installer;
    installer.schemaPath = DBHandler::defaultSchemaPath();
    installer.installSchema(path);
    return path;
}

// About 50 MB of prose in 400 chapters of 5 scenes; 800 chapters give ~100 MB.
QString buildManuscript(const QString &name, int chapters) {
    {
        const QString file = newManuscriptFile(bench::useTemporaryHome() + QStringLiteral("/Projects/") + name);
        SqliteConnection db(file);
        const QString manuscriptId = newUuid();
        // The fixed seed makes the prose the same on every run; only the ids differ.
        QRandomGenerator rng(7);
        // A single transaction spans all the inserts. Without it SQLite would commit after each
        // statement, and building thousands of scenes would take far longer.
        db.transaction([&] {
            db.execute(QStringLiteral("INSERT INTO manuscript (id, title) VALUES (?, 'Large')"), {manuscriptId});
            for (int c = 0; c < chapters; ++c) {
                const QString chapterId = newUuid();
                db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES (?, ?, ?, ?)"),
                           {chapterId, manuscriptId, QStringLiteral("Chapter %1").arg(c + 1), c + 1});
                for (int s = 0; s < 5; ++s) {
                    QString html;
                    // Paragraphs are added until the scene holds at least 25,000 characters, so
                    // the last one may overshoot. For 400 chapters that is 400 * 5 * 25,000, or 50
                    // million characters.
                    while (html.size() < 25000)
                        html += QStringLiteral("<p>%1.</p>").arg(sentence(rng, 40));
                    db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
                               {newUuid(), chapterId, QStringLiteral("Scene %1").arg(s + 1), html, s + 1});
                }
            }
        });
        // The connection is destroyed as the block is left, so the builder no longer holds the
        // file when a benchmark opens it.
        return file;
    }
}

// The file is built once and shared by the benchmarks that call this. Its name must differ from
// the one in hundredMegabyteManuscript, because newManuscriptFile deletes whatever lies at its
// path.
QString largeManuscript() {
    static const QString path = buildManuscript(QStringLiteral("large.larkspan"), 400);
    return path;
}

QString hundredMegabyteManuscript() {
    static const QString path = buildManuscript(QStringLiteral("hundred.larkspan"), 800);
    return path;
}

// A restore point is a file with a second file beside it, named by adding .meta.json to the full
// path. Both are deleted so that the copies of a large manuscript don't pile up from one pass to
// the next.
void removePoint(const RestorePointRecord &point) {
    QFile::remove(point.path);
    QFile::remove(point.path + QStringLiteral(".meta.json"));
}

// This measures restore points made while a connection to the manuscript is open and handed to the
// service. bmRestorePointFileCopy works on the same file without passing one, which makes the two
// results comparable.
void bmRestorePointThroughBackup(benchmark::State &state) {
    const QString path = largeManuscript();
    SqliteConnection open(path);
    RestorePointService service;
    for (auto _ : state) {
        const RestorePointRecord point = service.createRestorePoint(path, QStringLiteral("auto"), &open, 12345);
        // The clock stops while the point is deleted, so only its creation counts.
        state.PauseTiming();
        removePoint(point);
        state.ResumeTiming();
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}
// The structural commands make their restore point on the GUI thread: the
// time of one point on a ~100 MB file is how long the window stalls.
void bmRestorePointGuiStall100Mb(benchmark::State &state) {
    // The file is built here, ahead of the loop, so generating 800 chapters does not count towards
    // the stall.
    const QString path = hundredMegabyteManuscript();
    SqliteConnection open(path);
    RestorePointService service;
    for (auto _ : state) {
        const RestorePointRecord point = service.createRestorePoint(path, QStringLiteral("before_move"), &open, 12345);
        state.PauseTiming();
        removePoint(point);
        state.ResumeTiming();
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

// The fixed count of 5 stops the library from choosing its own number of passes, each of which
// writes a restore point of a large file.
BENCHMARK(bmRestorePointThroughBackup)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bmRestorePointGuiStall100Mb)->Unit(benchmark::kMillisecond)->Iterations(5);

// No connection is opened or passed here, so the service has only the path to work from.
void bmRestorePointFileCopy(benchmark::State &state) {
    const QString path = largeManuscript();
    RestorePointService service;
    for (auto _ : state) {
        const RestorePointRecord point = service.createRestorePoint(path, QStringLiteral("auto"));
        state.PauseTiming();
        removePoint(point);
        state.ResumeTiming();
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}
BENCHMARK(bmRestorePointFileCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

// Two files of 20,000 paragraphs (100 chapters, 10 scenes each, 20
// paragraphs a scene); the newer one has about 3% of its paragraphs
// rewritten, some inserted and some deleted, and repeated scene breaks.
struct ParagraphPair {
    QString older;
    QString newer;
};

const ParagraphPair &paragraphPair() {
    // The lambda runs once, on the first call, and later calls return the same two paths. Its
    // connections close when it returns, before any benchmark reads the files.
    static const ParagraphPair pair = [] {
        const QString home = bench::useTemporaryHome();
        ParagraphPair files{newManuscriptFile(home + QStringLiteral("/Projects/older.larkspan")),
                            newManuscriptFile(home + QStringLiteral("/Projects/newer.larkspan"))};
        SqliteConnection a(files.older), b(files.newer);
        // Both files get the same manuscript, chapter and scene ids, so they differ only in the
        // content of their scenes.
        const QString manuscriptId = newUuid();
        QRandomGenerator rng(11);
        // Both databases are filled side by side, each in a transaction of its own that stays open
        // until the commits after the loops.
        a.begin();
        b.begin();
        for (SqliteConnection *db : {&a, &b})
            db->execute(QStringLiteral("INSERT INTO manuscript (id, title) VALUES (?, 'Pair')"), {manuscriptId});
        for (int c = 0; c < 100; ++c) {
            const QString chapterId = newUuid();
            for (SqliteConnection *db : {&a, &b})
                db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES (?, ?, ?, ?)"),
                            {chapterId, manuscriptId, QStringLiteral("Chapter %1").arg(c + 1), c + 1});
            for (int s = 0; s < 10; ++s) {
                QString oldHtml, newHtml;
                for (int p = 0; p < 20; ++p) {
                    // The eleventh paragraph of each scene is a scene break, which puts 1,000
                    // identical paragraphs into the older file. The matching therefore has to cope
                    // with text that is not unique.
                    const QString text = p == 10 ? QStringLiteral("* * *") : sentence(rng, 30);
                    oldHtml += QStringLiteral("<p>%1</p>").arg(text);
                    // The roll runs from 0 to 99 and decides what the newer file gets: 0 and 1
                    // rewrite the paragraph, 2 drops it, 3 keeps it and adds another after it, and
                    // the rest keep it unchanged. Over 20,000 paragraphs that is about 400
                    // rewritten, 200 deleted and 200 inserted. Scene breaks are rolled for as
                    // well.
                    const int roll = int(rng.bounded(100));
                    if (roll < 2)
                        newHtml += QStringLiteral("<p>%1</p>").arg(sentence(rng, 30));
                    else if (roll == 2)
                        ; // deleted
                    else
                        newHtml += QStringLiteral("<p>%1</p>").arg(text);
                    // A roll of 3 has already gone through the last branch above, so the original
                    // paragraph stands before the inserted one.
                    if (roll == 3)
                        newHtml += QStringLiteral("<p>%1</p>").arg(sentence(rng, 20));
                }
                const QString sceneId = newUuid();
                a.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, '', ?, ?)"),
                          {sceneId, chapterId, oldHtml, s + 1});
                b.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, '', ?, ?)"),
                          {sceneId, chapterId, newHtml, s + 1});
            }
        }
        a.commit();
        b.commit();
        return files;
    }();
    return pair;
}

void bmSnapshotReadParagraphs(benchmark::State &state) {
    const ParagraphPair &files = paragraphPair();
    SnapshotDiffService service;
    // The count is kept outside the loop so that the last pass can supply the counter.
    qsizetype count = 0;
    for (auto _ : state) {
        const QStringList paragraphs = service.getManuscriptParagraphs(files.older);
        count = paragraphs.size();
        benchmark::DoNotOptimize(paragraphs);
    }
    state.counters["paragraphs"] = double(count);
}
BENCHMARK(bmSnapshotReadParagraphs)->Unit(benchmark::kMillisecond);

void bmSnapshotAlignedDiff(benchmark::State &state) {
    const ParagraphPair &files = paragraphPair();
    SnapshotDiffService service;
    // Both lists are read before the loop, so only the alignment and its statistics are timed.
    // bmSnapshotWholeComparison times the reading as well.
    const QStringList older = service.getManuscriptParagraphs(files.older);
    const QStringList newer = service.getManuscriptParagraphs(files.newer);
    DiffStats stats;
    for (auto _ : state) {
        const auto [left, right] = SnapshotDiffService::computeAlignedDiff(older, newer);
        stats = SnapshotDiffService::diffStats(left, right);
        benchmark::DoNotOptimize(stats);
    }
    state.counters["paragraphs_a"] = double(older.size());
    state.counters["paragraphs_b"] = double(newer.size());
    state.counters["insertions"] = stats.insertions;
    state.counters["deletions"] = stats.deletions;
}
BENCHMARK(bmSnapshotAlignedDiff)->Unit(benchmark::kMillisecond);

void bmSnapshotWholeComparison(benchmark::State &state) {
    const ParagraphPair &files = paragraphPair();
    SnapshotDiffService service;
    for (auto _ : state) {
        // Both files are read again on each pass, so the result covers the reading and the
        // alignment together, without the statistics.
        const auto rows = SnapshotDiffService::computeAlignedDiff(service.getManuscriptParagraphs(files.older),
                                                                    service.getManuscriptParagraphs(files.newer));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(bmSnapshotWholeComparison)->Unit(benchmark::kMillisecond);

} // namespace

// The macro supplies main, so the temporary home is set up by buildManuscript and paragraphPair
// instead.
BENCHMARK_MAIN();
