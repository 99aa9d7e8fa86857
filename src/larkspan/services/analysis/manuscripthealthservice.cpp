/*
 * Builds a health report for one manuscript as a list of sections, each holding plain facts,
 * findings that ask the user to act, and a status of its own. The section builders run in a fixed
 * order, and the overall severity is then derived from the findings alone, so a section status
 * without a finding does not change the verdict. The schema, reference and round-trip sections
 * work through the shared database handler, while the restore section starts from the manuscript's
 * path on disk. A failed schema check or restore-point read becomes a fact or a default, so the
 * remaining sections are still built.
 */
#include "services/analysis/manuscripthealthservice.h"

#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "services/compile/roundtriplosses.h"
#include "services/history/restorepointservice.h"
#include "services/structure/nodereferenceservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QMap>

namespace larkspan {

namespace {

// The wording for one group of reference kinds: the noun counted in the finding, and the advice
// shown with it.
struct RefCategory {
    QString category;
    QString action;
};

// Start and end kinds of the same thing share one category, so an entity with both its
// introduction and its exit orphaned yields one finding with a count of 2, not two findings.
RefCategory categoryOf(const QString &kind) {
    if (kind == QLatin1String("entity_intro") || kind == QLatin1String("entity_exit"))
        return {QStringLiteral("entity introduction/exit reference"),
                QStringLiteral("Reassign or clear the entity's introduction/exit node.")};
    if (kind == QLatin1String("signature_start") || kind == QLatin1String("signature_end"))
        return {QStringLiteral("entity signature reference"),
                QStringLiteral("Reassign or clear the signature's start/end node.")};
    if (kind == QLatin1String("annotation"))
        return {QStringLiteral("annotation"), QStringLiteral("Clear or reattach the orphaned annotation.")};
    if (kind == QLatin1String("timeline"))
        return {QStringLiteral("timeline placement"), QStringLiteral("Clear invalid timeline references.")};
    // A kind not named above still gets a usable finding, so a new reference kind is reported in
    // general words until it has its own branch here.
    return {QStringLiteral("node reference"), QStringLiteral("Clear or reassign the invalid reference.")};
}

} // namespace

// Labels the three values that overall() can return; the other two severities give an empty
// string.
QString health::overallLabel(Severity overall) {
    switch (overall) {
    case Severity::Ok:
        return QStringLiteral("No issues found");
    case Severity::Warning:
        return QStringLiteral("Warnings");
    case Severity::ActionRequired:
        return QStringLiteral("Action required");
    // Listed by name instead of under a default, so a compiler that checks enum switches can point
    // here when a severity is added.
    case Severity::Info:
    case Severity::Error:
        break;
    }
    return {};
}

ManuscriptHealthService::ManuscriptHealthService(DBHandler &db) : m_db(db) {}

// The "s" goes on the end of the whole string, so a phrase passed in must end with its noun and
// form a regular plural. Text that follows the noun, such as "on disk", has to be added by the
// caller afterwards.
QString ManuscriptHealthService::plural(qint64 n, const QString &word) {
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

// Sections appear in the report in the order they are appended here. The overall severity has to
// come last, because it is computed from the findings of the finished sections.
HealthReport ManuscriptHealthService::buildReport(const QString &manuscriptId,
                                                  const std::optional<QString> &manuscriptPath,
                                                  const std::optional<HealthCompatibility> &compatibility,
                                                  const QList<HealthExternalTool> &externalTools) {
    HealthReport report;
    report.sections.append(compatibilitySection(compatibility));
    report.sections.append(referenceSection(manuscriptId));
    report.sections.append(roundTripSection(manuscriptId));
    report.sections.append(restoreSection(manuscriptPath));
    if (!externalTools.isEmpty())
        report.sections.append(externalToolsSection(externalTools));
    report.overall = overall(report.sections);
    return report;
}

// Makes two independent checks, the tables and columns first and the version stamp second, each in
// its own try block so that a failure of one still lets the other report. What happened when the
// file was opened comes from the caller, since it cannot be read from the file's present state.
HealthSection ManuscriptHealthService::compatibilitySection(const std::optional<HealthCompatibility> &compatibility) {
    HealthSection section{QStringLiteral("compatibility"), QStringLiteral("Schema / Compatibility"), Severity::Ok, {}, {}};
    // The stamp says what the file claims; the layout check says what it holds.
    std::optional<QStringList> missing;
    try {
        // Without a connection `missing` stays unset, which means "not checked" and is kept apart
        // from an empty list, which means "nothing missing".
        if (m_db.connection) {
            SchemaInstaller installer;
            installer.schemaPath = m_db.getSchemaPath();
            missing = installer.missingParts(*m_db.connection);
            // Sorting gives the list the same order on every run, whatever order the installer
            // reports the parts in.
            std::sort(missing->begin(), missing->end());
        }
    } catch (const LarkspanError &error) {
        // If missingParts throws, the assignment never happens, so `missing` is still unset and
        // the section says below that the check could not be made.
        logError(QStringLiteral("checking the manuscript's tables and columns"), error);
    }
    try {
        const int version = static_cast<int>(m_db.execute(QStringLiteral("PRAGMA user_version")).scalar().toLongLong());
        // A matching stamp is called incomplete only when the layout check ran and found gaps. If
        // that check failed, the state reads "current" and the separate fact below tells that the
        // layout is unknown.
        const QString state = version == CURRENT_SCHEMA_VERSION
                                  ? (missing && !missing->isEmpty() ? QStringLiteral("current, but incomplete")
                                                                    : QStringLiteral("current"))
                              : version > CURRENT_SCHEMA_VERSION
                                  ? QStringLiteral("newer than this build supports")
                                  : QStringLiteral("older \u2014 would be migrated on open");
        section.facts.append(QStringLiteral("Schema version: %1 (this build supports %2, %3).")
                                 .arg(version)
                                 .arg(CURRENT_SCHEMA_VERSION)
                                 .arg(state));
    } catch (const LarkspanError &error) {
        ignoreError(error, "an unreadable schema stamp is shown as unknown");
        section.facts.append(QStringLiteral("Schema version: unknown."));
    }
    // The three outcomes are told apart here: unset for not checked, empty for complete, and
    // filled for gaps. Testing isEmpty() first would dereference an unset optional.
    if (!missing) {
        section.facts.append(QStringLiteral("The tables and columns could not be checked."));
    } else if (missing->isEmpty()) {
        section.facts.append(QStringLiteral("Every table and column this build needs is present."));
    } else {
        const QString list = missing->join(QStringLiteral(", "));
        section.facts.append(QStringLiteral("Missing tables or columns: ") + list + QLatin1Char('.'));
        // The finding is what raises the overall verdict; the status set below it only marks this
        // section. With two missing parts it starts "The file lacks 2 of the tables and columns"
        // and carries a count of 2.
        section.findings.append({QStringLiteral("The file lacks %1 of the tables and columns this build needs: ")
                                         .arg(missing->size()) +
                                     list + QLatin1Char('.'),
                                 QStringLiteral("Close the manuscript and open it again: opening adds them, after "
                                                "making a backup."),
                                 Severity::ActionRequired, int(missing->size())});
        section.status = Severity::ActionRequired;
    }
    // Repairs take precedence over a migration: when both are recorded, only the added parts and
    // the backup are listed, and the upgrade sentence is left out.
    if (compatibility && !compatibility->repaired.isEmpty()) {
        section.facts.append(QStringLiteral("Added when the file was opened: ") +
                             compatibility->repaired.join(QStringLiteral(", ")) + QLatin1Char('.'));
        if (compatibility->backupPath && !compatibility->backupPath->isEmpty())
            section.facts.append(QStringLiteral("Pre-migration backup: ") +
                                 QFileInfo(*compatibility->backupPath).fileName());
    } else if (compatibility && compatibility->migrated) {
        // Version 0 is what SQLite reports for a file whose user_version was never set, so it is
        // described in words instead of as "schema 0".
        const QString from = compatibility->fromVersion == 0
                                 ? QStringLiteral("a legacy (unstamped) file")
                                 : QStringLiteral("schema ") + QString::number(compatibility->fromVersion);
        section.facts.append(QStringLiteral("This file was upgraded from ") + from + QStringLiteral(" to schema ") +
                             QString::number(compatibility->toVersion) + QStringLiteral(" when it was opened."));
        if (compatibility->backupPath && !compatibility->backupPath->isEmpty())
            section.facts.append(QStringLiteral("Pre-migration backup: ") +
                                 QFileInfo(*compatibility->backupPath).fileName());
    } else {
        section.facts.append(QStringLiteral("No migration was needed when this file was opened."));
    }
    return section;
}

// Audits every node reference of the manuscript and groups the orphaned ones by category, giving
// one finding per category instead of one per reference.
HealthSection ManuscriptHealthService::referenceSection(const QString &manuscriptId) {
    HealthSection section{QStringLiteral("reference_integrity"), QStringLiteral("Reference Integrity"), Severity::Ok, {}, {}};
    const QList<NodeReferenceRecord> references = NodeReferenceService(m_db).auditAll(manuscriptId);
    section.facts.append(plural(references.size(), QStringLiteral("node reference")) +
                         QStringLiteral(" checked (entity introduction/exit, signature ranges, annotations, timeline)."));
    // Categories in alphabetical order of their text.
    QMap<QString, std::pair<QString, int>> missing;
    for (const NodeReferenceRecord &reference : references) {
        if (!reference.missing)
            continue;
        const RefCategory category = categoryOf(reference.refKind);
        // The map creates an entry with a count of zero on first use. Setting the action again for
        // later references is harmless, because one category always has the same action.
        auto &entry = missing[category.category];
        entry.first = category.action;
        ++entry.second;
    }
    if (missing.isEmpty()) {
        section.facts.append(QStringLiteral("All references resolve to existing nodes."));
        return section;
    }
    for (auto it = missing.cbegin(); it != missing.cend(); ++it) {
        const int count = it.value().second;
        // The verb has to agree with the count: "1 orphaned annotation (points to a node that no
        // longer exists)." but "2 orphaned annotations (point to a node that no longer exists)."
        section.findings.append({plural(count, QStringLiteral("orphaned ") + it.key()) + QStringLiteral(" (") +
                                     (count == 1 ? QStringLiteral("points") : QStringLiteral("point")) +
                                     QStringLiteral(" to a node that no longer exists)."),
                                 it.value().first, Severity::ActionRequired, count});
    }
    section.status = Severity::ActionRequired;
    return section;
}

// Losses in an archive are a property of the format, not damage to the manuscript, so they are
// listed as facts with status Info and no finding, and the overall verdict stays as it was.
HealthSection ManuscriptHealthService::roundTripSection(const QString &manuscriptId) {
    HealthSection section{QStringLiteral("round_trip"), QStringLiteral("Round-Trip / Export"), Severity::Ok, {}, {}};
    const QStringList warnings = roundTripDropWarnings(m_db, manuscriptId);
    if (warnings.isEmpty()) {
        section.facts.append(
            QStringLiteral("Round-trip archives (Beta Reader DOCX / Markdown) carry all of this manuscript's metadata."));
        return section;
    }
    section.status = Severity::Info;
    section.facts.append(QStringLiteral(
        "Standard exports are unaffected. A round-trip archive (Beta Reader DOCX / Markdown) does not carry:"));
    for (const QString &warning : warnings)
        section.facts.append(QStringLiteral("\u2022 ") + warning);
    return section;
}

// Starts at Info and rises to Ok only when at least one ordinary restore point exists. It adds no
// findings, so a manuscript without restore points does not turn the overall verdict into a
// warning.
HealthSection ManuscriptHealthService::restoreSection(const std::optional<QString> &manuscriptPath) {
    HealthSection section{QStringLiteral("restore_backup"), QStringLiteral("Restore / Backup"), Severity::Info, {}, {}};
    if (!manuscriptPath || manuscriptPath->isEmpty()) {
        section.facts.append(QStringLiteral("Restore-point status unavailable (no manuscript path)."));
        return section;
    }
    const RestorePointService restorePoints;
    QList<RestorePointRecord> points;
    try {
        points = restorePoints.listRestorePoints(*manuscriptPath);
    } catch (const std::exception &error) {
        ignoreError(error, "a restore-point folder that cannot be listed counts as holding none");
        points.clear();
    }
    // The undo snapshot is reported on its own line further down, so it is taken out before
    // counting; left in, it could also be shown as the most recent restore point.
    points.removeIf([](const RestorePointRecord &point) {
        return point.filename == QLatin1String(RestorePointService::UNDO_RESTORE_FILENAME);
    });
    qint64 milestones = 0;
    for (const RestorePointRecord &point : points)
        milestones += point.isMilestone ? 1 : 0;
    QString count = plural(points.size(), QStringLiteral("restore point")) + QStringLiteral(" on disk");
    if (milestones > 0)
        count += QStringLiteral(" (") + plural(milestones, QStringLiteral("milestone")) + QLatin1Char(')');
    section.facts.append(count + QLatin1Char('.'));
    // Takes the first entry as the latest, so this depends on listRestorePoints returning the
    // newest first.
    if (!points.isEmpty())
        section.facts.append(QStringLiteral("Most recent: ") + points.first().label + QStringLiteral(" \u2014 ") +
                             points.first().createdAt + QLatin1Char('.'));
    bool undo = false;
    try {
        undo = restorePoints.hasUndoRestorePoint(*manuscriptPath);
    } catch (const std::exception &error) {
        ignoreError(error, "an undo snapshot that cannot be tested counts as none");
        undo = false;
    }
    section.facts.append(QStringLiteral("Undo-last-restore snapshot: ") +
                         (undo ? QStringLiteral("present.") : QStringLiteral("none.")));
    // Only the last suffix is dropped from the file name, so a manuscript named "My.Book" plus its
    // suffix looks for backups beginning "My.Book.pre-migration-". The scan covers the
    // manuscript's own folder and not its subfolders.
    const QFileInfo file(*manuscriptPath);
    const QString prefix = file.completeBaseName() + QStringLiteral(".pre-migration-");
    qint64 backups = 0;
    for (const QString &name : QDir(file.absolutePath()).entryList(QDir::Files))
        if (name.startsWith(prefix) && name.endsWith(QLatin1String(RestorePointService::FILE_SUFFIX)))
            ++backups;
    if (backups > 0)
        section.facts.append(plural(backups, QStringLiteral("pre-migration backup")) +
                             QStringLiteral(" beside the manuscript file."));
    if (!points.isEmpty())
        section.status = Severity::Ok;
    return section;
}

// Lists each tool with its state, but warns only about a tool that is enabled and unavailable. A
// tool that is switched off and not detected is a plain fact.
HealthSection ManuscriptHealthService::externalToolsSection(const QList<HealthExternalTool> &tools) {
    HealthSection section{QStringLiteral("external_tools"), QStringLiteral("External Tools"), Severity::Ok, {}, {}};
    for (const HealthExternalTool &tool : tools) {
        QString fact = tool.name + QStringLiteral(": ") +
                       (tool.available ? QStringLiteral("available") : QStringLiteral("not detected"));
        if (!tool.detail.isEmpty())
            fact += QStringLiteral(" \u2014 ") + tool.detail;
        section.facts.append(fact);
        if (tool.enabled && !tool.available) {
            section.findings.append({tool.name + QStringLiteral(" is enabled but not currently available."),
                                     QStringLiteral("Start or configure ") + tool.name +
                                         QStringLiteral(", or turn it off to clear this warning."),
                                     Severity::Warning, 1});
            section.status = Severity::Warning;
        }
    }
    return section;
}

// One finding that requires action decides the result at once; otherwise a single warning is
// enough. Findings of other severities, and a report with no findings, give Ok.
Severity ManuscriptHealthService::overall(const QList<HealthSection> &sections) {
    bool warning = false;
    for (const HealthSection &section : sections)
        for (const HealthFinding &finding : section.findings) {
            if (finding.severity == Severity::ActionRequired)
                return Severity::ActionRequired;
            warning = warning || finding.severity == Severity::Warning;
        }
    return warning ? Severity::Warning : Severity::Ok;
}

} // namespace larkspan
