#pragma once

#include "services/citations/cslrepository.h"

#include "gui/common/deferredpage.h"
#include "gui/shell/windowservices.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QBoxLayout;
class QActionGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTextEdit;
class QTimer;

namespace larkspan {

class AnalysisCommands;
class AnnotationCommands;
class AnnotationsPanel;
class BuiltinTokenCommands;
class BuiltinTokensPanel;
class DailyGoalCommands;
class SpellCheckCommands;
class GrammarCheckCommands;
class TimelineCommands;
class TimelineEntryPanel;
class TimelinePanel;
class ApplicationCommands;
class BottomLeftSlot;
class FocusMode;
class RightPanelStack;
class CitationCommands;
class CitationsPanel;
class CitationOccurrenceCommands;
class CollectionCommands;
class CollectionsPanel;
class CompileCommands;
class CorkboardCommands;
class CorkboardView;
class CrashService;
class DBHandler;
class EditorArea;
class InlineImageCommands;
class InlineImageSelection;
class NodeBackground;
class EditorCommands;
class EntityCommands;
class EntityPanel;
class FindReplaceCommands;
class FormattingCommands;
class IndexPanel;
class LanguageToolServerManager;
class ManuscriptFileCommands;
class ManuscriptService;
class NavigationCommands;
class NodeSelection;
class OpenManuscript;
class OutlineCommands;
class PlanningCommands;
class ResearchCommands;
class ResearchDetailView;
class ResearchTreePanel;
class ResizableImageTextEdit;
class ImageAreaDialogs;
class ImageLibraryCommands;
class ImageLibraryPanel;
class RestorePointCommands;
class SampleCommands;
class SettingsCommands;
class OutlineArea;
class OutlineModel;
class OutlineView;
class UserPrompts;
class ViewCommands;

// Durations of the window's timers. Tests shorten or stretch them so that
// nothing they check waits on a clock.
struct MainWindowOptions {
    int contextPersistMs = 150;
    int entityPanelRefreshMs = 400;
    int tokenUnderlineMs = 150;
    int grammarCheckMs = 1500;
    int grammarRetryMs = 1000;
    // Typing refreshes the status bar's word counts once it pauses this long.
    int wordCountRefreshMs = 250;
    // Read-only views of a whole book are loaded in parts of about this many
    // characters, one per event-loop turn, so opening a long book stays quick.
    int derivedChunkChars = 256 * 1024;
    int zoteroProbeIntervalMs = 20000;
    // Where the Zotero probe asks; empty is Zotero's own local address.
    QString zoteroBaseUrl;
    // Where the CSL repository browser reads the public styles repository.
    CslRepositoryEndpoints cslRepository;
    int restorePointMinuteMs = 60 * 1000;
    // The index panel refreshes once typing has paused this long.
    int indexRefreshMs = 300;
    // Overrides the working-copy test that chooses the Help menu's sample block.
    std::optional<bool> workingCopyBuild;
    // Restarts the program after a confirmed theme change (the launcher's relaunch).
    std::function<void(QWidget *parent, const QString &failureMessage)> relaunch;
};

// The frame an author works in. It owns the services, the widgets and the
// menus; each area's commands live in a controller of that area, which the
// window owns and its menus, timers and signals reach. What tests and
// benchmarks reach is the typed state, the services, the controllers that
// carry commands with no menu entry yet, and the widgets an author types in;
// every other part is found as a person finds it, through the menu bar or by
// its object name.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(ManuscriptService &manuscriptService, UserPrompts &prompts, const MainWindowOptions &options = {},
               const QString &gitHash = {}, CrashService *crashService = nullptr,
               LanguageToolServerManager *grammarServerManager = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    static bool isWorkingCopyBuild(const QString &repositoryFolder = {});

    // The one handler every service of the window is built over.
    DBHandler &dbHandler() const;
    const WindowServices &services() const { return m_services; }

    // --- open manuscript and node
    NodeSelection &selection() const { return *m_selection; }
    OpenManuscript &manuscript() const { return *m_manuscript; }
    // True while the window fills its editors, so their change signals save nothing.
    bool isUpdatingUi() const { return m_updatingUi; }
    // Set by the first show, which opens the last manuscript.
    bool startupDone() const { return m_startupDone; }
    // The Help menu's sample-editing block is offered.
    bool allowSampleResourceEditing() const { return m_allowSampleResourceEditing; }
    const QHash<QString, bool> &entityContentHighlightEnabled() const { return m_entityContentHighlightEnabled; }
    const QHash<QString, QString> &entityContentHighlightColors() const { return m_entityContentHighlightColors; }

    // Pending commands that a timer, signal or hook of the window would run;
    // the menu entries and shortcuts carry their own mark.

    // --- area controllers whose commands are reached without a menu entry
    ManuscriptFileCommands &manuscriptFileCommands() const { return *m_manuscriptFileCommands; }
    OutlineCommands &outlineCommands() const { return *m_outlineCommands; }
    EditorCommands &editorCommands() const { return *m_editorCommands; }
    // The content editor's host: copy and paste, keyword conversion, mention
    // highlights, and its parts (the right-click chain, span highlights,
    // typewriter mode, stranded chips, the index hit preparation).
    EditorArea &editorArea() const { return *m_editorArea; }
    // The report window's and research bindings' jumps, reached without a menu entry.
    NavigationCommands &navigationCommands() const { return *m_navigationCommands; }
    RestorePointCommands &restorePointCommands() const { return *m_restorePointCommands; }
    // Occurrences picked in the citations panel and the automatic Bibliography chapter.
    CitationOccurrenceCommands &citationOccurrenceCommands() const { return *m_citationOccurrenceCommands; }
    // The formatting toolbar's commands (the context menu's list commands have no entry yet).
    FormattingCommands &formattingCommands() const { return *m_formattingCommands; }
    FindReplaceCommands &findReplaceCommands() const { return *m_findReplaceCommands; }

    // --- the widgets an author works in
    OutlineView *tree() const { return m_tree; }
    OutlineModel &outline() const;
    QTextEdit *titleEdit() const { return m_titleEdit; }
    ResizableImageTextEdit *contentEdit() const { return m_contentEdit; }
    QTextEdit *synopsisEdit() const { return m_synopsisEdit; }
    IndexPanel *indexPanel() const { return m_indexPanel; }
    // The Story Time page, made (not shown) on first call like every page the first paint does not show.
    TimelineEntryPanel &storyTimePanel() const;
    // The editor the author typed in last.
    QTextEdit *activeEditor() const { return m_activeEditor; }

    // Shows or hides the index panel and shares the left column out anew.
    void showIndexPanel(bool visible);

signals:
    // Results of worker threads, delivered on the GUI thread.
    void zoteroStatusChecked(bool available);
    void versionUpdateFound(const QVariant &offer);
    void messagesArrived(const QVariant &messages);
    // The preferences were saved; the launcher's usage information follows them.
    void preferencesAccepted();

protected:
    // The first show opens the last manuscript once the window is up.
    void showEvent(QShowEvent *event) override;
    // Stores the editing place and the window geometry; the manuscript stays
    // the last opened one.
    void closeEvent(QCloseEvent *event) override;
    // The planning and content editors report gaining the focus here.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateWindowTitle();
    // The saved geometry, else a maximised window.
    void restoreWindowGeometry();
    // The View entry of a right-hand page; null for Story Time.
    QAction *rightPanelActionForIndex(int index) const;

    void wireAreaHooks();
    // The right-hand cycle, the bottom-left slot, focus mode and keyboard navigation.
    void createShellControllers();
    void buildMenu();
    void buildFileMenu();
    void buildEditMenu();
    void buildEntityMenu();
    void buildReportsMenu();
    void buildWritingToolsMenu();
    void buildCitationMenu();
    // The citation commands' hooks and the listeners of their writes.
    void wireCitationCommands();
    void buildViewMenu();
    void buildToolsMenu();
    void buildHelpMenu();
    void buildWindowShortcuts();
    void buildLayout();
    QWidget *buildTreePanel();
    QWidget *buildEditorPanel();
    QWidget *buildDescriptionPage();
    // The pages made on first need: their stand-ins now, the pages and their connections later.
    void deferHiddenPages(QBoxLayout &middleBox);
    void createTimers();
    void connectTimers();
    void createSharedActions();
    void createAreaControllers();
    void createCitationOccurrenceCommands();
    void createImageCommands();
    // The timeline, Story Time, annotations, built-in tokens and daily goal.
    void createPlanningPanelControllers();
    // The formatting toolbar and find and replace.
    void createFormattingControllers();
    // The editor area's parts, built by the area once its neighbours are.
    void createEditorFeatures();
    // What the editor's images, spelling and grammar hear from other areas.
    void editorChecksMeetTheirNeighbours();
    void planningPanelsFollowNode();
    void wireImageLibrary();
    void wireSaveRoad();
    // The open book is about to go: every area writes what it holds.
    void flushBeforeBookCloses();
    void createPlanningControllers();
    // The research tree's commands, the Research view and the research bundles (mainwindowresearch.cpp).
    void createResearchCommands();
    // The window's parts that follow a saved settings window.
    void settingsReachTheWindow();
    void buildServices();
    void buildSampleService();
    void buildHelpContentService();
    void buildCompilePresetService();
    void wireTreeAndEditors();
    void buildStatusBar();

    // Names a pending command that the window leaves unconnected.

    // --- services
    WindowServices m_services;

    // --- open manuscript and node
    NodeSelection *m_selection = nullptr;
    OpenManuscript *m_manuscript = nullptr;
    UserPrompts &m_prompts;
    MainWindowOptions m_options;
    bool m_updatingUi = false;
    QString m_gitHash;

    // --- window state (each area keeps its own flags in its controller)
    bool m_allowSampleResourceEditing = false;
    QHash<QString, bool> m_entityContentHighlightEnabled;
    QHash<QString, QString> m_entityContentHighlightColors;
    bool m_startupDone = false;

    // --- timers, each named after its member so a test can find it
    QTimer *m_contextPersistTimer = nullptr;
    QTimer *m_entityPanelTimer = nullptr;
    QTimer *m_restorePointTimer = nullptr;
    QTimer *m_tokenUnderlineTimer = nullptr;
    QTimer *m_grammarCheckTimer = nullptr;
    QTimer *m_wordCountTimer = nullptr;
    QTimer *m_zoteroStatusTimer = nullptr;

    // --- area controllers
    ManuscriptFileCommands *m_manuscriptFileCommands = nullptr;
    ViewCommands *m_viewCommands = nullptr;
    NavigationCommands *m_navigationCommands = nullptr;
    RightPanelStack *m_rightPanelStack = nullptr;
    BottomLeftSlot *m_bottomLeftSlot = nullptr;
    FocusMode *m_focusMode = nullptr;
    ApplicationCommands *m_applicationCommands = nullptr;
    OutlineCommands *m_outlineCommands = nullptr;
    EditorCommands *m_editorCommands = nullptr;
    EditorArea *m_editorArea = nullptr;
    ImageLibraryCommands *m_imageLibraryCommands = nullptr;
    EntityCommands *m_entityCommands = nullptr;
    PlanningCommands *m_planningCommands = nullptr;
    CorkboardCommands *m_corkboardCommands = nullptr;
    CollectionCommands *m_collectionCommands = nullptr;
    CitationCommands *m_citationCommands = nullptr;
    CitationOccurrenceCommands *m_citationOccurrenceCommands = nullptr;
    ResearchCommands *m_researchCommands = nullptr;
    AnalysisCommands *m_analysisCommands = nullptr;
    CompileCommands *m_compileCommands = nullptr;
    SettingsCommands *m_settingsCommands = nullptr;
    RestorePointCommands *m_restorePointCommands = nullptr;
    SampleCommands *m_sampleCommands = nullptr;
    TimelineCommands *m_timelineCommands = nullptr;
    AnnotationCommands *m_annotationCommands = nullptr;
    BuiltinTokenCommands *m_builtinTokenCommands = nullptr;
    DailyGoalCommands *m_dailyGoalCommands = nullptr;
    FormattingCommands *m_formattingCommands = nullptr;
    FindReplaceCommands *m_findReplaceCommands = nullptr;
    std::unique_ptr<ImageAreaDialogs> m_imageDialogs;

    // --- menu actions other code changes
    QAction *m_exportManuscriptFileAction = nullptr;
    QAction *m_closeManuscriptAction = nullptr;
    QAction *m_undoLastRestoreAction = nullptr;
    QAction *m_importResearchAction = nullptr;
    QAction *m_exportResearchAction = nullptr;
    QAction *m_splitToChildrenAction = nullptr;
    QAction *m_splitSiblingAction = nullptr;
    QAction *m_grammarRulesAction = nullptr;
    QAction *m_spellLangUkAction = nullptr;
    QAction *m_spellLangUsAction = nullptr;
    QMenu *m_citationStyleMenu = nullptr;
    QAction *m_focusModeAction = nullptr;
    QAction *m_researchViewAction = nullptr;
    QAction *m_collectionsAction = nullptr;
    QActionGroup *m_mainViewActionGroup = nullptr;
    QAction *m_contentEditorAction = nullptr;
    QAction *m_corkboardAction = nullptr;
    QAction *m_timelineViewAction = nullptr;
    QAction *m_researchMainAction = nullptr;
    QActionGroup *m_rightPanelActionGroup = nullptr;
    QAction *m_rightPanelDescAction = nullptr;
    QAction *m_rightPanelEntitiesAction = nullptr;
    QAction *m_rightPanelNotesAction = nullptr;
    QAction *m_rightPanelCitationsAction = nullptr;
    QAction *m_rightPanelImagesAction = nullptr;
    QAction *m_rightPanelBuiltinTokensAction = nullptr;
    QAction *m_rightPanelCycleAction = nullptr;
    QAction *m_rightPanelCycleBwdAction = nullptr;
    QAction *m_entityFocusClearAction = nullptr;
    QList<QAction *> m_entityFocusPositionActions;
    QAction *m_typewriterScrollEditorAction = nullptr;
    QAction *m_typewriterScrollFocusAction = nullptr;
    QAction *m_typewriterScrollToggleAction = nullptr;
    QAction *m_messagesAction = nullptr;

    // --- layout
    QSplitter *m_leftSplitter = nullptr;
    OutlineArea *m_outlineArea = nullptr;
    OutlineView *m_tree = nullptr;
    IndexPanel *m_indexPanel = nullptr;
    CollectionsPanel *m_collectionsPanel = nullptr;
    ResearchTreePanel *m_researchTreePanel = nullptr;
    QWidget *m_middleWidget = nullptr;
    QWidget *m_editorPanel = nullptr;
    QTextEdit *m_titleEdit = nullptr;
    ResizableImageTextEdit *m_contentEdit = nullptr;
    QTextEdit *m_activeEditor = nullptr;
    // Pages the first paint does not show are made on first need (see buildLayout).
    DeferredPage<CorkboardView> *m_corkboard = nullptr;
    DeferredPage<TimelinePanel> *m_timelinePanel = nullptr;
    ResearchDetailView *m_researchDetailView = nullptr;
    QStackedWidget *m_rightStack = nullptr;
    QLabel *m_descPanelLabel = nullptr;
    QTextEdit *m_synopsisEdit = nullptr;
    QWidget *m_entityPanelWidget = nullptr;
    EntityPanel *m_entityPanel = nullptr;
    DeferredPage<AnnotationsPanel> *m_annotationsPanel = nullptr;
    DeferredPage<TimelineEntryPanel> *m_timelineEntryPanel = nullptr;
    DeferredPage<CitationsPanel> *m_citationsPanel = nullptr;
    DeferredPage<ImageLibraryPanel> *m_imageLibraryPanel = nullptr;
    DeferredPage<BuiltinTokensPanel> *m_builtinTokensPanel = nullptr;
    // The right-hand pages still to be made, by stack index, and the switch that makes them.
    QList<DeferredWidget *> m_deferredRightPages;
    QMetaObject::Connection m_rightPageMaker;

    // --- status bar
    QLabel *m_wordCountLabel = nullptr;
    QCheckBox *m_spellCheckBox = nullptr;
    QCheckBox *m_grammarCheckBox = nullptr;
    QCheckBox *m_tokensCheckBox = nullptr;
    QLabel *m_languageToolStatusLabel = nullptr;
    QLabel *m_zoteroStatusLabel = nullptr;
    QLabel *m_todayWordsLabel = nullptr;
    QLabel *m_messagesLabel = nullptr;
};

} // namespace larkspan
