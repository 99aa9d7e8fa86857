/*
 * Creates, opens, closes and deletes manuscript database files and reads the outline rows from the
 * open one. This service and the DBHandler both hold the current connection, so creating or
 * opening switches the handler first and then copies its pointer and the path into the members
 * here. Work by manuscript id starts from the registry, and a path found there is compared with
 * the canonical projects and config folders before its file is deleted or moved. The outline reads
 * and the title changes run on the handler's connection, so they need a manuscript to be open.
 */
#include "services/store/manuscriptservice.h"

#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace larkspan {

namespace {

// A directory or a missing path fails the isFile() test and an unreadable file fails open(); both
// end in the same exception.
QString readSchemaResource(const QString &schemaPath) {
    QFile file(schemaPath);
    if (!QFileInfo(schemaPath).isFile() || !file.open(QIODevice::ReadOnly))
        throw MissingFile(QStringLiteral("schema.sql not located."));
    return QString::fromUtf8(file.readAll());
}

// The first suffix is empty and stands for the database itself, the others are the names SQLite
// gives its journal files. A leftover journal could be taken for that of a later file with the
// same name. A file that cannot be removed is passed over, so the exception being handled in
// createManuscript() is the one that goes on to the caller.
void removeFileAndJournal(const QString &path) {
    for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(path + suffix))
            QFile::remove(path + suffix);
    }
}

// Registry values can be of another type or null, and get<std::string>() would throw on those.
// They become a null string, which the callers treat like a missing entry.
QString jsonText(const OrderedJson &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

ManuscriptService::ManuscriptService(DBHandler &handler, const QString &projects)
    : dbHandler(handler), projectsDir(projects) {}

// Returns the new id, which also names the file, so two manuscripts with the same working title do
// not meet at one path.
QString ManuscriptService::createManuscript(const QString &workingTitle, const QString &author) {
    const QString manuscriptId = newUuid();
    const QString path = QDir(projectsDir).filePath(manuscriptId + QStringLiteral(".larkspan"));
    // SQLite creates a missing database file but not a missing folder.
    QDir().mkpath(projectsDir);

    // The new file is built whole on a connection of its own; the window's
    // connection is switched only once the file is complete, so a failure
    // leaves the manuscript that was open still open.
    try {
        // Read before the connection is made, so a missing schema fails while there is no database
        // file yet.
        const QString schema = readSchemaResource(dbHandler.getSchemaPath());
        auto fresh = std::make_shared<SqliteConnection>(path);
        // Schema, version stamp and first rows are committed together, so the file cannot be left
        // with tables and a version but no manuscript row.
        fresh->transaction([&] {
            fresh->executeScript(schema);
            fresh->setUserVersion(CURRENT_SCHEMA_VERSION);
            const QString now = isoNowUtc();
            fresh->execute(QStringLiteral("INSERT INTO manuscript (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)"),
                           {manuscriptId, workingTitle, now, now});
            // With OR REPLACE this works whether or not the schema script has already put in a row
            // for the author key.
            fresh->execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                           {QStringLiteral("author"), author.isNull() ? QStringLiteral("") : author});
        });
    } catch (...) {
        // The connection is local to the try block and has been released by unwinding at this
        // point. That matters on Windows, where an open file cannot be removed.
        removeFileAndJournal(path);
        throw;
    }

    dbHandler.registerManuscript(manuscriptId, workingTitle, path);
    dbHandler.getConnection(path);
    // Copied only after getConnection(), since before that call the handler still holds the
    // connection of the previous manuscript.
    connection = dbHandler.connection;
    manuscriptPath = path;
    return manuscriptId;
}

// The compatibility check comes first and can throw; the handler's connection and the members here
// are then untouched, and the manuscript that was open stays current.
void ManuscriptService::openManuscript(const QString &path) {
    auto installer = std::make_shared<SchemaInstaller>();
    installer->schemaPath = dbHandler.getSchemaPath();
    CompatibilityService compatibility(installer);
    OpenReport report = compatibility.prepareOpen(path, migrateConfirmCallback);

    // Replacing the connection releases the previous manuscript's; its
    // statements were already committed.
    dbHandler.getConnection(path);
    // Kept only once the connection has been switched, so the report belongs to the manuscript
    // named by manuscriptPath.
    lastCompatibilityReport = std::move(report);
    connection = dbHandler.connection;
    manuscriptPath = path;

    // Both steps work through the handler, so they have to follow the switch. They run at each
    // open and change nothing in a file that is already up to date.
    migrateLegacyAuthorToSettings();
    migrateLegacySpecialChapterTitles();
}

// A second call finds both members empty and does nothing. A commit that fails is logged and the
// close goes ahead, so the caller is not left with a half-closed manuscript.
void ManuscriptService::closeManuscript() {
    if (!connection && !manuscriptPath)
        return;
    if (dbHandler.connection) {
        try {
            dbHandler.commitTransaction();
        } catch (const LarkspanError &error) {
            // Closing rolls back whatever could not be committed.
            logError(QStringLiteral("closing the manuscript, its last changes could not be committed"), error);
        }
        dbHandler.closeConnection();
    }
    // This service is a further owner of the connection, so the object would outlive the handler's
    // close if the pointer were kept. An empty manuscriptPath is what tells the delete and damage
    // checks that nothing is open.
    connection.reset();
    manuscriptPath.reset();
}

// The title returned is the registry's, not the one stored in the file. The last-opened mark is
// set after the open, so a manuscript that fails to open does not become the one remembered.
QString ManuscriptService::openManuscriptById(const QString &manuscriptId) {
    const OrderedJson registry = dbHandler.getManuscripts();
    const std::string id = manuscriptId.toStdString();
    // The contains() test has to come first: on a const JSON object, operator[] with a missing key
    // is undefined behaviour.
    if (!registry.contains(id) || !registry[id].is_object())
        throw NotFound(QStringLiteral("Manuscript not found"));
    const OrderedJson &entry = registry[id];
    openManuscript(entry.contains("path") ? jsonText(entry["path"]) : QString());
    dbHandler.setLastOpenedManuscript(manuscriptId);
    return entry.contains("title") ? jsonText(entry["title"]) : QString();
}

namespace {

// Whether the canonical `path` is `root` or lies below it.
bool isWithin(const QString &path, const QString &root) {
    // The added slash keeps out neighbours with a longer name: for the root /home/a/books,
    // /home/a/books/x.larkspan matches but /home/a/books2/x.larkspan does not.
    return !path.isEmpty() && !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

} // namespace

QStringList ManuscriptService::allowedRoots() const {
    QStringList roots;
    for (const QString &folder : {projectsDir, dbHandler.configDir}) {
        // canonicalFilePath() is empty for a folder that does not exist, so such a folder drops
        // out of the list instead of becoming a root that matches by accident.
        const QString canonical = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            roots << canonical;
    }
    return roots;
}

// Compares text only, so the caller has to pass a canonical path, with links and dot-dot parts
// already resolved. With no usable root the answer is false and nothing may be deleted or moved.
bool ManuscriptService::isInsideAllowedFolder(const QString &canonicalPath) const {
    const QStringList roots = allowedRoots();
    return std::any_of(roots.begin(), roots.end(), [&](const QString &root) { return isWithin(canonicalPath, root); });
}

bool ManuscriptService::isOwnRestorePointFolder(const QString &folder) const {
    // The registry is a hand-editable file: a recursive delete goes only into
    // one manuscript's folder in a restore_points folder that stands beside
    // manuscripts in the projects folder or the profile folder, never into
    // restore_points itself or through a link leading elsewhere.
    const QFileInfo info(folder);
    // Looks at the last part of the path only; links further up are resolved by the canonical path
    // below.
    if (!info.isDir() || info.isSymLink())
        return false;
    const QString name = info.fileName();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return false;
    const QString canonical = info.canonicalFilePath();
    // For /p/restore_points/abc the parent is /p/restore_points and its name fits. For
    // /p/restore_points itself the parent is /p, so the folder that holds all restore points is
    // turned down.
    const QFileInfo restoreRoot(QFileInfo(canonical).absolutePath());
    if (canonical.isEmpty() || restoreRoot.fileName() != QStringLiteral("restore_points") ||
        canonical == restoreRoot.filePath())
        return false;
    // What has to lie in an allowed folder is the parent of restore_points, so a projects folder
    // that is itself called restore_points does not by that alone make its subfolders deletable.
    return isInsideAllowedFolder(restoreRoot.absolutePath());
}

// The tests run in order and the first that fails gives the text, which deleteManuscriptById()
// builds into its exception. The file's contents are looked at last, once its place and name are
// accepted.
QString ManuscriptService::deletionRefusal(const QString &path, const QString &manuscriptId) const {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return QStringLiteral("'%1' is not a manuscript file").arg(path);
    const QString canonical = info.canonicalFilePath();
    // Tested on the canonical path and with case, so a name ending in .LARKSPAN is refused.
    if (!canonical.endsWith(QStringLiteral(".larkspan")))
        return QStringLiteral("'%1' is not a Larkspan manuscript file").arg(path);
    if (!isInsideAllowedFolder(canonical))
        return QStringLiteral("'%1' is outside the projects folder and Larkspan's own folder").arg(path);
    // A file whose id cannot be read compares unequal as well, so a damaged file is refused here;
    // setAsideDamagedManuscript() is the way to deal with one.
    if (dbHandler.peekStoredManuscriptId(canonical) != manuscriptId)
        return QStringLiteral("'%1' does not hold this manuscript").arg(path);
    return {};
}

QString ManuscriptService::deleteManuscriptById(const QString &manuscriptId) {
    const OrderedJson registry = dbHandler.getManuscripts();
    const std::string id = manuscriptId.toStdString();
    if (!registry.contains(id) || !registry[id].is_object())
        throw NotFound(QStringLiteral("Manuscript not found"));
    const OrderedJson &entry = registry[id];
    QString title = entry.contains("title") ? jsonText(entry["title"]) : QString();
    if (title.isEmpty())
        title = QStringLiteral("Untitled");
    const QString path = entry.contains("path") ? jsonText(entry["path"]) : QString();

    // The open manuscript is closed first when its path is the one registered under this id, since
    // the connection would otherwise still hold the file about to be removed.
    if (manuscriptPath) {
        for (const auto &[otherId, other] : registry.items()) {
            if (other.is_object() && other.contains("path") && jsonText(other["path"]) == *manuscriptPath) {
                if (otherId == id)
                    closeManuscript();
                break;
            }
        }
    }

    // The path comes from a hand-editable file, so only the manuscript's own
    // file in one of the program's folders is removed. The author asked for
    // the manuscript to go, so a refused entry still leaves the list; the
    // file it named stays untouched.
    if (!path.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
        // A dangling link gets here too: exists() follows links and answers false for it, which is
        // why isSymLink() is asked as well. A registered file that is simply gone skips this block
        // and only leaves the list.
        const QString refusal = deletionRefusal(path, manuscriptId);
        if (!refusal.isEmpty()) {
            dbHandler.unregisterManuscript(manuscriptId);
            throw InvalidValue(QStringLiteral("The file was not deleted: %1. '%2' was removed from the list of "
                                              "manuscripts and the file was left as it was.")
                                   .arg(refusal, title));
        }
        // completeBaseName() cuts only the last suffix, so my.book.larkspan leads to
        // restore_points/my.book, where baseName() would give just my.
        const QFileInfo info(path);
        const QString restoreFolder =
            QDir(info.absolutePath()).filePath(QStringLiteral("restore_points/") + info.completeBaseName());
        QFile file(path);
        // The manuscript goes before its restore points and its registry entry. If it cannot be
        // removed, both are still there and the delete can be tried again.
        if (!file.remove())
            throw FileSystemError(QStringLiteral("Cannot delete '%1': %2").arg(path, file.errorString()));
        // A manuscript without restore points has no such folder; the check then answers false and
        // the step is skipped.
        if (isOwnRestorePointFolder(restoreFolder))
            QDir(restoreFolder).removeRecursively();
    }
    dbHandler.unregisterManuscript(manuscriptId);
    return title;
}

// Each test that does not fit ends in nullopt, so an unknown id, a missing file, the open
// manuscript and a readable file all look alike to the caller.
std::optional<QString> ManuscriptService::damagedFileOf(const QString &manuscriptId) const {
    const OrderedJson registry = dbHandler.getManuscripts();
    const std::string id = manuscriptId.toStdString();
    if (!registry.contains(id) || !registry[id].is_object() || !registry[id].contains("path"))
        return std::nullopt;
    const QString path = jsonText(registry[id]["path"]);
    const QFileInfo info(path);
    if (path.isEmpty() || info.isSymLink() || !info.isFile())
        return std::nullopt;
    // Canonical paths are compared, so the open file is recognised even when the registry spells
    // its path differently.
    if (manuscriptPath && QFileInfo(*manuscriptPath).canonicalFilePath() == info.canonicalFilePath())
        return std::nullopt;
    // Only a manuscript file in the program's own folders is ever moved.
    const QString canonical = info.canonicalFilePath();
    if (!canonical.endsWith(QStringLiteral(".larkspan")) || !isInsideAllowedFolder(canonical))
        return std::nullopt;
    // An id that can be read means the file still works as a database, whichever manuscript it
    // belongs to.
    if (dbHandler.peekStoredManuscriptId(path))
        return std::nullopt;
    return info.absoluteFilePath();
}

// Public and callable with a path of any origin, so it repeats the link, suffix and folder tests
// that damagedFileOf() makes.
QString ManuscriptService::setDamagedFileAside(const QString &path) const {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        throw InvalidValue(QStringLiteral("'%1' is not a manuscript file").arg(path));
    const QString canonical = info.canonicalFilePath();
    if (!canonical.endsWith(QStringLiteral(".larkspan")))
        throw InvalidValue(QStringLiteral("'%1' is not a Larkspan manuscript file").arg(path));
    if (!isInsideAllowedFolder(canonical))
        throw InvalidValue(QStringLiteral("'%1' is outside the projects folder and Larkspan's own folder").arg(path));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = canonical + QStringLiteral(".damaged-") + stamp;
    // A second file set aside within the same second gets -2 after the stamp, the next -3. The new
    // name no longer ends in .larkspan, so the delete and damage checks do not accept it again.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = canonical + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile file(canonical);
    if (!file.rename(aside))
        throw FileSystemError(QStringLiteral("Cannot move '%1' aside: %2").arg(canonical, file.errorString()));
    // Journal files beside it belong to the damaged file, not to what may
    // later be restored or imported under its name.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        // The suffix goes after the new name, which is where SQLite looks for the journal of the
        // moved file. A journal that does not exist is skipped.
        QFile journal(canonical + QLatin1String(suffix));
        if (journal.exists() && !journal.rename(aside + QLatin1String(suffix)))
            throw FileSystemError(
                QStringLiteral("Cannot move '%1' aside: %2").arg(journal.fileName(), journal.errorString()));
    }
    return aside;
}

// The move comes before the registry change, so a failed move leaves the manuscript on the list.
QString ManuscriptService::setAsideDamagedManuscript(const QString &manuscriptId) {
    const std::optional<QString> path = damagedFileOf(manuscriptId);
    if (!path)
        throw InvalidState(QStringLiteral("The manuscript's file is not damaged"));
    const QString aside = setDamagedFileAside(*path);
    dbHandler.unregisterManuscript(manuscriptId);
    return aside;
}

std::optional<QString> ManuscriptService::storedTitle(const QString &manuscriptId) {
    const ResultSet result =
        dbHandler.execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"), {manuscriptId});
    if (result.empty())
        return std::nullopt;
    // A stored title without text still comes back as a value; nullopt is kept for the missing
    // row.
    return result.scalar().toString();
}

// Front matter sorts as 0, normal chapters as 1, back matter as 2, and position counts only within
// a group. An anchor outside these three gives NULL, which SQLite sorts before the numbers.
QList<Row> ManuscriptService::getChapters() {
    return dbHandler
        .execute(QStringLiteral("SELECT id, title, position, chapter_anchor, special_type FROM chapters "
                                "ORDER BY CASE chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 "
                                "WHEN 'back' THEN 2 END, position ASC"))
        .rows();
}

QList<Row> ManuscriptService::getScenes(const QString &chapterId) {
    return dbHandler
        .execute(QStringLiteral("SELECT id, title, position FROM scenes WHERE chapter_id = ? ORDER BY position ASC"),
                 {chapterId})
        .rows();
}

QList<Row> ManuscriptService::getSections(const QString &sceneId) {
    return dbHandler
        .execute(QStringLiteral("SELECT id, title, position FROM sections WHERE scene_id = ? ORDER BY position ASC"),
                 {sceneId})
        .rows();
}

namespace {

// Rows ordered by parent, then as one parent's read orders them (its index,
// ties by row id), grouped by the parent in column 3.
QHash<QString, QList<Row>> groupedByParent(DBHandler &db, const QString &sql) {
    // The hash has no order of its own, but each list keeps the order of the query. A parent
    // without children gets no key, so look it up with value() or contains().
    QHash<QString, QList<Row>> grouped;
    for (const Row &row : db.execute(sql))
        grouped[row.value(3).toString()].append(row);
    return grouped;
}

} // namespace

QHash<QString, QList<Row>> ManuscriptService::getScenesByChapter() {
    return groupedByParent(dbHandler, QStringLiteral("SELECT id, title, position, chapter_id FROM scenes "
                                                     "ORDER BY chapter_id, position, rowid"));
}

QHash<QString, QList<Row>> ManuscriptService::getSectionsByScene() {
    return groupedByParent(dbHandler, QStringLiteral("SELECT id, title, position, scene_id FROM sections "
                                                     "ORDER BY scene_id, position, rowid"));
}

// An author already in the settings wins, and one made of blanks counts as unset. The old column
// is only read, and its text is trimmed before it is copied.
void ManuscriptService::migrateLegacyAuthorToSettings() {
    try {
        const QVariant current =
            dbHandler.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {QStringLiteral("author")})
                .scalar();
        if (current.isValid() && !current.toString().trimmed().isEmpty())
            return;
        const ResultSet legacy = dbHandler.execute(QStringLiteral("SELECT author FROM manuscript LIMIT 1"));
        if (legacy.empty())
            return;
        const QString name = legacy.scalar().toString().trimmed();
        if (name.isEmpty())
            return;
        dbHandler.transaction([&] {
            dbHandler.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                              {QStringLiteral("author"), name});
        });
    } catch (const LarkspanError &error) {
        ignoreError(error, "an older file without the column or the settings table keeps its author where it is");
    }
}

// A title has to match as a whole after blanks are trimmed and case is lowered, so one with
// further words stays as written. A corrected title no longer matches, which makes repeated runs
// harmless.
void ManuscriptService::migrateLegacySpecialChapterTitles() {
    // Two misspellings older versions stored for the acknowledgments page.
    dbHandler.execute(QStringLiteral("UPDATE chapters SET title = ? WHERE special_type = ? "
                                     "AND lower(trim(title, ' ')) IN (?, ?)"),
                      {QStringLiteral("Acknowledgments"), QStringLiteral("acknowledgments"),
                       QStringLiteral("acknoweledegments"), QStringLiteral("acknoeledgments")});
}

// The file is written first; if that throws, the registry keeps the old title and the two still
// agree.
void ManuscriptService::setManuscriptTitle(const QString &manuscriptId, const QString &title) {
    dbHandler.execute(QStringLiteral("UPDATE manuscript SET title = ? WHERE id = ?"), {title, manuscriptId});
    // The registry names the manuscript in the selection and delete lists.
    dbHandler.setRegisteredTitle(manuscriptId, title);
}

} // namespace larkspan
