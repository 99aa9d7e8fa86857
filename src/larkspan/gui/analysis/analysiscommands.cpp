#include "gui/analysis/analysiscommands.h"

#include "gui/analysis/reportdialog.h"
#include "gui/common/framecolours.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "services/analysis/reportservice.h"
#include "services/store/nodetype.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/store/settingsservice.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>

namespace larkspan {

AnalysisCommands::AnalysisCommands(AnalysisContext context, QObject *parent) : QObject(parent), m(context) {}

AnalysisCommands::~AnalysisCommands() {
    // The window reads the service: it goes first.
    delete m_reportDialog.data();
}

void AnalysisCommands::attachManuscriptReport(ManuscriptReportContext context) {
    m_report = std::make_unique<ManuscriptReportContext>(std::move(context));
    connect(&m_report->reportAction, &QAction::triggered, this, &AnalysisCommands::showManuscriptReport);
    // A report reads the manuscript it was opened over; another one (or
    // none) ends it.
    connect(&m_report->manuscript, &OpenManuscript::changed, this, &AnalysisCommands::closeManuscriptReport);
}

ReportDialog *AnalysisCommands::reportDialog() const { return m_reportDialog.data(); }

void AnalysisCommands::showManuscriptReport() { showManuscriptReportOnTab(QString()); }

void AnalysisCommands::showManuscriptReportOnTab(const QString &tabLabel) {
    if (!m_report)
        return;
    const std::optional<QString> manuscriptId = m_report->manuscript.id();
    if (!manuscriptId) {
        m_report->prompts.information(&m_report->window, QStringLiteral("No Manuscript"),
                                      QStringLiteral("Open a manuscript before viewing the report."));
        return;
    }
    if (m_reportDialog && m_reportDialog->isVisible()) {
        m_reportDialog->raise();
        m_reportDialog->activateWindow();
        selectReportTab(tabLabel);
        return;
    }
    closeManuscriptReport();
    try {
        m_reportService = std::make_unique<ReportService>(m_report->db, *manuscriptId, m_report->entities);
        const QString title = m_reportService->getManuscriptTitle();
        auto *dialog = new ReportDialog({.reportService = *m_reportService,
                                         .prompts = m_report->prompts,
                                         .manuscriptTitle = title,
                                         .onJumpToEntity = m_report->jumpToEntity,
                                         .onJumpToNode = [this](const QString &id) { jumpToNodeFromReport(id); },
                                         .spellCheck = m_report->spellCheck ? m_report->spellCheck() : nullptr,
                                         .db = &m_report->db,
                                         .onNavigateToWord = m_report->navigateToSpellingWord,
                                         .grammarService = m_report->grammarService ? m_report->grammarService() : nullptr,
                                         .settings = &m.settings,
                                         .onNavigateToGrammarMatch = m_report->navigateToGrammarMatch,
                                         .parent = &m_report->window});
        m_reportDialog = dialog;
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            if (m_reportDialog == dialog)
                m_reportDialog.clear();
            dialog->deleteLater();
            emit manuscriptReportClosed();
        });
        dialog->showMaximized();
        selectReportTab(tabLabel);
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("Manuscript report: could not be built (%1)").arg(QString::fromUtf8(error.what())));
        m_report->prompts.critical(&m_report->window, QStringLiteral("Manuscript Report"),
                                   QStringLiteral("The report could not be built:\n") + QString::fromUtf8(error.what()));
        closeManuscriptReport();
    }
}

void AnalysisCommands::selectReportTab(const QString &tabLabel) {
    if (tabLabel.isEmpty() || !m_reportDialog)
        return;
    m_reportDialog->showTab(tabLabel); // a label the window lacks leaves the current tab
}

void AnalysisCommands::jumpToNodeFromReport(const QString &nodeId) {
    if (nodeId.isEmpty() || !m_reportService || !m_report)
        return;
    const std::optional<QString> type = m_reportService->resolveScopeType(nodeId);
    const std::optional<NodeType> level = type ? nodeTypeFromString(*type) : std::nullopt;
    if (level)
        m_report->selection.select(NodeRef{*level, nodeId});
}

void AnalysisCommands::closeManuscriptReport() {
    if (ReportDialog *dialog = m_reportDialog.data()) {
        m_reportDialog.clear();
        // Gone before its service: nothing may rebuild it over a closed book.
        disconnect(dialog, &QDialog::finished, this, nullptr);
        delete dialog;
        emit manuscriptReportClosed();
    }
    m_reportService.reset();
}

void AnalysisCommands::refreshGrammarAvailability() {
    if (grammarAvailabilityHook) {
        grammarAvailabilityHook();
        return;
    }
    bool available = false;
    try {
        const OrderedJson url = m.settings.get(QStringLiteral("grammar_languagetool_server_url"));
        available = url.is_string() && !QString::fromStdString(url.get<std::string>()).trimmed().isEmpty();
        if (!available && m.grammarServerManager)
            available = !m.grammarServerManager->effectiveUrl().isEmpty();
    } catch (const std::exception &) {
        available = false;
    }
    m_grammarAvailable = available;
    setIntegrationStatus(&m.languageToolStatusLabel, QStringLiteral("LanguageTool"), available,
                         available ? QStringLiteral("LanguageTool detected \u2014 inline grammar checking is available.")
                                   : QStringLiteral("LanguageTool not detected. Click 'Set up LanguageTool' in "
                                                    "Preferences \u2192 Grammar to install it, or point at a running "
                                                    "server URL."));
}

} // namespace larkspan
