/*
 * Assembles the main window: it builds the services over one database handler, then the actions,
 * widgets and area controllers, and connects them so that opening, saving, node changes and
 * settings changes reach each area. Controllers get what they work with through context structs,
 * and where two of them need each other a hook, a signal or a later attach call closes the circle,
 * so the order of the build steps is part of the design. The open manuscript and the node
 * selection are the state most areas share. At the end of its life the window saves, leaves focus
 * mode and stores its geometry in closeEvent, and its destructor then deletes the controllers
 * ahead of the services and widgets they use.
 */
#include "gui/shell/mainwindow.h"

#include "database/dbhandler.h"
#include "gui/common/statuserror.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/compile/compilepresetservice.h"
#include "services/app/crashservice.h"
#include "services/app/helpcontentservice.h"
#include "services/store/editservice.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "gui/editor/indexhitscatchup.h"
#include "gui/editor/savefollowup.h"
#include "gui/editor/inlineimagecommands.h"
#include "gui/editor/inlineimageselection.h"
#include "gui/editor/grammarcheckcommands.h"
#include "gui/editor/spellcheckcommands.h"
#include "gui/editor/nodebackground.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/annotationservice.h"
#include "services/structure/indexservice.h"
#include "services/structure/nodereferenceservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/store/queryservice.h"
#include "services/history/restorepointservice.h"
#include "services/history/revisionroundservice.h"
#include "services/analysis/continuityservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/analysis/manuscripthealthservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "services/planning/timelineservice.h"
#include "services/planning/wordtargetservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/samples/samplemanuscriptservice.h"
#include "utils/errorlog.h"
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
#include "gui/images/imageareadialogs.h"
#include "gui/images/imagelibrarycommands.h"
#include "gui/images/imagelibrarypanel.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/entities/entitycommands.h"
#include "gui/entities/entitypanel.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/indexpanel.h"
#include "gui/outline/outlinecommands.h"
#include "gui/outline/outlinearea.h"
#include "services/structure/outlinemodel.h"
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
#include "gui/research/researchdetailview.h"
#include "gui/research/researchtreepanel.h"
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

namespace {

// The list is a function-local static, built on the first call and shared by reference afterwards.
// The constructor walks it to seed the highlight switches and again to replace the starting
// colours, so a new kind added here gets both, but it also needs an entry in the literal colour
// map if the panel is to have a colour for it while the layout is built.
const QStringList &entityKinds() {
    static const QStringList kinds = {QStringLiteral("character"), QStringLiteral("location"),
                                      QStringLiteral("item"), QStringLiteral("organisation"),
                                      QStringLiteral("concept")};
    return kinds;
}

} // namespace

// The build order is a chain of preconditions. Services come first, then shared actions, layout
// and status bar, because the contexts in createAreaControllers dereference those objects. The
// menu follows the area controllers, and the editor features follow the formatting controllers,
// since they take m_formattingCommands by dereference. Moving a step forward means checking each
// pointer its context dereferences; a null one is not caught anywhere on the way.
MainWindow::MainWindow(ManuscriptService &manuscriptService, UserPrompts &prompts, const MainWindowOptions &options,
                       const QString &gitHash, CrashService *crashService,
                       LanguageToolServerManager *grammarServerManager, QWidget *parent)
    : QMainWindow(parent), m_services(manuscriptService, crashService, grammarServerManager), m_prompts(prompts),
      m_options(options), m_gitHash(gitHash) {
    // The selection and the open manuscript precede everything else: buildServices already reads
    // m_manuscript->id(), and nearly all later contexts dereference both. The sample commands are
    // made here without their context and receive it in createAreaControllers through attach, once
    // the file commands exist.
    m_selection = new NodeSelection(this);
    m_manuscript = new OpenManuscript(this);
    m_planningCommands = new PlanningCommands(this);
    m_sampleCommands = new SampleCommands(this);

    wireAreaHooks();

    // An explicit option wins over the check on disk. The argument of value_or is evaluated either
    // way, so isWorkingCopyBuild runs even when the option is set; just its answer is dropped. The
    // result is passed on to the application commands and to the sample commands, which therefore
    // agree on it.
    m_allowSampleResourceEditing = m_options.workingCopyBuild.value_or(isWorkingCopyBuild());
    // The panel's highlight buttons take these while the layout is built; the
    // active theme's colours replace them afterwards.
    m_entityContentHighlightColors = {{QStringLiteral("character"), QStringLiteral("#ffb3d9")},
                                       {QStringLiteral("location"), QStringLiteral("#fff59d")},
                                       {QStringLiteral("item"), QStringLiteral("#b3e5fc")},
                                       {QStringLiteral("organisation"), QStringLiteral("#c8e6c9")},
                                       {QStringLiteral("concept"), QStringLiteral("#e1bee7")}};
    // Each kind gets an explicit false, so a lookup for a known kind finds an entry from the
    // start. The map has to be filled before createAreaControllers, which hands it to the editor
    // area and the entity commands.
    for (const QString &kind : entityKinds())
        m_entityContentHighlightEnabled.insert(kind, false);
    // The timers are made long before the objects they serve, because several contexts dereference
    // them. Their timeouts are wired later by connectTimers, when the receivers exist; until then
    // a timer that fired would do nothing.
    createTimers();

    // No manuscript is open yet, so this first call normally gives the program name and version
    // alone. Later calls come from OpenManuscript::changed and
    // SettingsCommands::manuscriptRetitled.
    updateWindowTitle();

    // Settings are built apart from the other services and ahead of them, as buildServices passes
    // the raw pointer on to the query and image services. Replacing this object later would leave
    // those two with a dangling pointer.
    m_services.settings = std::make_unique<SettingsService>(dbHandler());
    // The index panel and the area controllers are built over the services.
    buildServices();
    // These commands need services and options but no widgets, so they can be built before the
    // layout. The formatting controllers reach them through the openHelpContents hook, and
    // configureProfiling is called on them once here and again after each accepted preferences
    // window.
    m_applicationCommands = new ApplicationCommands(ApplicationContext{.db = dbHandler(),
                                                                       .helpContent = *m_services.helpContent,
                                                                       .settings = *m_services.settings,
                                                                       .prompts = &m_prompts,
                                                                       .dialogParent = this,
                                                                       .gitHash = m_gitHash,
                                                                       .workingCopyBuild = m_allowSampleResourceEditing,
                                                                       .crashes = m_services.crashes},
                                                    this);

    // Shared actions come before the layout and the controllers because the file, restore point
    // and outline contexts take them by dereference.
    createSharedActions();
    buildLayout();
    buildStatusBar();
    // This call builds most controllers, the shell ones included. The two calls after it depend on
    // its results: the planning panels need m_viewCommands and m_editorCommands, and the
    // formatting controllers need the resolved view held by m_editorCommands, the outline commands
    // and the restore point commands.
    createAreaControllers();
    createPlanningPanelControllers();
    createFormattingControllers();
    buildMenu();
    // From here on existing objects are connected. These steps must follow the controllers:
    // connecting to a null receiver makes Qt print a warning and return an invalid connection, so
    // a step moved too early would fail quietly and the timer or signal would have no effect.
    connectTimers();
    wireTreeAndEditors();
    wireSaveRoad();
    wireImageLibrary();
    wireCitationCommands();
    createEditorFeatures();
    m_formattingCommands->buildFormattingToolbar();

    // The literal colours set earlier are overwritten key by key: insert on an existing key
    // replaces its value, so "character" goes from #ffb3d9 to whatever entityHighlightColor gives
    // for the active theme. The entity panel was built with the old values, which is why
    // syncHighlightSwatches has to follow the loop and not precede it.
    const Theme theme = readActiveTheme(m_services.settings.get());
    for (const QString &kind : entityKinds())
        m_entityContentHighlightColors.insert(kind, entityHighlightColor(kind, theme));
    m_entityPanel->syncHighlightSwatches();

    m_applicationCommands->configureProfiling();

    // The window's own signal carries each probe's answer too.
    connect(m_citationCommands, &CitationCommands::zoteroStatusChecked, this, &MainWindow::zoteroStatusChecked);
    // Unlike the timers from createTimers this one repeats, which is the QTimer default, and it is
    // started at once. Its receiver is m_citationCommands, so when the destructor deletes that
    // object the connection goes with it, although the timer itself remains a child of the window
    // until the base class is torn down.
    m_zoteroStatusTimer = new QTimer(this);
    m_zoteroStatusTimer->setObjectName(QStringLiteral("zoteroStatusTimer"));
    m_zoteroStatusTimer->setInterval(m_options.zoteroProbeIntervalMs);
    connect(m_zoteroStatusTimer, &QTimer::timeout, m_citationCommands, &CitationCommands::checkZoteroStatusAsync);
    m_zoteroStatusTimer->start();
    // The first probe runs on the first turn, not a whole interval later.
    QTimer::singleShot(0, m_citationCommands, &CitationCommands::checkZoteroStatusAsync);
    // The signals wired in editorChecksMeetTheirNeighbours refresh the availability after a
    // settings change or the opening of a book. Neither has happened at start, so the first
    // refresh is asked for directly, after createEditorFeatures has attached the editor area.
    m_editorArea->grammar().refreshGrammarAvailability();

    // Arms showEvent, which does the remaining start work on the first show. The size set next
    // holds until restoreWindowGeometry either applies a stored geometry or maximises the window.
    m_startupDone = false;
    resize(1400, 900);
}

// Timing matters here because C++ runs this body first, then destroys the members, among them
// m_services, and then runs the base class destructors, which delete the child widgets. Left to
// Qt's parent ownership, the controllers would still be alive when their services had gone.
// Deleting a child by hand also takes it off its parent's list, so it is not deleted a second
// time.
MainWindow::~MainWindow() {
    // The controllers go first: widgets torn down later still emit signals,
    // and no command may run against services that are already gone. A page
    // never made is not made while the stack empties.
    disconnect(m_rightPageMaker);
    // The content editor outlives m_editorArea, which the loop below deletes. Clearing the back
    // pointer set in createAreaControllers keeps the editor from calling into a destroyed host
    // while it is torn down itself.
    m_contentEdit->host = nullptr;
    // A controller made as a child of the window and not named here is destroyed after the
    // services, so a new one that uses services belongs in this list. The order counts where one
    // controller works over another: the editor area goes before the editor commands it was built
    // with, and the citation commands before the occurrence commands.
    const QList<QObject *> controllers = {
        m_manuscriptFileCommands, m_viewCommands,    m_navigationCommands, m_applicationCommands,  m_outlineCommands,
        m_editorArea,             m_editorCommands,  m_entityCommands,     m_planningCommands,     m_citationCommands,
        m_citationOccurrenceCommands,
        m_researchCommands,       m_analysisCommands, m_compileCommands,   m_settingsCommands,     m_restorePointCommands,
        m_sampleCommands,         m_timelineCommands, m_annotationCommands, m_builtinTokenCommands, m_dailyGoalCommands,
        m_corkboardCommands,      m_collectionCommands, m_formattingCommands, m_findReplaceCommands,
        m_imageLibraryCommands};
    // Deleting a QObject also drops its connections, so signals still sent by the remaining
    // widgets no longer reach it. It also clears the QPointer held by the migration callback,
    // which from then on answers false.
    for (QObject *controller : controllers)
        delete controller;

    // The frame's own controllers follow the widgets' signals too.
    delete m_rightPanelStack;
    // The right panel stack was built over both of these and so is deleted first. The bottom left
    // slot follows, ahead of focus mode, because its focusModeActive hook reads m_focusMode.
    delete m_bottomLeftSlot;
    delete m_focusMode;
}

// Qt sends a show event each time the window is shown, for example after it was hidden, while the
// start work must run once. The base class is served first on every show; then m_startupDone turns
// later calls away.
void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (m_startupDone)
        return;
    // The flag is set before the geometry is touched, because restoring or maximising can raise
    // window events of its own. A show event delivered in the middle of that returns at the check
    // above instead of starting the same work again.
    m_startupDone = true;
    restoreWindowGeometry();
    // Both calls are put off until control returns to the event loop, so showing the window does
    // not wait for a book to open or a question to be answered. They are queued in this order, the
    // opening first. Each has its controller as context object, so the call is dropped if that
    // controller has been deleted by then.
    QTimer::singleShot(0, m_manuscriptFileCommands, &ManuscriptFileCommands::autoOpenOnStartup);
    QTimer::singleShot(0, m_sampleCommands, &SampleCommands::askAboutNewerSamples);
}

// Reads back what closeEvent stored: the bytes of saveGeometry as base64 text. A usable value is
// applied, and a missing or malformed one leads to a maximised window, so a first start and a
// damaged setting end the same way.
void MainWindow::restoreWindowGeometry() {
    QByteArray bytes;
    bytes = m_services.settings->valueOr(QStringLiteral("window_geometry"), QString()).toUtf8();
    // With AbortOnBase64DecodingErrors a single character outside the alphabet makes the whole
    // result false: "AAAA" decodes to three bytes, whereas "AA$A" gives an error and the window is
    // maximised. Without the option bad characters would be skipped and altered bytes passed to
    // restoreGeometry. The separate isEmpty test is needed because empty input decodes without an
    // error.
    const auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes.isEmpty() && decoded) {
        restoreGeometry(*decoded);
        return;
    }
    showMaximized();
}

// The save comes first, since it is the one step that can still keep the window open: if it
// returns false the event is ignored and nothing else has been touched. After that point the close
// goes through. Work that must not be done for a window that stays open, such as cancelling
// research jobs or ending the session, therefore belongs below this check.
void MainWindow::closeEvent(QCloseEvent *event) {
    // A content write that failed earlier is tried once more before the
    // window goes; the author may keep the window instead.
    if (!m_editorCommands->saveBeforeLeaving(EditorCommands::LeaveReason::Close)) {
        event->ignore();
        return;
    }
    // Research work on a worker (a bundle, a fetch, a PDF) ends with the window.
    ResearchCommands::cancelBackgroundWork();
    // The manuscript keeps its stored focus choice and reopens in focus mode.
    m_focusMode->exitFocusMode(false);
    // The writing session is ended and the editing context stored directly, without waiting for a
    // timer: a context write still pending on m_contextPersistTimer might not get its turn once
    // the window is closing. Both steps come after the content save, so they see the text as it
    // was written.
    m_manuscriptFileCommands->endCurrentSession();
    m_outlineCommands->persistEditingContext();
    // Stopping the timer prevents a restore point from being started between here and the
    // destruction of the window.
    if (m_restorePointTimer)
        m_restorePointTimer->stop();
    // Both writes share one try block, so if the first throws the second is not attempted. A
    // failure is reported in the status bar and the event is still accepted; losing the window's
    // place is no reason to refuse closing.
    try {
        // saveGeometry returns binary data, whereas the setting is kept as text, hence the base64
        // form. The key must stay the same as in restoreWindowGeometry, which reverses the
        // encoding.
        m_services.settings->setGlobal(QStringLiteral("window_geometry"), saveGeometry().toBase64().toStdString());
        m_services.settings->setGlobal(QStringLiteral("window_maximized"), isMaximized());
    } catch (const std::exception &error) {
        // The next start opens maximised.
        showStatusError(statusBar(), QStringLiteral("The window's size and place could not be saved"), error);
    }
    event->accept();
}

// Watches for focus entering the content or synopsis editor and records it in m_activeEditor,
// which the outline, formatting and find commands are given. Other watched objects leave the value
// alone, so a click into the title field does not change which editor the formatting commands use.
// The event is not consumed: it goes on to the base class in each case.
bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusIn && (watched == m_contentEdit || watched == m_synopsisEdit)) {
        // The editor the author last worked in is the one the formatting
        // commands act on and the one the next start puts the author back in.
        m_activeEditor = watched == m_synopsisEdit ? static_cast<QTextEdit *>(m_synopsisEdit) : m_contentEdit;
        // The editors exist before these controllers do, since the layout is built first, so focus
        // can arrive while a pointer is still unset. The new m_activeEditor is in place before
        // either call, because both commands work from it.
        if (m_outlineCommands)
            m_outlineCommands->persistEditingContext();
        if (m_formattingCommands)
            m_formattingCommands->updateToolbarState();
    }
    return QMainWindow::eventFilter(watched, event);
}

// The window keeps no handler of its own: it passes on the one inside the manuscript service, so
// that all services and controllers built here work on the same database connection owner.
DBHandler &MainWindow::dbHandler() const { return m_services.manuscripts.dbHandler; }

TimelineEntryPanel &MainWindow::storyTimePanel() const { return m_timelineEntryPanel->get(); }

// Makes six timers that share one pattern: single shot, owned by the window, with a fixed object
// name for lookup, and not started here. Starting a running QTimer begins its interval anew, so
// repeated starts collapse into one timeout after the last of them. Intervals come from the
// options, which lets them be shortened without a change to this code.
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
    // The option gives the length of a minute in milliseconds and the timer starts out at ten of
    // them: a value of 60000 yields 600000 ms, a value of 10 yields 100 ms. RestorePointCommands
    // receives the same unit as minuteMs and can therefore reckon its own intervals on the same
    // scale.
    m_restorePointTimer = singleShot(QStringLiteral("restorePointTimer"), 10 * m_options.restorePointMinuteMs);
    m_tokenUnderlineTimer = singleShot(QStringLiteral("tokenUnderlineTimer"), m_options.tokenUnderlineMs);
    m_grammarCheckTimer = singleShot(QStringLiteral("grammarCheckTimer"), m_options.grammarCheckMs);
    // Counting the whole book on every keystroke would double a save's cost.
    m_wordCountTimer = singleShot(QStringLiteral("wordCountTimer"), m_options.wordCountRefreshMs);
}

// Connects four of the six timers. The other two, for the entity panel and the grammar check, are
// not missing by accident: they are handed to the entity commands and the editor area in their
// contexts. All the receivers used here must exist, which is why the constructor calls this after
// createAreaControllers.
void MainWindow::connectTimers() {
    connect(m_contextPersistTimer, &QTimer::timeout, m_outlineCommands, &OutlineCommands::persistEditingContext);
    connect(m_restorePointTimer, &QTimer::timeout, m_restorePointCommands, &RestorePointCommands::onRestorePointTimer);
    connect(m_tokenUnderlineTimer, &QTimer::timeout, m_editorCommands, &EditorCommands::updateTokenExtraSelections);
    connect(m_wordCountTimer, &QTimer::timeout, m_outlineCommands, &OutlineCommands::updateWordCountsUnlessPending);
}

// All three actions start disabled, because without an open book and a current node they have
// nothing to act on, and a disabled QAction does not answer its shortcut either. The controllers
// that receive them are responsible for enabling them: the restore point commands for the first,
// the outline commands for the two split actions.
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

// Needs m_viewCommands, so it runs after that controller is built. The dialogs are held by a
// unique_ptr in the window because they are needed again later: createEditorFeatures lends them to
// the editor area by reference.
void MainWindow::createImageCommands() {
    m_imageDialogs = std::make_unique<ImageAreaDialogs>(m_prompts);
    m_imageLibraryCommands = new ImageLibraryCommands({.panel = *m_imageLibraryPanel,
                                                       .images = m_services.images.get(),
                                                       .entities = m_services.entities.get(),
                                                       .manuscript = *m_manuscript,
                                                       .selection = *m_selection,
                                                       .contentEdit = *m_contentEdit,
                                                       .views = *m_viewCommands},
                                                      this);
    // The inline images and the node background are the editor area's (EditorArea::attach).
}

// Has to run between two neighbours: it dereferences m_editorArea, which must exist, and its
// result is passed by pointer to the citation commands built right after it.
void MainWindow::createCitationOccurrenceCommands() {
    m_citationOccurrenceCommands = new CitationOccurrenceCommands({.settings = *m_services.settings,
                                                                   .bibliography = *m_services.bibliography,
                                                                   .usage = *m_services.citationUsage,
                                                                   .structure = *m_services.structure,
                                                                   .manuscript = *m_manuscript,
                                                                   .selection = *m_selection,
                                                                   .outline = outline(),
                                                                   .prompts = m_prompts,
                                                                   .dialogParent = *this,
                                                                   .contentEdit = *m_contentEdit,
                                                                   .view = *m_editorArea},
                                                                  this);
}

// Two kinds of links are made here. Objects passed by dereference must already exist, which fixes
// the order of the blocks. Lambdas capture this and read the member pointers when they are called,
// so they may name controllers built further down or in another method. The price is that no hook
// may fire before the constructor has finished.
void MainWindow::createAreaControllers() {
    m_compileCommands = new CompileCommands({.db = dbHandler(),
                                             .query = *m_services.query,
                                             .settings = *m_services.settings,
                                             .presets = *m_services.compilePresets,
                                             .images = m_services.images.get(),
                                             .prompts = m_prompts,
                                             .window = *this,
                                             .manuscript = *m_manuscript,
                                             .selection = *m_selection},
                                            this);
    // The file commands are built ahead of the editor, restore point, outline and view commands,
    // yet have to call all four. These hooks bridge the gap: each looks up its controller at call
    // time, and by the time a book can be opened they are all in place.
    ManuscriptFileHooks fileHooks;
    // The reason tells the editor commands why they are asked to save. The result is dropped here,
    // so unlike closeEvent this road does not let the save hold the caller back.
    fileHooks.saveContent = [this] { m_editorCommands->saveBeforeLeaving(EditorCommands::LeaveReason::Rebuild); };
    fileHooks.clearRestorePointDirty = [this] { m_restorePointCommands->clearRestorePointDirty(); };
    // When the manuscript changes, the undo action and the restore point timer are brought in line
    // together: the action depends on the book now open, and the timer must not keep running to
    // the previous one's rhythm.
    fileHooks.restorePointsFollowManuscript = [this] {
        m_restorePointCommands->updateUndoLastRestoreActionState();
        m_restorePointCommands->configureRestorePointTimer();
    };
    fileHooks.restoreEditingContext = [this](const QString &id) {
        return m_outlineCommands->restoreEditingContext(id);
    };
    fileHooks.showContentView = [this] { m_viewCommands->setMainView(MAIN_VIEW_CONTENT); };
    // The file commands receive all six single-shot timers as one group along with the labels and
    // check boxes that depend on the open book. A new timer whose work belongs to a book should be
    // added to that list too. The hooks are moved in, so the local fileHooks must not be used
    // afterwards.
    m_manuscriptFileCommands = new ManuscriptFileCommands(
        ManuscriptFileContext{.manuscripts = m_services.manuscripts,
                              .db = dbHandler(),
                              .settings = *m_services.settings,
                              .query = *m_services.query,
                              .structure = *m_services.structure,
                              .writingSessions = *m_services.writingSessions,
                              .grammarServer = m_services.grammarServer,
                              .prompts = m_prompts,
                              .dialogParent = *this,
                              .statusBar = *statusBar(),
                              .manuscript = *m_manuscript,
                              .selection = *m_selection,
                              .updatingUi = m_updatingUi,
                              .outline = outline(),
                              .closeManuscriptAction = m_closeManuscriptAction,
                              .exportManuscriptFileAction = m_exportManuscriptFileAction,
                              .exportResearchAction = m_exportResearchAction,
                              .undoLastRestoreAction = *m_undoLastRestoreAction,
                              .spellCheckBox = *m_spellCheckBox,
                              .grammarCheckBox = *m_grammarCheckBox,
                              .tokensCheckBox = *m_tokensCheckBox,
                              .wordCountLabel = *m_wordCountLabel,
                              .todayWordsLabel = *m_todayWordsLabel,
                              .timers = {m_contextPersistTimer, m_entityPanelTimer, m_grammarCheckTimer, m_restorePointTimer,
                               m_tokenUnderlineTimer, m_wordCountTimer}},
        std::move(fileHooks), this);
    // The areas follow the manuscript's opening and closing on the open
    // manuscript itself, so none of them needs the file commands.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_manuscript, &OpenManuscript::opened);
    // These are signal-to-signal connections: OpenManuscript sends its own signal on when the file
    // commands send theirs. Listeners of the open manuscript thus run inside the file commands'
    // emission and before it returns to the sender.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::treeRebuilt, m_manuscript,
            &OpenManuscript::outlineRebuilt);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_manuscript, &OpenManuscript::closed);
    // The title bar names whichever book is open, under its latest title.
    connect(m_manuscript, &OpenManuscript::changed, this, &MainWindow::updateWindowTitle);
    // The compile commands were built first of all, when there were no file commands to hand over.
    // This second step gives them the activation, through which a book can be opened.
    m_compileCommands->attach(
        {.manuscripts = m_services.manuscripts, .activation = *m_manuscriptFileCommands, .statusBar = *statusBar()});
    // Without an answer from the author an older file is never changed.
    m_services.manuscripts.migrateConfirmCallback =
        [commands = QPointer<ManuscriptFileCommands>(m_manuscriptFileCommands)](int fromVersion, int toVersion) {
            // The callback is stored in the manuscript service, which is handed to the window from
            // outside and may live longer than it. For that reason it captures a QPointer and not
            // this: once the file commands are deleted the pointer reads as null and the migration
            // is declined, instead of a call into a destroyed object.
            if (!commands)
                return false;
            return commands->confirmSchemaMigration(fromVersion, toVersion);
        };

    // The view commands are built early because the image, collection, corkboard, annotation,
    // token and focus controllers all take them by reference. The action for a right panel page is
    // supplied as a function, so it is looked up at each call and reflects the actions that exist
    // at that time, including those added after this point.
    m_viewCommands = new ViewCommands(
        ViewContext{.editorPanel = *m_editorPanel,
                    .corkboard = *m_corkboard,
                    .timelinePanel = *m_timelinePanel,
                    .researchDetailView = *m_researchDetailView,
                    .rightStack = *m_rightStack,
                    .leftSplitter = *m_leftSplitter,
                    .indexPanel = *m_indexPanel,
                    .collectionsPanel = *m_collectionsPanel,
                    .researchTreePanel = *m_researchTreePanel,
                    .contentEditorAction = m_contentEditorAction,
                    .corkboardAction = m_corkboardAction,
                    .timelineViewAction = m_timelineViewAction,
                    .researchMainAction = m_researchMainAction,
                    .mainViewActionGroup = m_mainViewActionGroup,
                    .rightPanelActionGroup = m_rightPanelActionGroup,
                    .rightPanelAction = [this](int index) { return rightPanelActionForIndex(index); },
                    .settings = *m_services.settings,
                    .manuscript = *m_manuscript,
                    .statusBar = *statusBar()},
        this);
    // Built before the outline, entity, corkboard and find commands because all four receive it as
    // their history. It depends in turn on the file commands, which it uses as its activation, so
    // it cannot move above them.
    m_restorePointCommands = new RestorePointCommands({.manuscripts = m_services.manuscripts,
                                                       .db = dbHandler(),
                                                       .settings = *m_services.settings,
                                                       .query = *m_services.query,
                                                       .restorePoints = *m_services.restorePoints,
                                                       .revisionRounds = *m_services.revisionRounds,
                                                       .prompts = m_prompts,
                                                       .dialogParent = *this,
                                                       .statusBar = *statusBar(),
                                                       .manuscript = *m_manuscript,
                                                       .restorePointTimer = *m_restorePointTimer,
                                                       .undoLastRestoreAction = *m_undoLastRestoreAction,
                                                       .minuteMs = m_options.restorePointMinuteMs,
                                                       .activation = *m_manuscriptFileCommands},
                                                      this);
    // Completes the object made at the top of the constructor. Until this call the sample commands
    // have no context; showEvent queues their question about newer samples long after it.
    m_sampleCommands->attach(SampleContext{
        .samples = *m_services.samples,
        .manuscripts = m_services.manuscripts,
        .prompts = m_prompts,
        .dialogParent = *this,
        .manuscript = *m_manuscript,
        .activation = *m_manuscriptFileCommands,
        .allowAuthoring = m_allowSampleResourceEditing});

    // Most text work goes through this object: the editor area, the citation, entity, token,
    // formatting and find controllers are each given it. It must therefore come before all of
    // them, and in the destructor the editor area is deleted before it.
    m_editorCommands = new EditorCommands(EditorContext{.edit = *m_services.edit,
                                                    .prompts = m_prompts,
                                                    .dialogParent = *this,
                                                    .selection = *m_selection,
                                                    .updatingUi = m_updatingUi,
                                                    .titleEdit = *m_titleEdit,
                                                    .synopsisEdit = *m_synopsisEdit,
                                                    .contentEdit = *m_contentEdit,
                                                    .descPanelLabel = m_descPanelLabel,
                                                    .derivedChunkChars = m_options.derivedChunkChars,
                                                    .db = &dbHandler(),
                                                    .settings = m_services.settings.get(),
                                                    .query = m_services.query.get(),
                                                    .images = m_services.images.get(),
                                                    .manuscript = m_manuscript,
                                                    .statusBar = statusBar(),
                                                    .tokensCheckBox = m_tokensCheckBox,
                                                    .tokenUnderlineTimer = m_tokenUnderlineTimer},
                                          this);
    m_editorArea = new EditorArea(
        EditorArea::Context{.db = dbHandler(),
                            .settings = *m_services.settings,
                            .query = *m_services.query,
                            .entities = *m_services.entities,
                            .images = m_services.images.get(),
                            .manuscript = *m_manuscript,
                            .selection = *m_selection,
                            .commands = *m_editorCommands,
                            .contentEdit = *m_contentEdit,
                            .highlightEnabled = m_entityContentHighlightEnabled,
                            .highlightColours = m_entityContentHighlightColors},
        this);
    // Gives the text widget its way back to the editor area. The pointer does not own anything and
    // is cleared in the destructor before the area is deleted.
    m_contentEdit->host = m_editorArea;

    createCitationOccurrenceCommands();
    m_citationCommands = new CitationCommands(
        {.settings = *m_services.settings,
         .structure = *m_services.structure,
         .selection = *m_selection,
         .zoteroStatusLabel = *m_zoteroStatusLabel,
         .zoteroBaseUrl = m_options.zoteroBaseUrl,
         .db = &dbHandler(),
         .bibliography = m_services.bibliography.get(),
         .usage = m_services.citationUsage.get(),
         .edit = m_services.edit.get(),
         .manuscript = m_manuscript,
         .prompts = &m_prompts,
         .dialogParent = this,
         .contentEdit = m_contentEdit,
         .editor = m_editorCommands,
         .view = m_editorArea,
         .occurrences = m_citationOccurrenceCommands,
         .statusBar = statusBar(),
         .panel = m_citationsPanel,
         .cslRepository = m_options.cslRepository},
        this);
    // The image commands need the view commands and the content editor and are needed in turn by
    // the showNodeDetails hook below and by createEditorFeatures.
    createImageCommands();
    m_analysisCommands =
        new AnalysisCommands(AnalysisContext{.settings = *m_services.settings,
                                             .grammarServerManager = m_services.grammarServer,
                                             .grammarCheckBox = *m_grammarCheckBox,
                                             .spellCheckBox = *m_spellCheckBox,
                                             .manuscript = *m_manuscript},
                             this);

    OutlineHooks hooks;
    hooks.saveContent = [this] { m_editorCommands->saveBeforeLeaving(EditorCommands::LeaveReason::NodeSwitch); };
    // Runs when the outline commands show a node. The detail panels take the new details first;
    // the menu entries, planning panels, entity panel and image library are brought in line
    // afterwards, so that they follow a node whose text has already been handed to the editors.
    // Two of the controllers used here are built later in the constructor, which the capture of
    // this allows.
    hooks.showNodeDetails = [this](const NodeDetails &details) {
        m_editorCommands->updateDetailPanels(details);
        m_rightPanelStack->syncViewMenuNodeContext();
        planningPanelsFollowNode();
        m_entityCommands->refreshEntityPanel();
        m_imageLibraryCommands->followNode();
    };
    hooks.splitCurrentContent = [this] { return m_editorCommands->splitCurrentContent(); };
    // Lets the outline commands ask whether the count for a freshly opened book is still under
    // way. The null check makes the answer false as long as there are no file commands.
    hooks.wordCountsPending = [this] { return m_manuscriptFileCommands && m_manuscriptFileCommands->countingOpenedBook(); };
    m_outlineCommands = new OutlineCommands(OutlineContext{.db = dbHandler(),
                                                           .structure = *m_services.structure,
                                                           .edit = *m_services.edit,
                                                           .query = *m_services.query,
                                                           .references = *m_services.references,
                                                           .settings = *m_services.settings,
                                                           .prompts = m_prompts,
                                                           .dialogParent = *this,
                                                           .statusBar = *statusBar(),
                                                           .selection = *m_selection,
                                                           .manuscript = *m_manuscript,
                                                           .history = *m_restorePointCommands,
                                                           .updatingUi = m_updatingUi,
                                                           .outline = outline(),
                                                           .view = *m_tree,
                                                           .titleEdit = *m_titleEdit,
                                                           .synopsisEdit = *m_synopsisEdit,
                                                           .contentEdit = *m_contentEdit,
                                                           .activeEditor = m_activeEditor,
                                                           .corkboard = *m_corkboard,
                                                           .descPanelLabel = m_descPanelLabel,
                                                           .splitToChildrenAction = *m_splitToChildrenAction,
                                                           .splitSiblingAction = *m_splitSiblingAction,
                                                           .wordCountLabel = *m_wordCountLabel,
                                                           .todayWordsLabel = *m_todayWordsLabel,
                                                           .contextPersistTimer = *m_contextPersistTimer,
                                                           .derivedChunkChars = m_options.derivedChunkChars},
                                            std::move(hooks), this);
    // The outline commands know neither the citation commands nor the file commands, so these
    // links are made from outside. The word count and the clearing of the detail panels are
    // requested by the file commands as part of opening and closing a book.
    connect(m_outlineCommands, &OutlineCommands::bibliographyLabelChosen, m_citationCommands,
            &CitationCommands::setBibliographyLabel);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::wordCountsDue, m_outlineCommands,
            &OutlineCommands::updateWordCounts);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::detailPanelsToClear, m_outlineCommands,
            &OutlineCommands::clearDetailPanels);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::openingFinished, m_citationCommands,
            &CitationCommands::followManuscript);

    // The panel's lists and switches drive the editor's mention marks, and
    // its tokens go in through the view on show (written into the markup in
    // the resolved view).
    m_entityPanel->setResolvedViewSource([this] {
        // Starts from a default state, which is what the panel gets when there is no resolved view
        // or it is not on show. The panel calls this function each time it needs the state, so it
        // must not keep an earlier answer across an edit.
        ResolvedViewState state;
        const ResolvedViewController *view = m_editorCommands ? m_editorCommands->resolvedView() : nullptr;
        // Both conditions lead to the same default answer. The order matters, since inResolvedView
        // may be called just on a view that exists.
        if (!view || !view->inResolvedView())
            return state;
        state.shown = true;
        state.markup = view->markupHtml();
        // Copies the position of each chip as a start and end pair, so the panel needs no access
        // to the controller's chip map: a chip reaching from 10 to 14 becomes {10, 14}. The
        // positions belong to the text at this moment, as does the markup copied above.
        for (const ChipSpan &chip : view->chipMap().spans())
            state.chipSpans.append({chip.start, chip.end});
        return state;
    });
    m_entityCommands = new EntityCommands({.entities = *m_services.entities,
                                           .images = m_services.images.get(),
                                           .settings = *m_services.settings,
                                           .prompts = m_prompts,
                                           .dialogParent = *this,
                                           .manuscript = *m_manuscript,
                                           .selection = *m_selection,
                                           .updatingUi = m_updatingUi,
                                           .contentEdit = *m_contentEdit,
                                           .entityPanelTimer = *m_entityPanelTimer,
                                           .panel = *m_entityPanel,
                                           .highlightEnabled = m_entityContentHighlightEnabled,
                                           .history = *m_restorePointCommands,
                                           .editor = *m_editorCommands,
                                           .highlights = *m_editorArea},
                                          this);
    // The same slot also hears OpenManuscript::contentSaved, connected in wireSaveRoad. If both
    // signals arrive for one edit, the refresh is merely scheduled twice, not run twice at once.
    connect(m_outlineCommands, &OutlineCommands::nodeTextSaved, m_entityCommands,
            &EntityCommands::scheduleEntityPanelRefresh);

    m_settingsCommands = new SettingsCommands({.settings = *m_services.settings,
                                               .images = *m_services.images,
                                               .manuscripts = m_services.manuscripts,
                                               .edit = *m_services.edit,
                                               .prompts = m_prompts,
                                               .dialogParent = *this,
                                               .manuscript = *m_manuscript,
                                               .outline = outline(),
                                               .restorePoints = *m_restorePointCommands,
                                               .relaunch = m_options.relaunch,
                                               .grammarServer = m_services.grammarServer},
                                              this);
    // The order of these four calls follows their needs. settingsReachTheWindow connects to
    // m_collectionCommands, which the first call builds, and the shell controllers are connected
    // to the collection commands too.
    createPlanningControllers();
    settingsReachTheWindow();
    createShellControllers();
    createResearchCommands();
}

// Qt calls directly connected slots in the order in which they were connected, so the sequence of
// the connect calls is the sequence of the updates. For accepted preferences the entity panel is
// first reordered and then refreshed, followed by the collections panel and profiling. Slots
// connected later, such as the typewriter and grammar ones from createEditorFeatures, run after
// all of these.
void MainWindow::settingsReachTheWindow() {
    // What follows a saved settings window, in the order it is brought in line.
    const SettingsCommands *settings = m_settingsCommands;
    connect(settings, &SettingsCommands::preferencesAccepted, m_entityCommands, &EntityCommands::applyEntityPanelOrder);
    connect(settings, &SettingsCommands::preferencesAccepted, m_entityCommands, &EntityCommands::refreshEntityPanel);
    connect(settings, &SettingsCommands::preferencesAccepted, m_collectionCommands,
            &CollectionCommands::applyCollectionsPanelVisibility);
    connect(settings, &SettingsCommands::preferencesAccepted, m_applicationCommands,
            &ApplicationCommands::configureProfiling);
    // Passes the signal on as the window's own. Standing last in this group, it reaches outside
    // listeners after the panels above have been updated.
    connect(settings, &SettingsCommands::preferencesAccepted, this, &MainWindow::preferencesAccepted);
    // Settings of one manuscript need a recount as well, which accepted preferences do not trigger
    // here. The recount is connected between the reordering and the refresh of the entity panel
    // and so runs between them.
    connect(settings, &SettingsCommands::manuscriptSettingsAccepted, m_entityCommands,
            &EntityCommands::applyEntityPanelOrder);
    connect(settings, &SettingsCommands::manuscriptSettingsAccepted, m_outlineCommands,
            &OutlineCommands::updateWordCounts);
    connect(settings, &SettingsCommands::manuscriptSettingsAccepted, m_entityCommands,
            &EntityCommands::refreshEntityPanel);
    connect(settings, &SettingsCommands::manuscriptSettingsAccepted, m_collectionCommands,
            &CollectionCommands::applyCollectionsPanelVisibility);
    // The index hits have just been rewritten as a whole, so the panel is refreshed at once and
    // not through scheduleRefresh, which serves the frequent case of saves while typing.
    connect(settings, &SettingsCommands::indexHitsRebuilt, m_indexPanel, &IndexPanel::refreshNow);
    connect(settings, &SettingsCommands::manuscriptRetitled, this, &MainWindow::updateWindowTitle);
}

// The collections come before the corkboard because the corkboard context takes them by reference.
// Both are attached at the end, when the two controllers and the signals between them and the view
// and file commands are in place.
void MainWindow::createPlanningControllers() {
    CollectionHooks collectionHooks;
    m_collectionCommands = new CollectionCommands({.panel = *m_collectionsPanel,
                                                   .db = dbHandler(),
                                                   .settings = *m_services.settings,
                                                   .manuscript = *m_manuscript,
                                                   .collectionsAction = m_collectionsAction,
                                                   .views = *m_viewCommands,
                                                   .selection = *m_selection,
                                                   .outline = outline()},
                                                  std::move(collectionHooks), this);

    CorkboardHooks boardHooks;
    // Changes made on the board are carried out by the outline commands, the same ones the tree
    // uses. In this way titles, numbering and removal follow one set of rules whichever view the
    // author works in, and the board needs no knowledge of the outline controller.
    boardHooks.setDefaultTitle = [this](const NodeRef &node) { m_outlineCommands->setDefaultTitle(node); };
    boardHooks.renumberSiblings = [this](const NodeRef &node) { m_outlineCommands->renumberSiblings(node); };
    boardHooks.removeNode = [this](const NodeRef &node, const QString &label) {
        m_outlineCommands->removeNode(node, label);
    };
    // Translates the outline's answer into the board's own type, so the corkboard does not depend
    // on the outline header. A node without move information gives nullopt; otherwise parent,
    // position and sibling count are copied, so that for example position 2 of 5 siblings arrives
    // unchanged.
    boardHooks.moveInfo = [this](const NodeRef &node) -> std::optional<CorkboardMoveInfo> {
        const auto info = m_outlineCommands->getNodeMoveInfo(node);
        if (!info)
            return std::nullopt;
        return CorkboardMoveInfo{info->parentId, info->position, info->siblingCount};
    };
    m_corkboardCommands = new CorkboardCommands({.board = *m_corkboard,
                                                 .db = dbHandler(),
                                                 .settings = *m_services.settings,
                                                 .structure = *m_services.structure,
                                                 .prompts = m_prompts,
                                                 .dialogParent = *this,
                                                 .manuscript = *m_manuscript,
                                                 .selection = *m_selection,
                                                 .updatingUi = m_updatingUi,
                                                 .history = *m_restorePointCommands,
                                                 .views = *m_viewCommands,
                                                 .collections = *m_collectionCommands,
                                                 .outline = outline()},
                                                std::move(boardHooks), this);
    // The board is refreshed when it comes on show. A second road is the nodeShown function in
    // wireTreeAndEditors, which refreshes it after a node has been shown.
    connect(m_viewCommands, &ViewCommands::corkboardShown, m_corkboardCommands, &CorkboardCommands::refreshCorkboard);
    // Statuses reconciled after an opened book's first paint recolour the cards and the collections.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::statusesChanged, m_corkboardCommands,
            &CorkboardCommands::refreshCorkboard);
    // The same signal refreshes the corkboard first and then the collections, in the order of the
    // two connections.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::statusesChanged, m_collectionCommands,
            &CollectionCommands::maybeRefreshCollectionsPanel);
    m_corkboardCommands->attach();
    m_collectionCommands->attach();
}

// Builds the formatting commands and then find and replace, which takes the former by reference.
// The opposite need, opening the search dialog from a formatting command, is met by a hook that
// reads m_findReplaceCommands when it is called.
void MainWindow::createFormattingControllers() {
    FormattingHooks formattingHooks;
    formattingHooks.savePlanning = [this] { m_outlineCommands->savePlanningChange(); };
    // Find and replace is built next, over the formatting commands.
    formattingHooks.openSearchReplace = [this] { m_findReplaceCommands->openSearchReplaceDialog(); };
    formattingHooks.openHelpContents = [this] { m_applicationCommands->openHelpContents(); };
    // The resolved view is fetched from the editor commands at this point and passed as a pointer
    // here and again for find and replace. The two therefore work on the same controller, and
    // neither would notice if the editor commands were to replace it later.
    m_formattingCommands = new FormattingCommands({.window = *this,
                                                   .prompts = m_prompts,
                                                   .selection = *m_selection,
                                                   .updatingUi = m_updatingUi,
                                                   .activeEditor = m_activeEditor,
                                                   .contentEdit = *m_contentEdit,
                                                   .synopsisEdit = *m_synopsisEdit,
                                                   .tokensCheckBox = *m_tokensCheckBox,
                                                   .settings = m_services.settings.get(),
                                                   .resolved = m_editorCommands->resolvedView(),
                                                   .editor = m_editorCommands},
                                                  std::move(formattingHooks), this);

    m_findReplaceCommands = new FindReplaceCommands({.query = *m_services.query,
                                                     .prompts = m_prompts,
                                                     .window = *this,
                                                     .statusBar = *statusBar(),
                                                     .selection = *m_selection,
                                                     .manuscript = *m_manuscript,
                                                     .outline = outline(),
                                                     .titleEdit = *m_titleEdit,
                                                     .synopsisEdit = *m_synopsisEdit,
                                                     .contentEdit = *m_contentEdit,
                                                     .activeEditor = m_activeEditor,
                                                     .updatingUi = m_updatingUi,
                                                     .resolved = m_editorCommands->resolvedView(),
                                                     .history = *m_restorePointCommands,
                                                     .formatting = *m_formattingCommands,
                                                     .editor = *m_editorCommands,
                                                     .edit = m_services.edit.get()},
                                                    this);
    m_findReplaceCommands->attach();
    // The entity panel keeps the outline's leaf numbering until the outline changes.
    const OutlineModel *model = &outline();
    // A cached leaf order becomes wrong when rows are added, removed, moved or rearranged, or when
    // the model is reset, and these five signals cover those cases. dataChanged is left out on
    // purpose of the cache: a renamed chapter keeps its place, while chapter 3 dragged above
    // chapter 1 sends rowsMoved, layoutChanged or an insert and remove pair and so drops the
    // cache.
    connect(model, &QAbstractItemModel::modelReset, m_entityPanel, &EntityPanel::forgetNodeOrder);
    connect(model, &QAbstractItemModel::layoutChanged, m_entityPanel, &EntityPanel::forgetNodeOrder);
    connect(model, &QAbstractItemModel::rowsInserted, m_entityPanel, &EntityPanel::forgetNodeOrder);
    connect(model, &QAbstractItemModel::rowsRemoved, m_entityPanel, &EntityPanel::forgetNodeOrder);
    connect(model, &QAbstractItemModel::rowsMoved, m_entityPanel, &EntityPanel::forgetNodeOrder);
    // Closing the book drops the cache as well, so that an order reckoned for one manuscript is
    // not applied to the next.
    connect(m_manuscript, &OpenManuscript::closed, m_entityPanel, &EntityPanel::forgetNodeOrder);
    // So do the editor's mention marks.
    connect(model, &QAbstractItemModel::modelReset, m_editorArea, &EditorArea::forgetNodeOrder);
    // The editor area keeps an order of its own, separate from the panel's, and so needs the same
    // set of signals. If a further model signal is added for one of the two, the other needs it
    // too.
    connect(model, &QAbstractItemModel::layoutChanged, m_editorArea, &EditorArea::forgetNodeOrder);
    connect(model, &QAbstractItemModel::rowsInserted, m_editorArea, &EditorArea::forgetNodeOrder);
    connect(model, &QAbstractItemModel::rowsRemoved, m_editorArea, &EditorArea::forgetNodeOrder);
    connect(model, &QAbstractItemModel::rowsMoved, m_editorArea, &EditorArea::forgetNodeOrder);
    connect(m_manuscript, &OpenManuscript::closed, m_editorArea, &EditorArea::forgetNodeOrder);
}

// These controllers take the view commands, and the token commands take the editor commands as
// well, so this runs after createAreaControllers. The showNodeDetails hook reaches three of them
// through planningPanelsFollowNode without a null check, which is a further reason why no node may
// be shown before the constructor is done.
void MainWindow::createPlanningPanelControllers() {
    m_timelineCommands = new TimelineCommands({.timeline = *m_services.timeline,
                                               .panel = *m_timelinePanel,
                                               .entry = *m_timelineEntryPanel,
                                               .rightStack = *m_rightStack,
                                               .selection = *m_selection,
                                               .manuscript = *m_manuscript,
                                               .outline = outline(),
                                               .statusBar = *statusBar()},
                                              this);
    // The timeline is brought up to date when its view is opened, so changes made while it was out
    // of sight show up at that moment.
    connect(m_viewCommands, &ViewCommands::timelineShown, m_timelineCommands, &TimelineCommands::refreshTimeline);

    m_annotationCommands = new AnnotationCommands({.settings = *m_services.settings,
                                                   .panel = *m_annotationsPanel,
                                                   .selection = *m_selection,
                                                   .manuscript = *m_manuscript,
                                                   .outline = outline(),
                                                   .contentEdit = *m_contentEdit,
                                                   .statusBar = *statusBar(),
                                                   .prompts = m_prompts,
                                                   .dialogParent = *this,
                                                   .views = *m_viewCommands},
                                                  this);
    m_timelineCommands->attach();
    m_builtinTokenCommands = new BuiltinTokenCommands({.db = dbHandler(),
                                                       .settings = *m_services.settings,
                                                       .panel = *m_builtinTokensPanel,
                                                       .selection = *m_selection,
                                                       .manuscript = *m_manuscript,
                                                       .outline = outline(),
                                                       .contentEdit = *m_contentEdit,
                                                       .rightStack = *m_rightStack,
                                                       .editor = *m_editorCommands,
                                                       .views = *m_viewCommands},
                                                      this);
    m_builtinTokenCommands->attach();

    m_dailyGoalCommands = new DailyGoalCommands({.settings = *m_services.settings,
                                                 .manuscript = *m_manuscript,
                                                 .prompts = m_prompts,
                                                 .dialogParent = *this,
                                                 .updateWordCounts =
                                                     [this] {
                                                         // The pending session is begun before the counts are
                                                         // updated, so the recount that follows a change of
                                                         // the daily goal already runs within that session.
                                                         m_manuscriptFileCommands->beginPendingSession();
                                                         m_outlineCommands->updateWordCounts();
                                                     }},
                                                this);
}

void MainWindow::wireImageLibrary() { m_imageLibraryCommands->attach(); }

// Second half of the editor area's setup. When the area was built, the formatting commands,
// annotation commands and image dialogs did not exist yet; here they are handed over. The language
// and grammar actions are dereferenced, so they must have been made by now. What follows the
// attach call uses parts of the area, such as its spans and its typewriter.
void MainWindow::createEditorFeatures() {
    m_editorArea->attach({.edit = *m_services.edit,
                          .prompts = m_prompts,
                          .dialogParent = *this,
                          .statusBar = statusBar(),
                          .updatingUi = m_updatingUi,
                          .tokensCheckBox = m_tokensCheckBox,
                          .typewriterEditorAction = m_typewriterScrollEditorAction,
                          .typewriterFocusAction = m_typewriterScrollFocusAction,
                          .typewriterToggleAction = m_typewriterScrollToggleAction,
                          .formatting = *m_formattingCommands,
                          .titleEdit = *m_titleEdit,
                          .synopsisEdit = *m_synopsisEdit,
                          .imageDialogs = *m_imageDialogs,
                          .imageLibrary = *m_imageLibraryCommands,
                          .cards = *m_annotationCommands,
                          .citationChipMenu = [citations = m_citationCommands,
                                               edit = m_contentEdit](const QPoint &globalPos) {
                              // The click position arrives in screen coordinates, while the
                              // citation commands need it relative to the text viewport: with the
                              // viewport's corner at (300, 200) a click at (350, 260) becomes (50,
                              // 60). The returned raw pointer is wrapped at once, so the caller
                              // owns the menu; a null pointer becomes an empty unique_ptr. The
                              // lambda captures the two pointers it needs and not the whole
                              // window.
                              return std::unique_ptr<QMenu>(
                                  citations->buildChipMenu(edit->viewport()->mapFromGlobal(globalPos), edit));
                          },
                          .spellCheckBox = *m_spellCheckBox,
                          .spellUkAction = *m_spellLangUkAction,
                          .spellUsAction = *m_spellLangUsAction,
                          .grammarCheckBox = *m_grammarCheckBox,
                          .languageToolStatusLabel = *m_languageToolStatusLabel,
                          .grammarRulesAction = *m_grammarRulesAction,
                          .grammarCheckTimer = *m_grammarCheckTimer,
                          .grammarServer = m_services.grammarServer,
                          .grammarRetryMs = m_options.grammarRetryMs});
    // These links connect to the area's inline images, background, spelling and grammar parts, so
    // they come after the attach call above.
    editorChecksMeetTheirNeighbours();
    // Closes a circle: the editor area was just given the annotation commands as its cards, and
    // the annotation commands now receive the area's spans.
    m_annotationCommands->attach({.spans = m_editorArea->spans()});
    connect(m_focusMode, &FocusMode::activeChanged, m_editorArea, &EditorArea::followFocusMode);
    TypewriterScroller *typewriter = &m_editorArea->typewriter();
    // The typewriter actions can be affected by the preferences and by the settings of a single
    // manuscript, so both signals lead to the same synchronisation.
    connect(m_settingsCommands, &SettingsCommands::preferencesAccepted, typewriter, &TypewriterScroller::syncActions);
    connect(m_settingsCommands, &SettingsCommands::manuscriptSettingsAccepted, typewriter,
            &TypewriterScroller::syncActions);
}

// Joins controllers that know nothing of each other, with the editor area in the middle. It needs
// the image library, entity, navigation, analysis, settings and file commands as well as the
// attached area, so its place is near the end of the constructor.
void MainWindow::editorChecksMeetTheirNeighbours() {
    // The image library's requests are the editor's to carry out.
    InlineImageCommands *images = &m_editorArea->inlineImages();
    connect(m_imageLibraryCommands, &ImageLibraryCommands::insertInlineRequested, images,
            &InlineImageCommands::insertInline);
    connect(m_imageLibraryCommands, &ImageLibraryCommands::setBackgroundRequested, &m_editorArea->background(),
            &NodeBackground::setBackgroundRequested);
    // After a change in the library the pictures already in the text may be out of date, so they
    // are reloaded.
    connect(m_imageLibraryCommands, &ImageLibraryCommands::libraryChanged, images, &InlineImageCommands::reload);

    // The spelling check takes the entity names as words it knows.
    SpellCheckCommands *spelling = &m_editorArea->spelling();
    // A request and its answer travel over two connections. The spelling check asks for names, the
    // entity commands read them, and entityVocabularyRead brings them back to setEntityVocabulary.
    // If either connection is removed, the spelling check no longer learns the entity names,
    // without any error being shown.
    connect(spelling, &SpellCheckCommands::entityVocabularyWanted, m_entityCommands,
            &EntityCommands::refreshEntityVocabulary);
    connect(m_entityCommands, &EntityCommands::entityVocabularyRead, spelling, &SpellCheckCommands::setEntityVocabulary);
    connect(m_navigationCommands, &NavigationCommands::spellingWordShown, spelling, &SpellCheckCommands::rehighlightNow);
    // Words may have joined the dictionary or the ignore list in the report.
    connect(m_analysisCommands, &AnalysisCommands::manuscriptReportClosed, spelling,
            &SpellCheckCommands::rehighlightNow);

    // Whether LanguageTool can be reached follows the settings and each book.
    GrammarCheckCommands *grammar = &m_editorArea->grammar();
    // Together with the direct call at the end of the constructor, these three connections decide
    // when the availability is looked at again: after accepted preferences, after a change of the
    // grammar server and after a book has been opened.
    connect(m_settingsCommands, &SettingsCommands::preferencesAccepted, grammar,
            &GrammarCheckCommands::refreshGrammarAvailability);
    connect(m_settingsCommands, &SettingsCommands::grammarServerChanged, grammar,
            &GrammarCheckCommands::refreshGrammarAvailability);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, grammar,
            &GrammarCheckCommands::refreshGrammarAvailability);
}

// Called from the showNodeDetails hook, after the detail panels have been updated. A further
// planning panel that depends on the current node belongs here, provided its controller is built
// within the constructor.
void MainWindow::planningPanelsFollowNode() {
    m_builtinTokenCommands->applyBuiltinTokensPanelForNode();
    m_annotationCommands->onNodeLoaded();
    m_timelineCommands->onNodeLoaded();
}

// Builds the parts of the window frame in the order of their needs: the bottom left slot, focus
// mode, then the right panel stack, which takes both by reference. The destructor removes these
// three in the opposite order, apart from the slot going before focus mode.
void MainWindow::createShellControllers() {
    // Copies of this lambda go to the bottom left slot before focus mode exists and to the view
    // commands afterwards. Because it reads the member at each call and tests it for null, one
    // version serves both: it answers false until focus mode has been built and entered.
    const auto focusActive = [this] { return m_focusMode && m_focusMode->isActive(); };

    m_navigationCommands = new NavigationCommands(
        NavigationContext{.outline = outline(),
                          .contentEdit = *m_contentEdit,
                          .selection = *m_selection,
                          .manuscript = *m_manuscript,
                          .entities = *m_services.entities,
                          .highlightEnabled = m_entityContentHighlightEnabled,
                          .statusBar = *statusBar()},
        this);
    connect(m_navigationCommands, &NavigationCommands::entityManagerWanted, m_entityCommands,
            &EntityCommands::openManager);
    connect(m_navigationCommands, &NavigationCommands::entityDetailWanted, m_entityCommands,
            &EntityCommands::openEntityDetailById);

    m_bottomLeftSlot = new BottomLeftSlot(
        BottomLeftSlotContext{.leftSplitter = *m_leftSplitter,
                              .indexPanel = *m_indexPanel,
                              .collectionsPanel = *m_collectionsPanel,
                              .researchTreePanel = *m_researchTreePanel,
                              .researchLibraryAction = m_researchViewAction,
                              .collectionsAction = m_collectionsAction,
                              .settings = *m_services.settings,
                              .manuscript = *m_manuscript,
                              .index = *m_services.index},
        this);
    connect(m_bottomLeftSlot, &BottomLeftSlot::collectionsToggleWanted, m_collectionCommands,
            &CollectionCommands::toggleCollectionsPanel);
    // The slot does not show the index panel itself. Its wish goes through showIndexPanel, where
    // focus mode and the research tree can overrule it.
    connect(m_bottomLeftSlot, &BottomLeftSlot::indexPanelVisibilityWanted, this, &MainWindow::showIndexPanel);
    m_bottomLeftSlot->hooks.focusModeActive = focusActive;

    // The order of leftSections is fixed by FocusModeContext, and the saved visibility is an array
    // of the same length, so entries may not be swapped or dropped. The splitter's widget 0 stands
    // for the outline tree panel; another widget put in front of it would make focus mode handle
    // the wrong section. focusModeAction is bound as a reference to the window's pointer, so a
    // later assignment is seen.
    m_focusMode = new FocusMode({.window = *this,
                                 .centralWidget = *centralWidget(),
                                 .leftSplitter = *m_leftSplitter,
                                 .leftSections = {m_leftSplitter->widget(0), m_indexPanel, m_collectionsPanel,
                                                  m_researchTreePanel},
                                 .rightStack = *m_rightStack,
                                 .contentEdit = *m_contentEdit,
                                 .focusModeAction = m_focusModeAction,
                                 .settings = *m_services.settings,
                                 .manuscript = *m_manuscript,
                                 .selection = *m_selection,
                                 .query = *m_services.query,
                                 .views = *m_viewCommands,
                                 .editor = *m_editorArea},
                                this);

    // View commands and focus mode need each other. Focus mode takes the view commands by
    // reference, as they are older, and the way back is made of these two hooks: the view commands
    // can ask whether focus mode is active and leave the change of view to it.
    m_viewCommands->hooks.focusModeActive = focusActive;
    m_viewCommands->hooks.transitionFocusToView = [this](int view) { m_focusMode->transitionFocusToView(view); };
    connect(m_viewCommands, &ViewCommands::mainViewShown, m_focusMode, &FocusMode::updateFocusOverlayWordCount);
    connect(m_viewCommands, &ViewCommands::researchSlotWanted, m_bottomLeftSlot, &BottomLeftSlot::openResearch);

    m_rightPanelStack = new RightPanelStack(
        RightPanelStackContext{.rightStack = *m_rightStack,
                               .descPanelLabel = m_descPanelLabel,
                               .descAction = m_rightPanelDescAction,
                               .builtinTokensAction = m_rightPanelBuiltinTokensAction,
                               .rightPanelActionGroup = m_rightPanelActionGroup,
                               .settings = *m_services.settings,
                               .manuscript = *m_manuscript,
                               .views = *m_viewCommands,
                               .bottomLeft = *m_bottomLeftSlot,
                               .collectionsPanel = *m_collectionsPanel,
                               .focus = *m_focusMode},
        this);
    RightPanelStack::Hooks &stackHooks = m_rightPanelStack->hooks;
    stackHooks.currentSpecialType = [this] { return m_builtinTokenCommands->currentChapterSpecialType(); };
    // Here a page counts as built when an action is registered for its index. A page added to the
    // stack without an action would therefore be treated as not built.
    stackHooks.isPageBuilt = [this](int page) {
        return rightPanelActionForIndex(page) != nullptr;
    };
    stackHooks.timelineFollowsNode = [this] {
        // Scrolling needs a current node and a timeline on show. isShown is tested before get is
        // called, so a panel that is not on show is left alone. The story time entry is refreshed
        // in either case, as it belongs to the right-hand panel and not to the timeline view.
        if (const std::optional<NodeRef> node = m_selection->node(); node && m_timelinePanel->isShown())
            m_timelinePanel->get().scrollToNode(*node);
        m_timelineCommands->refreshStoryTimeEntryForCurrentNode();
    };
    // The file commands say when the stored panels of a session are to be restored, so the stack
    // does not have to guess when the opening of a book has got that far.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::sessionPanelsDue, m_rightPanelStack,
            &RightPanelStack::restoreSessionPanelState);
    // The Description entry and the Built-in Tokens entry follow every node change.
    connect(m_selection, &NodeSelection::changed, m_rightPanelStack, &RightPanelStack::syncViewMenuNodeContext);
}

// Connected to OpenManuscript::aboutToClose, while writing to the book is still possible. It
// collects the pending edits of three places: the text editors, the description on the corkboard
// and the research area. A new area that holds back unsaved input has to be added here, or that
// input is lost when the book closes.
void MainWindow::flushBeforeBookCloses() {
    m_editorCommands->saveBeforeLeaving(EditorCommands::LeaveReason::Rebuild);
    // built returns null when the board has not been made, so closing a book does not create one
    // just to flush it. Such a board cannot hold an unsaved description either.
    if (CorkboardView *board = m_corkboard ? m_corkboard->built() : nullptr)
        board->flushDescription();
    if (m_researchCommands)
        m_researchCommands->flushBeforeClose();
}

// A save starts m_wordCountTimer through the overload of start without arguments, which keeps the
// set interval and begins it anew. With an interval of 500 ms, saves at 0, 200 and 400 ms lead to
// one count at 900 ms and not to three. The overload has to be named with qOverload, because
// QTimer::start has several.
void MainWindow::wireSaveRoad() {
    // Every road out of a book (quit, closing it or the window, another
    // book, a sample, a restore) passes its session's aboutToClose while the
    // file is still open: what the areas hold is written there.
    connect(m_manuscript, &OpenManuscript::aboutToClose, this, &MainWindow::flushBeforeBookCloses);
    // After each successful content write, every listener hears of it once.
    // The statuses and outline counts follow once a burst of typing pauses.
    connect(&m_editorCommands->saveFollowUp(), &SaveFollowUp::due, m_outlineCommands,
            &OutlineCommands::autoStatusAfterSave);
    // Every content write of the open book is announced by its session,
    // whoever made it (the editor, a citation rewrite, a replacement).
    connect(m_manuscript, &OpenManuscript::contentSaved, m_wordCountTimer, qOverload<>(&QTimer::start));
    // A lambda is used because the service is reached through a unique_ptr in m_services; the
    // window serves as context object. It reads the pointer at each save and does not keep a copy
    // of it.
    connect(m_manuscript, &OpenManuscript::contentSaved, this, [this] { m_services.writingSessions->noteSaved(); });
    connect(m_manuscript, &OpenManuscript::contentSaved, m_indexPanel, &IndexPanel::scheduleRefresh);
    // The hits have a signal of their own besides contentSaved. The refresh scheduled by the save
    // could run before they are stored and show the old ones; this second one picks up the new
    // hits.
    connect(&m_editorCommands->indexHitsCatchUp(), &IndexHitsCatchUp::hitsStored, m_indexPanel,
            &IndexPanel::scheduleRefresh);
    connect(m_manuscript, &OpenManuscript::contentSaved, m_restorePointCommands,
            &RestorePointCommands::markRestorePointDirty);
    connect(m_manuscript, &OpenManuscript::contentSaved, m_entityCommands,
            &EntityCommands::scheduleEntityPanelRefresh);
    // The Bibliography chapter follows every save.
    connect(m_manuscript, &OpenManuscript::contentSaved, m_citationOccurrenceCommands,
            &CitationOccurrenceCommands::syncBibliographyChapterAfterSave);
    m_citationOccurrenceCommands->attach();

    // The index panel says when it should be seen; the column is shared out anew.
    connect(m_indexPanel, &IndexPanel::visibilityWanted, this, &MainWindow::showIndexPanel);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_indexPanel,
            &IndexPanel::setManuscript);
    // A rebuilt tree calls for a refresh at once, in contrast to the scheduled one after a save.
    // Together with the connections for opening and closing, it ties the panel to one book from
    // setManuscript to clear.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::treeRebuilt, m_indexPanel, &IndexPanel::refreshNow);
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_indexPanel, &IndexPanel::clear);
    // Once the book is closed the editor commands drop their state, so nothing from it carries
    // over to the next one. The flush on aboutToClose has run before that.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptClosed, m_editorCommands,
            &EditorCommands::reset);
    m_entityCommands->attach();
}

void MainWindow::wireCitationCommands() {
    // The citations panel is refreshed when it comes on show. The connection is made before
    // attach, as in the other wiring steps, with both controllers already built.
    connect(m_viewCommands, &ViewCommands::citationsPanelShown, m_citationCommands,
            &CitationCommands::refreshCitationsPanel);
    m_citationCommands->attach();
}

// The one place where wishes about the index panel are decided, whether they come from the panel
// itself or from the bottom left slot. During focus mode the call returns without remembering the
// wish; focus mode restores the visibility it saved on entering.
void MainWindow::showIndexPanel(bool visible) {
    // Focus mode keeps its one section, and the research tree holds the lower
    // half alone: an index refresh meanwhile must not bring the panel back.
    if (m_focusMode && m_focusMode->isActive())
        return;
    // The panel is shown when it is wanted and the research tree is hidden; a wish to hide it is
    // met in both cases. isHidden is used because it reports whether the tree was itself hidden.
    // isVisible would also be false for a tree whose window has not been shown yet, and the index
    // would then appear beside it.
    m_indexPanel->setVisible(visible && m_researchTreePanel->isHidden());
    // The heights are shared out again even if the visibility has stayed the same, since the
    // research tree may have changed in the meantime.
    m_viewCommands->redistributeLeftSplitter();
}

void MainWindow::wireAreaHooks() {
    // What one area asks of another whose command is still to be built.
}


// Requires the settings service and the open manuscript, both made earlier in the constructor.
// Within the method two services are building blocks for others: the query service goes to the
// writing sessions, and the edit service to the index and the citation usage, so these two must be
// built ahead of them. All are held by m_services and live until the destructor body has deleted
// the controllers.
void MainWindow::buildServices() {
    m_services.restorePoints = std::make_unique<RestorePointService>();
    // The window's own reader and structure follow whichever book it has
    // open (none before the first); the open book's are its session's.
    m_services.query = std::make_unique<QueryService>(dbHandler(), QueryService::Following{m_manuscript->id()},
                                                      m_services.settings.get());
    m_services.edit = std::make_unique<EditService>(dbHandler(), EditService::Following{m_manuscript->id()});
    // Takes the edit service by dereference, so the line above has to come first. Swapping the two
    // would dereference an empty pointer.
    m_services.index = std::make_unique<IndexService>(dbHandler(), *m_services.edit);
    m_services.structure = std::make_unique<StructureService>(dbHandler(), StructureService::Following{m_manuscript->id()});
    m_services.entities = std::make_unique<EntityService>(dbHandler());
    buildSampleService();
    buildHelpContentService();
    buildCompilePresetService();
    // Works through the window's own query service and therefore follows whichever book that one
    // follows.
    m_services.writingSessions = std::make_unique<WritingSessionService>(dbHandler(), *m_services.query);
    m_services.timeline = std::make_unique<TimelineService>(dbHandler());
    m_services.references = std::make_unique<NodeReferenceService>(dbHandler());
    m_services.bibliography = std::make_unique<BibliographyService>(dbHandler());
    // Its rewrites of a node's prose take the edit service's road.
    m_services.citationUsage = std::make_unique<CitationUsageService>(dbHandler(), m_services.edit.get());
    // Receives the settings as a raw pointer and does not share ownership; both live in
    // m_services.
    m_services.images = std::make_unique<ImageService>(dbHandler(), m_services.settings.get());
    m_services.revisionRounds = std::make_unique<RevisionRoundService>(dbHandler());
    m_services.styleCheck = std::make_unique<StyleCheckService>(dbHandler());
    m_services.continuity = std::make_unique<ContinuityService>(dbHandler());
    m_services.health = std::make_unique<ManuscriptHealthService>(dbHandler());
}

void MainWindow::buildSampleService() {
    m_services.samples = std::make_unique<SampleManuscriptService>(dbHandler());
}

void MainWindow::buildHelpContentService() {
    m_services.helpContent = std::make_unique<HelpContentService>(dbHandler());
}

void MainWindow::buildCompilePresetService() {
    m_services.compilePresets = std::make_unique<CompilePresetService>(dbHandler());
}

// Composes the title from the program name, the version and, if there is one, the book's title.
// The title is first reduced to a single line: "  My\n  Book " becomes "My Book", joined by a
// dash. A title of nothing but white space ends up empty and is left out together with the dash.
void MainWindow::updateWindowTitle() {
    QString title = QStringLiteral("Larkspan v") + QString::fromLatin1(VERSION);
    if (const std::optional<QString> &current = m_manuscript->title()) {
        // The pattern is static so that it is compiled once and not at each change of title. The
        // next line works on a copy of the title, because replace changes the string it is called
        // on and the manuscript's own title must stay as the author wrote it.
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        const QString name = QString(*current).replace(whitespace, QStringLiteral(" ")).trimmed();
        if (!name.isEmpty())
            title += QStringLiteral(" \u2014 ") + name;
    }
    setWindowTitle(title);
}

// A given folder takes the place of the search for the checkout, which lets the check be run
// against another location. With neither a folder nor a checkout found, the answer is false, and
// the sample commands then do not allow authoring unless the option says otherwise.
bool MainWindow::isWorkingCopyBuild(const QString &repositoryFolder) {
    // Decided by where this executable runs: a copy or an installation away
    // from any checkout is none, whatever tree it was built in.
    const QString root = repositoryFolder.isEmpty() ? sourceCheckoutRoot() : repositoryFolder;
    if (root.isEmpty())
        return false;
    // exists accepts a file as well as a folder. This matters for linked Git worktrees, where .git
    // is a small file pointing to the real repository.
    return QFileInfo::exists(QDir(root).filePath(QStringLiteral(".git")));
}

// ---------------------------------------------------------------- wiring

OutlineModel &MainWindow::outline() const { return m_outlineArea->model(); }

// Runs when the area controllers are complete. The outline area receives the corkboard controller
// in a lambda that captures the pointer's present value, so m_corkboardCommands has to be built
// beforehand; an assignment made later would not be seen.
void MainWindow::wireTreeAndEditors() {
    m_outlineArea->attach({.selection = *m_selection,
                           .commands = *m_outlineCommands,
                           .titleEdit = *m_titleEdit,
                           .synopsisEdit = *m_synopsisEdit,
                           .contentEdit = *m_contentEdit,
                           .nodeShown = [board = m_corkboardCommands] { board->refreshCorkboard(); }});

    // The document's contentsChange signal is sent before the editor's textChanged, so
    // onContentsChange sees an edit before saveContentChange does. That listener is tied to the
    // document the editor has now: giving the editor another document would lose the protection of
    // chips and tokens until it is connected again.
    QTextEdit *content = m_contentEdit;
    connect(content, &QTextEdit::textChanged, m_editorCommands, &EditorCommands::saveContentChange);
    connect(content, &QTextEdit::textChanged, m_editorCommands, &EditorCommands::scheduleTokenUnderlineUpdate);

    // One listener protects chips and raw tokens and writes resolved-view edits through.
    connect(content->document(), &QTextDocument::contentsChange, m_editorCommands, &EditorCommands::onContentsChange);
    // The switch acts through the editor commands, which were also given the check box itself. A
    // change made by code sends toggled too, as long as the state really changes.
    connect(m_tokensCheckBox, &QCheckBox::toggled, m_editorCommands, &EditorCommands::onTokensCheckToggled);
    // The editor area reads its preferences anew for each opened book, so that the choices stored
    // with one manuscript do not stay in force for the next.
    connect(m_manuscriptFileCommands, &ManuscriptFileCommands::manuscriptOpened, m_editorArea,
            &EditorArea::loadManuscriptPreferences);
    // Span annotation anchors follow each accepted edit through EditorArea::spanAnnotationAnchors.

    // The caret-moved handler and the typewriter band follow the caret (createEditorFeatures).

    // With no node shown there is nothing to type into; loading a node
    // decides each editor's state.
    for (QTextEdit *editor : {m_titleEdit, m_synopsisEdit, static_cast<QTextEdit *>(m_contentEdit)})
        editor->setReadOnly(true);
}

} // namespace larkspan
