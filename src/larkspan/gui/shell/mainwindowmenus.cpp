// MainWindow's menu bar and window-wide shortcuts: each entry connected to
// the controller that carries it out, or marked pending.
#include "gui/shell/mainwindow.h"

#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/compile/compilepresetservice.h"
#include "services/app/crashservice.h"
#include "services/store/editservice.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "gui/editor/inlineimagecommands.h"
#include "gui/editor/inlineimageselection.h"
#include "gui/editor/nodebackground.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/annotationservice.h"
#include "services/structure/indexservice.h"
#include "services/structure/nodereferenceservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/history/restorepointservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "services/planning/timelineservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"
#include "utils/version.h"
#include "gui/analysis/analysiscommands.h"
#include "gui/shell/applicationcommands.h"
#include "gui/common/clickablelabel.h"
#include "gui/common/framecolours.h"
#include "gui/common/themeservice.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/shell/bottomleftslot.h"
#include "gui/shell/focusmode.h"
#include "gui/shell/navigationcommands.h"
#include "gui/shell/rightpanelstack.h"
#include "gui/common/userprompts.h"
#include "gui/shell/viewcommands.h"
#include "gui/common/windowconstants.h"
#include "gui/citations/citationcommands.h"
#include "gui/citations/citationspanel.h"
#include "gui/citations/citationoccurrencecommands.h"
#include "gui/compile/compilecommands.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editoroverlays.h"
#include "gui/editor/grammarcheckcommands.h"
#include "services/analysis/grammarservice.h"
#include "gui/editor/spellcheckcommands.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/editor/spanannotationanchors.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/editoreventfilter.h"
#include "gui/editor/spanannotationcommands.h"
#include "gui/editor/strandedchips.h"
#include "gui/editor/typewriterscroller.h"
#include "gui/editor/indexhitpreparation.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/findreplacecommands.h"
#include "gui/editor/formattingcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/images/imagelibrarypanel.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/entities/entitycommands.h"
#include "gui/entities/entitypanel.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/indexpanel.h"
#include "gui/outline/outlinecommands.h"
#include "gui/outline/statussubmenu.h"
#include "gui/planning/collectioncommands.h"
#include "gui/planning/collectionspanel.h"
#include "gui/planning/corkboardcommands.h"
#include "gui/planning/corkboardview.h"
#include "gui/planning/planningcommands.h"
#include "gui/planning/annotationcommands.h"
#include "gui/planning/annotationspanel.h"
#include "gui/planning/builtintokencommands.h"
#include "gui/planning/builtintokenspanel.h"
#include "gui/planning/dailygoalcommands.h"
#include "gui/planning/timelinecommands.h"
#include "gui/planning/timelineentrypanel.h"
#include "gui/planning/timelinepanel.h"
#include "gui/research/researchcommands.h"
#include "gui/common/changegate.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/settings/samplecommands.h"
#include "gui/settings/settingscommands.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <type_traits>

namespace larkspan {

// Fills the menu bar and registers the window's shortcut keys, so that a click or key press goes
// from a QAction's triggered signal to one of the command objects the window holds. Those objects,
// and the few actions that the builders place but do not create (undo restore and the two splits),
// must exist before buildMenu runs, because connect makes no connection to a null object. Entries
// whose state matters later are kept in members, and rightPanelActionForIndex maps a right panel
// index back to its View menu entry. buildWindowShortcuts looks up the View menu through one of
// those members, so it has to follow buildViewMenu.
QAction *MainWindow::rightPanelActionForIndex(int index) const {
    switch (index) {
    // These are the actions that buildViewMenu creates through its page lambda under the same
    // PANEL_ constants. A new right panel needs a case here as well as a page call there, or its
    // index falls through to null.
    case PANEL_DESC:
        return m_rightPanelDescAction;
    case PANEL_ENTITIES:
        return m_rightPanelEntitiesAction;
    case PANEL_NOTES:
        return m_rightPanelNotesAction;
    case PANEL_CITATIONS:
        return m_rightPanelCitationsAction;
    case PANEL_IMAGES:
        return m_rightPanelImagesAction;
    case PANEL_BUILTIN_TOKENS:
        return m_rightPanelBuiltinTokensAction;
    default:
        // An index with no entry in the View menu is not treated as an error; callers have to test
        // for null before they use the result.
        return nullptr;
    }
}

// addMenu appends to the menu bar, so the order of these calls is the left-to-right order of the
// menus. It is meant to run once: a second run would add every menu again and connect the shared
// actions twice, so that one click on a split entry would split twice.
void MainWindow::buildMenu() {
    buildFileMenu();
    buildEditMenu();
    buildEntityMenu();
    buildReportsMenu();
    buildWritingToolsMenu();
    buildCitationMenu();
    buildViewMenu();
    buildToolsMenu();
    buildHelpMenu();
    buildWindowShortcuts();
}

void MainWindow::buildFileMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("File"));
    connect(menu->addAction(QStringLiteral("New Manuscript")), &QAction::triggered, m_manuscriptFileCommands, &ManuscriptFileCommands::newManuscript);
    connect(menu->addAction(QStringLiteral("Open Manuscript")), &QAction::triggered, m_manuscriptFileCommands, &ManuscriptFileCommands::openManuscript);
    connect(menu->addAction(QStringLiteral("Import Larkspan File\u2026")), &QAction::triggered, m_manuscriptFileCommands, &ManuscriptFileCommands::importManuscriptFile);
    m_exportManuscriptFileAction = menu->addAction(QStringLiteral("Export Larkspan File\u2026"));
    // Export and Close start greyed because no manuscript is open while the menus are being built.
    // They are kept in members so that their state can be changed later; nothing in this method
    // enables them again.
    m_exportManuscriptFileAction->setEnabled(false);
    connect(m_exportManuscriptFileAction, &QAction::triggered, m_manuscriptFileCommands, &ManuscriptFileCommands::exportManuscriptFile);
    m_closeManuscriptAction = menu->addAction(QStringLiteral("Close Manuscript"));
    m_closeManuscriptAction->setEnabled(false);
    connect(m_closeManuscriptAction, &QAction::triggered, m_manuscriptFileCommands, &ManuscriptFileCommands::closeManuscript);
    connect(menu->addAction(QStringLiteral("Delete Manuscript...")), &QAction::triggered, m_manuscriptFileCommands, &ManuscriptFileCommands::deleteCurrentOrSelectManuscript);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Create Restore Point Now")), &QAction::triggered, m_restorePointCommands, &RestorePointCommands::createManualRestorePoint);
    connect(menu->addAction(QStringLiteral("Mark Milestone\u2026")), &QAction::triggered, m_restorePointCommands, &RestorePointCommands::markMilestone);
    connect(menu->addAction(QStringLiteral("Restore Points...")), &QAction::triggered, m_restorePointCommands, &RestorePointCommands::openRestorePointsManager);
    // This action already exists when the menu is built, so only its place and its handler are set
    // here. Adding an existing action to a menu does not make the menu its owner, and its text and
    // enabled state stay whatever they were before.
    menu->addAction(m_undoLastRestoreAction);
    connect(m_undoLastRestoreAction, &QAction::triggered, m_restorePointCommands, &RestorePointCommands::undoLastRestore);
    menu->addSeparator();
    QAction *revisionRound = menu->addAction(QStringLiteral("Create Revision Round\u2026"));
    revisionRound->setToolTip(QStringLiteral("Snapshot every node's revision status into a named round. View and "
                                             "compare rounds in Reports \u2192 Manuscript Report \u2192 Revisions."));
    connect(revisionRound, &QAction::triggered, m_restorePointCommands, &RestorePointCommands::createRevisionRound);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Export\u2026")), &QAction::triggered, m_compileCommands, &CompileCommands::openUnifiedExportDialog);
    connect(menu->addAction(QStringLiteral("Import\u2026")), &QAction::triggered, m_compileCommands, &CompileCommands::openUnifiedImportDialog);
    m_importResearchAction = menu->addAction(QStringLiteral("Import Research\u2026"));
    connect(m_importResearchAction, &QAction::triggered, m_researchCommands, &ResearchCommands::importResearch);
    // Enabled by the first opening and left so: the command checks for an open manuscript.
    m_exportResearchAction = menu->addAction(QStringLiteral("Export Research\u2026"));
    m_exportResearchAction->setEnabled(false);
    connect(m_exportResearchAction, &QAction::triggered, m_researchCommands, &ResearchCommands::exportResearch);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Import Sample\u2026")), &QAction::triggered, m_sampleCommands, &SampleCommands::importSampleBundle);
    connect(menu->addAction(QStringLiteral("Print Preview...")), &QAction::triggered, m_compileCommands, &CompileCommands::printPreview);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Preferences")), &QAction::triggered, m_settingsCommands, &SettingsCommands::editPreferences);
    menu->addSeparator();
    QAction *exit = menu->addAction(QStringLiteral("Exit"));
    // Exit goes through QWidget::close rather than quitting the application, so it sends the same
    // close event as the window's own close button and a close handler can still refuse it.
    connect(exit, &QAction::triggered, this, &QWidget::close);
}

// The two split actions are members that exist before this method runs; it connects them and gives
// them a place in the menu. The same objects can therefore also be shown on other widgets, with
// one connection and one enabled state serving all of those places.
void MainWindow::buildEditMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Edit"));
    connect(menu->addAction(QStringLiteral("Manuscript Settings")), &QAction::triggered, m_settingsCommands, &SettingsCommands::editManuscriptSettings);
    menu->addSeparator();
    QAction *find = menu->addAction(QStringLiteral("Find and Replace\u2026"));
    // The standard key is used instead of a fixed string, so the platform decides the combination,
    // for example Ctrl+F on Windows and Cmd+F on macOS.
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, m_findReplaceCommands, &FindReplaceCommands::openSearchReplaceDialog);
    menu->addSeparator();
    connect(m_splitToChildrenAction, &QAction::triggered, m_outlineCommands, &OutlineCommands::splitToChildren);
    connect(m_splitSiblingAction, &QAction::triggered, m_outlineCommands, &OutlineCommands::splitToSibling);
    menu->addAction(m_splitToChildrenAction);
    menu->addAction(m_splitSiblingAction);
}

// Each entry calls its own EntityCommands method, so the entity kind is settled by which method is
// connected and no index or type value is passed. No enabled state is set here, so a click can
// arrive while no manuscript is open.
void MainWindow::buildEntityMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Entity"));
    connect(menu->addAction(QStringLiteral("Manage Characters")), &QAction::triggered, m_entityCommands, &EntityCommands::manageCharacters);
    connect(menu->addAction(QStringLiteral("Manage Locations")), &QAction::triggered, m_entityCommands, &EntityCommands::manageLocations);
    connect(menu->addAction(QStringLiteral("Manage Organisations / Factions")), &QAction::triggered, m_entityCommands, &EntityCommands::manageOrganisations);
    connect(menu->addAction(QStringLiteral("Manage Items")), &QAction::triggered, m_entityCommands, &EntityCommands::manageItems);
    connect(menu->addAction(QStringLiteral("Manage Concepts")), &QAction::triggered, m_entityCommands, &EntityCommands::manageConcepts);
}

void MainWindow::buildReportsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Reports"));
    // The report entry is not connected here; it is handed over by reference together with
    // everything the report needs. Members written with a star are dereferenced at this point, so
    // the manuscript, the selection and those services must be non-null by now. The ones passed
    // with get() are lent as plain pointers, and ownership stays with m_services. Designated
    // initialisers must follow the order in which the struct declares its fields, so a new field
    // cannot be slotted in just anywhere.
    m_analysisCommands->attachManuscriptReport(
        {.db = dbHandler(),
         .manuscript = *m_manuscript,
         .selection = *m_selection,
         .prompts = m_prompts,
         .window = *this,
         .reportAction = *menu->addAction(QStringLiteral("Manuscript Report...")),
         .styleCheck = *m_services.styleCheck,
         .revisionRounds = *m_services.revisionRounds,
         .jumpToEntity = [this](const QString &entityId) { m_navigationCommands->jumpToEntityFromReport(entityId); },
         .navigateToSpellingWord = [this](const QString &nodeId, const QString &word) {
             m_navigationCommands->navigateToSpellingWord(nodeId, word);
         },
         .query = m_services.query.get(),
         .writingSessions = m_services.writingSessions.get(),
         .references = m_services.references.get(),
         .navigateToGrammarMatch = [this](const QString &nodeId, const QString &match, int offset, int length,
                                          const QString &paraKey) {
             m_navigationCommands->navigateToSpellingWord(nodeId, match, offset, length, paraKey);
         }});
}

void MainWindow::buildWritingToolsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Writing Tools"));
    connect(menu->addAction(QStringLiteral("Set Daily Writing Goal...")), &QAction::triggered, m_dailyGoalCommands, &DailyGoalCommands::openDailyGoalDialog);
    // Created in a statement of its own so that it lands above Style Check. If both addAction
    // calls were arguments of the call below, C++ would leave their order unspecified and the two
    // entries could come out swapped.
    QAction *writingCoach = menu->addAction(QStringLiteral("Writing Coach..."));
    m_analysisCommands->attachWritingTools(*writingCoach, *menu->addAction(QStringLiteral("Style Check\u2026")));
    connect(menu->addAction(QStringLiteral("Continuity Check\u2026")), &QAction::triggered, m_analysisCommands, &AnalysisCommands::openContinuityCheck);
    connect(menu->addAction(QStringLiteral("Audit Node References\u2026")), &QAction::triggered, m_analysisCommands, &AnalysisCommands::openReferenceAudit);
    menu->addSeparator();
    m_grammarRulesAction = menu->addAction(QStringLiteral("Grammar Rules\u2026"));
    m_grammarRulesAction->setEnabled(false); // wired by GrammarCheckCommands
    menu->addSeparator();
    // The two language entries can be ticked but are not put into an action group here, unlike the
    // main view and right panel entries in buildViewMenu. Nothing in this method therefore makes
    // ticking one clear the other.
    QMenu *language = menu->addMenu(QStringLiteral("Spell Check Language"));
    m_spellLangUkAction = language->addAction(QStringLiteral("UK English (en_GB)"));
    m_spellLangUkAction->setCheckable(true);
    m_spellLangUkAction->setEnabled(false); // until a dictionary opens (SpellCheckCommands)
    m_spellLangUsAction = language->addAction(QStringLiteral("US English (en_US)"));
    m_spellLangUsAction->setCheckable(true);
    m_spellLangUsAction->setEnabled(false); // until a dictionary opens (SpellCheckCommands)
}

void MainWindow::buildCitationMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Citation"));
    connect(menu->addAction(QStringLiteral("Insert Citation\u2026")), &QAction::triggered, m_citationCommands,
            &CitationCommands::openInsertCitation);
    QMenu *addSource = menu->addMenu(QStringLiteral("Add Citation Source"));
    connect(addSource->addAction(QStringLiteral("Manually\u2026")), &QAction::triggered, m_citationCommands,
            &CitationCommands::addCitationSourceManually);
    connect(addSource->addAction(QStringLiteral("Via Zotero\u2026")), &QAction::triggered, m_citationCommands,
            &CitationCommands::addCitationSourceViaZotero);
    connect(menu->addAction(QStringLiteral("Edit Citations\u2026")), &QAction::triggered, m_citationCommands,
            &CitationCommands::editCitationsManage);
    menu->addSeparator();
    m_citationStyleMenu = menu->addMenu(QStringLiteral("Citation Style"));
    m_citationStyleMenu->setObjectName(QStringLiteral("citationStyleMenu"));
    // The submenu is still empty when it is handed over; this method adds no styles to it. It must
    // be created before this call, and its position between the separator and Get More Citation
    // Styles is already fixed at this point.
    m_citationCommands->setStyleMenu(m_citationStyleMenu);
    QMenu *more = menu->addMenu(QStringLiteral("Get More Citation Styles"));
    // A static query, asked once while the menu is being built, so the submenu keeps the same
    // entries for the life of the window.
    if (CitationCommands::cslProcessorAvailable()) {
        connect(more->addAction(QStringLiteral("Load CSL File\u2026")), &QAction::triggered, m_citationCommands,
                &CitationCommands::loadCustomCslFile);
        connect(more->addAction(QStringLiteral("Browse CSL Repository\u2026")), &QAction::triggered, m_citationCommands,
                &CitationCommands::openCslRepositoryBrowser);
    } else {
        // One greyed line explains the absence; without it the submenu would open with nothing in
        // it. It needs no connection because a disabled action cannot be triggered.
        more->addAction(QStringLiteral("CSL processor not available in this build"))->setEnabled(false);
    }
}

// Builds the plain toggles first, then two exclusive groups, one for the main view and one for the
// right panel. The order of entries matters beyond looks: buildWindowShortcuts later inserts the
// F5 and F6 entries directly after Smart Collections and Research.
void MainWindow::buildViewMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("View"));
    m_focusModeAction = menu->addAction(QStringLiteral("Focus Mode"));
    // A click flips this tick before triggered is sent. The F11 action made in
    // buildWindowShortcuts is a separate one that calls the same slot, so pressing F11 does not
    // flip the tick by itself, and the tick has to be brought into line with the real mode by
    // other means.
    m_focusModeAction->setCheckable(true);
    connect(m_focusModeAction, &QAction::triggered, m_focusMode, &FocusMode::toggleFocusMode);
    menu->addSeparator();
    m_researchViewAction = menu->addAction(QStringLiteral("Research Library"));
    m_researchViewAction->setCheckable(true);
    connect(m_researchViewAction, &QAction::triggered, m_bottomLeftSlot, &BottomLeftSlot::toggleResearchLibrary);
    m_collectionsAction = menu->addAction(QStringLiteral("Smart Collections"));
    m_collectionsAction->setCheckable(true);
    connect(m_collectionsAction, &QAction::triggered, m_collectionCommands, &CollectionCommands::toggleCollectionsPanel);
    menu->addSeparator();

    m_mainViewActionGroup = new QActionGroup(this);
    m_mainViewActionGroup->setObjectName(QStringLiteral("mainViewActionGroup"));
    // In an exclusive group, ticking one entry clears the previous one, and clicking the ticked
    // entry leaves it ticked. It still sends triggered in that case, so setMainView can be asked
    // for the view that is already showing.
    m_mainViewActionGroup->setExclusive(true);
    auto mainView = [&](const QString &label, int index) {
        QAction *action = menu->addAction(label);
        action->setCheckable(true);
        m_mainViewActionGroup->addAction(action);
        // The index is captured by value because the inner lambda outlives this method, while the
        // outer one may capture by reference since it is called only from here. Naming
        // m_viewCommands as the context object drops the connection when that object is destroyed.
        connect(action, &QAction::triggered, m_viewCommands, [this, index] { m_viewCommands->setMainView(index); });
        return action;
    };
    m_contentEditorAction = mainView(QStringLiteral("Content Editor"), MAIN_VIEW_CONTENT);
    m_corkboardAction = mainView(QStringLiteral("Corkboard"), MAIN_VIEW_CORKBOARD);
    m_timelineViewAction = mainView(QStringLiteral("Timeline View"), MAIN_VIEW_TIMELINE);
    // Research shares the main view group, so its tick excludes the other three, but it does not
    // go through the mainView lambda because its click belongs to ResearchCommands and not to
    // setMainView with an index.
    m_researchMainAction = menu->addAction(QStringLiteral("Research"));
    m_researchMainAction->setCheckable(true);
    m_mainViewActionGroup->addAction(m_researchMainAction);
    connect(m_researchMainAction, &QAction::triggered, m_researchCommands, &ResearchCommands::showResearchView);
    // setChecked does not send triggered, so this only marks the starting entry and switches no
    // view. If the window is changed to start on another view, this line has to change with it.
    // The same holds for the Description tick further down.
    m_contentEditorAction->setChecked(true);
    menu->addSeparator();

    m_rightPanelActionGroup = new QActionGroup(this);
    m_rightPanelActionGroup->setObjectName(QStringLiteral("rightPanelActionGroup"));
    m_rightPanelActionGroup->setExclusive(true);
    // Works as mainView does, but for the right panel group. The index handed to setRightPanelView
    // is the same PANEL_ value that rightPanelActionForIndex accepts, which is what lets a panel
    // change be traced back to its menu entry.
    auto page = [&](const QString &label, int index) {
        QAction *action = menu->addAction(label);
        action->setCheckable(true);
        m_rightPanelActionGroup->addAction(action);
        connect(action, &QAction::triggered, m_viewCommands,
                [this, index] { m_viewCommands->setRightPanelView(index); });
        return action;
    };
    m_rightPanelDescAction = page(QStringLiteral("Description"), PANEL_DESC);
    m_rightPanelEntitiesAction = page(QStringLiteral("Entities"), PANEL_ENTITIES);
    m_rightPanelNotesAction = page(QStringLiteral("Annotations"), PANEL_NOTES);
    m_rightPanelCitationsAction = page(QStringLiteral("Citations"), PANEL_CITATIONS);
    m_rightPanelImagesAction = page(QStringLiteral("Image Library"), PANEL_IMAGES);
    m_rightPanelBuiltinTokensAction = page(QStringLiteral("Built-in Tokens"), PANEL_BUILTIN_TOKENS);
    m_rightPanelDescAction->setChecked(true);
    menu->addSeparator();

    m_typewriterScrollEditorAction = menu->addAction(QStringLiteral("Typewriter Mode"));
    // Only the tick is set up here. It is one of three typewriter actions: this one sits in the
    // menu, while the F8 action and the focus mode one are made in buildWindowShortcuts.
    m_typewriterScrollEditorAction->setCheckable(true);
}

void MainWindow::buildToolsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Tools"));
    // Passes the services for the integrity checks to the same AnalysisCommands object that the
    // Continuity Check and Audit Node References entries in buildWritingToolsMenu call. Those
    // entries are connected earlier, which does no harm, as a click can only arrive once the menus
    // are built. The starred services must be non-null here.
    m_analysisCommands->attachIntegrityChecks({.manuscripts = m_services.manuscripts,
                                               .references = *m_services.references,
                                               .continuity = *m_services.continuity,
                                               .health = *m_services.health,
                                               .outline = outline(),
                                               .selection = *m_selection,
                                               .prompts = m_prompts,
                                               .window = *this,
                                               .zoteroAvailable = [this] { return m_citationCommands->zoteroAvailable(); }});
    connect(menu->addAction(QStringLiteral("Project Health\u2026")), &QAction::triggered, m_analysisCommands, &AnalysisCommands::openProjectHealth);
    connect(menu->addAction(QStringLiteral("Performance Diagnostics\u2026")), &QAction::triggered, m_applicationCommands, &ApplicationCommands::openPerformanceDiagnostics);
}

void MainWindow::buildHelpMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Help"));
    connect(menu->addAction(QStringLiteral("Help Content")), &QAction::triggered, m_applicationCommands, &ApplicationCommands::openHelpContents);
    m_messagesAction = menu->addAction(QStringLiteral("Messages"));
    m_messagesAction->setObjectName(QStringLiteral("messagesAction"));
    connect(m_messagesAction, &QAction::triggered, m_applicationCommands, &ApplicationCommands::showMessages);
    // Both arguments are passed as they stand now, so the action has to be created first, and
    // m_messagesLabel has to be set before the menus are built.
    m_applicationCommands->attachMessagesIndicator(m_messagesAction, m_messagesLabel);
    menu->addSeparator();
    // The flag is read once, so changing it later does not alter the menu. Both branches offer
    // selecting, resetting and downloading samples, and the two differently worded reset entries
    // call the same method. Editing the help, and creating, saving or deleting samples, is offered
    // only when the flag is set. An entry meant for everyone has to be added to both branches.
    if (m_allowSampleResourceEditing) {
        connect(menu->addAction(QStringLiteral("Edit Help")), &QAction::triggered, m_applicationCommands, &ApplicationCommands::editHelpContents);
        connect(menu->addAction(QStringLiteral("Save Help to Resources")), &QAction::triggered, m_applicationCommands, &ApplicationCommands::saveHelpContentsToResources);
        connect(menu->addAction(QStringLiteral("Reset Help from Resources")), &QAction::triggered, m_applicationCommands, &ApplicationCommands::resetHelpContentsWorkingCopy);
        menu->addSeparator();
        connect(menu->addAction(QStringLiteral("Create Sample")), &QAction::triggered, m_sampleCommands, &SampleCommands::createSample);
        connect(menu->addAction(QStringLiteral("Create Sample from Current Manuscript")), &QAction::triggered, m_sampleCommands, &SampleCommands::createSampleFromCurrent);
        connect(menu->addAction(QStringLiteral("Select Sample")), &QAction::triggered, m_sampleCommands, &SampleCommands::selectSample);
        connect(menu->addAction(QStringLiteral("Save Sample to Resources (sign bundle)")), &QAction::triggered, m_sampleCommands, &SampleCommands::saveSampleToResources);
        connect(menu->addAction(QStringLiteral("Reset Sample from Resources")), &QAction::triggered, m_sampleCommands, &SampleCommands::resetActiveSample);
        connect(menu->addAction(QStringLiteral("Delete Sample")), &QAction::triggered, m_sampleCommands, &SampleCommands::deleteSample);
        connect(menu->addAction(QStringLiteral("Download latest Samples\u2026")), &QAction::triggered, m_sampleCommands, &SampleCommands::downloadLatestSamples);
    } else {
        connect(menu->addAction(QStringLiteral("Select Sample")), &QAction::triggered, m_sampleCommands, &SampleCommands::selectSample);
        connect(menu->addAction(QStringLiteral("Reset Sample")), &QAction::triggered, m_sampleCommands, &SampleCommands::resetActiveSample);
        connect(menu->addAction(QStringLiteral("Download latest Samples\u2026")), &QAction::triggered, m_sampleCommands, &SampleCommands::downloadLatestSamples);
    }
    menu->addSeparator();
    // The lambda takes no parameters, so the checked flag that triggered carries is dropped and
    // the dialog is opened with no argument.
    connect(menu->addAction(QStringLiteral("Report a Bug\u2026")), &QAction::triggered, m_applicationCommands, [this] { m_applicationCommands->showBugReportDialog(); });
    connect(menu->addAction(QStringLiteral("About Larkspan")), &QAction::triggered, m_applicationCommands, &ApplicationCommands::showAbout);
}

void MainWindow::buildWindowShortcuts() {
    // Actions of the window itself rather than of a menu, so they keep
    // working while focus mode hides the menu bar.
    auto shortcut = [this](const QString &keys, const QString &label = {}) {
        auto *action = new QAction(label, this);
        action->setShortcut(QKeySequence(keys));
        action->setShortcutContext(Qt::WindowShortcut);
        // Being a child of the window is not enough: a QAction's shortcut works only once the
        // action has been added to a widget. Without this line the keys would do nothing.
        addAction(action);
        return action;
    };
    connect(shortcut(QStringLiteral("F11")), &QAction::triggered, m_focusMode, &FocusMode::toggleFocusMode);
    QAction *nextPanel = shortcut(QStringLiteral("F5"), QStringLiteral("Next Left Panel"));
    connect(nextPanel, &QAction::triggered, m_bottomLeftSlot, &BottomLeftSlot::cycleBottomLeftPanel);
    connect(shortcut(QStringLiteral("Shift+F5")), &QAction::triggered, m_bottomLeftSlot,
            &BottomLeftSlot::cycleBottomLeftPanelBackward);
    QAction *nextView = shortcut(QStringLiteral("F6"), QStringLiteral("Next Main View"));
    connect(nextView, &QAction::triggered, m_viewCommands, &ViewCommands::cycleMainViewForward);
    // The keys that reach the Research Library and the Research view are
    // listed beside them, so the author can find them; the actions stay the
    // window's own for focus mode, which hides the menu bar.
    if (QMenu *view = m_researchMainAction ? qobject_cast<QMenu *>(m_researchMainAction->parent()) : nullptr) {
        const QList<QAction *> entries = view->actions();
        // Gives the entry that follows, because insertAction places an action before another one.
        // Smart Collections is at index 3 in the list, so index 4, the separator, is returned and
        // Next Left Panel goes in just above it; Research at 8 gives the separator at 9 in the
        // same way. If the entry is missing or last, the result is null, and insertAction then
        // appends to the end.
        auto after = [&entries](QAction *entry) {
            const qsizetype at = entries.indexOf(entry);
            return at >= 0 && at + 1 < entries.size() ? entries.at(at + 1) : nullptr;
        };
        view->insertAction(after(m_collectionsAction), nextPanel);
        view->insertAction(after(m_researchMainAction), nextView);
    }
    connect(shortcut(QStringLiteral("Shift+F6")), &QAction::triggered, m_viewCommands,
            &ViewCommands::cycleMainViewBackward);
    // A local copy of the pointer, so that the lambdas below can capture it by value and need
    // neither this nor a reference to a variable that is gone once this method returns.
    NavigationCommands *navigation = m_navigationCommands;
    // Connects a pair of keys to one method that takes a direction, true for forward and false for
    // backward. For example, F3 calls navigateIssue(true) and Shift+F3 calls navigateIssue(false).
    // The member pointer type is fixed, so only NavigationCommands methods with a single bool
    // parameter and no result fit.
    const auto both = [&](const QString &forwardKeys, const QString &backwardKeys, void (NavigationCommands::*step)(bool)) {
        connect(shortcut(forwardKeys), &QAction::triggered, navigation, [navigation, step] { (navigation->*step)(true); });
        connect(shortcut(backwardKeys), &QAction::triggered, navigation,
                [navigation, step] { (navigation->*step)(false); });
    };
    connect(shortcut(QStringLiteral("Ctrl+PgDown")), &QAction::triggered, navigation,
            [navigation] { navigation->navigateTreeStep(true); });
    connect(shortcut(QStringLiteral("Ctrl+PgUp")), &QAction::triggered, navigation,
            [navigation] { navigation->navigateTreeStep(false); });
    both(QStringLiteral("Alt+Down"), QStringLiteral("Alt+Up"), &NavigationCommands::navigateToHeading);
    both(QStringLiteral("Ctrl+Alt+Right"), QStringLiteral("Ctrl+Alt+Left"), &NavigationCommands::navigateEntityMention);
    both(QStringLiteral("F3"), QStringLiteral("Shift+F3"), &NavigationCommands::navigateIssue);
    both(QStringLiteral("Ctrl+F3"), QStringLiteral("Ctrl+Shift+F3"), &NavigationCommands::navigateSpanAnnotation);
    // The cycling keys go to RightPanelStack directly and do not trigger the View menu entries,
    // whose clicks go through ViewCommands. Both actions are kept in members, unlike most
    // shortcuts here, so that they can be reached after this method has returned.
    m_rightPanelCycleAction = shortcut(QStringLiteral("F7"));
    connect(m_rightPanelCycleAction, &QAction::triggered, m_rightPanelStack, &RightPanelStack::cycleRightPanelView);
    m_rightPanelCycleBwdAction = shortcut(QStringLiteral("Shift+F7"));
    connect(m_rightPanelCycleBwdAction, &QAction::triggered, m_rightPanelStack,
            &RightPanelStack::cycleRightPanelBackward);
    m_entityFocusClearAction = shortcut(QStringLiteral("Ctrl+0"), QStringLiteral("Entity Panel \u2014 Four-Up Split"));
    connect(m_entityFocusClearAction, &QAction::triggered, m_entityCommands, &EntityCommands::clearEntityPanelFocus);
    // Cleared before filling so that an action's place in the list always equals its position:
    // entry 0 belongs to Ctrl+1 and entry 4 to Ctrl+5.
    m_entityFocusPositionActions.clear();
    // Keys and labels count from one, the panel positions from zero. With position 2 the action
    // gets Ctrl+3 and the label ending in Section 3, and calls focusEntityPanelByPosition(2).
    // Ctrl+0 is taken by the four-up split above, so the numbering cannot start there.
    for (int position = 0; position < 5; ++position) {
        QAction *focus = shortcut(QStringLiteral("Ctrl+%1").arg(position + 1),
                                  QStringLiteral("Entity Panel \u2014 Focus Section %1").arg(position + 1));
        // The position is captured by value, since a reference to the loop variable would be
        // dangling by the time a key is pressed.
        connect(focus, &QAction::triggered, m_entityCommands,
                [this, position] { m_entityCommands->focusEntityPanelByPosition(position); });
        m_entityFocusPositionActions.append(focus);
    }
    // Gets its key and window scope here but no handler, so F8 has an effect only through whatever
    // is connected to this member.
    m_typewriterScrollToggleAction = shortcut(QStringLiteral("F8"));
    // F4, F9, F1 and Replace belong to the formatting toolbar (FormattingCommands).

    // Holds the focus-mode typewriter tick; placed in no menu and on no widget.
    m_typewriterScrollFocusAction = new QAction(this);
    // The action has no text and appears nowhere, so the object name is what identifies it when
    // the window's children are searched.
    m_typewriterScrollFocusAction->setObjectName(QStringLiteral("typewriterScrollFocusAction"));
    m_typewriterScrollFocusAction->setCheckable(true);
}


} // namespace larkspan
