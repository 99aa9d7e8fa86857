#pragma once

#include "database/schemainstaller.h"
#include "services/store/compatibilityerrors.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace larkspan {

// Asks the author whether a file of schema `from` may be upgraded to `to`.
using MigrateConfirm = std::function<bool(int from, int to)>;

// What opening a file of some schema version takes.
enum class OpenAction { Open, Migrate };

struct CompatibilityAssessment {
    OpenAction action = OpenAction::Open;
    int version = 0;
    // What a file of the current version lacks of the layout (tables, and
    // columns as "table.column"); the upgrade adds them.
    QStringList missing;
};

// What opening a file did; the window turns it into a notice.
struct OpenReport {
    QString path;
    bool migrated = false;
    int fromVersion = 0;
    int toVersion = 0;
    std::optional<QString> backupPath;
    // The tables and columns the upgrade added to a file of the current version.
    QStringList repaired;
};

// Decides whether a manuscript file opens as it is, is upgraded first, or is
// refused, and upgrades only with consent, after a forced backup, restoring
// the file from that backup when anything fails. Keeps no state.
class CompatibilityService {
public:
    // A new installer when none is given.
    explicit CompatibilityService(std::shared_ptr<SchemaInstaller> schemaInstaller = nullptr);

    int readSchemaVersion(const QString &path);
    CompatibilityAssessment assess(const QString &path);
    OpenReport prepareOpen(const QString &path, const MigrateConfirm &confirmMigrate = {});
    QString backupPathFor(const QString &path, int fromVersion) const;
    static std::optional<QString> migrationNotice(const std::optional<OpenReport> &report);

    SchemaInstaller &installer() { return *m_installer; }

private:
    std::shared_ptr<SchemaInstaller> m_installer;
};

} // namespace larkspan
