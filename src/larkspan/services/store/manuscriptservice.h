#pragma once

#include "database/resultset.h"
#include "services/store/compatibilityservice.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace larkspan {

class DBHandler;
class SqliteConnection;

// Owns the life of the manuscript file open in the window: creating, opening
// (through the compatibility check), closing and deleting it, and listing the
// nodes the outline is built from. Works through the one DBHandler, whose
// connection every other service uses afterwards.
class ManuscriptService {
public:
    ManuscriptService(DBHandler &dbHandler, const QString &projectsDir);

    DBHandler &dbHandler;
    QString projectsDir;
    std::shared_ptr<SqliteConnection> connection;
    std::optional<QString> manuscriptPath;
    std::optional<OpenReport> lastCompatibilityReport;
    // Asked before an older file is upgraded; empty means upgrade without asking.
    std::function<bool(int, int)> migrateConfirmCallback;

    QString createManuscript(const QString &workingTitle, const QString &author = {});
    void openManuscript(const QString &path);
    void closeManuscript();
    QString openManuscriptById(const QString &manuscriptId);
    QString deleteManuscriptById(const QString &manuscriptId);
    // Whether `folder` is one manuscript's restore-point folder beside
    // manuscripts in the projects folder or the profile folder, the only
    // place a delete removes recursively.
    bool isOwnRestorePointFolder(const QString &folder) const;
    // The registered file of a manuscript when it is there but cannot be
    // read as a manuscript (damaged); nothing otherwise.
    std::optional<QString> damagedFileOf(const QString &manuscriptId) const;
    // Moves a damaged manuscript file aside beside itself, under its name
    // followed by ".damaged-" and the time, so nothing that cannot be checked
    // is deleted; returns the new path. Its restore points stay in place.
    QString setDamagedFileAside(const QString &path) const;
    // Takes a damaged manuscript off the registry, its file set aside as
    // above; returns the path the file now has.
    QString setAsideDamagedManuscript(const QString &manuscriptId);

    // The open manuscript's title as stored now (the root node's title);
    // nothing when the manuscript row is missing.
    std::optional<QString> storedTitle(const QString &manuscriptId);
    // Renames the open manuscript in its file and, when it is registered, in
    // the registry; the title is stored as given, an empty one included.
    void setManuscriptTitle(const QString &manuscriptId, const QString &title);

    // (id, title, position, chapter_anchor, special_type) in reading order.
    QList<Row> getChapters();
    // (id, title, position) by position.
    QList<Row> getScenes(const QString &chapterId);
    QList<Row> getSections(const QString &sceneId);
    // The same rows for every parent at once, in the order the reads above
    // give each parent's, keyed by the parent's id.
    QHash<QString, QList<Row>> getScenesByChapter();
    QHash<QString, QList<Row>> getSectionsByScene();

    void migrateLegacyAuthorToSettings();
    void migrateLegacySpecialChapterTitles();

private:
    // The canonical projects and profile folders, the only places a delete
    // removes anything from.
    QStringList allowedRoots() const;
    bool isInsideAllowedFolder(const QString &canonicalPath) const;
    // Why the file at `path` may not be deleted as manuscript `manuscriptId`'s
    // file; empty when it may.
    QString deletionRefusal(const QString &path, const QString &manuscriptId) const;
};

} // namespace larkspan
