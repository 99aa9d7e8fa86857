#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace larkspan {

class SqliteConnection;

// The layout version every finished install, stamp and migration writes to
// PRAGMA user_version.
inline constexpr int CURRENT_SCHEMA_VERSION = 7;

// Builds manuscript files from schema.sql and upgrades older ones in place.
// Every operation opens a connection of its own (foreign keys left off, so a
// table rebuild drops nothing that refers to it) and closes it before
// returning, also on failure.
class SchemaInstaller {
public:
    SchemaInstaller();
    virtual ~SchemaInstaller() = default;

    // The schema resource; the same file DBHandler::getSchemaPath names.
    QString schemaPath;

    void installSchema(const QString &manuscriptFile);
    void stampSchemaVersion(const QString &manuscriptFile, int version = CURRENT_SCHEMA_VERSION);
    QSet<QString> getActiveSchemaTables();
    // Virtual so a caller's test can stand in a failing upgrade.
    virtual void migrateSchema(const QString &manuscriptFile);
    // What the file lacks of schema.sql: missing tables by name, missing
    // columns of present tables as "table.column".
    virtual QStringList verifySchema(const QString &manuscriptFile);
    // The same for a connection that is already open; reads only.
    QStringList missingParts(SqliteConnection &db);

    // The resource text with "--" and "/* */" comments removed; raises
    // MissingFile "schema.sql not located." when it is missing.
    static QString readSchemaText(const QString &schemaPath);
    // The comment-free resource cut into statements, each ending in ";".
    static QStringList schemaStatements(const QString &schemaPath);
    // Table names created with CREATE TABLE IF NOT EXISTS, lower case.
    static QSet<QString> tablesCreatedBy(const QString &schemaText);

private:
    void runMigration(SqliteConnection &db);
};

} // namespace larkspan
