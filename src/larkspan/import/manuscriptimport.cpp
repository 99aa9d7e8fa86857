/*
 * Builds a new manuscript file under a temporary name, fills it through a scratch handler, closes
 * it, renames it into place and only then registers and opens it. Until that point the caller's
 * handler is asked for nothing but the schema path, so its open manuscript is not disturbed by a
 * failed build. Errors travel as exceptions, and one raised during the build removes the partial
 * file on its way out.
 */
#include "import/manuscriptimport.h"

#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "import/roundtripblocks.h"
#include "services/entities/entityservice.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace larkspan {

namespace {

// SQLite keeps its rollback journal, write-ahead log and shared memory beside the database under
// these suffixes. One left behind could be taken as belonging to a later file of the same name.
void removeFileAndJournal(const QString &path) {
    for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(path + suffix))
            QFile::remove(path + suffix);
}

QString readSchema(const QString &schemaPath) {
    QFile file(schemaPath);
    if (!QFileInfo(schemaPath).isFile() || !file.open(QIODevice::ReadOnly))
        throw MissingFile(QStringLiteral("schema.sql not located."));
    return QString::fromUtf8(file.readAll());
}

} // namespace

ImportOutcome ManuscriptImport::createFrom(DBHandler &db, const QString &projectsDir, const QString &title,
                                           const QString &author, const ParsedManuscript &parsed) {
    ImportOutcome outcome;
    outcome.manuscriptId = newUuid();
    outcome.chapters = int(parsed.chapters.size());
    const QDir projects(projectsDir);
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(projectsDir))
        throw FileSystemError(QStringLiteral("Cannot create the projects folder %1").arg(projectsDir));
    outcome.path = projects.filePath(outcome.manuscriptId + QStringLiteral(".larkspan"));
    // Built under a name the projects folder scan does not pick up, and
    // renamed only once complete, so no half-built manuscript is ever seen.
    const QString partial = projects.filePath(QLatin1Char('.') + outcome.manuscriptId + QStringLiteral(".larkspan-part"));
    // Read before the partial file is created, so a missing schema leaves nothing to clean up.
    const QString schema = readSchema(db.getSchemaPath());

    removeFileAndJournal(partial);
    try {
        auto fresh = std::make_shared<SqliteConnection>(partial);
        // The services below reach the file through a handler of their own;
        // its profile folder is a scratch one.
        QTemporaryDir scratchHome;
        if (!scratchHome.isValid())
            throw FileSystemError(QStringLiteral("Cannot create a temporary folder for the import."));
        // Declared after the temporary folder and therefore destroyed before it, so the folder
        // outlasts the handler that uses it.
        DBHandler scratch(scratchHome.path());
        // Both now work on one connection, so the rows writeNodes() adds through the handler fall
        // inside the transaction opened below on `fresh`.
        scratch.adoptConnection(fresh);
        NodeIdMap idMap;
        fresh->transaction([&] {
            fresh->executeScript(schema);
            fresh->setUserVersion(CURRENT_SCHEMA_VERSION);
            const QString now = isoNowUtc();
            fresh->execute(QStringLiteral("INSERT INTO manuscript (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)"),
                           {outcome.manuscriptId, title, now, now});
            // A null author is stored as empty text. The replace form also copes with a row for
            // this key that is already there.
            fresh->execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                           {QStringLiteral("author"), author.isNull() ? QStringLiteral("") : author});
            idMap = ManuscriptBuilder::writeNodes(scratch, outcome.manuscriptId, parsed);
        });
        // Needs the finished id map to find the new nodes. It runs after the transaction, so a
        // failure here is undone by deleting the file, not by that rollback.
        if (parsed.entityData) {
            EntityService entities(scratch);
            const EntityRestoreCounts counts = RoundTripBlocks::applyEntityData(
                scratch, entities, outcome.manuscriptId, *parsed.entityData, idMap);
            outcome.restoredEntities = true;
            outcome.entitiesCreated = counts.created;
            outcome.entitiesUpdated = counts.updated;
        }
        // Handler and local pointer both let go before the rename, since Windows does not rename a
        // file that is still open.
        scratch.closeConnection();
        fresh.reset();
        if (QFileInfo::exists(outcome.path) || !QFile::rename(partial, outcome.path))
            throw FileSystemError(QStringLiteral("Cannot put the new manuscript into the projects folder: %1")
                                      .arg(outcome.path));
    } catch (...) {
        // Leaving the try block has already destroyed the handler and the connection, so the file
        // is no longer held by them when it is deleted.
        removeFileAndJournal(partial);
        throw;
    }
    db.registerManuscript(outcome.manuscriptId, title, outcome.path);
    db.getConnection(outcome.path);
    return outcome;
}

} // namespace larkspan
