#pragma once

#include "database/resultset.h"
#include "services/store/compatibilityservice.h"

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

    // The open manuscript's title as stored now (the root node's title);
    // nothing when the manuscript row is missing.
    std::optional<QString> storedTitle(const QString &manuscriptId);
    // (id, title, position, chapter_anchor, special_type) in reading order.
    QList<Row> getChapters();
    // (id, title, position) by position.
    QList<Row> getScenes(const QString &chapterId);
    QList<Row> getSections(const QString &sceneId);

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
