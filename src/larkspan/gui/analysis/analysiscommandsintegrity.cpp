// The analysis commands over the file's integrity: the continuity check,
// the reference audit and the project health report.
#include "gui/analysis/analysiscommands.h"

#include "gui/analysis/continuitydialog.h"
#include "gui/analysis/projecthealthdialog.h"
#include "gui/analysis/referenceauditdialog.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/analysis/continuityservice.h"
#include "services/analysis/externaltoolprobe.h"
#include "services/analysis/manuscripthealthservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/nodetype.h"
#include "services/store/settingsservice.h"
#include "services/structure/outlinemodel.h"
#include "utils/errorlog.h"

namespace larkspan {

// Gives the author three ways to look into a manuscript's integrity, each a dialog built on the
// stack and run through the prompts object. The context stored here must be attached first:
// without it the three open methods return silently, and with it but no open manuscript they show
// a message and stop. The dialogs get their services, parent window and prompts from that context,
// while the manuscript id and settings come from the shared members. The health report also takes
// in a list of external tools, worked out again for each report.
void AnalysisCommands::attachIntegrityChecks(IntegrityCheckContext context) {
    m_integrity = std::make_unique<IntegrityCheckContext>(std::move(context));
}

void AnalysisCommands::openContinuityCheck() {
    if (!m_integrity)
        return;
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId) {
        m_integrity->prompts.information(&m_integrity->window, QStringLiteral("No Manuscript"),
                                         QStringLiteral("Open a manuscript before running Continuity Check."));
        return;
    }
    // Kept in a member as well, so the object remembers which service the last check used.
    m_continuityService = &m_integrity->continuity;
    // Constructing the dialog already runs the first check, so this statement finishes only when
    // that run has ended, been cancelled or failed. A manuscript without a title passes an empty
    // string, which gives the plain window caption.
    ContinuityDialog dialog(*m_continuityService, *manuscriptId, m.manuscript.title().value_or(QString()), &m.settings,
                            &m_integrity->window, m.manuscript.session());
    // Connected before the dialog is executed, because the Go to buttons can be clicked only from
    // then on.
    connect(&dialog, &ContinuityDialog::navigateRequested, this, [this](const NodeRef &node) {
        // Only a node the outline still holds is gone to.
        if (const std::optional<NodeRef> found = m_integrity->outline.findNode(node.nodeId))
            m_integrity->selection.select(*found);
    });
    m_integrity->prompts.execDialog(dialog);
}

void AnalysisCommands::openReferenceAudit() {
    if (!m_integrity)
        return;
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId) {
        m_integrity->prompts.information(&m_integrity->window, QStringLiteral("No Manuscript"),
                                         QStringLiteral("Open a manuscript before auditing node references."));
        return;
    }
    ReferenceAuditDialog dialog(m_integrity->references, *manuscriptId, m_integrity->prompts, &m_integrity->window);
    m_integrity->prompts.execDialog(dialog);
}

// Returns five entries in a fixed order: grammar and Zotero are put together here from settings
// and context, the other three come from the probe.
QList<HealthExternalTool> AnalysisCommands::healthExternalTools() {
    // Looked at afresh, so the report says what is running now (a local
    // server may have come up since the indicator last looked); the
    // indicator itself is left to its own moments.
    const OrderedJson url = m.settings.valueOr(QStringLiteral("grammar_languagetool_server_url"), OrderedJson());
    // A configured address counts as available without being contacted, and one made only of
    // spaces counts as not set. Only then is the server manager, if there is one, asked for the
    // address in use.
    bool grammarUp = url.is_string() && !QString::fromStdString(url.get<std::string>()).trimmed().isEmpty();
    if (!grammarUp && m.grammarServerManager)
        grammarUp = !m.grammarServerManager->effectiveUrl().isEmpty();
    bool grammarEnabled = true;
    const OrderedJson value = m.settings.valueOr(QStringLiteral("grammar_check_enabled"), OrderedJson(true));
    // A value that is not a boolean counts as on unless it is null, so a stored 0 or text leaves
    // grammar checking enabled.
    grammarEnabled = value.is_boolean() ? value.get<bool>() : !value.is_null();
    HealthExternalTool grammar;
    grammar.name = QStringLiteral("LanguageTool (grammar)");
    grammar.available = grammarUp;
    grammar.enabled = grammarEnabled;
    grammar.detail = QStringLiteral("inline grammar checking (optional)");
    HealthExternalTool zotero;
    zotero.name = QStringLiteral("Zotero (citations)");
    // Both the context and the callback are tested before the call, since calling an empty
    // callback would fail.
    zotero.available = m_integrity && m_integrity->zoteroAvailable && m_integrity->zoteroAvailable();
    zotero.detail = QStringLiteral("live reference import (optional)");
    return {grammar, zotero, ExternalToolProbe::javaRuntime(), ExternalToolProbe::pdfTextExtractor(),
            ExternalToolProbe::spellingDictionaries()};
}

void AnalysisCommands::openProjectHealth() {
    if (!m_integrity)
        return;
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId) {
        m_integrity->prompts.information(&m_integrity->window, QStringLiteral("Project Health"),
                                         QStringLiteral("Please open a manuscript first."));
        return;
    }
    const QString id = *manuscriptId;
    // The dialog gets a function instead of a finished report, so each call reads the
    // compatibility details and the external tools as they are at that moment. The id is captured
    // by value and stays the same throughout.
    ProjectHealthDialog dialog(
        [this, id] {
            ManuscriptService &manuscripts = m_integrity->manuscripts;
            // Stays empty when the manuscript service holds no report from opening, which the
            // health service receives as no compatibility details.
            std::optional<HealthCompatibility> compatibility;
            if (const std::optional<OpenReport> &opened = manuscripts.lastCompatibilityReport)
                compatibility = HealthCompatibility{opened->migrated, opened->fromVersion, opened->toVersion,
                                                    opened->backupPath, opened->repaired};
            return m_integrity->health.buildReport(id, manuscripts.manuscriptPath, compatibility, healthExternalTools());
        },
        &m_integrity->window);
    m_integrity->prompts.execDialog(dialog);
}

} // namespace larkspan
