#pragma once

#include "services/analysis/severity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

// The records of the project health report: trust and integrity facts about
// the open manuscript file, not about its writing.
namespace health {

// The words of an overall verdict; empty for Info, which is never one.
QString overallLabel(Severity overall);

} // namespace health

// A problem with what to do about it.
struct HealthFinding {
    QString summary;
    QString action;
    Severity severity = Severity::Warning; // Warning or ActionRequired
    int count = 0;
};

struct HealthSection {
    QString key; // "compatibility", "reference_integrity", "round_trip", "restore_backup", "external_tools"
    QString title;
    Severity status = Severity::Info; // Ok, Info, Warning or ActionRequired
    QStringList facts;
    QList<HealthFinding> findings;
};

struct HealthReport {
    QList<HealthSection> sections;
    std::optional<Severity> overall; // Ok, Warning or ActionRequired; none for an empty report
};

// What the last opening of the file found (see OpenReport).
struct HealthCompatibility {
    bool migrated = false;
    int fromVersion = 0; // 0 for an unstamped legacy file
    int toVersion = 0;
    std::optional<QString> backupPath;
    QStringList repaired; // tables and columns added to a file of the current version
};

// One outside program or library the manuscript's features lean on.
struct HealthExternalTool {
    QString name = QStringLiteral("External tool");
    bool available = false;
    bool enabled = false;
    QString detail;
};

} // namespace larkspan
