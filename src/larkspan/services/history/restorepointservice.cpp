/*
 * Keeps copies of a manuscript as files in a folder beside it, and lists, names, restores, prunes
 * and deletes them. The folder is the only record of the points: the file name carries time and
 * label, and an optional JSON sidecar holds word count, milestone flag, note and chosen label.
 * Ordinary and undo points are both written by copyInto, which fills a temporary file and renames
 * it. readRecord turns a file and its sidecar back into a record, and creation, listing and
 * pruning build on it. Restoring goes the other way, from a point over the manuscript.
 */
#include "services/history/restorepointservice.h"

#include "database/sqliteconnection.h"
#include "utils/atomicfile.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/jsontext.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <sqlite3.h>
#include <thread>

namespace larkspan {

namespace {

QString sidecarPath(const QString &pointPath) { return pointPath + QStringLiteral(".meta.json"); }

// Gives two spellings of a path one form by making it absolute and folding "." and ".." parts,
// which the folder comparison in deleteRestorePoint relies on.
QString absoluteClean(const QString &path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Always hands back an object: a sidecar that is absent, cannot be parsed or holds another JSON
// type yields an empty one, so callers may use contains() and assign keys without checking first.
OrderedJson readSidecar(const QString &pointPath) {
    QFile file(sidecarPath(pointPath));
    if (!file.open(QIODevice::ReadOnly))
        return OrderedJson::object();
    try {
        OrderedJson meta = jsonLoads(QString::fromUtf8(file.readAll()));
        return meta.is_object() ? meta : OrderedJson::object();
    } catch (const LarkspanError &error) {
        ignoreError(error, "a restore point without readable notes is listed without them");
        return OrderedJson::object();
    }
}

void writeSidecar(const QString &pointPath, const OrderedJson &meta) {
    writeFileAtomically(sidecarPath(pointPath), jsonDumps(meta).toUtf8());
}

// Reads a count leniently: 12.7 becomes 12, the string " 1200 " becomes 1200, and text that is not
// a whole number, such as "12.5", becomes 0, as do null, booleans, arrays and objects.
qint64 jsonInteger(const OrderedJson &value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number())
        return qint64(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

// Null counts as false, a number is true unless it is zero, and a string, array or object is true
// when it has content, so even the string "no" is true.
bool jsonTruth(const OrderedJson &value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    // The JSON value's own empty() looks at containers and is false for a string, so an empty
    // string needs the second test.
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty() && !(value.is_string() && value.get<std::string>().empty());
    return false;
}

// Windows paths are passed as wide characters and others as the bytes Qt itself uses for file
// names, so names outside ASCII reach the same file by either route.
std::filesystem::path fsPath(const QString &path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Replaces `target` with `temp` in one rename, so a reader never sees half a file.
void moveIntoPlace(const QString &temp, const QString &target) {
    std::error_code error;
    // This rename replaces an existing target, which QFile::rename would refuse to do. Both
    // callers place the temporary file in the target's folder, so the move does not cross file
    // systems.
    std::filesystem::rename(fsPath(temp), fsPath(target), error);
    if (error) {
        QFile::remove(temp);
        throw FileSystemError(QStringLiteral("Cannot write '%1': %2").arg(target, QString::fromStdString(error.message())));
    }
}

// Copies the main database of an open connection through SQLite's backup interface, so committed
// pages still waiting in a write-ahead log are included. On each failure the partly written target
// is removed and a DatabaseError is thrown.
void backupDatabase(sqlite3 *source, const QString &target) {
    sqlite3 *dest = nullptr;
    const QByteArray name = target.toUtf8();
    int rc = sqlite3_open_v2(name.constData(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Reads rc by reference when it throws, so rc must hold the code to report before each call.
    // The reason is already a copied string by then, since the handle that owns SQLite's message
    // is closed first; closing also has to come before the removal, because Windows may refuse to
    // delete an open file.
    auto fail = [&](const QString &reason) {
        sqlite3_close_v2(dest);
        QFile::remove(target);
        throw DatabaseError(QStringLiteral("Cannot back up the manuscript to '%1': %2").arg(target, reason), rc);
    };
    if (rc != SQLITE_OK)
        fail(QString::fromUtf8(dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc)));
    sqlite3_backup *backup = sqlite3_backup_init(dest, "main", source, "main");
    if (!backup) {
        rc = sqlite3_errcode(dest);
        fail(QString::fromUtf8(sqlite3_errmsg(dest)));
    }
    // One step copies everything; a writer elsewhere may make it wait.
    for (int attempt = 0;; ++attempt) {
        // The argument -1 asks for all remaining pages. A busy or locked result is not final, so
        // the step is repeated after 100 ms, at most 50 times, which is about five seconds of
        // waiting.
        rc = sqlite3_backup_step(backup, -1);
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && attempt < 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        break;
    }
    // Finishing must happen even after a failed step, to release the backup, but it does not
    // report a busy or locked step. The step's own result is kept so that such a copy is not
    // mistaken for a complete one.
    const int stepRc = rc;
    rc = sqlite3_backup_finish(backup);
    if (stepRc != SQLITE_DONE) {
        rc = stepRc;
        fail(QString::fromUtf8(sqlite3_errstr(stepRc)));
    }
    if (rc != SQLITE_OK)
        fail(QString::fromUtf8(sqlite3_errmsg(dest)));
    rc = sqlite3_close(dest);
    dest = nullptr;
    if (rc != SQLITE_OK) {
        QFile::remove(target);
        throw DatabaseError(QStringLiteral("Cannot back up the manuscript to '%1'").arg(target), rc);
    }
}

// Pads the microseconds to six digits, so 42 is written as 000042. With every time part at a fixed
// width, sorting names as text also sorts them by time, which listRestorePoints depends on.
QString timestampedName(const QDateTime &local, qint64 micros, const QString &slug) {
    return local.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QLatin1Char('_')
           + QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0')) + QLatin1Char('_') + slug
           + QLatin1String(RestorePointService::FILE_SUFFIX);
}

// %Y-%m-%d_%H-%M-%S_%f
std::optional<QDateTime> parseStamp(const QString &text) {
    // The fraction must be present for a match but is not carried into the result, which is exact
    // to the second. Digits that fit the pattern but name no real day or time, such as month 13,
    // are rejected below.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})_(\\d{1,2})-(\\d{1,2})-(\\d{1,2})_(\\d{1,6})$"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

} // namespace

// Turns a label into the part of a file name made of a-z, 0-9 and single underscores. " Draft #2:
// Ending! " becomes "draft_2_ending_" after the replacement and "draft_2_ending" after the
// trimming; a label with no usable character, such as "***", ends up as "restore_point".
QString RestorePointService::sanitizeLabel(const QString &label) {
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString slug = (label.isEmpty() ? QStringLiteral("restore_point") : label).trimmed().toLower();
    slug.replace(others, QStringLiteral("_"));
    while (slug.startsWith(QLatin1Char('_')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('_')))
        slug.chop(1);
    return slug.isEmpty() ? QStringLiteral("restore_point") : slug;
}

// Only the last extension is dropped, so "/books/my.novel.larkspan" gets the folder
// "/books/restore_points/my.novel". The path follows the manuscript's name and place, so points
// are looked for elsewhere once the manuscript is moved or renamed.
QString RestorePointService::getRestorePointDirectory(const QString &manuscriptPath) const {
    const QFileInfo info(QFileInfo(manuscriptPath).absoluteFilePath());
    return QDir::cleanPath(info.absolutePath() + QStringLiteral("/restore_points/") + info.completeBaseName());
}

QString RestorePointService::getUndoRestorePointPath(const QString &manuscriptPath) const {
    return getRestorePointDirectory(manuscriptPath) + QLatin1Char('/') + QLatin1String(UNDO_RESTORE_FILENAME);
}

// Shared by ordinary and undo points. With a connection the content comes from that connection and
// the path is not checked for existence; without one the file itself is copied and must exist.
void RestorePointService::copyInto(const QString &manuscriptPath, SqliteConnection *connection, const QString &target) {
    if (manuscriptPath.isEmpty())
        throw InvalidValue(QStringLiteral("manuscriptPath is required"));
    if (!connection && !QFileInfo(manuscriptPath).isFile())
        throw MissingFile(QStringLiteral("Manuscript not found: %1").arg(manuscriptPath));
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create the folder '%1'").arg(folder));
    // Written under a name that listing ignores and then renamed, so a failed
    // copy never shows as a point and the undo point is replaced whole.
    const QString temp = target + QStringLiteral(".part-") + newUuidHex();
    if (connection) {
        // SQLite will not copy from a connection that is in the middle of writing, so the step
        // would stay busy until its retries ran out. The caller's open transaction is therefore
        // committed here and can no longer be rolled back.
        if (connection->inTransaction())
            connection->commit();
        backupDatabase(connection->handle(), temp);
    } else {
        try {
            copyFileKeepingTimes(manuscriptPath, temp);
        } catch (...) {
            QFile::remove(temp);
            throw;
        }
    }
    moveIntoPlace(temp, target);
}

// The checks that copyInto makes as well come first here, so a wrong path does not leave an empty
// restore folder behind. The returned record is read back from disk and so matches what a later
// listing shows.
RestorePointRecord RestorePointService::createRestorePoint(const QString &manuscriptPath, const QString &label,
                                                           SqliteConnection *connection, qint64 wordCount,
                                                           bool isMilestone, const QString &note) const {
    if (manuscriptPath.isEmpty())
        throw InvalidValue(QStringLiteral("manuscriptPath is required"));
    if (!connection && !QFileInfo(manuscriptPath).isFile())
        throw MissingFile(QStringLiteral("Manuscript not found: %1").arg(manuscriptPath));
    const QString folder = getRestorePointDirectory(manuscriptPath);
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create the folder '%1'").arg(folder));

    const ClockStamp now = Clock::stamp();
    const QDateTime local = now.dateTime.toLocalTime();
    const QString slug = sanitizeLabel(label);
    // Two points within one microsecond take the next free one instead of
    // overwriting each other.
    qint64 micros = now.microsecond;
    QString target = folder + QLatin1Char('/') + timestampedName(local, micros, slug);
    while (QFileInfo::exists(target)) {
        // The fraction has six digits in the name and does not carry over into the seconds, so the
        // search stops at 999999. Only points with the same second and the same slug can collide:
        // if 000041 is taken, 000042 is tried next.
        if (++micros > 999999)
            throw FileSystemError(QStringLiteral("Cannot name a new restore point in '%1'").arg(folder));
        target = folder + QLatin1Char('/') + timestampedName(local, micros, slug);
    }
    copyInto(manuscriptPath, connection, target);

    OrderedJson meta = OrderedJson::object();
    meta["wordCount"] = wordCount;
    // The label as typed is stored for milestones only; for other points the label shown is
    // rebuilt from the slug, without its capitals and punctuation.
    if (isMilestone) {
        meta["isMilestone"] = true;
        meta["note"] = note.toStdString();
        meta["displayLabel"] = label.trimmed().toStdString();
    }
    writeSidecar(target, meta);
    return readRecord(target);
}

// The file name is fixed, so each manuscript has at most one undo point and a new one replaces the
// last. No sidecar is written here.
RestorePointRecord RestorePointService::createUndoRestorePoint(const QString &manuscriptPath,
                                                               SqliteConnection *connection) const {
    if (manuscriptPath.isEmpty())
        throw InvalidValue(QStringLiteral("manuscriptPath is required"));
    const QString target = getUndoRestorePointPath(manuscriptPath);
    copyInto(manuscriptPath, connection, target);
    return readRecord(target);
}

bool RestorePointService::hasUndoRestorePoint(const QString &manuscriptPath) const {
    if (manuscriptPath.isEmpty())
        return false;
    return QFileInfo(getUndoRestorePointPath(manuscriptPath)).isFile();
}

void RestorePointService::deleteUndoRestorePoint(const QString &manuscriptPath) const {
    if (manuscriptPath.isEmpty())
        return;
    const QString path = getUndoRestorePointPath(manuscriptPath);
    // A missing undo point is not an error; only a file that exists and cannot be removed is.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw FileSystemError(QStringLiteral("Cannot remove '%1'").arg(path));
}

// Builds a record from the file name, the file's own data and the sidecar. The name
// "<date>_<time>_000042_draft_one" splits into five parts: the first three form the stamp and the
// rest are joined again as "draft_one", since a slug may itself contain underscores.
RestorePointRecord RestorePointService::readRecord(const QString &pointPath) {
    const QFileInfo info(pointPath);
    RestorePointRecord record;
    record.path = pointPath;
    record.filename = info.fileName();
    QString stem = record.filename;
    if (stem.endsWith(QLatin1String(FILE_SUFFIX)))
        stem.chop(qsizetype(sizeof FILE_SUFFIX - 1));

    QString labelPart = stem;
    std::optional<QDateTime> created;
    const QStringList parts = stem.split(QLatin1Char('_'));
    if (parts.size() >= 4) {
        created = parseStamp(parts.mid(0, 3).join(QLatin1Char('_')));
        if (created)
            labelPart = parts.mid(3).join(QLatin1Char('_'));
    }
    // A name without a valid stamp, such as that of a file copied in by hand, takes its time from
    // the last modification and keeps its whole stem as the label.
    if (!created)
        created = info.lastModified().toLocalTime();
    record.createdAt = created->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    record.sizeBytes = info.size();

    const OrderedJson meta = readSidecar(pointPath);
    // The label is the sidecar's displayLabel if it is not blank, then the one from the file name
    // with spaces for underscores ("draft one"), then a fixed text, so it is never empty.
    QString label;
    if (meta.contains("displayLabel"))
        label = jsonString(meta["displayLabel"]).trimmed();
    if (label.isEmpty())
        label = labelPart.replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    if (label.isEmpty())
        label = QStringLiteral("restore point");
    record.label = label;
    record.wordCount = meta.contains("wordCount") ? jsonInteger(meta["wordCount"]) : 0;
    record.isMilestone = meta.contains("isMilestone") && jsonTruth(meta["isMilestone"]);
    record.note = meta.contains("note") ? jsonString(meta["note"]) : QString();
    return record;
}

QList<RestorePointRecord> RestorePointService::listRestorePoints(const QString &manuscriptPath) const {
    const QDir folder(getRestorePointDirectory(manuscriptPath));
    if (manuscriptPath.isEmpty() || !folder.exists())
        return {};
    QList<RestorePointRecord> records;
    // The pattern leaves out sidecars, which end in ".json", and the temporary files of copyInto,
    // which end in ".part-" and an identifier.
    const auto files = folder.entryInfoList({QStringLiteral("*.larkspan")},
                                            QDir::Files | QDir::Hidden | QDir::CaseSensitive, QDir::NoSort);
    for (const QFileInfo &file : files)
        records.append(readRecord(folder.absoluteFilePath(file.fileName())));
    // Descending path order puts the newest stamped point first, and pruneRestorePoints relies on
    // that to find the oldest at the end. Names without a stamp are placed by their text, not by
    // their age.
    std::sort(records.begin(), records.end(),
              [](const RestorePointRecord &x, const RestorePointRecord &y) { return x.path > y.path; });
    return records;
}

// The manuscript itself need not exist, so a lost one can be brought back. No connection to it
// should be open, because the file is replaced and its journals are deleted. No undo point is made
// here; a caller who wants one must create it beforehand.
void RestorePointService::restoreRestorePoint(const QString &manuscriptPath, const QString &restorePointPath) const {
    if (manuscriptPath.isEmpty())
        throw InvalidValue(QStringLiteral("manuscriptPath is required"));
    if (restorePointPath.isEmpty())
        throw InvalidValue(QStringLiteral("restorePointPath is required"));
    if (!QFileInfo(restorePointPath).isFile())
        throw MissingFile(QStringLiteral("Restore point not found: %1").arg(restorePointPath));
    // Copied beside the manuscript first and renamed over it, so a failed
    // copy leaves the manuscript as it was.
    const QString temp = manuscriptPath + QStringLiteral(".restoring-") + newUuidHex();
    try {
        copyFileKeepingTimes(restorePointPath, temp);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    moveIntoPlace(temp, manuscriptPath);
    // Journal files left by the replaced file would be replayed into the
    // restored one and corrupt it.
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(manuscriptPath + QLatin1String(suffix));
}

// Accepts only files that lie directly in this manuscript's restore folder, compared after
// cleaning so that ".." parts cannot lead out of it. Milestones are not refused here; they are
// spared only by pruning.
void RestorePointService::deleteRestorePoint(const QString &manuscriptPath, const QString &restorePointPath) const {
    if (manuscriptPath.isEmpty())
        throw InvalidValue(QStringLiteral("manuscriptPath is required"));
    if (restorePointPath.isEmpty())
        throw InvalidValue(QStringLiteral("restorePointPath is required"));
    const QString point = absoluteClean(restorePointPath);
    if (QFileInfo(point).absolutePath() != absoluteClean(getRestorePointDirectory(manuscriptPath)))
        throw InvalidValue(QStringLiteral("Restore point path is outside this manuscript's restore directory"));
    if (QFileInfo(point).fileName() == QLatin1String(UNDO_RESTORE_FILENAME))
        throw InvalidValue(QStringLiteral("Undo restore snapshot cannot be deleted via restore-point delete"));
    if (!QFileInfo(point).isFile())
        throw MissingFile(QStringLiteral("Restore point not found: %1").arg(point));
    if (!QFile::remove(point))
        throw FileSystemError(QStringLiteral("Cannot remove '%1'").arg(point));
    const QString sidecar = sidecarPath(point);
    if (QFileInfo::exists(sidecar) && !QFile::remove(sidecar))
        throw FileSystemError(QStringLiteral("Cannot remove '%1'").arg(sidecar));
}

// Removes the oldest points until both the count and the size limit are met, but never goes below
// minKeepCount, which outranks both. Limits under 1 are raised to 1. The returned paths run from
// oldest to newest.
QStringList RestorePointService::pruneRestorePoints(const QString &manuscriptPath, qint64 maxTotalSizeBytes,
                                                    qint64 maxPointCount, qint64 minKeepCount) const {
    const QList<RestorePointRecord> points = listRestorePoints(manuscriptPath);
    if (points.isEmpty())
        return {};
    const qint64 keepAtLeast = std::max<qint64>(0, minKeepCount);
    const qint64 countLimit = std::max<qint64>(1, maxPointCount);
    const qint64 sizeLimit = std::max<qint64>(1, maxTotalSizeBytes);
    const qint64 effectiveCountLimit = std::max(countLimit, keepAtLeast);

    // The undo point and milestones are never removed. Their bytes use up the size limit, but they
    // do not count towards the number of points.
    qint64 pinnedSize = 0;
    QList<RestorePointRecord> candidates; // newest first
    for (const RestorePointRecord &point : points) {
        if (point.filename == QLatin1String(UNDO_RESTORE_FILENAME) || point.isMilestone)
            pinnedSize += point.sizeBytes;
        else
            candidates.append(point);
    }
    qint64 candidateSize = 0;
    for (const RestorePointRecord &point : std::as_const(candidates))
        candidateSize += point.sizeBytes;

    QStringList removed;
    // With a size limit of 100, 60 pinned bytes, candidates of 30, 20 and 10 from newest to oldest
    // and one to keep, the total of 120 falls to 110 and then 90, leaving only the 30.
    while (qint64(candidates.size()) > keepAtLeast
           && (qint64(candidates.size()) > effectiveCountLimit || candidateSize + pinnedSize > sizeLimit)) {
        // Taking the point off the list before touching the file makes the loop end even when a
        // removal fails; such a file is not tried again and is not reported as removed.
        const RestorePointRecord oldest = candidates.takeLast();
        candidateSize -= oldest.sizeBytes;
        if (!QFile::remove(oldest.path))
            continue;
        const QString sidecar = sidecarPath(oldest.path);
        if (QFileInfo::exists(sidecar))
            QFile::remove(sidecar);
        removed.append(oldest.path);
    }
    return removed;
}

// Changes the label in the sidecar and leaves the file name alone, so the point keeps its path and
// its place in the order. Other sidecar keys that were read, such as the word count, are written
// back. A blank name makes readRecord fall back to the label in the file name.
void RestorePointService::nameRestorePoint(const QString &restorePointPath, const QString &name) const {
    if (restorePointPath.isEmpty() || !QFileInfo(restorePointPath).isFile())
        throw MissingFile(QStringLiteral("Restore point not found: %1").arg(restorePointPath));
    OrderedJson meta = readSidecar(restorePointPath);
    meta["displayLabel"] = name.trimmed().toStdString();
    writeSidecar(restorePointPath, meta);
}

} // namespace larkspan
