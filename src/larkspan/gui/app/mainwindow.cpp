/*
 * Builds the main window and connects its menus, shortcuts, panels, editors and status bar to a
 * set of command controllers that carry out the work. Actions and signals reach a controller
 * through a command name, so what stands here is mostly layout, wiring and lifetime. The
 * constructor fixes the order: controllers, timers, settings, menus and layout, then the remaining
 * services, and only after those the editor signals. The first show restores the geometry and
 * queues the startup commands, while closing retries the content save, ends the session and stores
 * the geometry. The controllers must be gone before the services are.
 */
#include "gui/app/mainwindow.h"

#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/compile/compilepresetservice.h"
#include "services/app/crashservice.h"
#include "services/store/editservice.h"
#include "services/entities/entityservice.h"
#include "services/images/imageservice.h"
#include "services/store/manuscriptservice.h"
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
#include "gui/app/applicationcommands.h"
#include "gui/app/clickablelabel.h"
#include "gui/app/manuscriptfilecommands.h"
#include "gui/app/navigationcommands.h"
#include "gui/app/userprompts.h"
#include "gui/app/viewcommands.h"
#include "gui/app/windowcommands.h"
#include "gui/app/windowconstants.h"
#include "gui/citations/citationcommands.h"
#include "gui/compile/compilecommands.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/entities/entitycommands.h"
#include "gui/outline/outlinecommands.h"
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
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. The constructor walks it for the enabled flags and again for the theme colours. A kind
// added here also needs an entry in the constructor's literal colour map, because the layout is
// built before the theme colours are read.
const QStringList &entityKinds() {
    static const QStringList kinds = {QStringLiteral("character"), QStringLiteral("location"),
                                      QStringLiteral("item"), QStringLiteral("organisation"),
                                      QStringLiteral("concept")};
    return kinds;
}

// A panel that a later part of the program fills; named like the member that holds it.
QWidget *placeholderPanel(const QString &objectName) {
    // Created without a parent. The splitter, layout or stack that the caller adds it to becomes
    // its owner, so each panel made here has to be added to one.
    auto *panel = new QWidget;
    panel->setObjectName(objectName);
    return panel;
}

} // namespace

// crashService may be null, and crash reports are then not subscribed to. In the body,
// manuscriptService, crashService and gitHash name the parameters, not the members of the same
// name. The order of the steps matters: each later step uses controllers, settings or widgets that
// an earlier one has made.
MainWindow::MainWindow(ManuscriptService &manuscriptService, UserPrompts &prompts, const MainWindowOptions &options,
                       const QString &gitHash, CrashService *crashService,
                       LanguageToolServerManager *grammarServerManager, QWidget *parent)
    : QMainWindow(parent), manuscriptService(manuscriptService), crashService(crashService),
      grammarServerManager(grammarServerManager), gitHash(gitHash), m_prompts(prompts), m_options(options) {
    // The controllers come first because the timers, menu actions and signal connections below all
    // take them as receivers. closeEvent and the destructor find them by searching the window's
    // direct children, so a new controller has to be a direct child of the window as well.
    manuscriptFileCommands = new ManuscriptFileCommands(*this);
    viewCommands = new ViewCommands(*this);
    navigationCommands = new NavigationCommands(*this);
    applicationCommands = new ApplicationCommands(*this);
    outlineCommands = new OutlineCommands(*this);
    editorCommands = new EditorCommands(*this);
    entityCommands = new EntityCommands(*this);
    planningCommands = new PlanningCommands(*this);
    citationCommands = new CitationCommands(*this);
    researchCommands = new ResearchCommands(*this);
    analysisCommands = new AnalysisCommands(*this);
    compileCommands = new CompileCommands(*this);
    settingsCommands = new SettingsCommands(*this);
    restorePointCommands = new RestorePointCommands(*this);
    sampleCommands = new SampleCommands(*this);

    // Without an answer from the author an older file is never changed.
    manuscriptService.migrateConfirmCallback = [commands = QPointer<ManuscriptFileCommands>(manuscriptFileCommands)](
                                                   int fromVersion, int toVersion) {
        // The callback is stored in a service that the window only holds by reference and that can
        // outlive it. The QPointer turns null once the destructor has deleted the controller, and
        // the answer is then no.
        if (!commands)
            return false;
        const QVariant answer = commands->call("confirmSchemaMigration", {fromVersion, toVersion});
        // Only a valid answer that converts to true lets the migration go ahead. A call that
        // yields an invalid variant counts as a refusal.
        return answer.isValid() && answer.toBool();
    };
    if (crashService) {
        // A crash may be captured on a worker thread; the window hears of it on its own.
        crashService->subscribe([commands = QPointer<ApplicationCommands>(applicationCommands)](const QString &report) {
            if (commands)
                QMetaObject::invokeMethod(
                    commands.data(), [commands, report] {
                        // With AutoConnection this runs at once when the report arrives on the
                        // controller's own thread, and is otherwise queued to that thread's event
                        // loop, so the command runs on the controller's thread in both cases. The
                        // report is captured by value and does not depend on the notifying call
                        // still being active.
                        if (commands)
                            commands->invoke("onCrashCaptured", {report});
                    },
                    Qt::AutoConnection);
        });
    }

    // Commands are named by strings here and in all the wiring below. The compiler cannot notice a
    // misspelt or renamed command, so a command and every string that names it have to change
    // together.
    applicationCommands->route(this, &MainWindow::versionUpdateFound, "showVersionUpdateDialog");
    applicationCommands->route(this, &MainWindow::messagesArrived, "onMessagesArrived");

    // Has to be set before buildMenu, since buildHelpMenu reads it to choose its entries. An
    // option that is set overrides the detected value, although value_or still evaluates
    // isWorkingCopyBuild first.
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
    // Needs only the controllers and the options. The timers are created here but not started.
    createTimers();

    updateWindowTitle();

    // Made ahead of the other services because the theme is read through it before buildServices
    // runs. QueryService and ImageService are later handed its raw pointer, so it must not be
    // replaced while they exist.
    settingsService = std::make_unique<SettingsService>(dbHandler());

    // The menu step already invokes rebuildCitationStyleMenu, at a point where the settings
    // service exists but the panels and the other services do not. A command invoked from the
    // menu, layout or toolbar steps cannot count on what buildServices creates.
    buildMenu();
    buildLayout();
    editorCommands->invoke("buildFormattingToolbar");
    viewCommands->invoke("buildFocusOverlay");

    const Theme theme = readActiveTheme(settingsService.get());
    // insert replaces the value under an existing key, so each literal start colour gives way to
    // the theme's colour and the map keeps one entry per kind.
    for (const QString &kind : entityKinds())
        entityContentHighlightColors.insert(kind, entityHighlightColor(kind, theme));

    applicationCommands->invoke("configureProfiling");
    planningCommands->invoke("restoreCorkboardZoom");

    // The services are built before the tree and editors are wired, because from then on a
    // selection or text signal runs commands at once.
    buildServices();
    wireTreeAndEditors();
    buildStatusBar();

    // The result handler is connected before the timer starts and before the first check is
    // queued, so no result can arrive without a receiver.
    citationCommands->route(this, &MainWindow::zoteroStatusChecked, "onZoteroStatusChecked");
    zoteroStatusTimer = new QTimer(this);
    zoteroStatusTimer->setInterval(m_options.zoteroProbeIntervalMs);
    connect(zoteroStatusTimer, &QTimer::timeout, citationCommands,
            [this] { citationCommands->invoke("checkZoteroStatusAsync"); });
    zoteroStatusTimer->start();
    editorCommands->invoke("refreshGrammarAvailability");
    // The repeating timer fires for the first time only after a full interval. This zero-delay
    // shot makes the first check as soon as the event loop runs, without holding up the
    // constructor.
    QTimer::singleShot(0, citationCommands, [this] { citationCommands->invoke("checkZoteroStatusAsync"); });

    startupDone = false;
    // Gives the window a normal size to fall back to. When no stored geometry can be used, the
    // window is shown maximised, and this is the size it has when the user leaves that state.
    resize(1400, 900);
}

// findChildren returns a list of its own, so deleting the children inside the loop does not
// disturb it. When this body ends, the service members are destroyed first and the base class
// deletes the remaining child widgets after them. Left to Qt, the controllers would therefore
// still exist while the services were already gone.
MainWindow::~MainWindow() {
    // The controllers go first: widgets torn down later still emit signals,
    // and no command may run against services that are already gone.
    for (WindowCommands *commands : findChildren<WindowCommands *>(Qt::FindDirectChildrenOnly))
        delete commands;
}

// Qt sends a show event each time the window is shown, not just at startup. The startupDone flag
// keeps the geometry restore and the two startup commands to the first one.
void MainWindow::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (startupDone)
        return;
    // Set before the calls below, so that a further show event they might bring about finds the
    // flag already set and returns early.
    startupDone = true;
    restoreWindowGeometry();
    // The zero delay lets this show event finish before a manuscript is opened or a question is
    // asked. The controller is the context object, so the call is dropped if the controller is
    // deleted first.
    QTimer::singleShot(0, manuscriptFileCommands, [this] { manuscriptFileCommands->invoke("autoOpenOnStartup"); });
    QTimer::singleShot(0, sampleCommands, [this] { sampleCommands->invoke("askAboutNewerSamples"); });
}

// Reads back the base64 text that closeEvent stores. A value that is not a string, a read that
// throws, empty text and text that is not valid base64 all end in a maximised window. The geometry
// data carries the maximised state itself, which is why window_maximized is not consulted here.
void MainWindow::restoreWindowGeometry() {
    QByteArray bytes;
    try {
        const OrderedJson stored = settingsService->get(QStringLiteral("window_geometry"));
        if (stored.is_string())
            bytes = QByteArray::fromStdString(stored.get<std::string>());
    } catch (const std::exception &) {
        bytes.clear();
    }
    // By default Qt skips illegal characters, and damaged text would decode to some other bytes.
    // With this option the decoding fails as a whole instead. Empty input decodes without an
    // error, so it needs the separate isEmpty test below.
    const auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes.isEmpty() && decoded) {
        restoreGeometry(*decoded);
        return;
    }
    showMaximized();
}

// No step here can refuse the close, and the event is accepted at the end whatever the commands
// return. The order counts: focus mode is left before the geometry is read, and the content save
// is retried before the session ends.
void MainWindow::closeEvent(QCloseEvent *event) {
    // Focus mode is left for the frame only; the manuscript keeps saying it was on.
    for (WindowCommands *controller : findChildren<WindowCommands *>(Qt::FindDirectChildrenOnly))
        if (controller->provides("exitFocusMode", 1)) {
            // The controller is found by asking which one provides the command, and the loop stops
            // at the first match, so the command runs at most once. It has to come before
            // saveGeometry, or the focus mode frame would be what gets stored.
            controller->invoke("exitFocusMode", {false});
            break;
        }
    // A content write that failed earlier is tried once more before the window goes.
    editorCommands->invoke("saveContentChange");
    // Called after the retried save, so that the session does not end ahead of a content write
    // that is still outstanding.
    manuscriptFileCommands->endCurrentSession();
    outlineCommands->invoke("persistEditingContext");
    // Unless the window is set to delete itself on close, closing only hides it and its timers
    // keep running. Stopping this one keeps a restore point command from firing after the session
    // has ended.
    if (restorePointTimer)
        restorePointTimer->stop();
    try {
        // The geometry is binary and the setting holds text, hence the base64 form that
        // restoreWindowGeometry expects. Both writes share one try block: if the first throws, the
        // second is not attempted, and the close still goes through.
        settingsService->setGlobal(QStringLiteral("window_geometry"), saveGeometry().toBase64().toStdString());
        settingsService->setGlobal(QStringLiteral("window_maximized"), isMaximized());
    } catch (const std::exception &) {
        // The next start opens maximised.
    }
    event->accept();
}

// Hands out the manuscript service's own handler, so that the services given it work on the same
// handler as the manuscript service.
DBHandler &MainWindow::dbHandler() const { return manuscriptService.dbHandler; }

// Creates the single-shot timers that put off costly work. Starting a QTimer that is already
// running begins its interval again, so a command that restarts one on each edit gets a single run
// after the edits pause. With an interval of 500 ms and edits at 0, 200 and 400 ms, the timer
// fires once, at about 900 ms.
void MainWindow::createTimers() {
    auto singleShot = [this](int interval, WindowCommands *controller, const char *command) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(interval);
        // The lambda keeps the bare command pointer for as long as the timer lives, so the name
        // has to be a string literal or something that lasts equally long. With the controller as
        // context object, the connection ends when the controller is deleted.
        connect(timer, &QTimer::timeout, controller, [controller, command] { controller->invoke(command); });
        return timer;
    };
    contextPersistTimer = singleShot(m_options.contextPersistMs, outlineCommands, "persistEditingContext");
    entityPanelTimer = singleShot(m_options.entityPanelRefreshMs, entityCommands, "refreshEntityPanel");
    // The interval is ten of the configured minutes. If restorePointMinuteMs is 60000, this gives
    // 600000 ms, and a smaller value shortens the wait in the same proportion.
    restorePointTimer = singleShot(10 * m_options.restorePointMinuteMs, restorePointCommands, "onRestorePointTimer");
    tokenUnderlineTimer = singleShot(m_options.tokenUnderlineMs, editorCommands, "updateTokenExtraSelections");
    grammarCheckTimer = singleShot(m_options.grammarCheckMs, editorCommands, "runGrammarCheck");
    // Counting the whole book on every keystroke would double a save's cost.
    wordCountTimer = singleShot(m_options.wordCountRefreshMs, outlineCommands, "updateWordCounts");
}

// Order matters in two places. The query service has to exist before the writing session service,
// which receives a reference to it, and settingsService was already made in the constructor,
// because two services here take its raw pointer.
void MainWindow::buildServices() {
    restorePointService = std::make_unique<RestorePointService>();
    queryService = std::make_unique<QueryService>(dbHandler(), std::nullopt, settingsService.get());
    editService = std::make_unique<EditService>(dbHandler());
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

// Appends the manuscript's name to the program name and version. Runs of whitespace, line breaks
// included, become one space and the ends are trimmed, so a title of "My", a line break and "Book"
// shows as "My Book". A missing title, or one of nothing but whitespace, leaves the program name
// and version alone, without a dangling dash.
void MainWindow::updateWindowTitle() {
    QString title = QStringLiteral("Larkspan v") + QString::fromLatin1(VERSION);
    if (currentManuscriptTitle) {
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        // replace changes the string in place, so it works on a copy and the stored title keeps
        // its original spacing.
        const QString name = QString(*currentManuscriptTitle).replace(whitespace, QStringLiteral(" ")).trimmed();
        if (!name.isEmpty())
            title += QStringLiteral(" \u2014 ") + name;
    }
    setWindowTitle(title);
}

// Tells whether the program runs from a source checkout by looking for .git in the root folder.
// Without a folder argument, a packaged application is ruled out first and the root is derived
// from the resources path fixed at compile time. A folder that is passed in skips both steps and
// is tested directly.
bool MainWindow::isWorkingCopyBuild(const QString &repositoryFolder) {
    if (repositoryFolder.isEmpty() && isPackagedApplication())
        return false;
    QString root = repositoryFolder;
    if (root.isEmpty()) {
        // The resources folder sits at src/larkspan/resources of the source tree.
        QDir dir(QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR));
        // Each cdUp drops one level: from src/larkspan/resources to src/larkspan, then to src,
        // then to the root that holds src. cdUp returns false when the parent does not exist, as
        // on a machine without the source tree, and the build then does not count as a working
        // copy.
        if (!dir.cdUp() || !dir.cdUp() || !dir.cdUp())
            return false;
        root = dir.absolutePath();
    }
    // exists accepts a file as well as a folder. In a linked Git worktree .git is a file, and such
    // a checkout counts too.
    return QFileInfo::exists(QDir(root).filePath(QStringLiteral(".git")));
}

// ---------------------------------------------------------------- theme colours

bool MainWindow::isDarkTheme() {
    const Theme theme = activeThemeFromApplication();
    // High contrast counts as dark, so the read-only tint and the muted text take their dark
    // values under that theme as well.
    return theme == Theme::DARK || theme == Theme::HIGH_CONTRAST;
}

// The colour is chosen anew on each call from the application's current theme. A widget that was
// styled with it keeps the old colour until it is styled again after a theme change.
QString MainWindow::readOnlyTint() { return isDarkTheme() ? QStringLiteral("#23332a") : QStringLiteral("#eaf4ea"); }

QString MainWindow::readOnlyMutedText() {
    return isDarkTheme() ? QStringLiteral("#aaaaaa") : QStringLiteral("#444444");
}

// The text is placed inside the markup as it stands, so the callers here pass fixed captions, and
// text from elsewhere would need escaping first. The colours are read when the label is made and
// do not follow a later theme change. The label has no parent until a layout takes it.
QLabel *MainWindow::panelHeader(const QString &text) {
    const Theme theme = activeThemeFromApplication();
    const QString background = accent(QStringLiteral("panel_header_bg"), theme);
    const QString border = accent(QStringLiteral("panel_header_border"), theme);
    auto *label = new QLabel(QStringLiteral("<b>") + text + QStringLiteral("</b>"));
    label->setStyleSheet(QStringLiteral("background: ") + background + QStringLiteral("; border-bottom: 1px solid ") +
                         border + QStringLiteral("; padding-left: 6px;"));
    label->setFixedHeight(28);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return label;
}

// Replaces the whole text and tooltip, so it can be called again for every change of state. The
// name is escaped because the label is forced to rich text. Both placeholders are filled in a
// single arg call, so a name that itself contains %1 is not substituted a second time.
void MainWindow::setIntegrationStatus(QLabel *label, const QString &name, bool on, const QString &tooltip) {
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<span style=\"color:%1;\">\u25CF</span> %2")
                       .arg(on ? QStringLiteral("#4CAF50") : QStringLiteral("#9E9E9E"), name.toHtmlEscaped()));
    label->setToolTip(tooltip);
}

// ---------------------------------------------------------------- menus

QAction *MainWindow::rightPanelActionForIndex(int index) const {
    // The right stack also has a timeline entry page, for which there is no action here. Its
    // index, like an unknown one, gives null, so callers have to test the result before they tick
    // it.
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

// The order of these calls is the order of the menus along the menu bar. The shortcuts come last
// and add no menu.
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
    manuscriptFileCommands->bind(menu->addAction(QStringLiteral("New Manuscript")), "newManuscript");
    manuscriptFileCommands->bind(menu->addAction(QStringLiteral("Open Manuscript")), "openManuscript");
    manuscriptFileCommands->bind(menu->addAction(QStringLiteral("Import Larkspan File\u2026")),
                                 "importManuscriptFile");
    exportManuscriptFileAction = menu->addAction(QStringLiteral("Export Larkspan File\u2026"));
    // Starts disabled because no manuscript is open while the window is being built. The pointer
    // is kept in a member so that the action can be switched later, as is done for the other
    // actions in this menu that start disabled.
    exportManuscriptFileAction->setEnabled(false);
    manuscriptFileCommands->bind(exportManuscriptFileAction, "exportManuscriptFile");
    closeManuscriptAction = menu->addAction(QStringLiteral("Close Manuscript"));
    closeManuscriptAction->setEnabled(false);
    manuscriptFileCommands->bind(closeManuscriptAction, "closeManuscript");
    manuscriptFileCommands->bind(menu->addAction(QStringLiteral("Delete Manuscript...")),
                                 "deleteCurrentOrSelectManuscript");
    menu->addSeparator();
    restorePointCommands->bind(menu->addAction(QStringLiteral("Create Restore Point Now")),
                               "createManualRestorePoint");
    restorePointCommands->bind(menu->addAction(QStringLiteral("Mark Milestone\u2026")), "markMilestone");
    restorePointCommands->bind(menu->addAction(QStringLiteral("Restore Points...")), "openRestorePointsManager");
    undoLastRestoreAction = menu->addAction(QStringLiteral("Undo Last Restore"));
    undoLastRestoreAction->setEnabled(false);
    restorePointCommands->bind(undoLastRestoreAction, "undoLastRestore");
    menu->addSeparator();
    QAction *revisionRound = menu->addAction(QStringLiteral("Create Revision Round\u2026"));
    revisionRound->setToolTip(QStringLiteral("Snapshot every node's revision status into a named round. View and "
                                             "compare rounds in Reports \u2192 Manuscript Report \u2192 Revisions."));
    restorePointCommands->bind(revisionRound, "createRevisionRound");
    menu->addSeparator();
    compileCommands->bind(menu->addAction(QStringLiteral("Export\u2026")), "openUnifiedExportDialog");
    compileCommands->bind(menu->addAction(QStringLiteral("Import\u2026")), "openUnifiedImportDialog");
    importResearchAction = menu->addAction(QStringLiteral("Import Research\u2026"));
    researchCommands->bind(importResearchAction, "importResearch");
    exportResearchAction = menu->addAction(QStringLiteral("Export Research\u2026"));
    exportResearchAction->setEnabled(false);
    researchCommands->bind(exportResearchAction, "exportResearch");
    menu->addSeparator();
    sampleCommands->bind(menu->addAction(QStringLiteral("Import Sample\u2026")), "importSampleBundle");
    compileCommands->bind(menu->addAction(QStringLiteral("Print Preview...")), "printPreview");
    menu->addSeparator();
    settingsCommands->bind(menu->addAction(QStringLiteral("Preferences")), "editPreferences");
    menu->addSeparator();
    QAction *exit = menu->addAction(QStringLiteral("Exit"));
    // Goes through close and not through a direct quit, so that closeEvent gets to save the
    // content, end the session and store the geometry.
    connect(exit, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::buildEditMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Edit"));
    settingsCommands->bind(menu->addAction(QStringLiteral("Manuscript Settings")), "editManuscriptSettings");
    menu->addSeparator();
    QAction *find = menu->addAction(QStringLiteral("Find and Replace\u2026"));
    find->setShortcut(QKeySequence::Find);
    editorCommands->bind(find, "openSearchReplaceDialog");
    menu->addSeparator();
    // This action and the next have the window as their parent, and the menu merely shows them.
    // They can therefore be placed in other menus as well, with one enabled state and one shortcut
    // shared by all places.
    splitToChildrenAction = new QAction(QStringLiteral("Split to Children"), this);
    splitToChildrenAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    // A disabled action ignores its shortcut too, so the key does nothing until the action is
    // enabled.
    splitToChildrenAction->setEnabled(false);
    outlineCommands->bind(splitToChildrenAction, "splitToChildren");
    splitSiblingAction = new QAction(QStringLiteral("Split Node"), this);
    splitSiblingAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    splitSiblingAction->setEnabled(false);
    outlineCommands->bind(splitSiblingAction, "splitToSibling");
    menu->addAction(splitToChildrenAction);
    menu->addAction(splitSiblingAction);
}

void MainWindow::buildEntityMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Entity"));
    entityCommands->bind(menu->addAction(QStringLiteral("Manage Characters")), "manageCharacters");
    entityCommands->bind(menu->addAction(QStringLiteral("Manage Locations")), "manageLocations");
    entityCommands->bind(menu->addAction(QStringLiteral("Manage Organisations / Factions")), "manageOrganisations");
    entityCommands->bind(menu->addAction(QStringLiteral("Manage Items")), "manageItems");
    entityCommands->bind(menu->addAction(QStringLiteral("Manage Concepts")), "manageConcepts");
}

void MainWindow::buildReportsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Reports"));
    analysisCommands->bind(menu->addAction(QStringLiteral("Manuscript Report...")), "showManuscriptReport");
}

void MainWindow::buildWritingToolsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Writing Tools"));
    planningCommands->bind(menu->addAction(QStringLiteral("Set Daily Writing Goal...")), "openDailyGoalDialog");
    analysisCommands->bind(menu->addAction(QStringLiteral("Writing Coach...")), "openWritingCoach");
    analysisCommands->bind(menu->addAction(QStringLiteral("Style Check\u2026")), "openStyleCheck");
    analysisCommands->bind(menu->addAction(QStringLiteral("Continuity Check\u2026")), "openContinuityCheck");
    analysisCommands->bind(menu->addAction(QStringLiteral("Audit Node References\u2026")), "openReferenceAudit");
    menu->addSeparator();
    grammarRulesAction = menu->addAction(QStringLiteral("Grammar Rules\u2026"));
    editorCommands->bind(grammarRulesAction, "openGrammarRulesDialog");
    menu->addSeparator();
    QMenu *language = menu->addMenu(QStringLiteral("Spell Check Language"));
    spellLangUkAction = language->addAction(QStringLiteral("UK English (en_GB)"));
    // The two language entries are in no exclusive action group, so a click changes only the tick
    // of the entry clicked. Keeping a single one ticked is left to the code that sets them through
    // their members.
    spellLangUkAction->setCheckable(true);
    editorCommands->bind(spellLangUkAction, "setSpellLanguage", {QStringLiteral("en_GB")});
    spellLangUsAction = language->addAction(QStringLiteral("US English (en_US)"));
    spellLangUsAction->setCheckable(true);
    editorCommands->bind(spellLangUsAction, "setSpellLanguage", {QStringLiteral("en_US")});
}

void MainWindow::buildCitationMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Citation"));
    citationCommands->bind(menu->addAction(QStringLiteral("Insert Citation\u2026")), "openInsertCitation");
    QMenu *addSource = menu->addMenu(QStringLiteral("Add Citation Source"));
    citationCommands->bind(addSource->addAction(QStringLiteral("Manually\u2026")), "addCitationSourceManually");
    citationCommands->bind(addSource->addAction(QStringLiteral("Via Zotero\u2026")), "addCitationSourceViaZotero");
    citationCommands->bind(menu->addAction(QStringLiteral("Edit Citations\u2026")), "editCitationsManage");
    menu->addSeparator();
    citationStyleMenu = menu->addMenu(QStringLiteral("Citation Style"));
    citationStyleActions.clear();
    // The submenu, the emptied action list and the exclusive group are all in place before
    // rebuildCitationStyleMenu is invoked below. Moving that call up would run it against members
    // that are not set yet.
    citationStyleGroup = new QActionGroup(this);
    citationStyleGroup->setExclusive(true);
    citationCommands->invoke("rebuildCitationStyleMenu");
    QMenu *more = menu->addMenu(QStringLiteral("Get More Citation Styles"));
    if (CitationCommands::cslProcessorAvailable()) {
        citationCommands->bind(more->addAction(QStringLiteral("Load CSL File\u2026")), "loadCustomCslFile");
        citationCommands->bind(more->addAction(QStringLiteral("Browse CSL Repository\u2026")),
                               "openCslRepositoryBrowser");
    } else {
        // Without the processor the submenu shows one greyed line with the reason, where an empty
        // submenu would leave the user guessing.
        more->addAction(QStringLiteral("CSL processor not available in this build"))->setEnabled(false);
    }
}

void MainWindow::buildViewMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("View"));
    focusModeAction = menu->addAction(QStringLiteral("Focus Mode"));
    // F11 triggers a separate action, not checkable, that is bound to the same command. A click
    // here changes the tick by itself, but the key does not, so the tick has to be set from the
    // command's side in that case.
    focusModeAction->setCheckable(true);
    viewCommands->bind(focusModeAction, "toggleFocusMode");
    menu->addSeparator();
    researchViewAction = menu->addAction(QStringLiteral("Research Library"));
    researchViewAction->setCheckable(true);
    viewCommands->bind(researchViewAction, "toggleResearchLibrary");
    collectionsAction = menu->addAction(QStringLiteral("Smart Collections"));
    collectionsAction->setCheckable(true);
    viewCommands->bind(collectionsAction, "toggleCollectionsPanel");
    menu->addSeparator();

    mainViewActionGroup = new QActionGroup(this);
    mainViewActionGroup->setExclusive(true);
    // Each entry passes its own index to the shared setMainView command, so Corkboard sends
    // MAIN_VIEW_CORKBOARD. The exclusive group clears the previous tick when another entry is
    // checked.
    auto mainView = [&](const QString &label, int index) {
        QAction *action = menu->addAction(label);
        action->setCheckable(true);
        mainViewActionGroup->addAction(action);
        viewCommands->bind(action, "setMainView", {index});
        return action;
    };
    contentEditorAction = mainView(QStringLiteral("Content Editor"), MAIN_VIEW_CONTENT);
    corkboardAction = mainView(QStringLiteral("Corkboard"), MAIN_VIEW_CORKBOARD);
    timelineViewAction = mainView(QStringLiteral("Timeline View"), MAIN_VIEW_TIMELINE);
    researchMainAction = mainView(QStringLiteral("Research"), MAIN_VIEW_RESEARCH);
    // Matches the layout that buildLayout creates next, in which the content editor is the one
    // middle view left visible. setChecked emits toggled but not triggered.
    contentEditorAction->setChecked(true);
    menu->addSeparator();

    rightPanelActionGroup = new QActionGroup(this);
    rightPanelActionGroup->setExclusive(true);
    auto page = [&](const QString &label, int index) {
        QAction *action = menu->addAction(label);
        action->setCheckable(true);
        rightPanelActionGroup->addAction(action);
        viewCommands->bind(action, "setRightPanelView", {index});
        return action;
    };
    rightPanelDescAction = page(QStringLiteral("Description"), PANEL_DESC);
    rightPanelEntitiesAction = page(QStringLiteral("Entities"), PANEL_ENTITIES);
    rightPanelNotesAction = page(QStringLiteral("Annotations"), PANEL_NOTES);
    rightPanelCitationsAction = page(QStringLiteral("Citations"), PANEL_CITATIONS);
    rightPanelImagesAction = page(QStringLiteral("Image Library"), PANEL_IMAGES);
    rightPanelBuiltinTokensAction = page(QStringLiteral("Built-in Tokens"), PANEL_BUILTIN_TOKENS);
    // Has to agree with the page that buildLayout selects at its end, PANEL_DESC. If the first
    // page changes, both places change.
    rightPanelDescAction->setChecked(true);
    menu->addSeparator();

    typewriterScrollEditorAction = menu->addAction(QStringLiteral("Typewriter Mode"));
    typewriterScrollEditorAction->setCheckable(true);
    editorCommands->bindToggled(typewriterScrollEditorAction, "toggleTypewriterScrollEditor");
}

void MainWindow::buildToolsMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Tools"));
    analysisCommands->bind(menu->addAction(QStringLiteral("Project Health\u2026")), "openProjectHealth");
    applicationCommands->bind(menu->addAction(QStringLiteral("Performance Diagnostics\u2026")),
                              "openPerformanceDiagnostics");
}

void MainWindow::buildHelpMenu() {
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Help"));
    applicationCommands->bind(menu->addAction(QStringLiteral("Help Content")), "openHelpContents");
    messagesAction = menu->addAction(QStringLiteral("Messages"));
    applicationCommands->bind(messagesAction, "showMessages");
    menu->addSeparator();
    // The flag is read once, while the menu is built, so changing it later does not alter the
    // entries. Both branches can select, reset and download samples. The first adds the commands
    // that edit help and samples and write them to the resources.
    if (allowSampleResourceEditing) {
        applicationCommands->bind(menu->addAction(QStringLiteral("Edit Help")), "editHelpContents");
        applicationCommands->bind(menu->addAction(QStringLiteral("Save Help to Resources")),
                                  "saveHelpContentsToResources");
        applicationCommands->bind(menu->addAction(QStringLiteral("Reset Help from Resources")),
                                  "resetHelpContentsWorkingCopy");
        menu->addSeparator();
        sampleCommands->bind(menu->addAction(QStringLiteral("Create Sample")), "createSample");
        sampleCommands->bind(menu->addAction(QStringLiteral("Create Sample from Current Manuscript")),
                             "createSampleFromCurrent");
        sampleCommands->bind(menu->addAction(QStringLiteral("Select Sample")), "selectSample");
        sampleCommands->bind(menu->addAction(QStringLiteral("Save Sample to Resources (sign bundle)")),
                             "saveSampleToResources");
        sampleCommands->bind(menu->addAction(QStringLiteral("Reset Sample from Resources")), "resetActiveSample");
        sampleCommands->bind(menu->addAction(QStringLiteral("Delete Sample")), "deleteSample");
        sampleCommands->bind(menu->addAction(QStringLiteral("Download latest Samples\u2026")),
                             "downloadLatestSamples");
    } else {
        sampleCommands->bind(menu->addAction(QStringLiteral("Select Sample")), "selectSample");
        sampleCommands->bind(menu->addAction(QStringLiteral("Reset Sample")), "resetActiveSample");
        sampleCommands->bind(menu->addAction(QStringLiteral("Download latest Samples\u2026")),
                             "downloadLatestSamples");
    }
    menu->addSeparator();
    applicationCommands->bind(menu->addAction(QStringLiteral("Report a Bug\u2026")), "showBugReportDialog");
    applicationCommands->bind(menu->addAction(QStringLiteral("About Larkspan")), "showAbout");
}

void MainWindow::buildWindowShortcuts() {
    // Actions of the window itself rather than of a menu, so they keep
    // working while focus mode hides the menu bar.
    auto shortcut = [this](const QString &keys, WindowCommands *controller, const char *command,
                           const QVariantList &arguments = {}, const QString &label = {}) {
        // The label is empty for most shortcuts because these actions appear in no menu. The
        // entity panel actions do carry one, together with a member that holds the action.
        auto *action = new QAction(label, this);
        action->setShortcut(QKeySequence(keys));
        action->setShortcutContext(Qt::WindowShortcut);
        // Having the window as parent is not enough for the key to work: Qt fires a shortcut only
        // for an action that has been added to a widget.
        addAction(action);
        controller->bind(action, command, arguments);
        return action;
    };
    shortcut(QStringLiteral("F11"), viewCommands, "toggleFocusMode");
    shortcut(QStringLiteral("F5"), viewCommands, "cycleBottomLeftPanel");
    shortcut(QStringLiteral("Shift+F5"), viewCommands, "cycleBottomLeftPanelBackward");
    shortcut(QStringLiteral("F6"), viewCommands, "cycleMainViewForward");
    shortcut(QStringLiteral("Shift+F6"), viewCommands, "cycleMainViewBackward");
    // The single flag gives the direction. In each pair down to Ctrl+Shift+F3 the first key passes
    // true and its opposite passes false, so both keys share one command.
    shortcut(QStringLiteral("Ctrl+PgDown"), navigationCommands, "navigateTreeStep", {true});
    shortcut(QStringLiteral("Ctrl+PgUp"), navigationCommands, "navigateTreeStep", {false});
    shortcut(QStringLiteral("Alt+Down"), navigationCommands, "navigateToHeading", {true});
    shortcut(QStringLiteral("Alt+Up"), navigationCommands, "navigateToHeading", {false});
    shortcut(QStringLiteral("Ctrl+Alt+Right"), navigationCommands, "navigateEntityMention", {true});
    shortcut(QStringLiteral("Ctrl+Alt+Left"), navigationCommands, "navigateEntityMention", {false});
    shortcut(QStringLiteral("F3"), navigationCommands, "navigateIssue", {true});
    shortcut(QStringLiteral("Shift+F3"), navigationCommands, "navigateIssue", {false});
    shortcut(QStringLiteral("Ctrl+F3"), navigationCommands, "navigateSpanAnnotation", {true});
    shortcut(QStringLiteral("Ctrl+Shift+F3"), navigationCommands, "navigateSpanAnnotation", {false});
    rightPanelCycleAction = shortcut(QStringLiteral("F7"), viewCommands, "cycleRightPanelView");
    rightPanelCycleBwdAction = shortcut(QStringLiteral("Shift+F7"), viewCommands, "cycleRightPanelBackward");
    entityFocusClearAction = shortcut(QStringLiteral("Ctrl+0"), entityCommands, "setEntityPanelFocus", {QString()},
                                       QStringLiteral("Entity Panel \u2014 Four-Up Split"));
    // Keys count from one and positions from zero: position 0 gets Ctrl+1 and the label Focus
    // Section 1, and position 4 gets Ctrl+5. The actions are appended in order, so the list index
    // equals the position passed to the command. Clearing the list first keeps that true.
    entityFocusPositionActions.clear();
    for (int position = 0; position < 5; ++position)
        entityFocusPositionActions.append(
            shortcut(QStringLiteral("Ctrl+%1").arg(position + 1), entityCommands, "focusEntityPanelByPosition",
                     {position}, QStringLiteral("Entity Panel \u2014 Focus Section %1").arg(position + 1)));
    typewriterScrollToggleAction =
        shortcut(QStringLiteral("F8"), editorCommands, "toggleTypewriterScrollContextual");

    // Holds the focus-mode typewriter tick; placed in no menu and on no widget.
    typewriterScrollFocusAction = new QAction(this);
    // Nobody can click this action, so its state changes through calls such as setChecked, which
    // emit toggled and not triggered. That is why it is bound with bindToggled.
    typewriterScrollFocusAction->setCheckable(true);
    editorCommands->bindToggled(typewriterScrollFocusAction, "toggleTypewriterScrollFocus");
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
    // The order in which panels are added fixes their index in the splitter, and the sizes and
    // handle numbers below rely on it: tree 0, index 1, collections 2, research 3.
    leftSplitter->addWidget(buildTreePanel());
    leftSplitter->addWidget(buildIndexPanel());
    collectionsPanel = placeholderPanel(QStringLiteral("collectionsPanel"));
    leftSplitter->addWidget(collectionsPanel);
    collectionsPanel->hide();
    researchTreePanel = placeholderPanel(QStringLiteral("researchTreePanel"));
    leftSplitter->addWidget(researchTreePanel);
    researchTreePanel->hide();
    // One size per panel in the order added: 300 for the tree, 80 for the index, 200 for the
    // collections and 0 for the research tree. When the column's height differs from their sum,
    // QSplitter treats the numbers as weights and not as fixed pixels.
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
    // The middle views share a plain vertical layout instead of a stack, so nothing in it enforces
    // a single visible view. Whoever shows one has to hide the others, or they would divide the
    // height between them.
    for (QWidget *view : {corkboard, timelinePanel, researchDetailView}) {
        middleBox->addWidget(view);
        view->hide();
    }

    // A stacked widget numbers its pages in the order they are added, and PANEL_DESC is used below
    // as such a number. The order of the addWidget calls therefore has to follow the PANEL
    // constants, and a page inserted in between shifts all later ones.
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

    // The stretch factors split the width 1 to 3 to 1. If 1000 pixels remain after margins and
    // spacing, the columns get 200, 600 and 200, as long as no minimum size prevents it. A hidden
    // column gives its share to the others.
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
    // The legend is generated from NODE_STATUSES, so a status added to that table shows up here
    // without a change. Each entry is a square in the status colour followed by its label.
    for (const auto &status : NODE_STATUSES)
        entries << QStringLiteral("<span style=\"color:%1;\">\u25A0</span> %2")
                       .arg(status.colour.toString(), status.label.toString());
    // Rich text collapses ordinary spaces into one, so non-breaking spaces are what keeps the
    // entries apart.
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

QWidget *MainWindow::buildIndexPanel() {
    indexPanel = new QWidget;
    indexPanel->setObjectName(QStringLiteral("indexPanel"));
    auto *box = new QVBoxLayout(indexPanel);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    box->addWidget(panelHeader(QStringLiteral("Index Terms")));
    indexTable = new QTableWidget(0, 2);
    indexTable->setObjectName(QStringLiteral("indexTable"));
    indexTable->setHorizontalHeaderLabels({QStringLiteral("Term"), QStringLiteral("Hits")});
    indexTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    indexTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // A stretched last section overrides the resize mode set on it. With this off, Hits stays as
    // wide as its contents need and Term takes the remaining width.
    indexTable->horizontalHeader()->setStretchLastSection(false);
    indexTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    indexTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    indexTable->setSelectionMode(QAbstractItemView::SingleSelection);
    indexTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    indexTable->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    indexTable->setAlternatingRowColors(true);
    // Small enough that the panel honours its 80-pixel share of the column.
    indexTable->setMinimumHeight(44);
    box->addWidget(indexTable);
    return indexPanel;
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
    // The editor gets a plain pointer back to the window. The window owns the editor through its
    // layouts, and that ownership does not run the other way.
    contentEdit->mainWindow = this;
    contentEdit->installEventFilter(this);
    // A text edit receives its key events itself, while mouse events go to its viewport. The
    // window therefore has to filter both objects to see both kinds of event.
    contentEdit->viewport()->installEventFilter(this);
    box->addWidget(contentEdit);
    // Gives activeEditor a valid target from the start, before any editor has had the focus.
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
    // Only the editor itself is filtered here and not its viewport, unlike contentEdit, so the
    // window does not see mouse events inside the synopsis through this filter.
    synopsisEdit->installEventFilter(this);
    box->addWidget(synopsisEdit);
    return page;
}

// ---------------------------------------------------------------- wiring

void MainWindow::wireTreeAndEditors() {
    // The lambda drops the current and previous items that the signal carries, so the command runs
    // without arguments and has to ask the tree for its selection.
    connect(tree, &QTreeWidget::currentItemChanged, outlineCommands,
            [this] { outlineCommands->invoke("onTreeSelectionChanged"); });
    // Qt emits customContextMenuRequested only under this policy. Without it the connection below
    // would never fire.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    outlineCommands->route(tree, &QWidget::customContextMenuRequested, "onTreeContextMenu");

    // textChanged fires when code fills an editor, too, and not just while the user types. Code
    // that loads a node has to block the signals or otherwise make sure that the save commands
    // connected here do not take the loaded text for an edit.
    outlineCommands->route(titleEdit, &QTextEdit::textChanged, "saveTitleChange");

    outlineCommands->route(synopsisEdit, &QTextEdit::textChanged, "savePlanningChange");
    outlineCommands->route(synopsisEdit, &QTextEdit::textChanged, "scheduleEditingContextPersist");
    // Connected to cursor moves as well as to text changes, so that moving the cursor without
    // typing also schedules the context to be persisted.
    outlineCommands->route(synopsisEdit, &QTextEdit::cursorPositionChanged, "scheduleEditingContextPersist");

    // Qt runs directly connected receivers in the order of connection. The save therefore stays
    // ahead of the scheduling commands and of the word count in the focus overlay.
    editorCommands->route(static_cast<QTextEdit *>(contentEdit), &QTextEdit::textChanged, "saveContentChange");
    editorCommands->route(static_cast<QTextEdit *>(contentEdit), &QTextEdit::textChanged, "scheduleGrammarCheck");
    editorCommands->route(static_cast<QTextEdit *>(contentEdit), &QTextEdit::textChanged,
                          "scheduleTokenUnderlineUpdate");
    outlineCommands->route(static_cast<QTextEdit *>(contentEdit), &QTextEdit::textChanged,
                           "scheduleEditingContextPersist");
    viewCommands->route(static_cast<QTextEdit *>(contentEdit), &QTextEdit::textChanged,
                        "updateFocusOverlayWordCount");

    // contentsChange reports the position and the number of characters removed and added, which
    // textChanged does not. Typing one letter at position 5 ordinarily reports 5, 0 and 1. The
    // connections belong to this document object, so if the editor were given another document
    // they would have to be made again.
    QTextDocument *document = contentEdit->document();
    editorCommands->route(document, &QTextDocument::contentsChange, "onResolvedDocContentsChange");
    editorCommands->route(document, &QTextDocument::contentsChange, "onMarkupDocContentsChange");
    editorCommands->route(document, &QTextDocument::contentsChange, "onSpanAnnotationDocContentsChange");

    outlineCommands->route(static_cast<QTextEdit *>(contentEdit), &QTextEdit::cursorPositionChanged,
                           "scheduleEditingContextPersist");
    editorCommands->route(static_cast<QTextEdit *>(contentEdit), &QTextEdit::cursorPositionChanged,
                          "onContentCursorMoved");
    editorCommands->route(static_cast<QTextEdit *>(contentEdit), &QTextEdit::cursorPositionChanged,
                          "updateTypewriterLineHighlight");

    // With no node shown there is nothing to type into; loading a node
    // decides each editor's state.
    for (QTextEdit *editor : {titleEdit, synopsisEdit, static_cast<QTextEdit *>(contentEdit)})
        editor->setReadOnly(true);
}

// ---------------------------------------------------------------- status bar

void MainWindow::buildStatusBar() {
    // Widgets added with addWidget sit on the left and are covered while a temporary message is
    // shown. Permanent widgets sit on the right and stay visible, so here only the word count can
    // be covered.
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
    // toggled fires when code sets the box as well as when the user clicks it. Setting it from a
    // stored value therefore runs the command too, unless signals are blocked meanwhile.
    editorCommands->route(spellCheckBox, &QCheckBox::toggled, "onSpellCheckToggled");
    bar->addPermanentWidget(spellCheckBox);

    grammarCheckBox = new QCheckBox(QStringLiteral("Grammar"));
    grammarCheckBox->setObjectName(QStringLiteral("grammarCheckBox"));
    grammarCheckBox->setToolTip(QStringLiteral("Inline grammar checking \u2014 optional external LanguageTool "
                                                "integration (configure in Preferences \u2192 Grammar)"));
    grammarCheckBox->setEnabled(false);
    editorCommands->route(grammarCheckBox, &QCheckBox::toggled, "onGrammarCheckToggled");
    bar->addPermanentWidget(grammarCheckBox);

    tokensCheckBox = new QCheckBox(QStringLiteral("Show Tokens"));
    tokensCheckBox->setObjectName(QStringLiteral("tokensCheckBox"));
    tokensCheckBox->setToolTip(QStringLiteral(
        "Checked (Show Text & Images): citations render as chips, <<\u2026>> merge tokens resolve to their values, "
        "and [[img:\u2026]] tokens render as the actual images.  Unchecked (Show Tokens): show the raw "
        "[[cite:\u2026]], <<\u2026>>, and [[img:\u2026]] markup with blue underlines.  Tokens are protected from "
        "accidental edits in both modes."));
    // The starting state is set before the signal is routed, so building the bar does not run
    // onTokensCheckToggled.
    tokensCheckBox->setChecked(false);
    tokensCheckBox->setEnabled(false);
    editorCommands->route(tokensCheckBox, &QCheckBox::toggled, "onTokensCheckToggled");
    bar->addPermanentWidget(tokensCheckBox);

    languageToolStatusLabel = new QLabel;
    languageToolStatusLabel->setObjectName(QStringLiteral("languageToolStatusLabel"));
    languageToolStatusLabel->setContentsMargins(8, 0, 0, 0);
    // Before the first result the dot is the same grey as for an integration that is off. Only the
    // tooltip tells the user that the check has not finished, and the same goes for the Zotero
    // label below.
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

    // The local variable keeps the ClickableLabel type, which the connection to its pressed signal
    // below needs. Everything else goes through the member.
    auto *messages = new ClickableLabel;
    messagesLabel = messages;
    messagesLabel->setObjectName(QStringLiteral("messagesLabel"));
    messagesLabel->setTextFormat(Qt::RichText);
    messagesLabel->setContentsMargins(0, 0, 8, 0);
    messagesLabel->setCursor(Qt::PointingHandCursor);
    messagesLabel->setToolTip(QStringLiteral("Messages from the Larkspan team"));
    connect(messages, &ClickableLabel::pressed, applicationCommands,
            [this] { applicationCommands->invoke("showMessages"); });
    bar->addPermanentWidget(messagesLabel);
    // Starts out of sight. The Messages entry in the Help menu invokes the same showMessages
    // command, so the messages can be reached while the label is hidden.
    messagesLabel->hide();
}

} // namespace larkspan
