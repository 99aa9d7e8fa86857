#pragma once

#include "utils/errors.h"

#include <QString>
#include <optional>

namespace larkspan {

// Opening must stop; the message is the sentence shown to the author.
class CompatibilityError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

class NewerSchemaError : public CompatibilityError {
public:
    NewerSchemaError(const QString &path, int fileVersion, int supportedVersion);
    QString path;
    int fileVersion;
    int supportedVersion;
};

class UnsupportedFileError : public CompatibilityError {
public:
    UnsupportedFileError(const QString &path, const QString &reason);
    QString path;
    QString reason;
};

class BackupError : public CompatibilityError {
public:
    BackupError(const QString &path, const QString &reason);
    QString path;
    QString reason;
};

class MigrationCancelledError : public CompatibilityError {
public:
    MigrationCancelledError(const QString &path, int fromVersion);
    QString path;
    int fromVersion;
};

// `restored` says whether the original was put back from the backup; when it
// was not, the message says so and names where the backup lies.
class MigrationError : public CompatibilityError {
public:
    MigrationError(const QString &path, const std::optional<QString> &backupPath, const QString &cause,
                   bool restored = true);
    QString path;
    std::optional<QString> backupPath;
    QString cause;
    bool restored;

    static QString compose(const std::optional<QString> &backupPath, const QString &cause, bool restored);
};

} // namespace larkspan
