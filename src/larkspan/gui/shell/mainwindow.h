#pragma once


#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

class QAction;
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
class BibliographyService;
class CitationUsageService;
class EntityService;
class ImageService;
class IndexPanel;
class IndexService;
class NodeSelection;
class OpenManuscript;
class LanguageToolServerManager;
class NodeReferenceService;
class RestorePointService;
class TimelineService;
class WritingSessionService;
class ApplicationCommands;
class CitationCommands;
class CompilePresetService;
class CompileCommands;
class CrashService;
class DBHandler;
class EditService;
class EditorCommands;
class EntityCommands;
class ManuscriptFileCommands;
class ManuscriptService;
class NavigationCommands;
class NodeStatusService;
class OutlineCommands;
class PlanningCommands;
class QueryService;
class ResearchCommands;
class ResizableImageTextEdit;
class RestorePointCommands;
class SampleCommands;
class SettingsCommands;
class SettingsService;
class StructureService;
class StructureTreeWidget;
class UserPrompts;
class ViewCommands;
class WordTargetService;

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
    int restorePointMinuteMs = 60 * 1000;
    // The index panel refreshes once typing has paused this long.
    int indexRefreshMs = 300;
    // Overrides the working-copy test that chooses the Help menu's sample block.
    std::optional<bool> workingCopyBuild;
};

// The frame an author works in. It owns the services, the widgets and the
// menus; each area's commands live in a controller of that area, which the
// window owns and its menus, timers and signals reach.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(ManuscriptService &manuscriptService, UserPrompts &prompts, const MainWindowOptions &options = {},
               const QString &gitHash = {}, CrashService *crashService = nullptr,
               LanguageToolServerManager *grammarServerManager = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The one handler every service of the window is built over.
    DBHandler &dbHandler() const;
    UserPrompts &prompts() const { return m_prompts; }
    const MainWindowOptions &options() const { return m_options; }

    static bool isWorkingCopyBuild(const QString &repositoryFolder = {});

    void updateWindowTitle();

    // Pending commands that a timer, signal or hook of the window would run;
    // the menu entries and shortcuts carry their own mark.
    const QStringList &pendingHooks() const { return m_pendingHooks; }

    // --- services
    ManuscriptService &manuscriptService;
    CrashService *crashService = nullptr;
    LanguageToolServerManager *grammarServerManager = nullptr;
    std::unique_ptr<SettingsService> settingsService;
    std::unique_ptr<QueryService> queryService;
    std::unique_ptr<EditService> editService;
    std::unique_ptr<StructureService> structureService;
    std::unique_ptr<RestorePointService> restorePointService;
    std::unique_ptr<EntityService> entityService;
    std::unique_ptr<WritingSessionService> writingSessionService;
    std::unique_ptr<TimelineService> timelineService;
    std::unique_ptr<NodeReferenceService> nodeReferenceService;
    std::unique_ptr<BibliographyService> bibliographyService;
    std::unique_ptr<CitationUsageService> citationUsageService;
    std::unique_ptr<ImageService> imageService;
    std::unique_ptr<CompilePresetService> compilePresetService;
    // Built on manuscript activation.
    std::unique_ptr<NodeStatusService> nodeStatusService;
    std::unique_ptr<WordTargetService> wordTargetService;

    std::unique_ptr<IndexService> indexService;

    // --- open manuscript and node
    NodeSelection &selection() const { return *m_selection; }
    OpenManuscript &manuscript() const { return *m_manuscript; }
    bool isUpdatingUi = false;
    QString gitHash;

    // --- window state (each area keeps its own flags in its controller)
    bool allowSampleResourceEditing = false;
    QHash<QString, bool> entityContentHighlightEnabled;
    QHash<QString, QString> entityContentHighlightColors;
    bool startupDone = false;

    // --- timers
    QTimer *contextPersistTimer = nullptr;
    QTimer *entityPanelTimer = nullptr;
    QTimer *restorePointTimer = nullptr;
    QTimer *tokenUnderlineTimer = nullptr;
    QTimer *grammarCheckTimer = nullptr;
    QTimer *wordCountTimer = nullptr;
    QTimer *zoteroStatusTimer = nullptr;

    // --- area controllers
    ManuscriptFileCommands *manuscriptFileCommands = nullptr;
    ViewCommands *viewCommands = nullptr;
    NavigationCommands *navigationCommands = nullptr;
    ApplicationCommands *applicationCommands = nullptr;
    OutlineCommands *outlineCommands = nullptr;
    EditorCommands *editorCommands = nullptr;
    EntityCommands *entityCommands = nullptr;
    PlanningCommands *planningCommands = nullptr;
    CitationCommands *citationCommands = nullptr;
    ResearchCommands *researchCommands = nullptr;
    AnalysisCommands *analysisCommands = nullptr;
    CompileCommands *compileCommands = nullptr;
    SettingsCommands *settingsCommands = nullptr;
    RestorePointCommands *restorePointCommands = nullptr;
    SampleCommands *sampleCommands = nullptr;

    // --- menu actions other code changes
    QAction *exportManuscriptFileAction = nullptr;
    QAction *closeManuscriptAction = nullptr;
    QAction *undoLastRestoreAction = nullptr;
    QAction *importResearchAction = nullptr;
    QAction *exportResearchAction = nullptr;
    QAction *splitToChildrenAction = nullptr;
    QAction *splitSiblingAction = nullptr;
    QAction *grammarRulesAction = nullptr;
    QAction *spellLangUkAction = nullptr;
    QAction *spellLangUsAction = nullptr;
    QMenu *citationStyleMenu = nullptr;
    QActionGroup *citationStyleGroup = nullptr;
    QHash<QString, QAction *> citationStyleActions;
    QAction *focusModeAction = nullptr;
    QAction *researchViewAction = nullptr;
    QAction *collectionsAction = nullptr;
    QActionGroup *mainViewActionGroup = nullptr;
    QAction *contentEditorAction = nullptr;
    QAction *corkboardAction = nullptr;
    QAction *timelineViewAction = nullptr;
    QAction *researchMainAction = nullptr;
    QActionGroup *rightPanelActionGroup = nullptr;
    QAction *rightPanelDescAction = nullptr;
    QAction *rightPanelEntitiesAction = nullptr;
    QAction *rightPanelNotesAction = nullptr;
    QAction *rightPanelCitationsAction = nullptr;
    QAction *rightPanelImagesAction = nullptr;
    QAction *rightPanelBuiltinTokensAction = nullptr;
    QAction *rightPanelCycleAction = nullptr;
    QAction *rightPanelCycleBwdAction = nullptr;
    QAction *entityFocusClearAction = nullptr;
    QList<QAction *> entityFocusPositionActions;
    QAction *typewriterScrollEditorAction = nullptr;
    QAction *typewriterScrollFocusAction = nullptr;
    QAction *typewriterScrollToggleAction = nullptr;
    QAction *messagesAction = nullptr;
    // The View entry of a right-hand page; null for Story Time.
    QAction *rightPanelActionForIndex(int index) const;

    // --- layout
    QSplitter *leftSplitter = nullptr;
    StructureTreeWidget *tree = nullptr;
    IndexPanel *indexPanel = nullptr;
    QWidget *collectionsPanel = nullptr;
    QWidget *researchTreePanel = nullptr;
    QWidget *middleWidget = nullptr;
    QWidget *editorPanel = nullptr;
    QTextEdit *titleEdit = nullptr;
    ResizableImageTextEdit *contentEdit = nullptr;
    QTextEdit *activeEditor = nullptr;
    QWidget *corkboard = nullptr;
    QWidget *timelinePanel = nullptr;
    QWidget *researchDetailView = nullptr;
    QStackedWidget *rightStack = nullptr;
    QLabel *descPanelLabel = nullptr;
    QTextEdit *synopsisEdit = nullptr;
    QWidget *entityPanelWidget = nullptr;
    QWidget *annotationsPanel = nullptr;
    QWidget *timelineEntryPanel = nullptr;
    QWidget *citationsPanel = nullptr;
    QWidget *imageLibraryPanel = nullptr;
    QWidget *builtinTokensPanel = nullptr;

    // --- status bar
    QLabel *wordCountLabel = nullptr;
    QCheckBox *spellCheckBox = nullptr;
    QCheckBox *grammarCheckBox = nullptr;
    QCheckBox *tokensCheckBox = nullptr;
    QLabel *languageToolStatusLabel = nullptr;
    QLabel *zoteroStatusLabel = nullptr;
    QLabel *todayWordsLabel = nullptr;
    QLabel *messagesLabel = nullptr;

protected:
    // The first show opens the last manuscript once the window is up.
    void showEvent(QShowEvent *event) override;
    // Stores the editing place and the window geometry; the manuscript stays
    // the last opened one.
    void closeEvent(QCloseEvent *event) override;

public:
    // The saved geometry, else a maximised window.
    void restoreWindowGeometry();
    // Shows or hides the index panel and shares the left column out anew.
    void showIndexPanel(bool visible);

signals:
    // Results of worker threads, delivered on the GUI thread.
    void zoteroStatusChecked(bool available);
    void versionUpdateFound(const QVariant &offer);
    void messagesArrived(const QVariant &messages);

private:
    void wireAreaHooks();
    void buildMenu();
    void buildFileMenu();
    void buildEditMenu();
    void buildEntityMenu();
    void buildReportsMenu();
    void buildWritingToolsMenu();
    void buildCitationMenu();
    void buildViewMenu();
    void buildToolsMenu();
    void buildHelpMenu();
    void buildWindowShortcuts();
    void buildLayout();
    QWidget *buildTreePanel();
    QWidget *buildEditorPanel();
    QWidget *buildDescriptionPage();
    void createTimers();
    void connectTimers();
    void createSharedActions();
    void createAreaControllers();
    void wireSaveRoad();
    void buildServices();
    void buildSampleService();
    void buildHelpContentService();
    void buildCompilePresetService();
    void wireTreeAndEditors();
    void buildStatusBar();

    // Names a pending command that the window leaves unconnected.
    void pendingHook(const char *command);

    NodeSelection *m_selection = nullptr;
    OpenManuscript *m_manuscript = nullptr;
    UserPrompts &m_prompts;
    MainWindowOptions m_options;
    QStringList m_pendingHooks;
};

} // namespace larkspan
