#include "gui/shell/mainwindow.h"

#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/compile/compilepresetservice.h"
#include "services/app/crashservice.h"
#include "services/store/editservice.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "services/store/manuscriptservice.h"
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
#include "gui/shell/navigationcommands.h"
#include "gui/common/userprompts.h"
#include "gui/shell/viewcommands.h"
#include "gui/common/windowconstants.h"
#include "gui/common/pendingcommands.h"
#include "gui/citations/citationcommands.h"
#include "gui/compile/compilecommands.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/entities/entitycommands.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/indexpanel.h"
#include "gui/outline/outlinecommands.h"
#include "gui/outline/statussubmenu.h"
#include "gui/outline/structuretreewidget.h"
#include "gui/planning/planningcommands.h"
#include "gui/research/researchcommands.h"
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
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QStringList &entityKinds() {
    static const QStringList kinds = {QStringLiteral("character"), QStringLiteral("location"),
                                      QStringLiteral("item"), QStringLiteral("organisation"),
                                      QStringLiteral("concept")};
    return kinds;
}

// A panel that a later part of the program fills; named like the member that holds it.
QWidget *placeholderPanel(const QString &objectName) {
    auto *panel = new QWidget;
    panel->setObjectName(objectName);
    return panel;
}

} // namespace

MainWindow::MainWindow(ManuscriptService &manuscriptService, UserPrompts &prompts, const MainWindowOptions &options,
                       const QString &gitHash, CrashService *crashService,
                       LanguageToolServerManager *grammarServerManager, QWidget *parent)
    : QMainWindow(parent), manuscriptService(manuscriptService), crashService(crashService),
      grammarServerManager(grammarServerManager), gitHash(gitHash), m_prompts(prompts), m_options(options) {
    m_selection = new NodeSelection(this);
    m_manuscript = new OpenManuscript(this);
    navigationCommands = new NavigationCommands(this);
    entityCommands = new EntityCommands(this);
    planningCommands = new PlanningCommands(this);
    citationCommands = new CitationCommands(this);
    researchCommands = new ResearchCommands(this);
    analysisCommands = new AnalysisCommands(this);
    compileCommands = new CompileCommands(this);
    settingsCommands = new SettingsCommands(this);
    sampleCommands = new SampleCommands(this);

    // A crash captured on any thread, an update offer and the team's messages
    // have no command yet; the window does not subscribe to them.
    pendingHook("ApplicationCommands::onCrashCaptured");
    pendingHook("ApplicationCommands::showVersionUpdateDialog");
    pendingHook("ApplicationCommands::onMessagesArrived");

    wireAreaHooks();

    allowSampleResourceEditing = m_options.workingCopyBuild.value_or(isWorkingCopyBuild());
    // The panel's highlight buttons take these while the layout is built; the
    // active theme's colours replace them afterwards.
    entityContentHighlightColors = {{QStringLiteral("character"), QStringLiteral("#ffb3d9")},
                                     {QStringLiteral("location"), QStringLiteral("#fff59d")},
                                     {QStringLiteral("item"), QStringLiteral("#b3e5fc")},
                                     {QStringLiteral("organisation"), QStringLiteral("#c8e6c9")},
                                     {QStringLiteral("concept"), QStringLiteral("#e1bee7")}};
    for (const QString &kind : entityKinds())
        entityContentHighlightEnabled.insert(kind, false);
    createTimers();

    updateWindowTitle();

    settingsService = std::make_unique<SettingsService>(dbHandler());
    // The index panel and the area controllers are built over the services.
    buildServices();
    applicationCommands = new ApplicationCommands(ApplicationContext{dbHandler(), *settingsService}, this);

    createSharedActions();
    buildLayout();
    buildStatusBar();
    createAreaControllers();
    buildMenu();
    connectTimers();
    wireTreeAndEditors();
    wireSaveRoad();
    pendingHook("EditorCommands::buildFormattingToolbar");
    pendingHook("ViewCommands::buildFocusOverlay");

    const Theme theme = readActiveTheme(settingsService.get());
    for (const QString &kind : entityKinds())
        entityContentHighlightColors.insert(kind, entityHighlightColor(kind, theme));

    applicationCommands->configureProfiling();
    pendingHook("PlanningCommands::restoreCorkboardZoom");

    // The probe's timer runs from the start; its command is still to be built.
    pendingHook("CitationCommands::onZoteroStatusChecked");
    zoteroStatusTimer = new QTimer(this);
    zoteroStatusTimer->setInterval(m_options.zoteroProbeIntervalMs);
    pendingHook("CitationCommands::checkZoteroStatusAsync");
    zoteroStatusTimer->start();
    pendingHook("EditorCommands::refreshGrammarAvailability");

    startupDone = false;
    resize(1400, 900);
}

MainWindow::~MainWindow() {
    // The controllers go first: widgets torn down later still emit signals,
    // and no command may run against services that are already gone.
    const QList<QObject *> controllers = {
        manuscriptFileCommands, viewCommands,     navigationCommands, applicationCommands, outlineCommands,
        editorCommands,         entityCommands,   planningCommands,   citationCommands,    researchCommands,
        analysisCommands,       compileCommands,  settingsCommands,   restorePointCommands, sampleCommands};
    for (QObject *controller : controllers)
        delete controller;
}

void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (startupDone)
        return;
    startupDone = true;
    restoreWindowGeometry();
    QTimer::singleShot(0, manuscriptFileCommands, &ManuscriptFileCommands::autoOpenOnStartup);
}

void MainWindow::restoreWindowGeometry() {
    QByteArray bytes;
    try {
        const OrderedJson stored = settingsService->get(QStringLiteral("window_geometry"));
        if (stored.is_string())
            bytes = QByteArray::fromStdString(stored.get<std::string>());
    } catch (const std::exception &) {
        bytes.clear();
    }
    const auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes.isEmpty() && decoded) {
        restoreGeometry(*decoded);
        return;
    }
    showMaximized();
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // A content write that failed earlier is tried once more before the window goes.
    editorCommands->saveContentChange();
    manuscriptFileCommands->endCurrentSession();
    outlineCommands->persistEditingContext();
    if (restorePointTimer)
        restorePointTimer->stop();
    try {
        settingsService->setGlobal(QStringLiteral("window_geometry"), saveGeometry().toBase64().toStdString());
        settingsService->setGlobal(QStringLiteral("window_maximized"), isMaximized());
    } catch (const std::exception &) {
        // The next start opens maximised.
    }
    event->accept();
}

DBHandler &MainWindow::dbHandler() const { return manuscriptService.dbHandler; }

void MainWindow::createTimers() {
    auto singleShot = [this](int interval) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(interval);
        return timer;
    };
    contextPersistTimer = singleShot(m_options.contextPersistMs);
    entityPanelTimer = singleShot(m_options.entityPanelRefreshMs);
    restorePointTimer = singleShot(10 * m_options.restorePointMinuteMs);
    tokenUnderlineTimer = singleShot(m_options.tokenUnderlineMs);
    grammarCheckTimer = singleShot(m_options.grammarCheckMs);
    // Counting the whole book on every keystroke would double a save's cost.
    wordCountTimer = singleShot(m_options.wordCountRefreshMs);
}

void MainWindow::connectTimers() {
    connect(contextPersistTimer, &QTimer::timeout, outlineCommands, &OutlineCommands::persistEditingContext);
    pendingHook("EntityCommands::refreshEntityPanel");
    connect(restorePointTimer, &QTimer::timeout, restorePointCommands, &RestorePointCommands::onRestorePointTimer);
    pendingHook("EditorCommands::updateTokenExtraSelections");
    pendingHook("EditorCommands::runGrammarCheck");
    connect(wordCountTimer, &QTimer::timeout, outlineCommands, &OutlineCommands::updateWordCounts);
}

void MainWindow::createSharedActions() {
    undoLastRestoreAction = new QAction(QStringLiteral("Undo Last Restore"), this);
    undoLastRestoreAction->setEnabled(false);
    splitToChildrenAction = new QAction(QStringLiteral("Split to Children"), this);
    splitToChildrenAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    splitToChildrenAction->setEnabled(false);
    splitSiblingAction = new QAction(QStringLiteral("Split Node"), this);
    splitSiblingAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    splitSiblingAction->setEnabled(false);
}

void MainWindow::createAreaControllers() {
    ManuscriptFileHooks fileHooks;
    fileHooks.saveContent = [this] { editorCommands->saveContentChange(); };
    fileHooks.clearRestorePointDirty = [this] { restorePointCommands->clearRestorePointDirty(); };
    fileHooks.restorePointsFollowManuscript = [this] {
        restorePointCommands->updateUndoLastRestoreActionState();
        restorePointCommands->configureRestorePointTimer();
    };
    fileHooks.prepareOutline = [this] {
        outlineCommands->statusMenuBuilder = [this](QMenu *menu, NodeType nodeType, const QString &nodeId) {
            if (nodeStatusService)
                StatusSubmenu::add(menu, *nodeStatusService, nodeType, nodeId);
        };
        if (!tree->hasDropMoveHandler())
            tree->setDropMoveHandler(outlineCommands->dropMoveHandler());
    };
    fileHooks.restoreEditingContext = [this](const QString &id) { return outlineCommands->restoreEditingContext(id); };
    fileHooks.updateWordCounts = [this] { outlineCommands->updateWordCounts(); };
    fileHooks.clearDetailPanels = [this] { outlineCommands->clearDetailPanels(); };
    fileHooks.showContentView = [this] { viewCommands->setMainView(MAIN_VIEW_CONTENT); };
    fileHooks.updateWindowTitle = [this] { updateWindowTitle(); };
    manuscriptFileCommands = new ManuscriptFileCommands(
        ManuscriptFileContext{manuscriptService,
                              dbHandler(),
                              *settingsService,
                              *queryService,
                              *structureService,
                              *writingSessionService,
                              nodeStatusService,
                              wordTargetService,
                              m_prompts,
                              *this,
                              *statusBar(),
                              *m_manuscript,
                              *m_selection,
                              isUpdatingUi,
                              *tree,
                              closeManuscriptAction,
                              exportManuscriptFileAction,
                              exportResearchAction,
                              *undoLastRestoreAction,
                              *spellCheckBox,
                              *grammarCheckBox,
                              *tokensCheckBox,
                              *wordCountLabel,
                              *todayWordsLabel,
                              {contextPersistTimer, entityPanelTimer, grammarCheckTimer, restorePointTimer,
                               tokenUnderlineTimer, wordCountTimer}},
        std::move(fileHooks), this);
    // Without an answer from the author an older file is never changed.
    manuscriptService.migrateConfirmCallback = [commands = QPointer<ManuscriptFileCommands>(manuscriptFileCommands)](
                                                   int fromVersion, int toVersion) {
        if (!commands)
            return false;
        return commands->confirmSchemaMigration(fromVersion, toVersion);
    };

    viewCommands = new ViewCommands(
        ViewContext{*editorPanel,        *corkboard,          *timelinePanel,      *researchDetailView,
                    *rightStack,         *leftSplitter,       *indexPanel,         *collectionsPanel,
                    *researchTreePanel,  contentEditorAction, corkboardAction,     timelineViewAction,
                    researchMainAction,  mainViewActionGroup, rightPanelActionGroup,
                    [this](int index) { return rightPanelActionForIndex(index); }},
        this);
    restorePointCommands = new RestorePointCommands(
        RestorePointContext{manuscriptService, dbHandler(), *settingsService, *queryService, *restorePointService,
                            m_prompts, *this, *statusBar(), *m_manuscript, *restorePointTimer,
                            *undoLastRestoreAction, m_options.restorePointMinuteMs,
                            [this](const QString &title) { manuscriptFileCommands->activateManuscript(title); },
                            [this] { manuscriptFileCommands->endCurrentSession(); }},
        this);

    editorCommands = new EditorCommands(EditorContext{*editService, m_prompts, *this, *m_selection, isUpdatingUi,
                                                      *titleEdit, *synopsisEdit, *contentEdit, descPanelLabel,
                                                      m_options.derivedChunkChars},
                                        this);

    OutlineHooks hooks;
    hooks.gate = [this]() -> ChangeGate & { return restorePointCommands->gate(); };
    hooks.refreshTree = [this](const QString &select) { manuscriptFileCommands->refreshTree(select); };
    hooks.saveContent = [this] { editorCommands->saveContentChange(); };
    hooks.showNodeDetails = [this](const NodeDetails &details) { editorCommands->updateDetailPanels(details); };
    hooks.splitCurrentContent = [this] { return editorCommands->splitCurrentContent(); };
    hooks.markRestorePointDirty = [this] { restorePointCommands->markRestorePointDirty(); };
    outlineCommands = new OutlineCommands(
        OutlineContext{dbHandler(),          *structureService, *editService,       *queryService,
                       *nodeReferenceService, *settingsService,  nodeStatusService,  wordTargetService,
                       m_prompts,            *this,             *statusBar(),       *m_selection,
                       *m_manuscript,        isUpdatingUi,      *tree,              *titleEdit,
                       *synopsisEdit,        *contentEdit,      activeEditor,       *corkboard,
                       descPanelLabel,       *splitToChildrenAction, *splitSiblingAction, *wordCountLabel,
                       *todayWordsLabel,     *contextPersistTimer},
        std::move(hooks), this);
}

void MainWindow::wireSaveRoad() {
    // After each successful content write, every listener hears of it once.
    connect(editorCommands, &EditorCommands::contentSaved, outlineCommands, &OutlineCommands::autoStatusAfterSave);
    connect(editorCommands, &EditorCommands::contentSaved, wordCountTimer, qOverload<>(&QTimer::start));
    connect(editorCommands, &EditorCommands::contentSaved, indexPanel, &IndexPanel::scheduleRefresh);
    connect(editorCommands, &EditorCommands::contentSaved, restorePointCommands,
            &RestorePointCommands::markRestorePointDirty);
    pendingHook("EntityCommands::scheduleEntityPanelRefresh");
    pendingHook("CitationCommands::syncBibliography");

    // The index panel says when it should be seen; the column is shared out anew.
    connect(indexPanel, &IndexPanel::visibilityWanted, this, &MainWindow::showIndexPanel);
    connect(manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, indexPanel, &IndexPanel::setManuscript);
    connect(manuscriptFileCommands, &ManuscriptFileCommands::treeRebuilt, indexPanel, &IndexPanel::refreshNow);
    connect(manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, indexPanel, &IndexPanel::clear);
    connect(manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, editorCommands, &EditorCommands::reset);
}

void MainWindow::showIndexPanel(bool visible) {
    indexPanel->setVisible(visible);
    viewCommands->redistributeLeftSplitter();
}

void MainWindow::wireAreaHooks() {
    // What one area asks of another whose command is still to be built.
    pendingHook("PlanningCommands::refreshCorkboard");
    pendingHook("PlanningCommands::refreshTimeline");
    pendingHook("CitationCommands::refreshCitationsPanel");
    pendingHook("ViewCommands::updateFocusOverlayWordCount");
    pendingHook("ViewCommands::transitionFocusToView");
    pendingHook("EditorCommands::markupPositionForViewPosition");
    pendingHook("EditorCommands::imageElementsToTokens");
    pendingHook("ViewCommands::syncViewMenuNodeContext");
    pendingHook("CitationCommands::setBibliographyLabel");
    // The first show offers newer samples; closing leaves focus mode for the frame only.
    pendingHook("SampleCommands::askAboutNewerSamples");
    pendingHook("ViewCommands::exitFocusMode");
}

void MainWindow::pendingHook(const char *command) { m_pendingHooks << PendingCommands::check(command); }

void MainWindow::buildServices() {
    restorePointService = std::make_unique<RestorePointService>();
    queryService = std::make_unique<QueryService>(dbHandler(), std::nullopt, settingsService.get());
    editService = std::make_unique<EditService>(dbHandler());
    indexService = std::make_unique<IndexService>(dbHandler(), *editService);
    structureService = std::make_unique<StructureService>(dbHandler(), std::nullopt);
    entityService = std::make_unique<EntityService>(dbHandler());
    buildSampleService();
    buildHelpContentService();
    buildCompilePresetService();
    writingSessionService = std::make_unique<WritingSessionService>(dbHandler(), *queryService);
    timelineService = std::make_unique<TimelineService>(dbHandler());
    nodeReferenceService = std::make_unique<NodeReferenceService>(dbHandler());
    bibliographyService = std::make_unique<BibliographyService>(dbHandler());
    citationUsageService = std::make_unique<CitationUsageService>(dbHandler());
    imageService = std::make_unique<ImageService>(dbHandler(), settingsService.get());
}

void MainWindow::buildSampleService() {}

void MainWindow::buildHelpContentService() {}

void MainWindow::buildCompilePresetService() { compilePresetService = std::make_unique<CompilePresetService>(dbHandler()); }

void MainWindow::updateWindowTitle() {
    QString title = QStringLiteral("Larkspan v") + QString::fromLatin1(VERSION);
    if (const std::optional<QString> &current = m_manuscript->title()) {
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        const QString name = QString(*current).replace(whitespace, QStringLiteral(" ")).trimmed();
        if (!name.isEmpty())
            title += QStringLiteral(" \u2014 ") + name;
    }
    setWindowTitle(title);
}

bool MainWindow::isWorkingCopyBuild(const QString &repositoryFolder) {
    if (repositoryFolder.isEmpty() && isPackagedApplication())
        return false;
    QString root = repositoryFolder;
    if (root.isEmpty()) {
        // The resources folder sits at src/larkspan/resources of the source tree.
        QDir dir(QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR));
        if (!dir.cdUp() || !dir.cdUp() || !dir.cdUp())
            return false;
        root = dir.absolutePath();
    }
    return QFileInfo::exists(QDir(root).filePath(QStringLiteral(".git")));
}

// ---------------------------------------------------------------- menus

QAction *MainWindow::rightPanelActionForIndex(int index) const {
    switch (index) {
    case PANEL_DESC:
        return rightPanelDescAction;
    case PANEL_ENTITIES:
        return rightPanelEntitiesAction;
    case PANEL_NOTES:
        return rightPanelNotesAction;
    case PANEL_CITATIONS:
        return rightPanelCitationsAction;
    case PANEL_IMAGES:
        return rightPanelImagesAction;
    case PANEL_BUILTIN_TOKENS:
        return rightPanelBuiltinTokensAction;
    default:
        return nullptr;
    }
}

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
    connect(menu->addAction(QStringLiteral("New Manuscript")), &QAction::triggered, manuscriptFileCommands, &ManuscriptFileCommands::newManuscript);
    connect(menu->addAction(QStringLiteral("Open Manuscript")), &QAction::triggered, manuscriptFileCommands, &ManuscriptFileCommands::openManuscript);
    connect(menu->addAction(QStringLiteral("Import Larkspan File\u2026")), &QAction::triggered, manuscriptFileCommands, &ManuscriptFileCommands::importManuscriptFile);
    exportManuscriptFileAction = menu->addAction(QStringLiteral("Export Larkspan File\u2026"));
    exportManuscriptFileAction->setEnabled(false);
    connect(exportManuscriptFileAction, &QAction::triggered, manuscriptFileCommands, &ManuscriptFileCommands::exportManuscriptFile);
    closeManuscriptAction = menu->addAction(QStringLiteral("Close Manuscript"));
    closeManuscriptAction->setEnabled(false);
    connect(closeManuscriptAction, &QAction::triggered, manuscriptFileCommands, &ManuscriptFileCommands::closeManuscript);
    connect(menu->addAction(QStringLiteral("Delete Manuscript...")), &QAction::triggered, manuscriptFileCommands, &ManuscriptFileCommands::deleteCurrentOrSelectManuscript);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Create Restore Point Now")), &QAction::triggered, restorePointCommands, &RestorePointCommands::createManualRestorePoint);
    connect(menu->addAction(QStringLiteral("Mark Milestone\u2026")), &QAction::triggered, restorePointCommands, &RestorePointCommands::markMilestone);
    PendingCommands::markAction(menu->addAction(QStringLiteral("Restore Points...")), "RestorePointCommands::openRestorePointsManager");
    menu->addAction(undoLastRestoreAction);
    connect(undoLastRestoreAction, &QAction::triggered, restorePointCommands, &RestorePointCommands::undoLastRestore);
    menu->addSeparator();
    QAction *revisionRound = menu->addAction(QStringLiteral("Create Revision Round\u2026"));
    revisionRound->setToolTip(QStringLiteral("Snapshot every node's revision status into a named round. View and "
                                             "compare rounds in Reports \u2192 Manuscript Report \u2192 Revisions."));
    connect(revisionRound, &QAction::triggered, restorePointCommands, &RestorePointCommands::createRevisionRound);
    menu->addSeparator();
    PendingCommands::markAction(menu->addAction(QStringLiteral("Export\u2026")), "CompileCommands::openUnifiedExportDialog");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Import\u2026")), "CompileCommands::openUnifiedImportDialog");
    importResearchAction = menu->addAction(QStringLiteral("Import Research\u2026"));
    PendingCommands::markAction(importResearchAction, "ResearchCommands::importResearch");
    exportResearchAction = menu->addAction(QStringLiteral("Export Research\u2026"));
    exportResearchAction->setEnabled(false);
    PendingCommands::markAction(exportResearchAction, "ResearchCommands::exportResearch");
    menu->addSeparator();
    PendingCommands::markAction(menu->addAction(QStringLiteral("Import Sample\u2026")), "SampleCommands::importSampleBundle");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Print Preview...")), "CompileCommands::printPreview");
    menu->addSeparator();
    PendingCommands::markAction(menu->addAction(QStringLiteral("Preferences")), "SettingsCommands::editPreferences");
    menu->addSeparator();
    QAction *exit = menu->addAction(QStringLiteral("Exit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::buildEditMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Edit"));
    PendingCommands::markAction(menu->addAction(QStringLiteral("Manuscript Settings")), "SettingsCommands::editManuscriptSettings");
    menu->addSeparator();
    QAction *find = menu->addAction(QStringLiteral("Find and Replace\u2026"));
    find->setShortcut(QKeySequence::Find);
    PendingCommands::markAction(find, "EditorCommands::openSearchReplaceDialog");
    menu->addSeparator();
    connect(splitToChildrenAction, &QAction::triggered, outlineCommands, &OutlineCommands::splitToChildren);
    connect(splitSiblingAction, &QAction::triggered, outlineCommands, &OutlineCommands::splitToSibling);
    menu->addAction(splitToChildrenAction);
    menu->addAction(splitSiblingAction);
}

void MainWindow::buildEntityMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Entity"));
    PendingCommands::markAction(menu->addAction(QStringLiteral("Manage Characters")), "EntityCommands::manageCharacters");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Manage Locations")), "EntityCommands::manageLocations");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Manage Organisations / Factions")), "EntityCommands::manageOrganisations");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Manage Items")), "EntityCommands::manageItems");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Manage Concepts")), "EntityCommands::manageConcepts");
}

void MainWindow::buildReportsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Reports"));
    PendingCommands::markAction(menu->addAction(QStringLiteral("Manuscript Report...")), "AnalysisCommands::showManuscriptReport");
}

void MainWindow::buildWritingToolsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Writing Tools"));
    PendingCommands::markAction(menu->addAction(QStringLiteral("Set Daily Writing Goal...")), "PlanningCommands::openDailyGoalDialog");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Writing Coach...")), "AnalysisCommands::openWritingCoach");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Style Check\u2026")), "AnalysisCommands::openStyleCheck");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Continuity Check\u2026")), "AnalysisCommands::openContinuityCheck");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Audit Node References\u2026")), "AnalysisCommands::openReferenceAudit");
    menu->addSeparator();
    grammarRulesAction = menu->addAction(QStringLiteral("Grammar Rules\u2026"));
    PendingCommands::markAction(grammarRulesAction, "EditorCommands::openGrammarRulesDialog");
    menu->addSeparator();
    QMenu *language = menu->addMenu(QStringLiteral("Spell Check Language"));
    spellLangUkAction = language->addAction(QStringLiteral("UK English (en_GB)"));
    spellLangUkAction->setCheckable(true);
    PendingCommands::markAction(spellLangUkAction, "EditorCommands::setSpellLanguage");
    spellLangUsAction = language->addAction(QStringLiteral("US English (en_US)"));
    spellLangUsAction->setCheckable(true);
    PendingCommands::markAction(spellLangUsAction, "EditorCommands::setSpellLanguage");
}

void MainWindow::buildCitationMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Citation"));
    PendingCommands::markAction(menu->addAction(QStringLiteral("Insert Citation\u2026")), "CitationCommands::openInsertCitation");
    QMenu *addSource = menu->addMenu(QStringLiteral("Add Citation Source"));
    PendingCommands::markAction(addSource->addAction(QStringLiteral("Manually\u2026")), "CitationCommands::addCitationSourceManually");
    PendingCommands::markAction(addSource->addAction(QStringLiteral("Via Zotero\u2026")), "CitationCommands::addCitationSourceViaZotero");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Edit Citations\u2026")), "CitationCommands::editCitationsManage");
    menu->addSeparator();
    citationStyleMenu = menu->addMenu(QStringLiteral("Citation Style"));
    citationStyleActions.clear();
    citationStyleGroup = new QActionGroup(this);
    citationStyleGroup->setExclusive(true);
    pendingHook("CitationCommands::rebuildCitationStyleMenu");
    QMenu *more = menu->addMenu(QStringLiteral("Get More Citation Styles"));
    if (CitationCommands::cslProcessorAvailable()) {
        PendingCommands::markAction(more->addAction(QStringLiteral("Load CSL File\u2026")), "CitationCommands::loadCustomCslFile");
        PendingCommands::markAction(more->addAction(QStringLiteral("Browse CSL Repository\u2026")), "CitationCommands::openCslRepositoryBrowser");
    } else {
        more->addAction(QStringLiteral("CSL processor not available in this build"))->setEnabled(false);
        // Named all the same, so the pending list reads the same in every build.
        pendingHook("CitationCommands::loadCustomCslFile");
        pendingHook("CitationCommands::openCslRepositoryBrowser");
    }
}

void MainWindow::buildViewMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("View"));
    focusModeAction = menu->addAction(QStringLiteral("Focus Mode"));
    focusModeAction->setCheckable(true);
    PendingCommands::markAction(focusModeAction, "ViewCommands::toggleFocusMode");
    menu->addSeparator();
    researchViewAction = menu->addAction(QStringLiteral("Research Library"));
    researchViewAction->setCheckable(true);
    PendingCommands::markAction(researchViewAction, "ViewCommands::toggleResearchLibrary");
    collectionsAction = menu->addAction(QStringLiteral("Smart Collections"));
    collectionsAction->setCheckable(true);
    PendingCommands::markAction(collectionsAction, "ViewCommands::toggleCollectionsPanel");
    menu->addSeparator();

    mainViewActionGroup = new QActionGroup(this);
    mainViewActionGroup->setExclusive(true);
    auto mainView = [&](const QString &label, int index) {
        QAction *action = menu->addAction(label);
        action->setCheckable(true);
        mainViewActionGroup->addAction(action);
        connect(action, &QAction::triggered, viewCommands, [this, index] { viewCommands->setMainView(index); });
        return action;
    };
    contentEditorAction = mainView(QStringLiteral("Content Editor"), MAIN_VIEW_CONTENT);
    corkboardAction = mainView(QStringLiteral("Corkboard"), MAIN_VIEW_CORKBOARD);
    timelineViewAction = mainView(QStringLiteral("Timeline View"), MAIN_VIEW_TIMELINE);
    researchMainAction = mainView(QStringLiteral("Research"), MAIN_VIEW_RESEARCH);
    contentEditorAction->setChecked(true);
    menu->addSeparator();

    rightPanelActionGroup = new QActionGroup(this);
    rightPanelActionGroup->setExclusive(true);
    auto page = [&](const QString &label, int index) {
        QAction *action = menu->addAction(label);
        action->setCheckable(true);
        rightPanelActionGroup->addAction(action);
        connect(action, &QAction::triggered, viewCommands,
                [this, index] { viewCommands->setRightPanelView(index); });
        return action;
    };
    rightPanelDescAction = page(QStringLiteral("Description"), PANEL_DESC);
    rightPanelEntitiesAction = page(QStringLiteral("Entities"), PANEL_ENTITIES);
    rightPanelNotesAction = page(QStringLiteral("Annotations"), PANEL_NOTES);
    rightPanelCitationsAction = page(QStringLiteral("Citations"), PANEL_CITATIONS);
    rightPanelImagesAction = page(QStringLiteral("Image Library"), PANEL_IMAGES);
    rightPanelBuiltinTokensAction = page(QStringLiteral("Built-in Tokens"), PANEL_BUILTIN_TOKENS);
    rightPanelDescAction->setChecked(true);
    menu->addSeparator();

    typewriterScrollEditorAction = menu->addAction(QStringLiteral("Typewriter Mode"));
    typewriterScrollEditorAction->setCheckable(true);
    PendingCommands::markAction(typewriterScrollEditorAction, "EditorCommands::toggleTypewriterScrollEditor");
}

void MainWindow::buildToolsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Tools"));
    PendingCommands::markAction(menu->addAction(QStringLiteral("Project Health\u2026")), "AnalysisCommands::openProjectHealth");
    PendingCommands::markAction(menu->addAction(QStringLiteral("Performance Diagnostics\u2026")), "ApplicationCommands::openPerformanceDiagnostics");
}

void MainWindow::buildHelpMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Help"));
    PendingCommands::markAction(menu->addAction(QStringLiteral("Help Content")), "ApplicationCommands::openHelpContents");
    messagesAction = menu->addAction(QStringLiteral("Messages"));
    PendingCommands::markAction(messagesAction, "ApplicationCommands::showMessages");
    menu->addSeparator();
    if (allowSampleResourceEditing) {
        PendingCommands::markAction(menu->addAction(QStringLiteral("Edit Help")), "ApplicationCommands::editHelpContents");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Save Help to Resources")), "ApplicationCommands::saveHelpContentsToResources");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Reset Help from Resources")), "ApplicationCommands::resetHelpContentsWorkingCopy");
        menu->addSeparator();
        PendingCommands::markAction(menu->addAction(QStringLiteral("Create Sample")), "SampleCommands::createSample");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Create Sample from Current Manuscript")), "SampleCommands::createSampleFromCurrent");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Select Sample")), "SampleCommands::selectSample");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Save Sample to Resources (sign bundle)")), "SampleCommands::saveSampleToResources");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Reset Sample from Resources")), "SampleCommands::resetActiveSample");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Delete Sample")), "SampleCommands::deleteSample");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Download latest Samples\u2026")), "SampleCommands::downloadLatestSamples");
    } else {
        PendingCommands::markAction(menu->addAction(QStringLiteral("Select Sample")), "SampleCommands::selectSample");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Reset Sample")), "SampleCommands::resetActiveSample");
        PendingCommands::markAction(menu->addAction(QStringLiteral("Download latest Samples\u2026")), "SampleCommands::downloadLatestSamples");
    }
    menu->addSeparator();
    PendingCommands::markAction(menu->addAction(QStringLiteral("Report a Bug\u2026")), "ApplicationCommands::showBugReportDialog");
    PendingCommands::markAction(menu->addAction(QStringLiteral("About Larkspan")), "ApplicationCommands::showAbout");
}

void MainWindow::buildWindowShortcuts() {
    // Actions of the window itself rather than of a menu, so they keep
    // working while focus mode hides the menu bar.
    auto shortcut = [this](const QString &keys, const QString &label = {}) {
        auto *action = new QAction(label, this);
        action->setShortcut(QKeySequence(keys));
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        return action;
    };
    auto pending = [&](const QString &keys, const char *command, const QString &label = {}) {
        QAction *action = shortcut(keys, label);
        PendingCommands::markAction(action, command);
        return action;
    };
    pending(QStringLiteral("F11"), "ViewCommands::toggleFocusMode");
    pending(QStringLiteral("F5"), "ViewCommands::cycleBottomLeftPanel");
    pending(QStringLiteral("Shift+F5"), "ViewCommands::cycleBottomLeftPanelBackward");
    connect(shortcut(QStringLiteral("F6")), &QAction::triggered, viewCommands, &ViewCommands::cycleMainViewForward);
    connect(shortcut(QStringLiteral("Shift+F6")), &QAction::triggered, viewCommands,
            &ViewCommands::cycleMainViewBackward);
    pending(QStringLiteral("Ctrl+PgDown"), "NavigationCommands::navigateTreeStep");
    pending(QStringLiteral("Ctrl+PgUp"), "NavigationCommands::navigateTreeStep");
    pending(QStringLiteral("Alt+Down"), "NavigationCommands::navigateToHeading");
    pending(QStringLiteral("Alt+Up"), "NavigationCommands::navigateToHeading");
    pending(QStringLiteral("Ctrl+Alt+Right"), "NavigationCommands::navigateEntityMention");
    pending(QStringLiteral("Ctrl+Alt+Left"), "NavigationCommands::navigateEntityMention");
    pending(QStringLiteral("F3"), "NavigationCommands::navigateIssue");
    pending(QStringLiteral("Shift+F3"), "NavigationCommands::navigateIssue");
    pending(QStringLiteral("Ctrl+F3"), "NavigationCommands::navigateSpanAnnotation");
    pending(QStringLiteral("Ctrl+Shift+F3"), "NavigationCommands::navigateSpanAnnotation");
    rightPanelCycleAction = pending(QStringLiteral("F7"), "ViewCommands::cycleRightPanelView");
    rightPanelCycleBwdAction = pending(QStringLiteral("Shift+F7"), "ViewCommands::cycleRightPanelBackward");
    entityFocusClearAction = pending(QStringLiteral("Ctrl+0"), "EntityCommands::setEntityPanelFocus",
                                     QStringLiteral("Entity Panel \u2014 Four-Up Split"));
    entityFocusPositionActions.clear();
    for (int position = 0; position < 5; ++position)
        entityFocusPositionActions.append(pending(QStringLiteral("Ctrl+%1").arg(position + 1),
                                                  "EntityCommands::focusEntityPanelByPosition",
                                                  QStringLiteral("Entity Panel \u2014 Focus Section %1").arg(position + 1)));
    typewriterScrollToggleAction = pending(QStringLiteral("F8"), "EditorCommands::toggleTypewriterScrollContextual");

    // Holds the focus-mode typewriter tick; placed in no menu and on no widget.
    typewriterScrollFocusAction = new QAction(this);
    typewriterScrollFocusAction->setCheckable(true);
    PendingCommands::markAction(typewriterScrollFocusAction, "EditorCommands::toggleTypewriterScrollFocus");
}

// ---------------------------------------------------------------- layout

void MainWindow::buildLayout() {
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto *centralBox = new QVBoxLayout(central);
    centralBox->setContentsMargins(0, 0, 0, 0);
    centralBox->setSpacing(0);
    setCentralWidget(central);

    auto *row = new QWidget(central);
    row->setObjectName(QStringLiteral("contentRow"));
    auto *rowBox = new QHBoxLayout(row);
    centralBox->addWidget(row, 1);

    leftSplitter = new QSplitter(Qt::Vertical, row);
    leftSplitter->setObjectName(QStringLiteral("leftSplitter"));
    leftSplitter->addWidget(buildTreePanel());
    indexPanel = new IndexPanel(*indexService);
    indexPanel->setRefreshDelay(m_options.indexRefreshMs);
    leftSplitter->addWidget(indexPanel);
    collectionsPanel = placeholderPanel(QStringLiteral("collectionsPanel"));
    leftSplitter->addWidget(collectionsPanel);
    collectionsPanel->hide();
    researchTreePanel = placeholderPanel(QStringLiteral("researchTreePanel"));
    leftSplitter->addWidget(researchTreePanel);
    researchTreePanel->hide();
    leftSplitter->setSizes({300, 80, 200, 0});
    // Only the window moves these boundaries (the bottom-left slot rules).
    for (int handle = 1; handle <= 3; ++handle)
        leftSplitter->handle(handle)->setEnabled(false);

    middleWidget = new QWidget(row);
    middleWidget->setObjectName(QStringLiteral("middleWidget"));
    auto *middleBox = new QVBoxLayout(middleWidget);
    middleBox->setContentsMargins(0, 0, 0, 0);
    middleBox->setSpacing(0);
    middleBox->addWidget(buildEditorPanel());
    corkboard = placeholderPanel(QStringLiteral("corkboard"));
    timelinePanel = placeholderPanel(QStringLiteral("timelinePanel"));
    researchDetailView = placeholderPanel(QStringLiteral("researchDetailView"));
    for (QWidget *view : {corkboard, timelinePanel, researchDetailView}) {
        middleBox->addWidget(view);
        view->hide();
    }

    rightStack = new QStackedWidget(row);
    rightStack->setObjectName(QStringLiteral("rightStack"));
    rightStack->addWidget(buildDescriptionPage());
    entityPanelWidget = placeholderPanel(QStringLiteral("entityPanelWidget"));
    rightStack->addWidget(entityPanelWidget);
    annotationsPanel = placeholderPanel(QStringLiteral("annotationsPanel"));
    rightStack->addWidget(annotationsPanel);
    timelineEntryPanel = placeholderPanel(QStringLiteral("timelineEntryPanel"));
    rightStack->addWidget(timelineEntryPanel);
    citationsPanel = placeholderPanel(QStringLiteral("citationsPanel"));
    rightStack->addWidget(citationsPanel);
    imageLibraryPanel = placeholderPanel(QStringLiteral("imageLibraryPanel"));
    rightStack->addWidget(imageLibraryPanel);
    builtinTokensPanel = placeholderPanel(QStringLiteral("builtinTokensPanel"));
    rightStack->addWidget(builtinTokensPanel);
    rightStack->setCurrentIndex(PANEL_DESC);

    rowBox->addWidget(leftSplitter, 1);
    rowBox->addWidget(middleWidget, 3);
    rowBox->addWidget(rightStack, 1);
}

QWidget *MainWindow::buildTreePanel() {
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("treePanel"));
    auto *box = new QVBoxLayout(panel);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(panelHeader(QStringLiteral("Structure")));

    auto *legend = new QFrame;
    legend->setObjectName(QStringLiteral("statusLegend"));
    legend->setFrameShape(QFrame::StyledPanel);
    legend->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *legendBox = new QVBoxLayout(legend);
    legendBox->setContentsMargins(6, 4, 6, 4);
    legendBox->setSpacing(2);
    legendBox->addWidget(new QLabel(QStringLiteral("<b>Status Legend</b>")));
    QStringList entries;
    for (const auto &status : NODE_STATUSES)
        entries << QStringLiteral("<span style=\"color:%1;\">\u25A0</span> %2")
                       .arg(status.colour.toString(), status.label.toString());
    auto *entriesLabel = new QLabel(entries.join(QStringLiteral("&nbsp;&nbsp;&nbsp;")));
    entriesLabel->setObjectName(QStringLiteral("statusLegendEntries"));
    entriesLabel->setTextFormat(Qt::RichText);
    legendBox->addWidget(entriesLabel);
    box->addWidget(legend);

    tree = new StructureTreeWidget;
    tree->setObjectName(QStringLiteral("tree"));
    tree->setHeaderHidden(true);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->addWidget(tree);
    return panel;
}

QWidget *MainWindow::buildEditorPanel() {
    editorPanel = new QWidget;
    editorPanel->setObjectName(QStringLiteral("editorPanel"));
    auto *box = new QVBoxLayout(editorPanel);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(panelHeader(QStringLiteral("Title")));
    titleEdit = new QTextEdit;
    titleEdit->setObjectName(QStringLiteral("titleEdit"));
    titleEdit->setAcceptRichText(true);
    titleEdit->setFixedHeight(40);
    titleEdit->setPlaceholderText(QStringLiteral("Title"));
    box->addWidget(titleEdit);
    box->addWidget(panelHeader(QStringLiteral("Content")));
    contentEdit = new ResizableImageTextEdit;
    contentEdit->setObjectName(QStringLiteral("contentEdit"));
    contentEdit->setPlaceholderText(QStringLiteral("Content"));
    contentEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    contentEdit->installEventFilter(this);
    contentEdit->viewport()->installEventFilter(this);
    box->addWidget(contentEdit);
    activeEditor = contentEdit;
    return editorPanel;
}

QWidget *MainWindow::buildDescriptionPage() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("descriptionPage"));
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    descPanelLabel = panelHeader(QStringLiteral("Description"));
    descPanelLabel->setObjectName(QStringLiteral("descPanelLabel"));
    box->addWidget(descPanelLabel);
    synopsisEdit = new QTextEdit;
    synopsisEdit->setObjectName(QStringLiteral("synopsisEdit"));
    synopsisEdit->setPlaceholderText(QStringLiteral("Synopsis / Description"));
    synopsisEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    synopsisEdit->installEventFilter(this);
    box->addWidget(synopsisEdit);
    return page;
}

// ---------------------------------------------------------------- wiring

void MainWindow::wireTreeAndEditors() {
    connect(tree, &QTreeWidget::currentItemChanged, outlineCommands, &OutlineCommands::onTreeSelectionChanged);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, outlineCommands, &OutlineCommands::onTreeContextMenu);

    connect(titleEdit, &QTextEdit::textChanged, outlineCommands, &OutlineCommands::saveTitleChange);

    connect(synopsisEdit, &QTextEdit::textChanged, outlineCommands, &OutlineCommands::savePlanningChange);
    connect(synopsisEdit, &QTextEdit::textChanged, outlineCommands, &OutlineCommands::scheduleEditingContextPersist);
    connect(synopsisEdit, &QTextEdit::cursorPositionChanged, outlineCommands,
            &OutlineCommands::scheduleEditingContextPersist);

    QTextEdit *content = contentEdit;
    connect(content, &QTextEdit::textChanged, editorCommands, &EditorCommands::saveContentChange);
    pendingHook("EditorCommands::scheduleGrammarCheck");
    pendingHook("EditorCommands::scheduleTokenUnderlineUpdate");
    connect(content, &QTextEdit::textChanged, outlineCommands, &OutlineCommands::scheduleEditingContextPersist);
    pendingHook("ViewCommands::updateFocusOverlayWordCount");

    pendingHook("EditorCommands::onResolvedDocContentsChange");
    pendingHook("EditorCommands::onMarkupDocContentsChange");
    pendingHook("EditorCommands::onSpanAnnotationDocContentsChange");

    connect(content, &QTextEdit::cursorPositionChanged, outlineCommands,
            &OutlineCommands::scheduleEditingContextPersist);
    pendingHook("EditorCommands::onContentCursorMoved");
    pendingHook("EditorCommands::updateTypewriterLineHighlight");

    // With no node shown there is nothing to type into; loading a node
    // decides each editor's state.
    for (QTextEdit *editor : {titleEdit, synopsisEdit, static_cast<QTextEdit *>(contentEdit)})
        editor->setReadOnly(true);
}

// ---------------------------------------------------------------- status bar

void MainWindow::buildStatusBar() {
    QStatusBar *bar = statusBar();
    wordCountLabel = new QLabel;
    wordCountLabel->setObjectName(QStringLiteral("wordCountLabel"));
    wordCountLabel->setTextFormat(Qt::RichText);
    wordCountLabel->setContentsMargins(8, 0, 0, 0);
    bar->addWidget(wordCountLabel);

    spellCheckBox = new QCheckBox(QStringLiteral("Spell"));
    spellCheckBox->setObjectName(QStringLiteral("spellCheckBox"));
    spellCheckBox->setToolTip(QStringLiteral("Enable inline spell checking for this manuscript"));
    spellCheckBox->setEnabled(false);
    pendingHook("EditorCommands::onSpellCheckToggled");
    bar->addPermanentWidget(spellCheckBox);

    grammarCheckBox = new QCheckBox(QStringLiteral("Grammar"));
    grammarCheckBox->setObjectName(QStringLiteral("grammarCheckBox"));
    grammarCheckBox->setToolTip(QStringLiteral("Inline grammar checking \u2014 optional external LanguageTool "
                                                "integration (configure in Preferences \u2192 Grammar)"));
    grammarCheckBox->setEnabled(false);
    pendingHook("EditorCommands::onGrammarCheckToggled");
    bar->addPermanentWidget(grammarCheckBox);

    tokensCheckBox = new QCheckBox(QStringLiteral("Show Tokens"));
    tokensCheckBox->setObjectName(QStringLiteral("tokensCheckBox"));
    tokensCheckBox->setToolTip(QStringLiteral(
        "Checked (Show Text & Images): citations render as chips, <<\u2026>> merge tokens resolve to their values, "
        "and [[img:\u2026]] tokens render as the actual images.  Unchecked (Show Tokens): show the raw "
        "[[cite:\u2026]], <<\u2026>>, and [[img:\u2026]] markup with blue underlines.  Tokens are protected from "
        "accidental edits in both modes."));
    tokensCheckBox->setChecked(false);
    tokensCheckBox->setEnabled(false);
    pendingHook("EditorCommands::onTokensCheckToggled");
    bar->addPermanentWidget(tokensCheckBox);

    languageToolStatusLabel = new QLabel;
    languageToolStatusLabel->setObjectName(QStringLiteral("languageToolStatusLabel"));
    languageToolStatusLabel->setContentsMargins(8, 0, 0, 0);
    setIntegrationStatus(languageToolStatusLabel, QStringLiteral("LanguageTool"), false,
                          QStringLiteral("Checking for LanguageTool\u2026"));
    bar->addPermanentWidget(languageToolStatusLabel);

    zoteroStatusLabel = new QLabel;
    zoteroStatusLabel->setObjectName(QStringLiteral("zoteroStatusLabel"));
    zoteroStatusLabel->setContentsMargins(8, 0, 0, 0);
    setIntegrationStatus(zoteroStatusLabel, QStringLiteral("Zotero"), false,
                          QStringLiteral("Checking whether Zotero is running\u2026"));
    bar->addPermanentWidget(zoteroStatusLabel);

    todayWordsLabel = new QLabel;
    todayWordsLabel->setObjectName(QStringLiteral("todayWordsLabel"));
    todayWordsLabel->setTextFormat(Qt::RichText);
    todayWordsLabel->setContentsMargins(0, 0, 8, 0);
    bar->addPermanentWidget(todayWordsLabel);

    messagesLabel = new ClickableLabel;
    messagesLabel->setObjectName(QStringLiteral("messagesLabel"));
    messagesLabel->setTextFormat(Qt::RichText);
    messagesLabel->setContentsMargins(0, 0, 8, 0);
    messagesLabel->setCursor(Qt::PointingHandCursor);
    messagesLabel->setToolTip(QStringLiteral("Messages from the Larkspan team"));
    // A click runs the Help menu's Messages command once it is built.
    bar->addPermanentWidget(messagesLabel);
    messagesLabel->hide();
}

} // namespace larkspan
