/*
 * Composes the messages of the errors that stop a manuscript from opening. Each constructor passes
 * a finished sentence to the base class and keeps the raw values as fields, so a handler can use
 * them without parsing the text.
 */
#include "services/store/compatibilityerrors.h"

namespace larkspan {

// Numbers contain no place marks, so the chained calls fill %1 with the file's version and then %2
// with the supported one.
NewerSchemaError::NewerSchemaError(const QString &p, int fileVersion, int supportedVersion)
    : CompatibilityError(QStringLiteral("This manuscript was made in a newer version of Larkspan (schema %1); this build "
                                        "supports up to schema %2. Update Larkspan to open it. The file has not been changed.")
                             .arg(fileVersion)
                             .arg(supportedVersion)),
      path(p), fileVersion(fileVersion), supportedVersion(supportedVersion) {}

UnsupportedFileError::UnsupportedFileError(const QString &p, const QString &r)
    : CompatibilityError(
          QStringLiteral("This file is not a readable Larkspan manuscript: %1. It has not been changed.").arg(r)),
      path(p), reason(r) {}

BackupError::BackupError(const QString &p, const QString &r)
    : CompatibilityError(
          QStringLiteral("Could not create a pre-migration backup, so the manuscript was NOT upgraded (your file is "
                         "unchanged): %1")
              .arg(r)),
      path(p), reason(r) {}

MigrationCancelledError::MigrationCancelledError(const QString &p, int fromVersion)
    : CompatibilityError(QStringLiteral("Upgrade cancelled — the manuscript was left unchanged and not opened.")),
      path(p), fromVersion(fromVersion) {}

// A restored file is reported as unchanged whether or not a backup path is known; otherwise the
// message warns of a partial upgrade.
QString MigrationError::compose(const std::optional<QString> &backupPath, const QString &cause, bool restored) {
    if (restored) {
        const QString where = backupPath ? QStringLiteral(" A pre-migration backup is at: %1.").arg(*backupPath) : QString();
        // Both values go in with one call, so a "%2" inside the cause or the path is not taken for
        // a place mark.
        return QStringLiteral("Upgrading the manuscript failed (%1). Your original file was left unchanged.%2")
            .arg(cause, where);
    }
    // The restore from the backup failed too: the file may be half upgraded,
    // and the backup is the copy to go back to.
    const QString where = backupPath
                              ? QStringLiteral(" Restoring it from the backup also failed; your original is in the "
                                               "pre-migration backup at: %1.")
                                    .arg(*backupPath)
                              : QStringLiteral(" Restoring it also failed and no backup is known.");
    return QStringLiteral("Upgrading the manuscript failed (%1). The file may be partly upgraded.%2").arg(cause, where);
}

// The base is built before the fields, so compose is static and gets the parameters, not the
// members cause and restored.
MigrationError::MigrationError(const QString &p, const std::optional<QString> &backupPath, const QString &c, bool r)
    : CompatibilityError(compose(backupPath, c, r)), path(p), backupPath(backupPath), cause(c), restored(r) {}

} // namespace larkspan
