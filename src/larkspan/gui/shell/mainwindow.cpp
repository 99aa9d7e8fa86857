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
#include "gui/common/pendingcommands.h"
#include "gui/citations/citationcommands.h"
#include "gui/citations/citationspanel.h"
#include "gui/citations/citationoccurrencecommands.h"
#include <QTreeWidgetItem>
#include "gui/compile/compilecommands.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editoroverlays.h"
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
#include "gui/outline/structuretreewidget.h"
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
#include "gui/settings/changegate.h"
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

namespace {

const QStringList &entityKinds() {
    static const QStringList kinds = {QStringLiteral("character"), QStringLiteral("location"),
                                      QStringLiteral("item"), QStringLiteral("organisation"),
                                      QStringLiteral("concept")};
    return kinds;
}

} // namespace

MainWindow::MainWindow(ManuscriptService &manuscriptService, UserPrompts &prompts, const MainWindowOptions &options,
                       const QString &gitHash, CrashService *crashService,
                       LanguageToolServerManager *grammarServerManager, QWidget *parent)
    : QMainWindow(parent), m_services(manuscriptService, crashService, grammarServerManager), m_prompts(prompts),
      m_options(options), m_gitHash(gitHash) {
    m_selection = new NodeSelection(this);
    m_manuscript = new OpenManuscript(this);
    m_planningCommands = new PlanningCommands(this);
    m_researchCommands = new ResearchCommands(this);
    m_sampleCommands = new SampleCommands(this);

    wireAreaHooks();

    m_allowSampleResourceEditing = m_options.workingCopyBuild.value_or(isWorkingCopyBuild());
    // The panel's highlight buttons take these while the layout is built; the
    // active theme's colours replace them afterwards.
    m_entityContentHighlightColors = {{QStringLiteral("character"), QStringLiteral("#ffb3d9")},
                                       {QStringLiteral("location"), QStringLiteral("#fff59d")},
                                       {QStringLiteral("item"), QStringLiteral("#b3e5fc")},
                                       {QStringLiteral("organisation"), QStringLiteral("#c8e6c9")},
                                       {QStringLiteral("concept"), QStringLiteral("#e1bee7")}};
    for (const QString &kind : entityKinds())
        m_entityContentHighlightEnabled.insert(kind, false);
    createTimers();

    updateWindowTitle();

    m_services.settings = std::make_unique<SettingsService>(dbHandler());
    // The index panel and the area controllers are built over the services.
    buildServices();
    m_applicationCommands = new ApplicationCommands(ApplicationContext{.db = dbHandler(),
                                                                       .settings = *m_services.settings,
                                                                       .prompts = &m_prompts,
                                                                       .dialogParent = this,
                                                                       .gitHash = m_gitHash,
                                                                       .workingCopyBuild = m_allowSampleResourceEditing,
                                                                       .crashes = m_services.crashes},
                                                    this);

    createSharedActions();
    buildLayout();
    buildStatusBar();
    createAreaControllers();
    createPlanningPanelControllers();
    createFormattingControllers();
    buildMenu();
    connectTimers();
    wireTreeAndEditors();
    wireSaveRoad();
    wireImageLibrary();
    wireCitationCommands();
    createEditorFeatures();
    m_formattingCommands->buildFormattingToolbar();

    const Theme theme = readActiveTheme(m_services.settings.get());
    for (const QString &kind : entityKinds())
        m_entityContentHighlightColors.insert(kind, entityHighlightColor(kind, theme));
    m_entityPanel->syncHighlightSwatches();

    m_applicationCommands->configureProfiling();

    // The window's own signal carries each probe's answer too.
    connect(m_citationCommands, &CitationCommands::zoteroStatusChecked, this, &MainWindow::zoteroStatusChecked);
    m_zoteroStatusTimer = new QTimer(this);
    m_zoteroStatusTimer->setObjectName(QStringLiteral("zoteroStatusTimer"));
    m_zoteroStatusTimer->setInterval(m_options.zoteroProbeIntervalMs);
    connect(m_zoteroStatusTimer, &QTimer::timeout, m_citationCommands, &CitationCommands::checkZoteroStatusAsync);
    m_zoteroStatusTimer->start();
    // The first probe runs on the first turn, not a whole interval later.
    QTimer::singleShot(0, m_citationCommands, &CitationCommands::checkZoteroStatusAsync);
    m_analysisCommands->refreshGrammarAvailability();
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_analysisCommands,
            &AnalysisCommands::refreshGrammarAvailability);

    m_startupDone = false;
    resize(1400, 900);
}

MainWindow::~MainWindow() {
    // The controllers go first: widgets torn down later still emit signals,
    // and no command may run against services that are already gone. A page
    // never made is not made while the stack empties.
    disconnect(m_rightPageMaker);
    m_contentEdit->host = nullptr;
    const QList<QObject *> controllers = {
        m_manuscriptFileCommands, m_viewCommands,    m_navigationCommands, m_applicationCommands,  m_outlineCommands,
        m_editorArea,             m_editorCommands,  m_entityCommands,     m_planningCommands,     m_citationCommands,
        m_citationOccurrenceCommands,
        m_researchCommands,       m_analysisCommands, m_compileCommands,   m_settingsCommands,     m_restorePointCommands,
        m_sampleCommands,         m_timelineCommands, m_annotationCommands, m_builtinTokenCommands, m_dailyGoalCommands,
        m_corkboardCommands,      m_collectionCommands, m_formattingCommands, m_findReplaceCommands,
        m_editorEventFilter,      m_typewriter};
    for (QObject *controller : controllers)
        delete controller;

    // The frame's own controllers follow the widgets' signals too.
    delete m_rightPanelStack;
    delete m_bottomLeftSlot;
    delete m_focusMode;
}

void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (m_startupDone)
        return;
    m_startupDone = true;
    restoreWindowGeometry();
    QTimer::singleShot(0, m_manuscriptFileCommands, &ManuscriptFileCommands::autoOpenOnStartup);
}

void MainWindow::restoreWindowGeometry() {
    QByteArray bytes;
    try {
        const OrderedJson stored = m_services.settings->get(QStringLiteral("window_geometry"));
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
    // A content write that failed earlier is tried once more before the
    // window goes; the author may keep the window instead.
    if (!m_editorCommands->saveBeforeLeaving(EditorCommands::LeaveReason::Close)) {
        event->ignore();
        return;
    }
    // The manuscript keeps its stored focus choice and reopens in focus mode.
    m_focusMode->exitFocusMode(false);
    m_manuscriptFileCommands->endCurrentSession();
    m_outlineCommands->persistEditingContext();
    if (m_restorePointTimer)
        m_restorePointTimer->stop();
    try {
        m_services.settings->setGlobal(QStringLiteral("window_geometry"), saveGeometry().toBase64().toStdString());
        m_services.settings->setGlobal(QStringLiteral("window_maximized"), isMaximized());
    } catch (const std::exception &) {
        // The next start opens maximised.
    }
    event->accept();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusIn && (watched == m_contentEdit || watched == m_synopsisEdit)) {
        // The editor the author last worked in is the one the formatting
        // commands act on and the one the next start puts the author back in.
        m_activeEditor = watched == m_synopsisEdit ? static_cast<QTextEdit *>(m_synopsisEdit) : m_contentEdit;
        if (m_outlineCommands)
            m_outlineCommands->persistEditingContext();
        if (m_formattingCommands)
            m_formattingCommands->updateToolbarState();
    }
    return QMainWindow::eventFilter(watched, event);
}

DBHandler &MainWindow::dbHandler() const { return m_services.manuscripts.dbHandler; }

TimelineEntryPanel &MainWindow::storyTimePanel() const { return m_timelineEntryPanel->get(); }

void MainWindow::createTimers() {
    auto singleShot = [this](const QString &name, int interval) {
        auto *timer = new QTimer(this);
        timer->setObjectName(name);
        timer->setSingleShot(true);
        timer->setInterval(interval);
        return timer;
    };
    m_contextPersistTimer = singleShot(QStringLiteral("contextPersistTimer"), m_options.contextPersistMs);
    m_entityPanelTimer = singleShot(QStringLiteral("entityPanelTimer"), m_options.entityPanelRefreshMs);
    m_restorePointTimer = singleShot(QStringLiteral("restorePointTimer"), 10 * m_options.restorePointMinuteMs);
    m_tokenUnderlineTimer = singleShot(QStringLiteral("tokenUnderlineTimer"), m_options.tokenUnderlineMs);
    m_grammarCheckTimer = singleShot(QStringLiteral("grammarCheckTimer"), m_options.grammarCheckMs);
    // Counting the whole book on every keystroke would double a save's cost.
    m_wordCountTimer = singleShot(QStringLiteral("wordCountTimer"), m_options.wordCountRefreshMs);
}

void MainWindow::connectTimers() {
    connect(m_contextPersistTimer, &QTimer::timeout, m_outlineCommands, &OutlineCommands::persistEditingContext);
    connect(m_entityPanelTimer, &QTimer::timeout, m_entityCommands, &EntityCommands::refreshAfterTyping);
    connect(m_restorePointTimer, &QTimer::timeout, m_restorePointCommands, &RestorePointCommands::onRestorePointTimer);
    connect(m_tokenUnderlineTimer, &QTimer::timeout, m_editorCommands, &EditorCommands::updateTokenExtraSelections);
    pendingHook("EditorCommands::runGrammarCheck");
    connect(m_wordCountTimer, &QTimer::timeout, m_outlineCommands, &OutlineCommands::updateWordCounts);
}

void MainWindow::createSharedActions() {
    m_undoLastRestoreAction = new QAction(QStringLiteral("Undo Last Restore"), this);
    m_undoLastRestoreAction->setEnabled(false);
    m_splitToChildrenAction = new QAction(QStringLiteral("Split to Children"), this);
    // Their texts follow the current node, so they carry a fixed name.
    m_splitToChildrenAction->setObjectName(QStringLiteral("splitToChildrenAction"));
    m_splitToChildrenAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    m_splitToChildrenAction->setEnabled(false);
    m_splitSiblingAction = new QAction(QStringLiteral("Split Node"), this);
    m_splitSiblingAction->setObjectName(QStringLiteral("splitSiblingAction"));
    m_splitSiblingAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    m_splitSiblingAction->setEnabled(false);
}

void MainWindow::createImageCommands() {
    m_inlineImageCommands = new InlineImageCommands(
        InlineImageCommands::Context{m_services.images.get(), *m_manuscript, *m_selection, *m_editorCommands,
                                     *m_contentEdit, m_prompts, *this, statusBar(), m_updatingUi},
        this);
    m_inlineImageSelection = new InlineImageSelection(m_services.images.get(), *m_contentEdit, this);
    m_nodeBackground = new NodeBackground(
        NodeBackground::Context{m_services.images.get(), *m_services.settings, *m_manuscript, *m_selection,
                                *m_contentEdit, *m_titleEdit, *m_synopsisEdit, m_prompts, *this, statusBar(),
                                m_updatingUi},
        this);

    InlineImageCommands::Hooks &images = m_inlineImageCommands->hooks;
    // The outline's selection round trip saves pending text, then loads the node again.
    images.reloadNode = [this] {
        QTreeWidgetItem *item = m_tree->currentItem();
        if (!item)
            return;
        m_tree->setCurrentItem(nullptr);
        m_tree->setCurrentItem(item);
    };
    images.tokensShownAsText = [this] {
        ResolvedViewController *resolved = m_editorCommands->resolvedView();
        const bool typewriter =
            resolved && resolved->hooks.typewriterScrollActive && resolved->hooks.typewriterScrollActive();
        return typewriter || (m_focusModeAction && m_focusModeAction->isChecked());
    };
    images.clearSelection = [this] { m_inlineImageSelection->clearInlineImageSelection(); };
    images.setBackground = [this](const QString &imageId) { m_nodeBackground->setBackgroundRequested(imageId); };
    images.nodeTakesBackground = [this] { return m_nodeBackground->nodeTakesBackground(); };
    images.showInLibrary = [this](const QString &imageId) {
        m_viewCommands->setRightPanelView(PANEL_IMAGES);
        m_imageLibraryPanel->get().selectImageById(imageId);
    };
    // A library not made yet reads the store when it is.
    images.refreshLibrary = [this](const QString &imageId) {
        if (ImageLibraryPanel *library = m_imageLibraryPanel->built())
            library->refresh(imageId);
    };
    m_imageLibraryPanel->whenBuilt([this] {
        ImageLibraryPanel *library = m_imageLibraryPanel->built();
        connect(library, &ImageLibraryPanel::insertInlineRequested, m_inlineImageCommands,
                &InlineImageCommands::insertInline);
        connect(library, &ImageLibraryPanel::setBackgroundRequested, m_nodeBackground,
                &NodeBackground::setBackgroundRequested);
        connect(library, &ImageLibraryPanel::libraryChanged, m_inlineImageCommands,
                [this] { m_inlineImageCommands->hooks.reloadNode(); });
    });
    m_inlineImageSelection->moveDragRequested = [this](const QString &id, int position) {
        m_inlineImageCommands->startMoveDrag(id, position);
    };
    m_inlineImageSelection->resizeFailed = [this](const QString &text) {
        m_prompts.critical(this, QStringLiteral("Resize Image"), text);
    };

    EditorArea::ImageHooks &host = m_editorArea->imageHooks;
    host.insertInline = [this](const QString &imageId) { m_inlineImageCommands->insertInline(imageId); };
    host.moveDropped = [this](const QString &id, int oldPos) { m_inlineImageCommands->moveDropped(id, oldPos); };
    host.pasteImage = [this](const QByteArray &bytes) { m_inlineImageCommands->clipboardImagePaste(bytes); };
    host.clonePlacements = [this](int start, int end) {
        m_inlineImageCommands->clonePastedImagePlacements(start, end);
    };
    host.openPreview = [this](const ImageRecord &image) { m_inlineImageCommands->openPreview(image); };

    m_editorCommands->hooks.loadStarting = [this] { m_nodeBackground->applyEditorFonts(); };
    m_editorCommands->hooks.nodeLoaded = [this](const NodeDetails &details) {
        m_inlineImageSelection->clearInlineImageSelection();
        m_nodeBackground->setCurrentSpecialType(details.nodeType == NodeType::CHAPTER ? details.specialType
                                                                                      : std::nullopt);
        m_nodeBackground->applyNodeBackgroundImage();
        m_nodeBackground->applyDefaultFont();
    };
}

void MainWindow::createCitationOccurrenceCommands() {
    CitationOccurrenceHooks hooks;
    hooks.selectNode = [this](const QString &nodeId) {
        QTreeWidgetItem *item = m_tree->findItem(nodeId);
        if (!item)
            return false;
        // The open node is loaded afresh: its pending text is saved first.
        if (m_selection->nodeId() == nodeId)
            m_tree->setCurrentItem(nullptr);
        m_tree->setCurrentItem(item);
        return true;
    };
    hooks.reloadNodeIfOpen = [this](const QString &nodeId) {
        const std::optional<NodeRef> open = m_selection->node();
        if (!open || open->nodeId != nodeId)
            return;
        try {
            m_editorCommands->updateDetailPanels(m_services.query->getNodeDetails(open->nodeType, open->nodeId));
        } catch (const std::exception &) {
            // The node stays as shown.
        }
    };
    hooks.refreshTreeNoNavigate = [this] {
        // The outline is rebuilt under the open node without loading it
        // again: the editors, the caret and any pending edit stay as they are.
        const std::optional<NodeRef> open = m_selection->node();
        {
            const QSignalBlocker blocker(m_tree);
            m_manuscriptFileCommands->populateTree(m_manuscript->title().value_or(QString()));
            if (open)
                m_tree->makeNodeCurrent(open->nodeId, true);
        }
    };
    hooks.inResolvedView = [this] {
        return m_editorCommands->resolvedView() && m_editorCommands->resolvedView()->inResolvedView();
    };
    hooks.reapplyTokensState = [this] {
        if (m_editorCommands->resolvedView())
            m_editorCommands->resolvedView()->applyTokensState(m_tokensCheckBox->isChecked());
    };
    hooks.chipSpans = [this] {
        return m_editorCommands->resolvedView() ? m_editorCommands->resolvedView()->chipMap().spans()
                                                : QList<ChipSpan>();
    };
    m_citationOccurrenceCommands = new CitationOccurrenceCommands(
        CitationOccurrenceContext{*m_services.settings, *m_services.bibliography, *m_services.citationUsage,
                                  *m_services.structure, *m_manuscript, *m_selection, m_prompts, *this,
                                  *m_contentEdit},
        std::move(hooks), this);
}

void MainWindow::createAreaControllers() {
    m_compileCommands = new CompileCommands(CompileContext{dbHandler(), *m_services.query, *m_services.settings,
                                                           *m_services.compilePresets, m_services.images.get(),
                                                           m_prompts, *this, *m_manuscript, *m_selection},
                                            this);
    m_compileCommands->setImportHooks(
        {&m_services.manuscripts, [this] { m_manuscriptFileCommands->endCurrentSession(); },
         [this](const QString &id, const QString &title) { m_manuscriptFileCommands->activateManuscript(id, title); },
         [this](const QString &message, int ms) { statusBar()->showMessage(message, ms); }});
    ManuscriptFileHooks fileHooks;
    fileHooks.saveContent = [this] { m_editorCommands->saveBeforeLeaving(EditorCommands::LeaveReason::Rebuild); };
    fileHooks.clearRestorePointDirty = [this] { m_restorePointCommands->clearRestorePointDirty(); };
    fileHooks.restorePointsFollowManuscript = [this] {
        m_restorePointCommands->updateUndoLastRestoreActionState();
        m_restorePointCommands->configureRestorePointTimer();
    };
    fileHooks.prepareOutline = [this] {
        m_outlineCommands->statusMenuBuilder = [this](QMenu *menu, NodeType nodeType, const QString &nodeId) {
            if (m_services.nodeStatuses)
                StatusSubmenu::add(menu, *m_services.nodeStatuses, nodeType, nodeId);
        };
        if (!m_tree->hasDropMoveHandler())
            m_tree->setDropMoveHandler(m_outlineCommands->dropMoveHandler());
    };
    fileHooks.afterOpening = [this] { citationsFollowManuscript(); };
    fileHooks.restoreEditingContext = [this](const QString &id) {
        return m_outlineCommands->restoreEditingContext(id);
    };
    fileHooks.updateWordCounts = [this] { m_outlineCommands->updateWordCounts(); };
    fileHooks.clearDetailPanels = [this] { m_outlineCommands->clearDetailPanels(); };
    fileHooks.showContentView = [this] { m_viewCommands->setMainView(MAIN_VIEW_CONTENT); };
    fileHooks.updateWindowTitle = [this] { updateWindowTitle(); };
    fileHooks.restoreSessionPanelState = [this] { m_rightPanelStack->restoreSessionPanelState(); };
    m_manuscriptFileCommands = new ManuscriptFileCommands(
        ManuscriptFileContext{m_services.manuscripts,
                              dbHandler(),
                              *m_services.settings,
                              *m_services.query,
                              *m_services.structure,
                              *m_services.writingSessions,
                              m_services.nodeStatuses,
                              m_services.wordTargets,
                              m_prompts,
                              *this,
                              *statusBar(),
                              *m_manuscript,
                              *m_selection,
                              m_updatingUi,
                              *m_tree,
                              m_closeManuscriptAction,
                              m_exportManuscriptFileAction,
                              m_exportResearchAction,
                              *m_undoLastRestoreAction,
                              *m_spellCheckBox,
                              *m_grammarCheckBox,
                              *m_tokensCheckBox,
                              *m_wordCountLabel,
                              *m_todayWordsLabel,
                              {m_contextPersistTimer, m_entityPanelTimer, m_grammarCheckTimer, m_restorePointTimer,
                               m_tokenUnderlineTimer, m_wordCountTimer}},
        std::move(fileHooks), this);
    // Without an answer from the author an older file is never changed.
    m_services.manuscripts.migrateConfirmCallback =
        [commands = QPointer<ManuscriptFileCommands>(m_manuscriptFileCommands)](int fromVersion, int toVersion) {
            if (!commands)
                return false;
            return commands->confirmSchemaMigration(fromVersion, toVersion);
        };

    m_viewCommands = new ViewCommands(
        ViewContext{*m_editorPanel,         *m_corkboard,          *m_timelinePanel,    *m_researchDetailView,
                    *m_rightStack,          *m_leftSplitter,       *m_indexPanel,       *m_collectionsPanel,
                    *m_researchTreePanel,   m_contentEditorAction, m_corkboardAction,   m_timelineViewAction,
                    m_researchMainAction,   m_mainViewActionGroup, m_rightPanelActionGroup,
                    [this](int index) { return rightPanelActionForIndex(index); }},
        this);
    m_restorePointCommands = new RestorePointCommands(
        RestorePointContext{m_services.manuscripts, dbHandler(), *m_services.settings, *m_services.query,
                            *m_services.restorePoints, m_prompts, *this, *statusBar(), *m_manuscript,
                            *m_restorePointTimer, *m_undoLastRestoreAction, m_options.restorePointMinuteMs,
                            [this](const QString &title) { m_manuscriptFileCommands->activateManuscript(title); },
                            [this] { m_manuscriptFileCommands->endCurrentSession(); }},
        this);

    m_editorCommands = new EditorCommands(EditorContext{*m_services.edit, m_prompts, *this, *m_selection, m_updatingUi,
                                                        *m_titleEdit, *m_synopsisEdit, *m_contentEdit, m_descPanelLabel,
                                                        m_options.derivedChunkChars, &dbHandler(),
                                                        m_services.settings.get(), m_services.query.get(),
                                                        m_services.images.get(), m_manuscript, statusBar(),
                                                        m_tokensCheckBox, m_tokenUnderlineTimer},
                                          this);
    m_editorArea = new EditorArea(
        EditorArea::Context{dbHandler(), *m_services.settings, *m_services.query, *m_services.entities,
                            m_services.images.get(), *m_manuscript, *m_selection, *m_editorCommands, *m_contentEdit,
                            m_entityContentHighlightEnabled, m_entityContentHighlightColors},
        this);
    m_contentEdit->host = m_editorArea;

    CitationContext citationContext{*m_services.settings, *m_services.structure, *m_selection,
                                    [this](const QString &select) { m_manuscriptFileCommands->refreshTree(select); },
                                    *m_zoteroStatusLabel, m_options.zoteroBaseUrl};
    citationContext.db = &dbHandler();
    citationContext.bibliography = m_services.bibliography.get();
    citationContext.usage = m_services.citationUsage.get();
    citationContext.edit = m_services.edit.get();
    citationContext.manuscript = m_manuscript;
    citationContext.prompts = &m_prompts;
    citationContext.dialogParent = this;
    citationContext.contentEdit = m_contentEdit;
    citationContext.editor = m_editorCommands;
    citationContext.panel = m_citationsPanel;
    citationContext.cslRepository = m_options.cslRepository;
    m_citationCommands = new CitationCommands(std::move(citationContext), this);
    createCitationOccurrenceCommands();
    createImageCommands();
    m_analysisCommands =
        new AnalysisCommands(AnalysisContext{*m_services.settings, m_services.grammarServer, *m_languageToolStatusLabel,
                                             *m_grammarCheckBox, *m_spellCheckBox, *m_manuscript},
                             this);

    OutlineHooks hooks;
    hooks.setBibliographyLabel = [this](const QString &label) { m_citationCommands->setBibliographyLabel(label); };
    hooks.gate = [this]() -> ChangeGate & { return m_restorePointCommands->gate(); };
    hooks.refreshTree = [this](const QString &select) { m_manuscriptFileCommands->refreshTree(select); };
    hooks.saveContent = [this] { m_editorCommands->saveBeforeLeaving(EditorCommands::LeaveReason::NodeSwitch); };
    hooks.showNodeDetails = [this](const NodeDetails &details) {
        m_editorCommands->updateDetailPanels(details);
        m_rightPanelStack->syncViewMenuNodeContext();
        planningPanelsFollowNode();
        m_entityCommands->refreshEntityPanel();
        imageLibraryFollowsNode();
    };
    hooks.scheduleEntityPanelRefresh = [this] { m_entityCommands->scheduleEntityPanelRefresh(); };
    hooks.splitCurrentContent = [this] { return m_editorCommands->splitCurrentContent(); };
    hooks.markRestorePointDirty = [this] { m_restorePointCommands->markRestorePointDirty(); };
    m_outlineCommands = new OutlineCommands(
        OutlineContext{dbHandler(),
                       *m_services.structure,
                       *m_services.edit,
                       *m_services.query,
                       *m_services.references,
                       *m_services.settings,
                       m_services.nodeStatuses,
                       m_services.wordTargets,
                       m_prompts,
                       *this,
                       *statusBar(),
                       *m_selection,
                       *m_manuscript,
                       m_updatingUi,
                       *m_tree,
                       *m_titleEdit,
                       *m_synopsisEdit,
                       *m_contentEdit,
                       m_activeEditor,
                       *m_corkboard,
                       m_descPanelLabel,
                       *m_splitToChildrenAction,
                       *m_splitSiblingAction,
                       *m_wordCountLabel,
                       *m_todayWordsLabel,
                       *m_contextPersistTimer},
        std::move(hooks), this);

    EntityHooks entityHooks;
    entityHooks.markRestorePointDirty = [this] { m_restorePointCommands->markRestorePointDirty(); };
    // The panel's lists and switches drive the editor's mention marks, and
    // its tokens go in through the view on show (written into the markup in
    // the resolved view).
    entityHooks.updateEntityContentHighlights = [this](const QHash<QString, QList<EntityRecord>> &lists) {
        m_editorArea->mentionHighlighter().update(lists);
    };
    entityHooks.insertTokenAtCursor = [this](const QString &token) { m_editorCommands->insertTokenAtCursor(token); };
    m_entityCommands = new EntityCommands(
        EntityContext{*m_services.entities, m_services.images.get(), *m_services.settings, m_prompts, *this,
                      *m_manuscript, *m_selection, m_updatingUi, *m_contentEdit, *m_tree, *m_entityPanelTimer,
                      *m_entityPanel, m_entityContentHighlightEnabled},
        std::move(entityHooks), this);

    SettingsHooks settingsHooks;
    settingsHooks.configureRestorePointTimer = [this] { m_restorePointCommands->configureRestorePointTimer(); };
    settingsHooks.updateWordCounts = [this] { m_outlineCommands->updateWordCounts(); };
    settingsHooks.refreshIndexPanel = [this] { m_indexPanel->refreshNow(); };
    settingsHooks.configureProfiling = [this] { m_applicationCommands->configureProfiling(); };
    settingsHooks.updateWindowTitle = [this] { updateWindowTitle(); };
    settingsHooks.refreshGrammarAvailability = [this] { m_analysisCommands->refreshGrammarAvailability(); };
    settingsHooks.applyCollectionsPanelVisibility = [this] { m_collectionCommands->applyCollectionsPanelVisibility(); };
    settingsHooks.relaunch = m_options.relaunch;
    settingsHooks.applyEntityPanelOrder = [this] { m_entityCommands->applyEntityPanelOrder(); };
    settingsHooks.refreshEntityPanel = [this] { m_entityCommands->refreshEntityPanel(); };
    m_settingsCommands = new SettingsCommands(
        SettingsContext{*m_services.settings, m_services.manuscripts, *m_services.edit, m_prompts, *this,
                        *m_manuscript, *m_tree},
        std::move(settingsHooks), this);
    connect(m_settingsCommands, &SettingsCommands::preferencesAccepted, this, &MainWindow::preferencesAccepted);
    createPlanningControllers();
    createShellControllers();
}

void MainWindow::createPlanningControllers() {
    CollectionHooks collectionHooks;
    collectionHooks.selectNode = [this](const QString &id) { return m_tree->makeNodeCurrent(id); };
    collectionHooks.redistributeLeftSplitter = [this] { m_viewCommands->redistributeLeftSplitter(); };
    m_collectionCommands = new CollectionCommands(
        CollectionContext{*m_collectionsPanel, dbHandler(), *m_services.settings, *m_manuscript, m_collectionsAction},
        std::move(collectionHooks), this);

    CorkboardHooks boardHooks;
    boardHooks.gate = [this]() -> ChangeGate & { return m_restorePointCommands->gate(); };
    boardHooks.selectNode = [this](const QString &id) { return m_tree->makeNodeCurrent(id); };
    boardHooks.refreshTree = [this](const QString &id) { m_manuscriptFileCommands->refreshTree(id); };
    boardHooks.populateTree = [this] {
        m_manuscriptFileCommands->populateTree(m_manuscript->title().value_or(QString()));
    };
    boardHooks.selectNodeQuietly = [this](const QString &id) { m_tree->makeNodeCurrent(id, true); };
    boardHooks.setMainView = [this](int index) { m_viewCommands->setMainView(index); };
    boardHooks.setDefaultTitle = [this](const QString &type, const QString &id) {
        m_outlineCommands->setDefaultTitle(type, id);
    };
    boardHooks.renumberSiblings = [this](const QString &type, const QString &id) {
        m_outlineCommands->renumberSiblings(type, id);
    };
    boardHooks.removeNode = [this](const QString &type, const QString &id, const QString &label) {
        m_outlineCommands->removeNode(type, id, label);
    };
    boardHooks.moveInfo = [this](const QString &type, const QString &id) -> std::optional<CorkboardMoveInfo> {
        const auto info = m_outlineCommands->getNodeMoveInfo(type, id);
        if (!info)
            return std::nullopt;
        return CorkboardMoveInfo{info->parentId, info->position, info->siblingCount};
    };
    boardHooks.markRestorePointDirty = [this] { m_restorePointCommands->markRestorePointDirty(); };
    boardHooks.recolourNode = [this](const QString &id, const QString &status) { m_tree->recolourNode(id, status); };
    boardHooks.refreshCollections = [this] { m_collectionCommands->maybeRefreshCollectionsPanel(); };
    m_corkboardCommands = new CorkboardCommands(
        CorkboardContext{*m_corkboard, dbHandler(), *m_services.settings, *m_services.structure, m_prompts, *this,
                         *m_manuscript, *m_selection, m_updatingUi},
        std::move(boardHooks), this);
    m_viewCommands->hooks.refreshCorkboard = [this] { m_corkboardCommands->refreshCorkboard(); };

    m_corkboard->whenBuilt([this] {
        CorkboardView *board = m_corkboard->built();
        CorkboardCommands *commands = m_corkboardCommands;
        connect(board, &CorkboardView::cardClicked, commands, &CorkboardCommands::onCorkboardCardClicked);
        connect(board, &CorkboardView::reorderRequested, commands, &CorkboardCommands::onCorkboardReorder);
        connect(board, &CorkboardView::zoomChanged, commands, &CorkboardCommands::onCorkboardZoomChanged);
        connect(board, &CorkboardView::addChildRequested, commands, &CorkboardCommands::onCorkboardAddChild);
        connect(board, &CorkboardView::addSiblingRequested, commands, &CorkboardCommands::onCorkboardAddSibling);
        connect(board, &CorkboardView::deleteRequested, commands, &CorkboardCommands::onCorkboardDelete);
        connect(board, &CorkboardView::repositionRequested, commands, &CorkboardCommands::onCorkboardReposition);
        connect(board, &CorkboardView::nodeStatusChanged, commands, &CorkboardCommands::onCorkboardNodeStatusChanged);
        // The stored zoom is the board's first state.
        commands->restoreCorkboardZoom();
    });
    connect(m_collectionsPanel, &CollectionsPanel::navigateRequested, m_collectionCommands,
            &CollectionCommands::onCollectionsNavigate);
    connect(m_collectionsPanel, &CollectionsPanel::userCollectionsChanged, m_collectionCommands,
            &CollectionCommands::onUserCollectionsChanged);
    // The editing context is restored before the board reopens on the next turn.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_corkboardCommands,
            &CorkboardCommands::maybeRestoreCorkboard);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_collectionCommands,
            &CollectionCommands::activateCollectionsPanel);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::treeRebuilt, m_collectionCommands,
            &CollectionCommands::maybeRefreshCollectionsPanel);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_collectionCommands,
            &CollectionCommands::deactivateCollectionsPanel);
}

void MainWindow::createFormattingControllers() {
    FormattingHooks formattingHooks;
    formattingHooks.saveContent = [this] { m_editorCommands->saveContentChange(); };
    formattingHooks.savePlanning = [this] { m_outlineCommands->savePlanningChange(); };
    formattingHooks.cycleTokenStyle = [this] { m_editorCommands->cycleTokenStyle(); };
    formattingHooks.openSearchReplace = [this] { m_findReplaceCommands->openSearchReplaceDialog(); };
    formattingHooks.openHelpContents = [this] { m_applicationCommands->openHelpContents(); };
    m_formattingCommands = new FormattingCommands(
        FormattingContext{*this, m_prompts, *m_selection, m_updatingUi, m_activeEditor, *m_contentEdit,
                          *m_synopsisEdit, *m_tokensCheckBox, m_services.settings.get(),
                          m_editorCommands->resolvedView()},
        std::move(formattingHooks), this);

    FindReplaceHooks findHooks;
    findHooks.prepareMajorChange = [this](const QString &title, const QString &message, const QString &label) {
        return m_restorePointCommands->gate().prepareMajorChange(title, message, label);
    };
    findHooks.markRestorePointDirty = [this] { m_restorePointCommands->markRestorePointDirty(); };
    findHooks.updateToolbarState = [this] { m_formattingCommands->updateToolbarState(); };
    findHooks.saveContent = [this] { m_editorCommands->saveContentChange(); };
    m_findReplaceCommands = new FindReplaceCommands(
        FindReplaceContext{*m_services.query, m_prompts, *this, *statusBar(), *m_selection, *m_manuscript, *m_tree,
                           *m_titleEdit, *m_synopsisEdit, *m_contentEdit, m_activeEditor, m_updatingUi,
                           m_editorCommands->resolvedView()},
        std::move(findHooks), this);
    // Kept texts of other nodes are read again once they change.
    connect(m_editorCommands, &EditorCommands::contentSaved, m_findReplaceCommands, &FindReplaceCommands::forgetNode);
    for (auto signal : {&ManuscriptFileCommands::treeRebuilt, &ManuscriptFileCommands::manuscriptClosed})
        connect(m_manuscriptFileCommands, signal, m_findReplaceCommands, &FindReplaceCommands::forgetAll);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_findReplaceCommands,
            &FindReplaceCommands::forgetAll);
}

void MainWindow::createPlanningPanelControllers() {
    m_timelineCommands = new TimelineCommands(
        TimelineContext{dbHandler(), m_services.timeline, *m_timelinePanel, *m_timelineEntryPanel, *m_rightStack,
                        *m_selection, *m_manuscript, *m_tree, *statusBar()},
        this);
    m_viewCommands->hooks.refreshTimeline = [this] { m_timelineCommands->refreshTimeline(); };
    m_timelinePanel->whenBuilt([this] {
        TimelinePanel *timeline = m_timelinePanel->built();
        connect(timeline, &TimelinePanel::navigateRequested, m_timelineCommands, &TimelineCommands::onTimelineNavigate);
        connect(timeline, &TimelinePanel::unplacedSelected, m_timelineCommands,
                &TimelineCommands::onUnplacedNodeSelected);
        connect(timeline, &TimelinePanel::placementChanged, m_timelineCommands,
                &TimelineCommands::onTimelinePlacementChanged);
        connect(timeline, &TimelinePanel::renumbered, m_timelineCommands, &TimelineCommands::onTimelineRenumbered);
        connect(timeline, &TimelinePanel::statusMessage, this,
                [this](const QString &text) { statusBar()->showMessage(text, 4000); });
    });
    m_timelineEntryPanel->whenBuilt([this] {
        connect(m_timelineEntryPanel->built(), &TimelineEntryPanel::changed, m_timelineCommands,
                &TimelineCommands::onTimelineEntryChanged);
    });
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_timelineCommands,
            &TimelineCommands::onManuscriptOpened);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::treeRebuilt, m_timelineCommands,
            &TimelineCommands::onTreeRebuilt);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_timelineCommands,
            &TimelineCommands::onManuscriptClosed);

    m_annotationCommands = new AnnotationCommands(
        AnnotationContext{dbHandler(), *m_services.settings, *m_annotationsPanel, *m_selection, *m_manuscript, *m_tree,
                          *m_contentEdit, *statusBar(), m_prompts, *this},
        this);
    m_annotationCommands->hooks.showContentView = [this] { m_viewCommands->setMainView(MAIN_VIEW_CONTENT); };
    m_annotationsPanel->whenBuilt([this] {
        AnnotationsPanel *notes = m_annotationsPanel->built();
        connect(notes, &AnnotationsPanel::annotationsChanged, m_annotationCommands,
                &AnnotationCommands::onAnnotationsChanged);
        connect(notes, &AnnotationsPanel::jumpToSource, m_annotationCommands, &AnnotationCommands::onJumpToSpanSource);
        connect(notes, &AnnotationsPanel::addSpanAnnotationRequested, m_annotationCommands,
                &AnnotationCommands::onAddSpanAnnotationFromPanel);
        connect(notes, &AnnotationsPanel::spanHighlightToggled, m_annotationCommands,
                &AnnotationCommands::onSpanHighlightToggled);
    });
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_annotationCommands,
            &AnnotationCommands::onManuscriptOpened);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_annotationCommands,
            &AnnotationCommands::onManuscriptClosed);
    // Span anchors follow each accepted edit of the content editor.
    m_editorArea->spanAnnotationAnchors().writeAnchor = [this](const QString &id,
                                                               std::optional<std::pair<int, int>> range) {
        AnnotationService *service = m_annotationCommands->service();
        if (!service)
            return false;
        try {
            service->updateAnchor(id, range ? std::optional<qint64>(range->first) : std::nullopt,
                                  range ? std::optional<qint64>(range->second) : std::nullopt);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };

    m_builtinTokenCommands = new BuiltinTokenCommands(
        BuiltinTokenContext{dbHandler(), *m_services.settings, *m_builtinTokensPanel, *m_selection, *m_manuscript,
                            *m_tree, *m_contentEdit, *m_rightStack},
        this);
    // In the resolved view the token is written into the markup and shown as a chip.
    m_builtinTokenCommands->hooks.insertTokenAtCursor = [this](const QString &text) {
        m_editorCommands->insertTokenAtCursor(text);
    };
    m_builtinTokenCommands->hooks.showRightPanel = [this](int page) { m_viewCommands->setRightPanelView(page); };
    m_builtinTokenCommands->hooks.lastCyclePanel = [this] { return m_viewCommands->lastCyclePanel(); };
    m_builtinTokensPanel->whenBuilt([this] {
        connect(m_builtinTokensPanel->built(), &BuiltinTokensPanel::tokenInserted, m_builtinTokenCommands,
                &BuiltinTokenCommands::insertBuiltinToken);
    });

    m_dailyGoalCommands = new DailyGoalCommands(
        DailyGoalContext{*m_services.settings, *m_manuscript, m_prompts, *this,
                         [this] { m_outlineCommands->updateWordCounts(); }},
        this);

    // No node current any more: the node's panels empty.
    connect(m_selection, &NodeSelection::changed, this, [this] {
        if (m_selection->isEmpty()) {
            m_annotationCommands->onNodeLoaded();
            m_timelineCommands->onNodeLoaded();
        }
    });
}

void MainWindow::wireImageLibrary() {
    // The library follows the manuscript and the node only once it is made;
    // it then starts from the open manuscript and the node being edited.
    const auto openIn = [this](ImageLibraryPanel &library, const QString &manuscriptId) {
        library.setImageService(m_services.images.get());
        library.setEntityService(m_services.entities.get());
        library.setManuscript(manuscriptId);
    };
    m_imageLibraryPanel->whenBuilt([this, openIn] {
        if (const std::optional<QString> id = m_manuscript->id())
            openIn(m_imageLibraryPanel->get(), *id);
        imageLibraryFollowsNode();
    });
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, this,
            [this, openIn](const QString &manuscriptId) {
                if (ImageLibraryPanel *library = m_imageLibraryPanel->built())
                    openIn(*library, manuscriptId);
            });
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, this, [this] {
        if (ImageLibraryPanel *library = m_imageLibraryPanel->built())
            library->setManuscript(QString());
    });
    connect(m_selection, &NodeSelection::changed, this, [this] {
        if (m_selection->isEmpty())
            imageLibraryFollowsNode();
    });
}

void MainWindow::imageLibraryFollowsNode() {
    ImageLibraryPanel *library = m_imageLibraryPanel->built();
    if (!library)
        return;
    const std::optional<NodeRef> node = m_selection->node();
    if (!node) {
        library->setContentScope(QString(), QString());
        library->setAllowsInlineImage(false);
        return;
    }
    library->setContentScope(toString(node->nodeType), node->nodeId);
    library->setAllowsInlineImage(!m_contentEdit->isReadOnly());
}

void MainWindow::createEditorFeatures() {
    ResolvedViewController *resolved = m_editorCommands->resolvedView();
    m_typewriter = new TypewriterScroller(
        TypewriterScroller::Context{*m_contentEdit, *m_services.settings, *m_manuscript, m_updatingUi,
                                    m_typewriterScrollEditorAction, m_typewriterScrollFocusAction, m_tokensCheckBox},
        this);
    m_typewriter->hooks.reloadNode = [this] { m_editorArea->reloadCurrentNodeContent(); };
    m_typewriter->hooks.inFocusMode = [this] { return m_focusMode && m_focusMode->isActive(); };
    // Entering or leaving focus mode changes which switch applies; the
    // padding and the band follow once the node is shown again.
    m_focusMode->hooks.applyTokensCheckboxEnabledState = [this] {
        m_typewriter->applyTokensCheckboxEnabledState();
        QTimer::singleShot(0, m_typewriter, [this] {
            m_typewriter->syncPaddingForContext();
            m_typewriter->updateLineHighlight();
        });
    };
    resolved->hooks.typewriterScrollActive = [this] { return m_typewriter->isActive(); };
    connect(m_typewriterScrollEditorAction, &QAction::triggered, m_typewriter, &TypewriterScroller::toggleEditor);
    connect(m_typewriterScrollFocusAction, &QAction::triggered, m_typewriter, &TypewriterScroller::toggleFocus);
    connect(m_typewriterScrollToggleAction, &QAction::triggered, m_typewriter, &TypewriterScroller::toggleContextual);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_typewriter,
            &TypewriterScroller::syncActions);
    connect(m_settingsCommands, &SettingsCommands::preferencesAccepted, m_typewriter, &TypewriterScroller::syncActions);
    connect(m_settingsCommands, &SettingsCommands::manuscriptSettingsAccepted, m_typewriter,
            &TypewriterScroller::syncActions);
    connect(m_formattingCommands, &FormattingCommands::contentBlockAlignmentChanged, m_inlineImageSelection,
            &InlineImageSelection::refreshGeometryLater);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_typewriter,
            &TypewriterScroller::syncActions);

    m_indexHitPreparation = new IndexHitPreparation(*m_services.edit, this);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_indexHitPreparation,
            &IndexHitPreparation::start);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_indexHitPreparation,
            &IndexHitPreparation::stop);

    m_spanAnnotationCommands = std::make_unique<SpanAnnotationCommands>(SpanAnnotationCommands::Context{
        dbHandler(), *m_services.settings, *m_manuscript, *m_selection, *m_contentEdit, *resolved,
        m_editorCommands->overlays(), m_editorArea->spanAnnotationAnchors(), *m_annotationsPanel,
        [this] { return m_annotationCommands->service(); }});
    auto refreshSpans = [this] { m_spanAnnotationCommands->refreshHighlights(); };
    m_annotationCommands->hooks.refreshSpanHighlights = refreshSpans;
    m_annotationCommands->hooks.spanAnchorFor =
        [this](const QTextCursor &cursor) -> std::optional<std::tuple<qint64, qint64, QString>> {
        if (const auto anchor = m_spanAnnotationCommands->anchorForSelection(cursor))
            return std::tuple<qint64, qint64, QString>{anchor->start, anchor->end, anchor->quote};
        return std::nullopt;
    };
    m_editorArea->spanAnnotationAnchors().refreshHighlights = refreshSpans;
    // The image commands load their part first (selection, background, font).
    std::function<void(const NodeDetails &)> imagesLoaded = m_editorCommands->hooks.nodeLoaded;
    m_editorCommands->hooks.nodeLoaded = [this, refreshSpans, imagesLoaded](const NodeDetails &details) {
        if (imagesLoaded)
            imagesLoaded(details);
        refreshSpans();
        m_typewriter->afterNodeLoad();
    };
    std::function<void()> rebuilt = resolved->hooks.viewRebuilt;
    resolved->hooks.viewRebuilt = [rebuilt, refreshSpans] {
        if (rebuilt)
            rebuilt();
        refreshSpans();
    };

    m_strandedChips = std::make_unique<StrandedChips>(StrandedChips::Context{
        *m_contentEdit, *resolved, *m_services.edit, *m_selection, m_prompts, *this, statusBar()});
    m_strandedChips->reloadNode = [this] { m_editorArea->reloadCurrentNodeContent(); };

    m_editorContextMenu = std::make_unique<EditorContextMenu>(
        EditorContextMenu::Context{*m_contentEdit, *resolved, m_editorArea->keywordConversion(), *m_formattingCommands,
                                   *m_selection, *m_manuscript});
    m_editorContextMenu->hooks.strandedChipMenu = [this](const QPoint &globalPos) {
        return m_strandedChips->buildMenu(globalPos);
    };
    // The citation chip's menu is the citation commands' own.
    m_editorContextMenu->hooks.citationChipMenu = [this](const QPoint &globalPos) {
        return std::unique_ptr<QMenu>(
            m_citationCommands->buildChipMenu(m_contentEdit->viewport()->mapFromGlobal(globalPos), m_contentEdit));
    };
    m_editorContextMenu->hooks.addSpanComment = [this](const QTextCursor &cursor) {
        m_annotationCommands->addSpanCommentFor(cursor);
    };
    if (ImageService *images = m_services.images.get())
        m_editorContextMenu->hooks.hasBackgroundImage = [this, images] {
            const std::optional<NodeRef> node = m_selection->node();
            return node && images->getBackgroundForNode(toString(node->nodeType), node->nodeId).has_value();
        };
    m_editorContextMenu->hooks.imageMenu = [this](const QPoint &globalPos) {
        return m_inlineImageCommands->buildImageContextMenu(globalPos);
    };
    m_editorContextMenu->hooks.removeBackgroundImage = [this] { m_nodeBackground->clearNodeBackgroundImage(); };
    // The spelling and grammar sections are filled by their own area.

    m_editorEventFilter = new EditorEventFilter(
        EditorEventFilter::Context{*m_contentEdit, *resolved, *m_typewriter, *m_spanAnnotationCommands,
                                   *m_editorContextMenu, m_updatingUi},
        this);
    m_editorEventFilter->hooks.hasManuscript = [this] { return m_manuscript->isOpen(); };
    m_editorEventFilter->install();
}

void MainWindow::planningPanelsFollowNode() {
    m_builtinTokenCommands->applyBuiltinTokensPanelForNode();
    m_annotationCommands->onNodeLoaded();
    m_timelineCommands->onNodeLoaded();
}

void MainWindow::createShellControllers() {
    const auto focusActive = [this] { return m_focusMode && m_focusMode->isActive(); };

    m_navigationCommands = new NavigationCommands(
        NavigationContext{*m_tree, *m_contentEdit, *m_selection, *m_manuscript, *m_services.entities,
                          m_entityContentHighlightEnabled, *statusBar()},
        this);
    m_navigationCommands->hooks.annotations = [this] { return m_annotationCommands->service(); };
    m_navigationCommands->hooks.openEntityManager = [this](const QString &kind, const QString &id) {
        m_entityCommands->openManager(kind, id);
    };
    m_navigationCommands->hooks.openEntityDetailById = [this](const QString &id) {
        m_entityCommands->openEntityDetailById(id);
    };
    // The spelling marks are re-drawn here once the inline spelling check exists.

    m_bottomLeftSlot = new BottomLeftSlot(
        BottomLeftSlotContext{*m_leftSplitter, *m_indexPanel, *m_collectionsPanel, *m_researchTreePanel,
                              m_researchViewAction, m_collectionsAction, *m_services.settings, *m_manuscript},
        this);
    m_bottomLeftSlot->hooks.hasIndexChapter = [this] {
        const std::optional<QString> id = m_manuscript->id();
        return id && m_services.index->hasIndexChapter(*id);
    };
    m_bottomLeftSlot->hooks.toggleCollectionsPanel = [this] { m_collectionCommands->toggleCollectionsPanel(); };
    m_bottomLeftSlot->hooks.setIndexPanelVisible = [this](bool visible) { showIndexPanel(visible); };
    m_bottomLeftSlot->hooks.focusModeActive = focusActive;

    m_focusMode = new FocusMode(FocusModeContext{*this,
                                                 *centralWidget(),
                                                 *m_leftSplitter,
                                                 {m_leftSplitter->widget(0), m_indexPanel, m_collectionsPanel,
                                                  m_researchTreePanel},
                                                 *m_rightStack,
                                                 *m_contentEdit,
                                                 m_focusModeAction,
                                                 *m_services.settings,
                                                 *m_manuscript,
                                                 *m_selection,
                                                 *m_services.query},
                                this);
    m_focusMode->hooks.currentMainView = [this] { return m_viewCommands->currentMainView(); };
    m_focusMode->hooks.setMainView = [this](int view) { m_viewCommands->setMainView(view); };
    m_focusMode->hooks.showUnavailableWarning = [this] {
        if (ResolvedViewController *resolved = m_editorCommands->resolvedView())
            resolved->showFocusModeUnavailableWarning();
    };
    m_focusMode->hooks.reloadCurrentNode = [this] { m_editorArea->reloadCurrentNodeContent(); };
    m_focusMode->hooks.clearEntityHighlights = [this] {
        EditorOverlays &overlays = m_editorCommands->overlays();
        overlays.entityHighlights.clear();
        overlays.apply(*m_contentEdit);
    };
    m_focusMode->hooks.rebuildEntityHighlights = [this] {
        m_editorArea->mentionHighlighter().resetSignature();
        m_editorArea->mentionHighlighter().update();
    };
    // The research item's count joins once the research view exists.

    m_viewCommands->hooks.focusModeActive = focusActive;
    m_viewCommands->hooks.transitionFocusToView = [this](int view) { m_focusMode->transitionFocusToView(view); };
    m_viewCommands->hooks.updateFocusOverlayWordCount = [this] { m_focusMode->updateFocusOverlayWordCount(); };
    m_viewCommands->hooks.openResearchSlot = [this] {
        m_bottomLeftSlot->applyBottomLeftSlotState(BottomLeftSlot::Research);
    };
    m_viewCommands->hooks.storeViewSetting = [this](const QString &key, int value) {
        if (!m_manuscript->isOpen())
            return;
        try {
            m_services.settings->setManuscript(key, value);
        } catch (const std::exception &) {
            // The view opens as before next time.
        }
    };

    m_rightPanelStack = new RightPanelStack(
        RightPanelStackContext{*m_rightStack, m_descPanelLabel, m_rightPanelDescAction,
                               m_rightPanelBuiltinTokensAction, m_rightPanelActionGroup, *m_services.settings,
                               *m_manuscript},
        this);
    RightPanelStack::Hooks &stackHooks = m_rightPanelStack->hooks;
    stackHooks.currentSpecialType = [this] { return m_builtinTokenCommands->currentChapterSpecialType(); };
    stackHooks.setRightPanelView = [this](int page) { m_viewCommands->setRightPanelView(page); };
    stackHooks.lastCyclePanel = [this] { return m_viewCommands->lastCyclePanel(); };
    stackHooks.focusModeActive = focusActive;
    stackHooks.isPageBuilt = [this](int page) {
        const QAction *entry = rightPanelActionForIndex(page);
        return entry && !entry->property(PENDING_COMMAND_PROPERTY).isValid();
    };
    stackHooks.applyBottomLeftSlotState = [this](int state) { m_bottomLeftSlot->applyBottomLeftSlotState(state); };
    stackHooks.collectionsPanelVisible = [this] { return !m_collectionsPanel->isHidden(); };
    stackHooks.setMainView = [this](int view) { m_viewCommands->setMainView(view); };
    stackHooks.currentMainView = [this] { return m_viewCommands->currentMainView(); };
    stackHooks.timelineFollowsNode = [this] {
        if (const std::optional<NodeRef> node = m_selection->node(); node && m_timelinePanel->isShown())
            m_timelinePanel->get().scrollToNode(node->nodeId, toString(node->nodeType));
        m_timelineCommands->refreshStoryTimeEntryForCurrentNode();
    };
    // Selecting the stored research item joins once the research tree exists.
    stackHooks.enterFocusMode = [this] { m_focusMode->enterFocusMode(); };
    // The Description entry and the Built-in Tokens entry follow every node change.
    connect(m_selection, &NodeSelection::changed, m_rightPanelStack, &RightPanelStack::syncViewMenuNodeContext);
}

void MainWindow::wireSaveRoad() {
    // After each successful content write, every listener hears of it once.
    connect(m_editorCommands, &EditorCommands::contentSaved, m_outlineCommands, &OutlineCommands::autoStatusAfterSave);
    connect(m_editorCommands, &EditorCommands::contentSaved, m_wordCountTimer, qOverload<>(&QTimer::start));
    connect(m_editorCommands, &EditorCommands::contentSaved, m_indexPanel, &IndexPanel::scheduleRefresh);
    connect(m_editorCommands, &EditorCommands::contentSaved, m_restorePointCommands,
            &RestorePointCommands::markRestorePointDirty);
    connect(m_editorCommands, &EditorCommands::contentSaved, m_entityCommands,
            &EntityCommands::scheduleEntityPanelRefresh);
    // The Bibliography chapter follows every save; citation rewrites are
    // saves like any other for the listeners above.
    connect(m_editorCommands, &EditorCommands::contentSaved, m_citationOccurrenceCommands,
            &CitationOccurrenceCommands::syncBibliographyChapter);
    connect(m_citationOccurrenceCommands, &CitationOccurrenceCommands::contentWritten, m_editorCommands,
            &EditorCommands::contentSaved);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_citationOccurrenceCommands,
            &CitationOccurrenceCommands::onManuscriptOpened);

    // The index panel says when it should be seen; the column is shared out anew.
    connect(m_indexPanel, &IndexPanel::visibilityWanted, this, &MainWindow::showIndexPanel);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_indexPanel,
            &IndexPanel::setManuscript);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::treeRebuilt, m_indexPanel, &IndexPanel::refreshNow);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_indexPanel, &IndexPanel::clear);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_editorCommands,
            &EditorCommands::reset);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_entityCommands,
            &EntityCommands::onManuscriptOpened);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_entityCommands,
            &EntityCommands::onManuscriptClosed);
}

void MainWindow::wireCitationCommands() {
    CitationHooks &hooks = m_citationCommands->hooks;
    CitationOccurrenceCommands *occurrences = m_citationOccurrenceCommands;
    // The token is stored before the chapter follows it.
    hooks.syncBibliography = [occurrences] { occurrences->syncBibliographyChapterNow(); };
    hooks.reloadOpenNode = [this] { m_editorArea->reloadCurrentNodeContent(); };
    hooks.inResolvedView = [this] {
        return m_editorCommands->resolvedView() && m_editorCommands->resolvedView()->inResolvedView();
    };
    hooks.citationSpans = [occurrences] { return occurrences->citationSpans(); };
    hooks.showStatusMessage = [this](const QString &message, int timeoutMs) {
        statusBar()->showMessage(message, timeoutMs);
    };
    occurrences->hooks.refreshCitationsPanel = [this] { m_citationCommands->refreshCitationsPanel(); };
    m_viewCommands->hooks.refreshCitationsPanel = [this] { m_citationCommands->refreshCitationsPanel(); };
    m_citationsPanel->whenBuilt([this, occurrences] {
        CitationsPanel *panel = m_citationsPanel->built();
        connect(panel, &CitationsPanel::occurrenceActivated, occurrences,
                &CitationOccurrenceCommands::activateOccurrence);
        // Unlinking asks first when the citation's source is missing.
        connect(panel, &CitationsPanel::unlinkOccurrenceRequested, occurrences,
                &CitationOccurrenceCommands::unlinkOccurrence);
        connect(panel, &CitationsPanel::removeOccurrenceRequested, occurrences,
                &CitationOccurrenceCommands::removeOccurrence);
        connect(panel, &CitationsPanel::deleteSourceRequested, occurrences, &CitationOccurrenceCommands::deleteSource);
    });
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_citationCommands,
            &CitationCommands::refreshCitationsPanel);
    // A citation command's write is a content save for every listener of one.
    connect(m_citationCommands, &CitationCommands::contentWritten, m_editorCommands, &EditorCommands::contentSaved);
}

void MainWindow::citationsFollowManuscript() {
    m_citationCommands->syncCitationStyleMenu();
    if (m_citationCommands->hooks.syncBibliography)
        m_citationCommands->hooks.syncBibliography();
    m_citationCommands->refreshCitationsPanel();
}

void MainWindow::showIndexPanel(bool visible) {
    // Focus mode keeps its one section, and the research tree holds the lower
    // half alone: an index refresh meanwhile must not bring the panel back.
    if (m_focusMode && m_focusMode->isActive())
        return;
    m_indexPanel->setVisible(visible && m_researchTreePanel->isHidden());
    m_viewCommands->redistributeLeftSplitter();
}

void MainWindow::wireAreaHooks() {
    // What one area asks of another whose command is still to be built.
    // The first show offers newer samples.
    pendingHook("SampleCommands::askAboutNewerSamples");
}

void MainWindow::pendingHook(const char *command) { m_pendingHooks << PendingCommands::check(command); }

void MainWindow::buildServices() {
    m_services.restorePoints = std::make_unique<RestorePointService>();
    m_services.query = std::make_unique<QueryService>(dbHandler(), std::nullopt, m_services.settings.get());
    m_services.edit = std::make_unique<EditService>(dbHandler());
    m_services.index = std::make_unique<IndexService>(dbHandler(), *m_services.edit);
    m_services.structure = std::make_unique<StructureService>(dbHandler(), std::nullopt);
    m_services.entities = std::make_unique<EntityService>(dbHandler());
    buildSampleService();
    buildHelpContentService();
    buildCompilePresetService();
    m_services.writingSessions = std::make_unique<WritingSessionService>(dbHandler(), *m_services.query);
    m_services.timeline = std::make_unique<TimelineService>(dbHandler());
    m_services.references = std::make_unique<NodeReferenceService>(dbHandler());
    m_services.bibliography = std::make_unique<BibliographyService>(dbHandler());
    // Its rewrites of a node's prose take the edit service's road.
    m_services.citationUsage = std::make_unique<CitationUsageService>(dbHandler(), m_services.edit.get());
    m_services.images = std::make_unique<ImageService>(dbHandler(), m_services.settings.get());
}

void MainWindow::buildSampleService() {}

void MainWindow::buildHelpContentService() {}

void MainWindow::buildCompilePresetService() {
    m_services.compilePresets = std::make_unique<CompilePresetService>(dbHandler());
}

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
    // Decided by where this executable runs: a copy or an installation away
    // from any checkout is none, whatever tree it was built in.
    const QString root = repositoryFolder.isEmpty() ? sourceCheckoutRoot() : repositoryFolder;
    if (root.isEmpty())
        return false;
    return QFileInfo::exists(QDir(root).filePath(QStringLiteral(".git")));
}

// ---------------------------------------------------------------- wiring

void MainWindow::wireTreeAndEditors() {
    connect(m_tree, &QTreeWidget::currentItemChanged, m_outlineCommands, &OutlineCommands::onTreeSelectionChanged);
    // Connected after the outline, so the board follows a node already loaded.
    connect(m_tree, &QTreeWidget::currentItemChanged, m_corkboardCommands, &CorkboardCommands::refreshCorkboard);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, m_outlineCommands, &OutlineCommands::onTreeContextMenu);

    connect(m_titleEdit, &QTextEdit::textChanged, m_outlineCommands, &OutlineCommands::saveTitleChange);

    connect(m_synopsisEdit, &QTextEdit::textChanged, m_outlineCommands, &OutlineCommands::savePlanningChange);
    connect(m_synopsisEdit, &QTextEdit::textChanged, m_outlineCommands,
            &OutlineCommands::scheduleEditingContextPersist);
    connect(m_synopsisEdit, &QTextEdit::cursorPositionChanged, m_outlineCommands,
            &OutlineCommands::scheduleEditingContextPersist);

    QTextEdit *content = m_contentEdit;
    connect(content, &QTextEdit::textChanged, m_editorCommands, &EditorCommands::saveContentChange);
    pendingHook("EditorCommands::scheduleGrammarCheck");
    connect(content, &QTextEdit::textChanged, m_editorCommands, &EditorCommands::scheduleTokenUnderlineUpdate);
    connect(content, &QTextEdit::textChanged, m_outlineCommands, &OutlineCommands::scheduleEditingContextPersist);

    // One listener protects chips and raw tokens and writes resolved-view edits through.
    connect(content->document(), &QTextDocument::contentsChange, m_editorCommands, &EditorCommands::onContentsChange);
    connect(m_tokensCheckBox, &QCheckBox::toggled, m_editorCommands, &EditorCommands::onTokensCheckToggled);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_editorArea,
            &EditorArea::loadManuscriptPreferences);
    // Span annotation anchors follow each accepted edit through EditorArea::spanAnnotationAnchors.

    connect(content, &QTextEdit::cursorPositionChanged, m_outlineCommands,
            &OutlineCommands::scheduleEditingContextPersist);
    // The caret-moved handler and the typewriter band follow the caret (createEditorFeatures).

    // With no node shown there is nothing to type into; loading a node
    // decides each editor's state.
    for (QTextEdit *editor : {m_titleEdit, m_synopsisEdit, static_cast<QTextEdit *>(m_contentEdit)})
        editor->setReadOnly(true);
}

} // namespace larkspan
