// Saving one scene of a 150,000-word, 400-scene manuscript through
// EditService::updateContent, with no index terms and with 300, against a
// single UPDATE of the same row. Each benchmark reports the median and the
// 95th percentile of one save, in wall time (which includes the commit's
// wait for the disk) and in CPU time, and the ratios of its medians to the
// UPDATE's. With index terms it also reports the index share: the part of a
// save's median that the index adds over the same save with no terms (run
// just before it), in wall and CPU time. BM_rebuildIndexHits shows what a
// save would cost if every save rebuilt all hits. bmTypeLetterInWord types a
// letter inside a word, which moves no page boundary. bmFirstSaveAfterOpening
// is the first save on a new connection, with and without the preparation the
// window runs after opening a book. bmSameWritesByHand is the
// floor of a save with terms: the same rows changed by plain statements.
// bmSameWritesByHandMillionWords is the floor of bmUpdateContentMillionWords
// on both books at once: what x_150k comes to when nothing is computed.
//
// Each benchmark also reports what one save writes, at its median: the
// database pages SQLite writes to the file (its own cache-write counter), the
// bytes it writes to the rollback journal and the number of syncs, these two
// counted by a pass-through file layer under SQLite.
//
// For instruction counts, run under callgrind, which then collects in the
// timed calls only (one benchmark per run; the total over 300 calls):
//   valgrind --tool=callgrind --collect-atstart=no bench_updatecontent
//     --benchmark_filter='bmUpdateContent/300'
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "database/indexhitslayout.h"
#include "services/store/editservice.h"
#include "utils/ids.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sqlite3.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif
#include <vector>

using namespace larkspan;

namespace {

// --- What SQLite writes, counted under it.

struct IoCounts {
    qint64 journalBytes = 0;
    qint64 databaseBytes = 0;
    qint64 syncs = 0;
    qint64 calls = 0; // reads and writes, each a system call
};
IoCounts ioCounts;

struct CountingFile {
    sqlite3_file base;
    sqlite3_file *real;
    bool journal;
};

sqlite3_vfs *realVfs = nullptr;
sqlite3_io_methods countingMethods;

sqlite3_file *realOf(sqlite3_file *file) { return reinterpret_cast<CountingFile *>(file)->real; }

int countingWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset) {
    auto *counting = reinterpret_cast<CountingFile *>(file);
    (counting->journal ? ioCounts.journalBytes : ioCounts.databaseBytes) += amount;
    ++ioCounts.calls;
    return counting->real->pMethods->xWrite(counting->real, data, amount, offset);
}
int countingSync(sqlite3_file *file, int flags) {
    ++ioCounts.syncs;
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}
int countingClose(sqlite3_file *file) { return realOf(file)->pMethods->xClose(realOf(file)); }

// Version 1 of the file methods: enough for a rollback journal, which is
// what the program uses.
int countingOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags) {
    auto *counting = reinterpret_cast<CountingFile *>(file);
    counting->real = reinterpret_cast<sqlite3_file *>(counting + 1);
    counting->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    const int rc = realVfs->xOpen(realVfs, name, counting->real, flags, outFlags);
    if (rc != SQLITE_OK || !counting->real->pMethods) {
        file->pMethods = nullptr;
        return rc;
    }
    file->pMethods = &countingMethods;
    return rc;
}

void installCountingVfs() {
    static sqlite3_vfs vfs;
    realVfs = sqlite3_vfs_find(nullptr);
    vfs = *realVfs;
    vfs.zName = "counting";
    vfs.szOsFile = int(sizeof(CountingFile)) + realVfs->szOsFile;
    vfs.xOpen = countingOpen;
    countingMethods.iVersion = 1;
    countingMethods.xClose = countingClose;
    countingMethods.xRead = [](sqlite3_file *f, void *d, int n, sqlite3_int64 o) {
        ++ioCounts.calls;
        return realOf(f)->pMethods->xRead(realOf(f), d, n, o);
    };
    countingMethods.xWrite = countingWrite;
    countingMethods.xTruncate = [](sqlite3_file *f, sqlite3_int64 size) {
        return realOf(f)->pMethods->xTruncate(realOf(f), size);
    };
    countingMethods.xSync = countingSync;
    countingMethods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *size) {
        return realOf(f)->pMethods->xFileSize(realOf(f), size);
    };
    countingMethods.xLock = [](sqlite3_file *f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); };
    countingMethods.xUnlock = [](sqlite3_file *f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); };
    countingMethods.xCheckReservedLock = [](sqlite3_file *f, int *out) {
        return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
    };
    countingMethods.xFileControl = [](sqlite3_file *f, int op, void *arg) {
        return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
    };
    countingMethods.xSectorSize = [](sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); };
    countingMethods.xDeviceCharacteristics = [](sqlite3_file *f) {
        return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    };
    sqlite3_vfs_register(&vfs, 1);
}

// One save's writes: pages by SQLite's counter, journal bytes and syncs by
// the file layer.
struct SaveWrites {
    std::vector<double> pages, databaseKb, journalKb, syncs, calls;
};

class WriteMeter {
public:
    explicit WriteMeter(DBHandler &db) : m_db(db.requireConnection().handle()) {
        int current = 0, highest = 0;
        sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);
        m_start = ioCounts;
    }
    void stop(SaveWrites &into) {
        int current = 0, highest = 0;
        sqlite3_db_status(m_db, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0);
        into.pages.push_back(current);
        into.databaseKb.push_back(double(ioCounts.databaseBytes - m_start.databaseBytes) / 1024.0);
        into.journalKb.push_back(double(ioCounts.journalBytes - m_start.journalBytes) / 1024.0);
        into.syncs.push_back(double(ioCounts.syncs - m_start.syncs));
        into.calls.push_back(double(ioCounts.calls - m_start.calls));
    }

private:
    sqlite3 *m_db;
    IoCounts m_start;
};

struct Book {
    std::unique_ptr<DBHandler> db;
    bench::GeneratedManuscript generated;
    QString indexChapterId;
    QString editedSceneId;
    QString original;
};

Book makeBook(int leaves, int words) {
    Book b;
    b.db = std::make_unique<DBHandler>();
    b.generated = bench::generateLargeManuscript(*b.db, leaves, words);
    b.indexChapterId = newUuid();
    b.db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, "
                                 "chapter_anchor, special_type) VALUES (?, ?, 'Index', NULL, 99999, 'back', 'index')"),
                  {b.indexChapterId, b.generated.manuscriptId});
    b.editedSceneId = b.generated.sceneIds.at(b.generated.sceneIds.size() / 2);
    b.original = b.db->execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {b.editedSceneId})
                     .scalar()
                     .toString();
    return b;
}

Book &book() {
    static Book instance = [] {
        bench::useTemporaryHome();
        installCountingVfs();
        Book b;
        b.db = std::make_unique<DBHandler>();
        b.generated = bench::generateLargeManuscript(*b.db, 400, 150000);
        b.indexChapterId = newUuid();
        b.db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, "
                                     "chapter_anchor, special_type) VALUES (?, ?, 'Index', NULL, 999, 'back', 'index')"),
                      {b.indexChapterId, b.generated.manuscriptId});
        b.editedSceneId = b.generated.sceneIds.at(200);
        b.original = b.db->execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {b.editedSceneId})
                         .scalar()
                         .toString();
        return b;
    }();
    return instance;
}

QString indexOfTerms(int count) { return bench::indexTermsHtml(count); }

// The author types a word, then deletes it: the scene's length changes by
// one word at every save, so later page boundaries move.
QString editedContent(const QString &original, int iteration) {
    if (iteration % 2 == 1)
        return original;
    QString content = original;
    const qsizetype at = content.indexOf(QLatin1String("</p>"));
    content.insert(at, QStringLiteral(" lantern"));
    return content;
}

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const size_t index = std::min(samples.size() - 1, size_t(p * double(samples.size() - 1) + 0.5));
    return samples[index];
}

using larkspan::bench::threadCpuMs;

// Times one call: its wall time (the benchmark's iteration time) and the
// CPU time of this thread, each added to its samples.
template <typename Call>
void timeOne(benchmark::State &state, std::vector<double> &wall, std::vector<double> &cpu, Call &&call) {
    const double cpuStart = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    cpu.push_back(threadCpuMs() - cpuStart);
    wall.push_back(took.count());
    state.SetIterationTime(took.count() / 1000.0);
}

void reportWrites(benchmark::State &state, const SaveWrites &writes) {
    state.counters["pages"] = percentile(writes.pages, 0.50);
    state.counters["db_kb"] = percentile(writes.databaseKb, 0.50);
    state.counters["journal_kb"] = percentile(writes.journalKb, 0.50);
    state.counters["syncs"] = percentile(writes.syncs, 0.50);
    state.counters["io_calls"] = percentile(writes.calls, 0.50);
}

// The timed calls, between which callgrind collects nothing.
void timedUpdate(DBHandler &db, const QString &content, const QString &sceneId) {
    CALLGRIND_TOGGLE_COLLECT;
    db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {content, sceneId});
    CALLGRIND_TOGGLE_COLLECT;
}
void timedSave(EditService &edit, const QString &content, const QString &sceneId) {
    CALLGRIND_TOGGLE_COLLECT;
    edit.updateContent({NodeType::SCENE, sceneId}, content);
    CALLGRIND_TOGGLE_COLLECT;
}

double baselineMedianMs = 0;
double baselineCpuMedianMs = 0;
double baselineP95Ms = 0;
// The medians of a save with no index terms, for the index share.
double noIndexMedianMs = 0;
double noIndexCpuMedianMs = 0;
// The medians of a save with 300 terms, against the floor below.
double indexedMedianMs = 0;
double indexedCpuMedianMs = 0;

// Wall time includes the commit's wait for the disk, which the baseline
// UPDATE pays too; CPU time is what the save itself costs.
void report(benchmark::State &state, const std::vector<double> &wall, const std::vector<double> &cpu) {
    const double p50 = percentile(wall, 0.50);
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = percentile(wall, 0.95);
    state.counters["cpu_p50_ms"] = percentile(cpu, 0.50);
    state.counters["cpu_p95_ms"] = percentile(cpu, 0.95);
    if (baselineMedianMs > 0) {
        state.counters["x_update"] = p50 / baselineMedianMs;
        state.counters["x_update_p95"] = percentile(wall, 0.95) / baselineP95Ms;
        state.counters["x_update_cpu"] = percentile(cpu, 0.50) / baselineCpuMedianMs;
    }
}

void bmBaselineUpdate(benchmark::State &state) {
    Book &b = book();
    std::vector<double> samples, cpu;
    SaveWrites writes;
    int iteration = 0;
    for (auto _ : state) {
        const QString content = editedContent(b.original, iteration++);
        WriteMeter meter(*b.db);
        timeOne(state, samples, cpu, [&] { timedUpdate(*b.db, content, b.editedSceneId); });
        meter.stop(writes);
    }
    baselineMedianMs = percentile(samples, 0.50);
    baselineCpuMedianMs = percentile(cpu, 0.50);
    baselineP95Ms = percentile(samples, 0.95);
    report(state, samples, cpu);
    reportWrites(state, writes);
}

void bmUpdateContent(benchmark::State &state) {
    Book &b = book();
    const int terms = int(state.range(0));
    EditService edit(*b.db, b.generated.manuscriptId);
    const auto start = std::chrono::steady_clock::now();
    edit.updateContent({NodeType::CHAPTER, b.indexChapterId}, terms ? indexOfTerms(terms) : QString());
    const std::chrono::duration<double, std::milli> indexSave = std::chrono::steady_clock::now() - start;
    const qlonglong termRows = b.db->execute(QStringLiteral("SELECT COUNT(*) FROM index_terms")).scalar().toLongLong();
    const qlonglong hitRows = b.db->execute(QStringLiteral("SELECT COUNT(*) FROM index_hits")).scalar().toLongLong();
    std::vector<double> samples, cpu;
    SaveWrites writes;
    int iteration = 0;
    for (auto _ : state) {
        const QString content = editedContent(b.original, iteration++);
        WriteMeter meter(*b.db);
        timeOne(state, samples, cpu, [&] { timedSave(edit, content, b.editedSceneId); });
        meter.stop(writes);
    }
    report(state, samples, cpu);
    reportWrites(state, writes);
    if (terms == 0) {
        noIndexMedianMs = percentile(samples, 0.50);
        noIndexCpuMedianMs = percentile(cpu, 0.50);
    } else {
        indexedMedianMs = percentile(samples, 0.50);
        indexedCpuMedianMs = percentile(cpu, 0.50);
    }
    if (terms != 0 && noIndexMedianMs > 0) {
        const double p50 = percentile(samples, 0.50);
        const double cpuP50 = percentile(cpu, 0.50);
        state.counters["index_share"] = std::max(0.0, (p50 - noIndexMedianMs) / p50);
        state.counters["index_share_cpu"] = std::max(0.0, (cpuP50 - noIndexCpuMedianMs) / cpuP50);
    }
    state.counters["terms"] = double(termRows);
    state.counters["hits"] = double(hitRows);
    // The save of the Index chapter itself matches every term in the whole book.
    state.counters["index_save_ms"] = indexSave.count();
}

// Most keystrokes change a letter, not the number of words: the typing of
// bmUpdateContent/300 with a letter put inside the paragraph's last word and
// taken out again, so no page boundary moves.
void bmTypeLetterInWord(benchmark::State &state) {
    Book &b = book();
    EditService edit(*b.db, b.generated.manuscriptId);
    edit.updateContent({NodeType::CHAPTER, b.indexChapterId}, indexOfTerms(300));
    QString typed = b.original;
    typed.insert(typed.indexOf(QLatin1String("</p>")) - 1, QLatin1Char('s'));
    std::vector<double> samples, cpu;
    SaveWrites writes;
    int iteration = 0;
    for (auto _ : state) {
        const QString &content = (iteration++ % 2 == 0) ? typed : b.original;
        WriteMeter meter(*b.db);
        timeOne(state, samples, cpu, [&] { timedSave(edit, content, b.editedSceneId); });
        meter.stop(writes);
    }
    report(state, samples, cpu);
    reportWrites(state, writes);
}

// The first save after the book is opened: the kept matches are gone with
// the old connection, so every leaf is matched again.
// With state.range(0) set, the book is first prepared as the window does
// while the author reads (EditService::prepareIndexHits), untimed.
void bmFirstSaveAfterOpening(benchmark::State &state) {
    Book &b = book();
    const bool prepared = state.range(0) != 0;
    {
        EditService edit(*b.db, b.generated.manuscriptId);
        edit.updateContent({NodeType::CHAPTER, b.indexChapterId}, indexOfTerms(300));
        edit.updateContent({NodeType::SCENE, b.editedSceneId}, b.original);
    }
    std::vector<double> samples, cpu;
    int iteration = 0;
    for (auto _ : state) {
        b.db->closeConnection();
        b.db->getConnection(b.generated.path);
        EditService edit(*b.db, b.generated.manuscriptId);
        if (prepared)
            while (!edit.prepareIndexHits(16)) {
            }
        const QString content = editedContent(b.original, iteration++);
        timeOne(state, samples, cpu, [&] { timedSave(edit, content, b.editedSceneId); });
    }
    // Back at the scene's own text for what follows.
    EditService(*b.db, b.generated.manuscriptId).updateContent({NodeType::SCENE, b.editedSceneId}, b.original);
    report(state, samples, cpu);
}

// --- The floor: the rows a save with 300 terms changes, written by plain
// statements that compute nothing.

// One row of index_hits with its rowid.
struct HitRow {
    qint64 rowid = 0;
    QVariantList values; // id, manuscript_id, term_id, node_type, node_id, match_start, match_end
};

QHash<qint64, HitRow> hitRows(DBHandler &db) {
    QHash<qint64, HitRow> rows;
    const ResultSet result = db.execute(QStringLiteral(
        "SELECT rowid, id, manuscript_id, term_id, node_type, node_id, match_start, match_end FROM index_hits"));
    for (const QVariantList &row : result.rows()) {
        HitRow hit{row.at(0).toLongLong(), row.mid(1)};
        rows.insert(hit.rowid, hit);
    }
    return rows;
}

// What turns one state of the table into another, by rowid.
struct HitChanges {
    QString content;
    std::vector<qint64> deleted;
    std::vector<HitRow> updated, inserted;
    // Rows of one leaf from `shiftFrom` on moved by `shiftBy`, written by one
    // statement before the rest (see withShift); none when shiftBy is 0.
    QString shiftNodeType, shiftNodeId, shiftManuscriptId;
    qint64 shiftFrom = 0;
    qint64 shiftBy = 0;
};

HitChanges changesBetween(const QHash<qint64, HitRow> &from, const QHash<qint64, HitRow> &to, const QString &content) {
    HitChanges changes;
    changes.content = content;
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        const auto found = to.constFind(it.key());
        if (found == to.cend())
            changes.deleted.push_back(it.key());
        else if (found->values != it->values)
            changes.updated.push_back(*found);
    }
    for (auto it = to.cbegin(); it != to.cend(); ++it)
        if (!from.contains(it.key()))
            changes.inserted.push_back(*it);
    // In the order a writer would meet them: by rowid.
    std::sort(changes.deleted.begin(), changes.deleted.end());
    auto byRowid = [](const HitRow &a, const HitRow &b) { return a.rowid < b.rowid; };
    std::sort(changes.updated.begin(), changes.updated.end(), byRowid);
    std::sort(changes.inserted.begin(), changes.inserted.end(), byRowid);
    return changes;
}

// The changes with the updated rows of `nodeId` that a keystroke moved by
// one amount, from some offset to the leaf's end, left to one statement, as
// a save writes them; the rest stay one by one.
HitChanges withShift(HitChanges changes, const QHash<qint64, HitRow> &from, const QString &nodeId) {
    // values: id, manuscript_id, term_id, node_type, node_id, match_start, match_end
    auto deltaOf = [&](const HitRow &row) -> std::optional<qint64> {
        const HitRow &was = from.value(row.rowid);
        const qint64 byStart = row.values.at(5).toLongLong() - was.values.at(5).toLongLong();
        const qint64 byEnd = row.values.at(6).toLongLong() - was.values.at(6).toLongLong();
        if (byStart != byEnd || byStart == 0 || row.values.mid(2, 3) != was.values.mid(2, 3) ||
            was.values.at(4).toString() != nodeId)
            return std::nullopt;
        return byStart;
    };
    QHash<qint64, int> counts;
    for (const HitRow &row : changes.updated)
        if (const auto delta = deltaOf(row))
            ++counts[*delta];
    if (counts.isEmpty())
        return changes;
    qint64 delta = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most || (it.value() == most && it.key() < delta)) {
            most = it.value();
            delta = it.key();
        }
    QHash<qint64, const HitRow *> updatedByRowid;
    for (const HitRow &row : changes.updated)
        updatedByRowid.insert(row.rowid, &row);
    // From the leaf's end back: each row that moved by the amount joins the
    // shift; the first that did not ends it.
    std::vector<const HitRow *> leaf;
    for (const HitRow &row : from)
        if (row.values.at(4).toString() == nodeId)
            leaf.push_back(&row);
    std::sort(leaf.begin(), leaf.end(), [](const HitRow *a, const HitRow *b) {
        return a->values.at(5).toLongLong() > b->values.at(5).toLongLong();
    });
    // A row moved onto a key another row of the leaf still holds would stop
    // the statement, whatever order it moves them in.
    auto keyOf = [](const QString &term, qint64 start, qint64 end) {
        return term + QLatin1Char(':') + QString::number(start) + QLatin1Char(':') + QString::number(end);
    };
    QSet<QString> taken;
    for (const HitRow *row : leaf)
        taken.insert(keyOf(row->values.at(2).toString(), row->values.at(5).toLongLong(), row->values.at(6).toLongLong()));
    std::optional<qint64> shiftFrom;
    for (size_t i = 0; i < leaf.size();) {
        const qint64 start = leaf[i]->values.at(5).toLongLong();
        size_t j = i;
        bool fits = true;
        for (; j < leaf.size() && leaf[j]->values.at(5).toLongLong() == start; ++j) {
            const HitRow *now = updatedByRowid.value(leaf[j]->rowid);
            fits = fits && now && deltaOf(*now) == delta &&
                   !taken.contains(keyOf(now->values.at(2).toString(), now->values.at(5).toLongLong(),
                                         now->values.at(6).toLongLong()));
        }
        if (!fits)
            break;
        shiftFrom = start;
        i = j;
    }
    if (!shiftFrom)
        return changes;
    std::vector<HitRow> rest;
    for (const HitRow &row : changes.updated)
        if (!(deltaOf(row) == delta && from.value(row.rowid).values.at(5).toLongLong() >= *shiftFrom))
            rest.push_back(row);
    const HitRow &any = **leaf.begin();
    changes.updated = std::move(rest);
    changes.shiftNodeType = any.values.at(3).toString();
    changes.shiftNodeId = nodeId;
    changes.shiftManuscriptId = any.values.at(1).toString();
    changes.shiftFrom = *shiftFrom;
    changes.shiftBy = delta;
    return changes;
}

class Statement {
public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    void bind(int index, const QVariant &value) {
        if (value.typeId() == QMetaType::QString) {
            const QByteArray utf8 = value.toString().toUtf8();
            sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(m_stmt, index, value.toLongLong());
        }
    }
    void run() {
        if (sqlite3_step(m_stmt) != SQLITE_DONE)
            qFatal("floor statement failed: %s", sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

// The plain statements of the floor, prepared once for one connection.
struct ReplayStatements {
    explicit ReplayStatements(sqlite3 *db)
        : begin(db, "BEGIN"), commit(db, "COMMIT"), content(db, "UPDATE scenes SET content = ? WHERE id = ?"),
          remove(db, "DELETE FROM index_hits WHERE rowid = ?"),
          update(db, "UPDATE index_hits SET term_id = ?, node_type = ?, node_id = ?, match_start = ?, "
                     "match_end = ? WHERE rowid = ?"),
          insert(db, "INSERT INTO index_hits (rowid, id, manuscript_id, term_id, node_type, node_id, "
                     "match_start, match_end) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
          shift(db, IndexHitsLayout::SHIFT_STATEMENT) {}
    Statement begin, commit, content, remove, update, insert, shift;
};

void timedReplay(ReplayStatements &statements, const HitChanges &changes, const QString &sceneId) {
    CALLGRIND_TOGGLE_COLLECT;
    statements.begin.run();
    statements.content.bind(1, changes.content);
    statements.content.bind(2, sceneId);
    statements.content.run();
    if (changes.shiftBy != 0) {
        statements.shift.bind(1, changes.shiftBy);
        statements.shift.bind(2, changes.shiftBy);
        statements.shift.bind(3, changes.shiftNodeType);
        statements.shift.bind(4, changes.shiftNodeId);
        statements.shift.bind(5, changes.shiftFrom);
        statements.shift.bind(6, changes.shiftManuscriptId);
        statements.shift.run();
    }
    for (qint64 rowid : changes.deleted) {
        statements.remove.bind(1, rowid);
        statements.remove.run();
    }
    for (const HitRow &row : changes.updated) {
        for (int i = 0; i < 5; ++i)
            statements.update.bind(i + 1, row.values.at(i + 2));
        statements.update.bind(6, row.rowid);
        statements.update.run();
    }
    for (const HitRow &row : changes.inserted) {
        statements.insert.bind(1, row.rowid);
        for (int i = 0; i < 7; ++i)
            statements.insert.bind(i + 2, row.values.at(i));
        statements.insert.run();
    }
    statements.commit.run();
    CALLGRIND_TOGGLE_COLLECT;
}

// The same typing as bmUpdateContent/300, but the rows each save changes are
// found beforehand and written by plain statements by rowid: no matching, no
// page assignment, no lookup by key. Whatever a save with an index costs
// beyond this is the program's; up to this is what writing the changed rows
// costs SQLite and the disk. The real save runs in the same loop, in turn
// with the floor, on a second book made alike (save_x_floor); against the
// separate run of bmUpdateContent/300 it is save_x_floor_apart.
void bmSameWritesByHand(benchmark::State &state) {
    Book &b = book();
    EditService edit(*b.db, b.generated.manuscriptId);
    edit.updateContent({NodeType::CHAPTER, b.indexChapterId}, indexOfTerms(300));
    edit.updateContent({NodeType::SCENE, b.editedSceneId}, editedContent(b.original, 1));
    edit.updateContent({NodeType::SCENE, b.editedSceneId}, editedContent(b.original, 0));
    const QHash<qint64, HitRow> typed = hitRows(*b.db);
    edit.updateContent({NodeType::SCENE, b.editedSceneId}, editedContent(b.original, 1));
    // Back at the scene's own text: each replay below flips between the two.
    const QHash<qint64, HitRow> start = hitRows(*b.db);
    const HitChanges typing = changesBetween(start, typed, editedContent(b.original, 0));
    const HitChanges deleting = changesBetween(typed, start, editedContent(b.original, 1));
    static ReplayStatements statements(b.db->requireConnection().handle());
    // The save itself, on a book of its own made alike, in the same loop:
    // the disk's and the machine's noise then falls on both sides alike.
    static Book saved = makeBook(400, 150000);
    EditService savedEdit(*saved.db, saved.generated.manuscriptId);
    savedEdit.updateContent({NodeType::CHAPTER, saved.indexChapterId}, indexOfTerms(300));
    savedEdit.updateContent({NodeType::SCENE, saved.editedSceneId}, editedContent(saved.original, 1));
    std::vector<double> samples, cpu, saveSamples, saveCpu;
    SaveWrites writes;
    int iteration = 0;
    for (auto _ : state) {
        const bool typed = iteration % 2 == 0;
        const HitChanges &changes = typed ? typing : deleting;
        auto save = [&] {
            const double cpuStart = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            savedEdit.updateContent({NodeType::SCENE, saved.editedSceneId}, editedContent(saved.original, iteration));
            saveSamples.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            saveCpu.push_back(threadCpuMs() - cpuStart);
        };
        // Each side goes first every other time.
        if (iteration % 4 < 2)
            save();
        WriteMeter meter(*b.db);
        timeOne(state, samples, cpu, [&] { timedReplay(statements, changes, b.editedSceneId); });
        meter.stop(writes);
        if (iteration % 4 >= 2)
            save();
        ++iteration;
    }
    report(state, samples, cpu);
    reportWrites(state, writes);
    state.counters["rows_typing"] = double(typing.deleted.size() + typing.updated.size() + typing.inserted.size());
    state.counters["rows_deleting"] =
        double(deleting.deleted.size() + deleting.updated.size() + deleting.inserted.size());
    // How far the real save is from this floor, both made in turn.
    state.counters["save_p50_ms"] = percentile(saveSamples, 0.50);
    state.counters["save_cpu_p50_ms"] = percentile(saveCpu, 0.50);
    state.counters["save_x_floor"] = percentile(saveSamples, 0.50) / percentile(samples, 0.50);
    state.counters["save_x_floor_cpu"] = percentile(saveCpu, 0.50) / percentile(cpu, 0.50);
    // The same against bmUpdateContent/300, run apart before this one.
    if (indexedMedianMs > 0) {
        state.counters["save_x_floor_apart"] = indexedMedianMs / percentile(samples, 0.50);
        state.counters["save_x_floor_apart_cpu"] = indexedCpuMedianMs / percentile(cpu, 0.50);
    }
}

// The 1,000,000-word book in 1,500 scenes or in 2,667, each made once.
Book &millionWordBook(int scenes) {
    static std::map<int, Book> books;
    auto found = books.find(scenes);
    if (found == books.end())
        found = books.emplace(scenes, makeBook(scenes, 1000000)).first;
    return found->second;
}

// The keystroke save of bmUpdateContent/300 on a book ten times longer:
// 1,000,000 words in 1,500 scenes, the same 300 terms, a scene in its middle.
// A save's work must not grow with the book: x_150k is its median against
// the 150,000-word book's.
// With state.range(0) unset, every save brings all hits in line, and the
// 150,000-word figure is bmUpdateContent/300's (run just before it).
// With it set, the saves are the window's keystroke saves (the hits of the
// leaves after the typed one wait for the pause in the typing), made on both
// books in turn in the same loop; after some twenty pairs comes the pause's
// storeIndexHits on each book, timed apart: settle_ms and settle_150k_ms,
// with the rows each writes.
// With state.range(0) at 2, the same as at 1 on a book of 1,000,000 words in
// 2,667 scenes, each as long as the 150,000-word book's: the scenes of the
// 1,500-scene book are 1.8 times longer, and a word typed moves every later
// hit of its own scene, so its rows grow with the scene. This one shows what
// grows with the book alone.
//
// Where x_150k comes from, by the pages one keystroke's save writes, each
// named by the table or index that owns it (4 KiB pages): 13 on the
// 1,500-scene book against 7. The header page is common to both. The
// scene's text takes a leaf and two overflow pages against one, plus the
// free-list pages its new overflow chain comes through (2 against 1). The
// hits' table takes 3 leaves against 2, their unique index 2 or 3 leaves
// and an interior page against 1 leaf. Each but the header grows with the
// scene, none with the book. What the file layout can do about it was
// measured and left alone:
// - pages of 16 KiB for new books (measured twice, the latest with 4 and
//   16 KiB books made by one binary in turn, 4 or 5 runs each, load 2-7):
//   x_150k 1.10-1.11 at the median (1.07-1.12) against 1.16-1.22
//   (1.10-1.22), floor_x_150k 1.07-1.09 against 1.13-1.20; 4 pages
//   against 13. bmWindowKeystrokeSave's own time does not rise with them
//   (8 runs in turn: p50 1.55 ms against 1.75, CPU 0.92 against 1.00); the
//   bare UPDATE it is divided by gets faster too (1.04 against 1.10 ms),
//   and x_update_p50, 1.60 against 1.56, moves within its noise (1.06-2.32
//   against 1.30-1.91). What rises is every save that writes hits spread
//   over many pages, each now four times the bytes: bmUpdateContent/300
//   9.8 ms against 6.6 (pages 80 against 108), the pause's settle_ms 37-41
//   against 30, and bmTypeFastIntoALongScene's work_per_key_p95 7.9-8.5 ms
//   against 7.4-7.8, past its 8 ms. A keystroke there moves the later half
//   of the scene's 67 hits, whose rows lie on some 20 pages of the hits'
//   table (a hit that moves to another leaf keeps its row, and the scene's
//   first save took rows from all over the book): it writes 622 KB to the
//   file and 525 KB to the journal against 373 and 259. Rows kept by leaf (no row taken from another leaf,
//   or only from the next) bring that p95 to 6.6-7.2 ms, but raise
//   bmSameWritesByHand's save_x_floor from 1.11 to 1.17 or 1.40 and the
//   settle's rows; 1, 2 and 8 KiB pages stay within the noise of 4 KiB;
// - WITHOUT ROWID, keyed by id or by the leaf-first key (tried on a scratch
//   table of the same size): the 41 rows a typed word moves in a scene
//   touch 46 pages instead of 7, as each move also rewrites a row or an
//   index entry that lies in id order.
// A save writes the scene's text once, by one UPDATE of its column, and
// nothing else holds that text. What it computes is little of the growth:
// under callgrind (299 saves after the first) a save takes 2.22 million
// instructions here against 1.21 on the 150,000-word book, of which SQLite's
// statements take 1.56 against 0.70 (each moved row costs three index
// seeks, the uniqueness check, the old entry and the new one, and a table
// row) and the matching around the edit with its search text 0.51 against
// 0.40; the CPU ratio stays at its floor's (x_150k_cpu 1.15-1.28 against
// floor_x_150k_cpu 1.16-1.31).
// The shift's plan is already the unique index's range on the leaf.
void bmUpdateContentMillionWords(benchmark::State &state) {
    Book &small = book(); // also the temporary home and the counting file layer
    Book &large = state.range(0) == 2 ? millionWordBook(2667) : millionWordBook(1500);
    const bool asTyped = state.range(0) != 0;
    EditService edit(*large.db, large.generated.manuscriptId);
    edit.updateContent({NodeType::CHAPTER, large.indexChapterId}, indexOfTerms(300));
    EditService smallEdit(*small.db, small.generated.manuscriptId);
    smallEdit.updateContent({NodeType::CHAPTER, small.indexChapterId}, indexOfTerms(300));
    const qlonglong hitRows =
        large.db->execute(QStringLiteral("SELECT COUNT(*) FROM index_hits")).scalar().toLongLong();
    const EditService::IndexHits mode = asTyped ? EditService::IndexHits::Later : EditService::IndexHits::WithSave;
    std::vector<double> samples, cpu, smallSamples, smallCpu, settle, smallSettle, settleRows, smallSettleRows,
        rows, smallRows;
    SaveWrites writes;
    int iteration = 0;
    int sinceSettle = 0;
    int settledParity = 0;
    for (auto _ : state) {
        const QString content = editedContent(large.original, iteration);
        WriteMeter meter(*large.db);
        const qint64 changesBefore = sqlite3_total_changes64(large.db->requireConnection().handle());
        timeOne(state, samples, cpu, [&] {
            CALLGRIND_TOGGLE_COLLECT;
            edit.updateContent({NodeType::SCENE, large.editedSceneId}, content, mode);
            CALLGRIND_TOGGLE_COLLECT;
        });
        meter.stop(writes);
        rows.push_back(double(sqlite3_total_changes64(large.db->requireConnection().handle()) - changesBefore));
        if (asTyped) {
            // The same keystroke on the 150,000-word book, outside the
            // benchmark's own time.
            const QString smallContent = editedContent(small.original, iteration);
            const qint64 smallChangesBefore = sqlite3_total_changes64(small.db->requireConnection().handle());
            const double cpuStart = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            smallEdit.updateContent({NodeType::SCENE, small.editedSceneId}, smallContent, mode);
            smallSamples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                       .count());
            smallCpu.push_back(threadCpuMs() - cpuStart);
            smallRows.push_back(
                double(sqlite3_total_changes64(small.db->requireConnection().handle()) - smallChangesBefore));
            // The pause comes after some twenty keystrokes, at one whose text
            // differs from the one last stored whole (the first save of the
            // loop walks the whole book), so that it has hits to store.
            if (++sinceSettle >= 20 && iteration % 2 != settledParity) {
                sinceSettle = 0;
                settledParity = iteration % 2;
                for (auto [db, into] : {std::pair{&large, &settle}, std::pair{&small, &smallSettle}}) {
                    sqlite3 *handle = db->db->requireConnection().handle();
                    const qint64 changesBefore = sqlite3_total_changes64(handle);
                    const auto settleStart = std::chrono::steady_clock::now();
                    EditService(*db->db, db->generated.manuscriptId).storeIndexHits();
                    into->push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - settleStart)
                            .count());
                    (db == &large ? settleRows : smallSettleRows)
                        .push_back(double(sqlite3_total_changes64(handle) - changesBefore));
                }
            }
        }
        ++iteration;
    }
    report(state, samples, cpu);
    reportWrites(state, writes);
    state.counters["hits"] = double(hitRows);
    // The rows one save writes, the scene's own among them.
    state.counters["rows"] = percentile(rows, 0.50);
    if (asTyped) {
        state.counters["rows_150k"] = percentile(smallRows, 0.50);
        state.counters["p50_150k_ms"] = percentile(smallSamples, 0.50);
        state.counters["x_150k"] = percentile(samples, 0.50) / percentile(smallSamples, 0.50);
        state.counters["x_150k_p95"] = percentile(samples, 0.95) / percentile(smallSamples, 0.95);
        state.counters["x_150k_cpu"] = percentile(cpu, 0.50) / percentile(smallCpu, 0.50);
        state.counters["settle_ms"] = percentile(settle, 0.50);
        state.counters["settle_150k_ms"] = percentile(smallSettle, 0.50);
        // The rows the pause's store writes.
        state.counters["settle_rows"] = percentile(settleRows, 0.50);
        state.counters["settle_150k_rows"] = percentile(smallSettleRows, 0.50);
        // What follows starts from hits all in line.
        EditService(*large.db, large.generated.manuscriptId).storeIndexHits();
        smallEdit.updateContent({NodeType::SCENE, small.editedSceneId}, small.original);
    } else if (indexedMedianMs > 0) {
        state.counters["x_150k"] = percentile(samples, 0.50) / indexedMedianMs;
        state.counters["x_150k_cpu"] = percentile(cpu, 0.50) / indexedCpuMedianMs;
    }
}

// The floor of bmUpdateContentMillionWords/1 (or /2 with state.range(0) at
// 2): the rows a keystroke left for later changes on each book, written by
// plain statements, on both books in turn in the same loop. floor_x_150k is
// the ratio of their medians: the least x_150k can come to while a save
// writes those rows in this layout, whatever it computes.
void bmSameWritesByHandMillionWords(benchmark::State &state) {
    Book &small = book();
    Book &large = millionWordBook(state.range(0) == 2 ? 2667 : 1500);
    struct Side {
        Book *book;
        HitChanges typing, deleting;
        std::unique_ptr<ReplayStatements> statements;
        std::vector<double> samples, cpu;
        double rowsTyping = 0;
    };
    Side sides[2] = {{&large, {}, {}, nullptr, {}, {}, 0}, {&small, {}, {}, nullptr, {}, {}, 0}};
    for (Side &side : sides) {
        Book &b = *side.book;
        EditService edit(*b.db, b.generated.manuscriptId);
        edit.updateContent({NodeType::CHAPTER, b.indexChapterId}, indexOfTerms(300));
        edit.updateContent({NodeType::SCENE, b.editedSceneId}, editedContent(b.original, 1));
        edit.storeIndexHits();
        const QHash<qint64, HitRow> start = hitRows(*b.db);
        edit.updateContent({NodeType::SCENE, b.editedSceneId}, editedContent(b.original, 0),
                           EditService::IndexHits::Later);
        const QHash<qint64, HitRow> typed = hitRows(*b.db);
        // Back at the scene's own text: the later leaves were left as they
        // were, so the hits are those of the start again.
        edit.updateContent({NodeType::SCENE, b.editedSceneId}, editedContent(b.original, 1),
                           EditService::IndexHits::Later);
        const HitChanges typing = changesBetween(start, typed, editedContent(b.original, 0));
        side.rowsTyping = double(typing.deleted.size() + typing.updated.size() + typing.inserted.size());
        side.typing = withShift(typing, start, b.editedSceneId);
        side.deleting = withShift(changesBetween(typed, start, editedContent(b.original, 1)), typed, b.editedSceneId);
        side.statements = std::make_unique<ReplayStatements>(b.db->requireConnection().handle());
    }
    int iteration = 0;
    for (auto _ : state) {
        const bool typed = iteration % 2 == 0;
        auto replay = [&](Side &side) {
            const HitChanges &changes = typed ? side.typing : side.deleting;
            const double cpuStart = threadCpuMs();
            const auto start = std::chrono::steady_clock::now();
            timedReplay(*side.statements, changes, side.book->editedSceneId);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            side.cpu.push_back(threadCpuMs() - cpuStart);
            side.samples.push_back(took.count());
            return took.count();
        };
        // Each book goes first every other time; the benchmark's own time
        // is the large book's.
        double largeMs = 0;
        if (iteration % 4 < 2) {
            largeMs = replay(sides[0]);
            replay(sides[1]);
        } else {
            replay(sides[1]);
            largeMs = replay(sides[0]);
        }
        state.SetIterationTime(largeMs / 1000.0);
        ++iteration;
    }
    // An odd count of iterations leaves the typed text: back at the start.
    if (iteration % 2 == 1)
        for (Side &side : sides)
            timedReplay(*side.statements, side.deleting, side.book->editedSceneId);
    report(state, sides[0].samples, sides[0].cpu);
    // The hit rows a typed word changes, and how many of them one statement
    // moves, on each book.
    state.counters["rows_typing"] = sides[0].rowsTyping;
    state.counters["rows_typing_150k"] = sides[1].rowsTyping;
    auto shifted = [](const Side &side) {
        const HitChanges &changes = side.typing;
        return side.rowsTyping - double(changes.deleted.size() + changes.updated.size() + changes.inserted.size());
    };
    state.counters["rows_shifted"] = shifted(sides[0]);
    state.counters["rows_shifted_150k"] = shifted(sides[1]);
    state.counters["p50_150k_ms"] = percentile(sides[1].samples, 0.50);
    state.counters["cpu_p50_150k_ms"] = percentile(sides[1].cpu, 0.50);
    state.counters["floor_x_150k"] = percentile(sides[0].samples, 0.50) / percentile(sides[1].samples, 0.50);
    state.counters["floor_x_150k_cpu"] = percentile(sides[0].cpu, 0.50) / percentile(sides[1].cpu, 0.50);
}

void bmRebuildIndexHits(benchmark::State &state) {
    Book &b = book();
    EditService edit(*b.db, b.generated.manuscriptId);
    edit.updateContent({NodeType::CHAPTER, b.indexChapterId}, indexOfTerms(int(state.range(0))));
    std::vector<double> samples, cpu;
    for (auto _ : state) {
        timeOne(state, samples, cpu, [&] { edit.rebuildIndexHits(); });
    }
    report(state, samples, cpu);
}

} // namespace

BENCHMARK(bmBaselineUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmUpdateContent)->Arg(0)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmTypeLetterInWord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmFirstSaveAfterOpening)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(bmSameWritesByHand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmUpdateContentMillionWords)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(bmSameWritesByHandMillionWords)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
// A full rebuild, for scale: what every save would cost without the kept matches.
BENCHMARK(bmRebuildIndexHits)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
