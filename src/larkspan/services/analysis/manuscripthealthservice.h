#pragma once

#include "services/analysis/healthreport.h"

#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

// Builds the project health report of the open manuscript file: schema and
// compatibility, reference integrity, round-trip coverage, restore points and
// backups, and (when tools are given) the external tools. Reads everything
// afresh and writes nothing.
class ManuscriptHealthService {
public:
    explicit ManuscriptHealthService(DBHandler &db);

    // An error of the reference audit reaches the caller; every other read
    // falls back as its section says.
    HealthReport buildReport(const QString &manuscriptId, const std::optional<QString> &manuscriptPath = std::nullopt,
                             const std::optional<HealthCompatibility> &compatibility = std::nullopt,
                             const QList<HealthExternalTool> &externalTools = {});

    // The number, a blank and the word, with "s" unless the number is 1.
    static QString plural(qint64 n, const QString &word);

private:
    HealthSection compatibilitySection(const std::optional<HealthCompatibility> &compatibility);
    HealthSection referenceSection(const QString &manuscriptId);
    HealthSection roundTripSection(const QString &manuscriptId);
    HealthSection restoreSection(const std::optional<QString> &manuscriptPath);
    static HealthSection externalToolsSection(const QList<HealthExternalTool> &tools);
    static Severity overall(const QList<HealthSection> &sections);

    DBHandler &m_db;
};

} // namespace larkspan
