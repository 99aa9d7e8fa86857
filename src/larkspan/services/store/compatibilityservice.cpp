/*
 * Takes a manuscript file from its path to a state this build can open. The version stamp and, for
 * a current stamp, the layout decide between opening, migrating and refusing. A migration runs in
 * a fixed order: consent, backup, upgrade, then a check of layout and stamp. A failure after the
 * backup copies it back over the file and is reported as a MigrationError. The resulting report
 * can be turned into a notice for the author.
 */
#include "services/store/compatibilityservice.h"

#include "database/sqliteconnection.h"
#include "utils/atomicfile.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace larkspan {

// A null installer is replaced, so the other methods use m_installer without a check.
CompatibilityService::CompatibilityService(std::shared_ptr<SchemaInstaller> schemaInstaller)
    : m_installer(schemaInstaller ? std::move(schemaInstaller) : std::make_shared<SchemaInstaller>()) {}

// The file is opened read-only, so looking at the version does not change it.
int CompatibilityService::readSchemaVersion(const QString &path) {
    if (!QFileInfo::exists(path))
        throw UnsupportedFileError(path, QStringLiteral("file does not exist"));
    int version = 0;
    bool hasManuscript = false;
    try {
        SqliteConnection::Options options;
        options.mode = SqliteConnection::Mode::ReadOnly;
        options.foreignKeys = false;
        SqliteConnection db(path, options);
        version = db.userVersion();
        hasManuscript = !db.execute(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"),
                                    {QStringLiteral("manuscript")})
                             .empty();
    } catch (const DatabaseError &error) {
        throw UnsupportedFileError(path, QStringLiteral("not a valid database (%1)").arg(error.message()));
    }
    // A sound SQLite file of another kind also gets this far; the table tells it from a
    // manuscript.
    if (!hasManuscript)
        throw UnsupportedFileError(path, QStringLiteral("missing the core manuscript table"));
    return version;
}

CompatibilityAssessment CompatibilityService::assess(const QString &path) {
    const int version = readSchemaVersion(path);
    if (version > CURRENT_SCHEMA_VERSION)
        throw NewerSchemaError(path, version, CURRENT_SCHEMA_VERSION);
    // The list of missing parts stays empty here: the layout is examined beforehand only when the
    // stamp is current.
    if (version < CURRENT_SCHEMA_VERSION)
        return {OpenAction::Migrate, version, {}};
    // The stamp alone does not say the layout is whole: another program may
    // have written the file. What it lacks is added as an upgrade would.
    QStringList missing;
    try {
        missing = m_installer->verifySchema(path);
    } catch (const DatabaseError &error) {
        throw UnsupportedFileError(path, QStringLiteral("not a valid database (%1)").arg(error.message()));
    }
    std::sort(missing.begin(), missing.end());
    // A current file with gaps also gets Migrate, so its from and to versions are equal.
    return {missing.isEmpty() ? OpenAction::Open : OpenAction::Migrate, version, missing};
}

// The backup lies beside the original: "novel.db" at version 3 becomes "novel.pre-migration-v3-",
// the local time and ".db". Only the last suffix is split off, so "a.b.db" keeps "a.b" as its
// stem.
QString CompatibilityService::backupPathFor(const QString &path, int fromVersion) const {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString extension = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    QString stem = path;
    if (!extension.isEmpty())
        stem.chop(extension.size());
    const QString version = fromVersion == 0 ? QStringLiteral("legacy") : QStringLiteral("v%1").arg(fromVersion);
    const QString stamp = Clock::now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    return stem + QStringLiteral(".pre-migration-") + version + QStringLiteral("-") + stamp + extension;
}

OpenReport CompatibilityService::prepareOpen(const QString &path, const MigrateConfirm &confirmMigrate) {
    const CompatibilityAssessment assessment = assess(path);
    if (assessment.action == OpenAction::Open)
        return {path, false, assessment.version, assessment.version, std::nullopt, {}};

    // An empty callback counts as consent. Asking before the copy means that a refusal leaves no
    // backup behind.
    if (confirmMigrate && !confirmMigrate(assessment.version, CURRENT_SCHEMA_VERSION))
        throw MigrationCancelledError(path, assessment.version);

    const QString backup = backupPathFor(path, assessment.version);
    try {
        // This must succeed before anything writes to the manuscript, since the copy is the way
        // back.
        copyFileKeepingTimes(path, backup);
    } catch (const LarkspanError &error) {
        throw BackupError(path, error.message());
    }
    const QFileInfo backupInfo(backup);
    if (!backupInfo.exists() || backupInfo.size() == 0)
        throw BackupError(path, QStringLiteral("backup file missing or empty after copy"));

    // Incomplete layout and a wrong stamp are thrown inside this block, so they lead to the same
    // restore as a failed migration.
    try {
        m_installer->migrateSchema(path);
        QStringList missing = m_installer->verifySchema(path);
        if (!missing.isEmpty()) {
            std::sort(missing.begin(), missing.end());
            for (QString &name : missing)
                name = QStringLiteral("'%1'").arg(name);
            throw InvalidState(
                QStringLiteral("schema incomplete after migration: missing [%1]").arg(missing.join(QStringLiteral(", "))));
        }
        SqliteConnection::Options options;
        options.foreignKeys = false;
        int stamped = 0;
        {
            SqliteConnection db(path, options);
            stamped = db.userVersion();
        }
        if (stamped != CURRENT_SCHEMA_VERSION)
            throw InvalidState(QStringLiteral("schema-version stamp not updated (found %1)").arg(stamped));
    } catch (const std::exception &failure) {
        const auto *known = dynamic_cast<const LarkspanError *>(&failure);
        const QString cause = known ? known->message() : QString::fromUtf8(failure.what());
        bool restored = false;
        // The backup is copied, not moved, so it remains on disk after a restore.
        if (QFileInfo::exists(backup)) {
            try {
                copyFileKeepingTimes(backup, path);
                // A restore counts as done when the copy raised nothing and the sizes agree; the
                // contents are not compared.
                restored = QFileInfo(path).size() == QFileInfo(backup).size();
            } catch (const LarkspanError &error) {
                logError(QStringLiteral("Putting the backup back"), error);
                restored = false;
            }
        }
        // The cause stays that of the failed migration; an error during the restore is only
        // logged.
        throw MigrationError(path, backup, cause, restored);
    }
    return {path, true, assessment.version, CURRENT_SCHEMA_VERSION, backup, assessment.missing};
}

std::optional<QString> CompatibilityService::migrationNotice(const std::optional<OpenReport> &report) {
    if (!report || !report->migrated)
        return std::nullopt;
    const QString from = report->fromVersion == 0 ? QStringLiteral("a legacy (unstamped) file")
                                                   : QStringLiteral("schema %1").arg(report->fromVersion);
    // The wording about added parts needs both a non-empty list and equal versions; any other
    // migration is described as an upgrade.
    QStringList lines{report->repaired.isEmpty() || report->fromVersion != report->toVersion
                          ? QStringLiteral("This manuscript was upgraded from %1 to schema %2.").arg(from).arg(report->toVersion)
                          : QStringLiteral("This manuscript lacked parts of schema %1, which were added: %2.")
                                .arg(report->toVersion)
                                .arg(report->repaired.join(QStringLiteral(", ")))};
    if (report->backupPath && !report->backupPath->isEmpty()) {
        lines << QStringLiteral("A pre-migration backup was saved:");
        lines << QFileInfo(*report->backupPath).fileName();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace larkspan
