#pragma once

#include "database/schemainstaller.h"
#include "services/store/compatibilityerrors.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace larkspan {

// Asks the author whether a file of schema `from` may be upgraded to `to`.
using MigrateConfirm = std::function<bool(int from, int to)>;

struct CompatibilityAssessment {
    QString action; // "open" or "migrate"
    int version = 0;
};

// What opening a file did; the window turns it into a notice.
struct OpenReport {
    QString path;
    bool migrated = false;
    int from_version = 0;
    int to_version = 0;
    std::optional<QString> backup_path;
};

// Decides whether a manuscript file opens as it is, is upgraded first, or is
// refused, and upgrades only with consent, after a forced backup, restoring
// the file from that backup when anything fails. Keeps no state.
class CompatibilityService {
public:
    // A new installer when none is given.
    explicit CompatibilityService(std::shared_ptr<SchemaInstaller> schema_installer = nullptr);

    int read_schema_version(const QString &path);
    CompatibilityAssessment assess(const QString &path);
    OpenReport prepare_open(const QString &path, const MigrateConfirm &confirm_migrate = {});
    QString backup_path_for(const QString &path, int from_version) const;
    static std::optional<QString> migration_notice(const std::optional<OpenReport> &report);

    SchemaInstaller &installer() { return *m_installer; }

private:
    std::shared_ptr<SchemaInstaller> m_installer;
};

} // namespace larkspan
