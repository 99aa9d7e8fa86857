/*
 * Runs the manuscript report window, the style check and the writing coach for the open
 * manuscript. The attach functions connect the menu actions to the commands, which return at once
 * until attachManuscriptReport has filled m_report. The report is one long-lived window held in
 * m_reportDialog, and it goes when the manuscript changes or is about to close; the other two
 * dialogs live only as long as the call that opens them. Jumps out of the report and the style
 * check are first resolved to a node that exists, then handed to the window's selection.
 * m_styleCheckService stays null until a style check has run, and that is how the report and the
 * coach learn whether there are findings to read.
 */
#include "gui/analysis/analysiscommands.h"

#include "gui/analysis/reportdialog.h"
#include "gui/analysis/stylecheckdialog.h"
#include "gui/analysis/writingcoachdialog.h"
#include "gui/common/framecolours.h"
#include "gui/common/statuserror.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "services/store/queryservice.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/entities/entityservice.h"
#include "services/history/revisionroundservice.h"
#include "services/session/manuscriptsession.h"
#include "utils/errorlog.h"
#include "services/store/nodetype.h"
#include "services/structure/outlinemodel.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/store/settingsservice.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>

namespace larkspan {

// Connects nothing, so the object does nothing until an attach function is called. The context
// holds references, so the settings, boxes and manuscript it names must outlive this object.
AnalysisCommands::AnalysisCommands(AnalysisContext context, QObject *parent) : QObject(parent), m(context) {}

// The QPointer empties itself if the parent window has already deleted the dialog, and deleting
// null does nothing, so either order of destruction works.
AnalysisCommands::~AnalysisCommands() {
    // The window reads the service: it goes first.
    delete m_reportDialog.data();
}

// Call it once: a second call would replace the context but keep the earlier connections, and one
// trigger of the same action would then run the slot twice.
void AnalysisCommands::attachManuscriptReport(ManuscriptReportContext context) {
    // Stored before the connections below, because the slots they lead to read m_report.
    m_report = std::make_unique<ManuscriptReportContext>(std::move(context));
    connect(&m_report->reportAction, &QAction::triggered, this, &AnalysisCommands::showManuscriptReport);
    // A report reads the manuscript it was opened over; another one (or
    // none) ends it.
    connect(&m_report->manuscript, &OpenManuscript::changed, this, &AnalysisCommands::closeManuscriptReport);
    // It reads the session's services, which go with the book.
    connect(&m_report->manuscript, &OpenManuscript::aboutToClose, this, &AnalysisCommands::closeManuscriptReport);
}

// May come before or after attachManuscriptReport, since both slots check m_report each time they
// run.
void AnalysisCommands::attachWritingTools(QAction &writingCoachAction, QAction &styleCheckAction) {
    connect(&writingCoachAction, &QAction::triggered, this, &AnalysisCommands::openWritingCoach);
    connect(&styleCheckAction, &QAction::triggered, this, &AnalysisCommands::openStyleCheck);
}

ReportDialog *AnalysisCommands::reportDialog() const { return m_reportDialog.data(); }

void AnalysisCommands::showManuscriptReport() { showManuscriptReportOnTab(QString()); }

// Goes one of three ways: a notice when no manuscript is open, raising the window that is already
// visible, or building a new one. The tab is chosen last in both of the latter, and an empty label
// leaves the tab as it is.
void AnalysisCommands::showManuscriptReportOnTab(const QString &tabLabel) {
    if (!m_report)
        return;
    const std::optional<QString> manuscriptId = m_report->manuscript.id();
    if (!manuscriptId) {
        m_report->prompts.information(&m_report->window, QStringLiteral("No Manuscript"),
                                      QStringLiteral("Open a manuscript before viewing the report."));
        return;
    }
    // Only a visible window is reused. A dialog that exists but is hidden falls through to
    // closeManuscriptReport below and is built afresh.
    if (m_reportDialog && m_reportDialog->isVisible()) {
        m_reportDialog->raise();
        m_reportDialog->activateWindow();
        selectReportTab(tabLabel);
        return;
    }
    closeManuscriptReport();
    ManuscriptSession *session = m_report->manuscript.session();
    if (!session)
        return;
    try {
        // Kept in a member, not a local, because jumpToNodeFromReport asks it for the type of a
        // node the outline does not find.
        m_reportService = &session->report();
        const QString title = m_reportService->getManuscriptTitle();
        auto *dialog = new ReportDialog({.reportService = *m_reportService,
                                         .prompts = m_report->prompts,
                                         .manuscriptTitle = title,
                                         .onJumpToEntity = m_report->jumpToEntity,
                                         .onJumpToNode = [this](const QString &id) { jumpToNodeFromReport(id); },
                                         .spellCheck = session->spelling(),
                                         .db = &m_report->db,
                                         .onNavigateToWord =
                                             [this](const QString &id, const QString &word) {
                                                 // The callback is optional, and calling an empty
                                                 // std::function would throw. The jump comes first
                                                 // and the window is raised after it, so the author
                                                 // sees the place reached.
                                                 if (m_report->navigateToSpellingWord)
                                                     m_report->navigateToSpellingWord(id, word);
                                                 showWindowAfterJump();
                                             },
                                         .writingSessionService = m_report->writingSessions,
                                         .settingsService = &m.settings,
                                         .manuscriptId = *manuscriptId,
                                         .styleCheckService = m_styleCheckService,
                                         .annotationService = &session->annotations(),
                                         .revisionRoundService = &m_report->revisionRounds,
                                         .grammarService = session->sharedGrammar(),
                                         .onNavigateToGrammarMatch =
                                             [this](const QString &id, const QString &match, int offset, int length,
                                                    const QString &paraKey) {
                                                 if (m_report->navigateToGrammarMatch)
                                                     m_report->navigateToGrammarMatch(id, match, offset, length, paraKey);
                                                 showWindowAfterJump();
                                             },
                                         .session = session,
                                         .parent = &m_report->window});
        // Set before the window is shown and filled: the handlers that can run meanwhile, and the
        // check after the build, go by this pointer.
        m_reportDialog = dialog;
        // Covers the author closing the window; closeManuscriptReport takes this connection away
        // before it deletes the dialog itself.
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            if (m_reportDialog == dialog)
                m_reportDialog.clear();
            // The dialog is still emitting finished at this point, so it is deleted later from the
            // event loop and not on the spot.
            dialog->deleteLater();
            emit manuscriptReportClosed();
        });
        dialog->showMaximized();
        // The pages are read with the window on screen, taking input.
        dialog->rebuildTabsOrThrow();
        // Only the pointer's value is compared, so this holds even when the dialog has already
        // been deleted.
        if (m_reportDialog != dialog)
            return; // closed while it was built
        selectReportTab(tabLabel);
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("Manuscript report: could not be built (%1)").arg(QString::fromUtf8(error.what())));
        m_report->prompts.critical(&m_report->window, QStringLiteral("Manuscript Report"),
                                   QStringLiteral("The report could not be built:\n") + errorText(error));
        // Removes the partly built window after the message, so the next request starts from
        // nothing.
        closeManuscriptReport();
    }
}

void AnalysisCommands::selectReportTab(const QString &tabLabel) {
    if (tabLabel.isEmpty() || !m_reportDialog)
        return;
    m_reportDialog->showTab(tabLabel); // a label the window lacks leaves the current tab
}

// Gathers the keywords of characters, locations, items and organisations in lower case, so "Anna"
// and "ANNA" become the single entry "anna". The caller must have checked m_report. Without a
// session the set is empty, and a failed read returns what was gathered before it.
QSet<QString> AnalysisCommands::entityKeywords(const QString &manuscriptId) {
    QSet<QString> keywords;
    ManuscriptSession *session = m_report->manuscript.session();
    if (!session)
        return keywords;
    try {
        for (const QString &type : {EntityService::CHARACTER_TYPE, EntityService::LOCATION_TYPE, EntityService::ITEM_TYPE,
                                    EntityService::ORGANISATION_TYPE})
            for (const EntityRecord &entity : session->entities().listEntities(type, manuscriptId))
                for (const QString &keyword : entity.keywords)
                    if (!keyword.isEmpty())
                        keywords.insert(keyword.toLower());
    } catch (const std::exception &error) {
        // Keywords only keep names out of the overused words.
        ignoreError(error, "the style check counts with the keywords gathered so far");
    }
    return keywords;
}

void AnalysisCommands::openStyleCheck() {
    if (!m_report)
        return;
    const std::optional<QString> manuscriptId = m_report->manuscript.id();
    if (!manuscriptId) {
        m_report->prompts.information(&m_report->window, QStringLiteral("No Manuscript"),
                                      QStringLiteral("Open a manuscript before running Style Check."));
        return;
    }
    const QSet<QString> keywords = entityKeywords(*manuscriptId);
    const QString title = m_report->manuscript.title().value_or(QString());
    // Set before the dialog opens and not reset afterwards, so a report or coach opened later is
    // given the service.
    m_styleCheckService = &m_report->styleCheck;
    StyleCheckDialog dialog(*m_styleCheckService, *manuscriptId, title, keywords, &m_report->window,
                            m_report->manuscript.session());
    // The dialog is a local, so this connection ends with it; it has to be made before execDialog
    // runs the dialog.
    connect(&dialog, &StyleCheckDialog::navigateRequested, this, &AnalysisCommands::onStyleCheckNavigate);
    m_report->prompts.execDialog(dialog);
}

void AnalysisCommands::openWritingCoach() {
    if (!m_report)
        return;
    const std::optional<QString> manuscriptId = m_report->manuscript.id();
    if (!manuscriptId) {
        m_report->prompts.information(&m_report->window, QStringLiteral("No Manuscript"),
                                      QStringLiteral("Open a manuscript before using the Writing Coach."));
        return;
    }
    // The query service is optional in the context, but the coach's sources are built by
    // dereferencing it, so it is checked first.
    if (!m_report->query) {
        printStderr(QStringLiteral("Writing coach: this window has no query service"));
        return;
    }
    ManuscriptSession *session = m_report->manuscript.session();
    if (!session)
        return;
    try {
        ReportService &reportService = session->report();
        const QString title = reportService.getManuscriptTitle();
        WritingCoachDialog dialog({.sources = {.report = reportService,
                                               .query = *m_report->query,
                                               .settings = m.settings,
                                               .db = m_report->db,
                                               .manuscriptId = *manuscriptId,
                                               .writingSessions = m_report->writingSessions,
                                               .styleCheck = m_styleCheckService,
                                               .references = m_report->references},
                                   .manuscriptTitle = title,
                                   .onOpenReports = [this](const QString &tab) { showManuscriptReportOnTab(tab); },
                                   .onOpenStyleCheck = [this] { openStyleCheck(); },
                                   .parent = &m_report->window});
        m_report->prompts.execDialog(dialog);
    } catch (const std::exception &error) {
        const QString line = logError(QStringLiteral("Writing coach"), error);
        m_report->prompts.critical(&m_report->window, QStringLiteral("Writing Coach"), line);
    }
}

// Ignores a null node and the manuscript itself. A node deleted since the check ran is passed over
// silently, while any other failure is shown in the status bar; the selection is unchanged in both
// cases.
void AnalysisCommands::onStyleCheckNavigate(const NodeRef &node) {
    if (!m_report || node.isNull() || node.nodeType == NodeType::MANUSCRIPT)
        return;
    if (!m_report->query)
        return;
    try {
        // Only a node still in the file is gone to.
        m_report->query->getNodeDetails(node);
    } catch (const NotFound &) {
        return;
    } catch (const std::exception &error) {
        showWindowStatusError(&m_report->window, QStringLiteral("Style check: going to the node"), error);
        return;
    }
    m_report->selection.select(node);
}

// Asks the outline first, when the integrity context is attached, and falls back on the report
// service, which gives the type for the id. If neither yields a known node type, nothing is
// selected and the report stays in front.
void AnalysisCommands::jumpToNodeFromReport(const QString &nodeId) {
    if (nodeId.isEmpty() || !m_report)
        return;
    // The outline knows every node, the manuscript at its root included.
    std::optional<NodeRef> node = m_integrity ? m_integrity->outline.findNode(nodeId) : std::nullopt;
    if (!node && m_reportService) {
        try {
            const std::optional<QString> type = m_reportService->resolveScopeType(nodeId);
            if (const std::optional<NodeType> level = type ? nodeTypeFromString(*type) : std::nullopt)
                node = NodeRef{*level, nodeId};
        } catch (const std::exception &error) {
            showWindowStatusError(&m_report->window, QStringLiteral("Report: going to the node"), error);
            return;
        }
    }
    if (!node)
        return;
    m_report->selection.select(*node);
    showWindowAfterJump();
}

void AnalysisCommands::showWindowAfterJump() {
    // The report is maximised over the window: the author is shown where
    // the jump went.
    QWidget &window = m_report->window;
    window.raise();
    window.activateWindow();
}

// Safe to call with no window open: it then only drops the service pointer. That matters after the
// author closed the window, since the finished handler leaves m_reportService set.
void AnalysisCommands::closeManuscriptReport() {
    if (ReportDialog *dialog = m_reportDialog.data()) {
        // Cleared before the delete, so code reached during the destruction finds no open report.
        m_reportDialog.clear();
        // Gone before its service: nothing may rebuild it over a closed book.
        disconnect(dialog, &QDialog::finished, this, nullptr);
        delete dialog;
        // Emitted here because the finished handler, which otherwise does it, was just
        // disconnected; each closed window is thus announced once.
        emit manuscriptReportClosed();
    }
    m_reportService = nullptr;
}

} // namespace larkspan
