#include "gui/common/pendingcommands.h"

#include <QAction>
#include <QDebug>

namespace larkspan {

const QStringList &PendingCommands::table() {
    static const QStringList commands = {
        // File
        QStringLiteral("RestorePointCommands::openRestorePointsManager"),
        QStringLiteral("CompileCommands::openUnifiedImportDialog"),
        QStringLiteral("ResearchCommands::importResearch"),
        QStringLiteral("ResearchCommands::exportResearch"),
        QStringLiteral("SampleCommands::importSampleBundle"),
        QStringLiteral("CompileCommands::printPreview"),
        QStringLiteral("SettingsCommands::editPreferences"),
        // Edit
        QStringLiteral("SettingsCommands::editManuscriptSettings"),
        QStringLiteral("EditorCommands::openSearchReplaceDialog"),
        // Entity
        QStringLiteral("EntityCommands::manageCharacters"),
        QStringLiteral("EntityCommands::manageLocations"),
        QStringLiteral("EntityCommands::manageOrganisations"),
        QStringLiteral("EntityCommands::manageItems"),
        QStringLiteral("EntityCommands::manageConcepts"),
        // Reports, Writing Tools, Tools
        QStringLiteral("AnalysisCommands::showManuscriptReport"),
        QStringLiteral("PlanningCommands::openDailyGoalDialog"),
        QStringLiteral("AnalysisCommands::openWritingCoach"),
        QStringLiteral("AnalysisCommands::openStyleCheck"),
        QStringLiteral("AnalysisCommands::openContinuityCheck"),
        QStringLiteral("AnalysisCommands::openReferenceAudit"),
        QStringLiteral("EditorCommands::openGrammarRulesDialog"),
        QStringLiteral("EditorCommands::setSpellLanguage"),
        QStringLiteral("AnalysisCommands::openProjectHealth"),
        QStringLiteral("ApplicationCommands::openPerformanceDiagnostics"),
        // Citation
        QStringLiteral("CitationCommands::openInsertCitation"),
        QStringLiteral("CitationCommands::addCitationSourceManually"),
        QStringLiteral("CitationCommands::addCitationSourceViaZotero"),
        QStringLiteral("CitationCommands::editCitationsManage"),
        QStringLiteral("CitationCommands::loadCustomCslFile"),
        QStringLiteral("CitationCommands::openCslRepositoryBrowser"),
        QStringLiteral("CitationCommands::rebuildCitationStyleMenu"),
        // View
        QStringLiteral("ViewCommands::toggleFocusMode"),
        QStringLiteral("ViewCommands::toggleResearchLibrary"),
        QStringLiteral("ViewCommands::toggleCollectionsPanel"),
        QStringLiteral("EditorCommands::toggleTypewriterScrollEditor"),
        // Help
        QStringLiteral("ApplicationCommands::openHelpContents"),
        QStringLiteral("ApplicationCommands::showMessages"),
        QStringLiteral("ApplicationCommands::editHelpContents"),
        QStringLiteral("ApplicationCommands::saveHelpContentsToResources"),
        QStringLiteral("ApplicationCommands::resetHelpContentsWorkingCopy"),
        QStringLiteral("SampleCommands::createSample"),
        QStringLiteral("SampleCommands::createSampleFromCurrent"),
        QStringLiteral("SampleCommands::selectSample"),
        QStringLiteral("SampleCommands::saveSampleToResources"),
        QStringLiteral("SampleCommands::resetActiveSample"),
        QStringLiteral("SampleCommands::deleteSample"),
        QStringLiteral("SampleCommands::downloadLatestSamples"),
        QStringLiteral("ApplicationCommands::showBugReportDialog"),
        QStringLiteral("ApplicationCommands::showAbout"),
        // Window shortcuts
        QStringLiteral("ViewCommands::cycleBottomLeftPanel"),
        QStringLiteral("ViewCommands::cycleBottomLeftPanelBackward"),
        QStringLiteral("NavigationCommands::navigateTreeStep"),
        QStringLiteral("NavigationCommands::navigateToHeading"),
        QStringLiteral("NavigationCommands::navigateEntityMention"),
        QStringLiteral("NavigationCommands::navigateIssue"),
        QStringLiteral("NavigationCommands::navigateSpanAnnotation"),
        QStringLiteral("ViewCommands::cycleRightPanelView"),
        QStringLiteral("ViewCommands::cycleRightPanelBackward"),
        QStringLiteral("EntityCommands::setEntityPanelFocus"),
        QStringLiteral("EntityCommands::focusEntityPanelByPosition"),
        QStringLiteral("EditorCommands::toggleTypewriterScrollContextual"),
        QStringLiteral("EditorCommands::toggleTypewriterScrollFocus"),
        // Start-up and shutdown of the window
        QStringLiteral("ApplicationCommands::showVersionUpdateDialog"),
        QStringLiteral("ApplicationCommands::onMessagesArrived"),
        QStringLiteral("ApplicationCommands::onCrashCaptured"),
        QStringLiteral("EditorCommands::buildFormattingToolbar"),
        QStringLiteral("ViewCommands::buildFocusOverlay"),
        QStringLiteral("PlanningCommands::restoreCorkboardZoom"),
        QStringLiteral("EditorCommands::refreshGrammarAvailability"),
        QStringLiteral("SampleCommands::askAboutNewerSamples"),
        QStringLiteral("ViewCommands::exitFocusMode"),
        // Timers
        QStringLiteral("EntityCommands::refreshEntityPanel"),
        QStringLiteral("EditorCommands::updateTokenExtraSelections"),
        QStringLiteral("EditorCommands::runGrammarCheck"),
        QStringLiteral("CitationCommands::checkZoteroStatusAsync"),
        QStringLiteral("CitationCommands::onZoteroStatusChecked"),
        // Signals of the editors and the status bar
        QStringLiteral("EditorCommands::scheduleGrammarCheck"),
        QStringLiteral("EditorCommands::scheduleTokenUnderlineUpdate"),
        QStringLiteral("ViewCommands::updateFocusOverlayWordCount"),
        QStringLiteral("EditorCommands::onResolvedDocContentsChange"),
        QStringLiteral("EditorCommands::onMarkupDocContentsChange"),
        QStringLiteral("EditorCommands::onSpanAnnotationDocContentsChange"),
        QStringLiteral("EditorCommands::onContentCursorMoved"),
        QStringLiteral("EditorCommands::updateTypewriterLineHighlight"),
        QStringLiteral("EditorCommands::onSpellCheckToggled"),
        QStringLiteral("EditorCommands::onGrammarCheckToggled"),
        QStringLiteral("EditorCommands::onTokensCheckToggled"),
        // Hooks one area runs in another
        QStringLiteral("PlanningCommands::refreshCorkboard"),
        QStringLiteral("PlanningCommands::refreshTimeline"),
        QStringLiteral("CitationCommands::refreshCitationsPanel"),
        QStringLiteral("ViewCommands::transitionFocusToView"),
        QStringLiteral("ViewCommands::syncViewMenuNodeContext"),
        QStringLiteral("EditorCommands::markupPositionForViewPosition"),
        QStringLiteral("EditorCommands::imageElementsToTokens"),
        QStringLiteral("EntityCommands::scheduleEntityPanelRefresh"),
        QStringLiteral("CitationCommands::setBibliographyLabel"),
        // After a content save
        QStringLiteral("CitationCommands::syncBibliography"),
    };
    return commands;
}

bool PendingCommands::contains(const QString &name) { return table().contains(name); }

QString PendingCommands::check(const char *name) {
    const QString command = QString::fromLatin1(name);
    if (!contains(command))
        qWarning().noquote() << "no such command:" << command
                             << "(neither built nor listed among the pending commands)";
    return command;
}

void PendingCommands::markAction(QAction *action, const char *name) {
    action->setEnabled(false);
    action->setProperty(PENDING_COMMAND_PROPERTY, check(name));
}

} // namespace larkspan
