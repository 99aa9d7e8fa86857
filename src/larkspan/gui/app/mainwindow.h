#pragma once

#include "gui/app/themeservice.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>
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
class QTableWidget;
class QTextEdit;
class QTimer;

namespace larkspan {

class AnalysisCommands;
class BibliographyService;
class CitationUsageService;
class EntityService;
class ImageService;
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

    // Theme-aware colours of the frame.
    static bool _isDarkTheme();
    static QString _readOnlyTint();
    static QString _readOnlyMutedText();
    static QLabel *_panelHeader(const QString &text);
    // A rich-text indicator: a filled circle, green when on and grey when off, then the name.
    static void _setIntegrationStatus(QLabel *label, const QString &name, bool on, const QString &tooltip);
    static bool _isWorkingCopyBuild(const QString &repositoryFolder = {});

    void _updateWindowTitle();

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

    // --- open manuscript and node
    std::optional<QString> currentManuscriptId;
    std::optional<QString> currentManuscriptTitle;
    std::optional<QString> currentNodeType;
    std::optional<QString> currentNodeId;
    bool isUpdatingUi = false;
    QString gitHash;

    // --- window state
    bool _crashDialogPending = false;
    QVariantList _messages;
    bool _allowSampleResourceEditing = false;
    bool _restorePointDirty = false;
    QHash<QString, bool> _entityContentHighlightEnabled;
    QHash<QString, QString> _entityContentHighlightColors;
    bool _grammarCheckRunning = false;
    bool _inResolvedTokenView = false;
    bool _resolveMergeInView = true;
    bool _tokenUnderlineEnabled = false;
    QString _lastDocPlainText;
    bool _restoringTokens = false;
    bool _tokenEditWarningSuppressed = false;
    bool _focusModeUnavailableWarningSuppressed = false;
    QString _currentMarkupHtml;
    int _lastCyclePanel = 0;
    int _selectedImageDocPos = -1;
    bool _inFocusMode = false;
    QVariantList _searchNavHits;
    int _searchNavIndex = -1;
    bool _zoteroCheckInProgress = false;
    bool _startupDone = false;

    // --- timers
    QTimer *_contextPersistTimer = nullptr;
    QTimer *_entityPanelTimer = nullptr;
    QTimer *_restorePointTimer = nullptr;
    QTimer *_tokenUnderlineTimer = nullptr;
    QTimer *_grammarCheckTimer = nullptr;
    QTimer *_wordCountTimer = nullptr;
    QTimer *_zoteroStatusTimer = nullptr;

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
    QAction *_exportManuscriptFileAction = nullptr;
    QAction *_closeManuscriptAction = nullptr;
    QAction *undoLastRestoreAction = nullptr;
    QAction *_importResearchAction = nullptr;
    QAction *_exportResearchAction = nullptr;
    QAction *splitToChildrenAction = nullptr;
    QAction *splitSiblingAction = nullptr;
    QAction *_grammarRulesAction = nullptr;
    QAction *_spellLangUKAction = nullptr;
    QAction *_spellLangUSAction = nullptr;
    QMenu *_citationStyleMenu = nullptr;
    QActionGroup *_citationStyleGroup = nullptr;
    QHash<QString, QAction *> _citationStyleActions;
    QAction *_focusModeAction = nullptr;
    QAction *_researchViewAction = nullptr;
    QAction *_collectionsAction = nullptr;
    QActionGroup *_mainViewActionGroup = nullptr;
    QAction *_contentEditorAction = nullptr;
    QAction *_corkboardAction = nullptr;
    QAction *_timelineViewAction = nullptr;
    QAction *_researchMainAction = nullptr;
    QActionGroup *_rightPanelActionGroup = nullptr;
    QAction *_rightPanelDescAction = nullptr;
    QAction *_rightPanelEntitiesAction = nullptr;
    QAction *_rightPanelNotesAction = nullptr;
    QAction *_rightPanelCitationsAction = nullptr;
    QAction *_rightPanelImagesAction = nullptr;
    QAction *_rightPanelBuiltinTokensAction = nullptr;
    QAction *_rightPanelCycleAction = nullptr;
    QAction *_rightPanelCycleBwdAction = nullptr;
    QAction *_entityFocusClearAction = nullptr;
    QList<QAction *> _entityFocusPositionActions;
    QAction *_typewriterScrollEditorAction = nullptr;
    QAction *_typewriterScrollFocusAction = nullptr;
    QAction *_typewriterScrollToggleAction = nullptr;
    QAction *_messagesAction = nullptr;
    // The View entry of a right-hand page; null for Story Time.
    QAction *rightPanelActionForIndex(int index) const;

    // --- layout
    QSplitter *leftSplitter = nullptr;
    StructureTreeWidget *tree = nullptr;
    QWidget *indexPanel = nullptr;
    QTableWidget *indexTable = nullptr;
    QWidget *_collectionsPanel = nullptr;
    QWidget *_researchTreePanel = nullptr;
    QWidget *_middleWidget = nullptr;
    QWidget *_editorPanel = nullptr;
    QTextEdit *titleEdit = nullptr;
    ResizableImageTextEdit *contentEdit = nullptr;
    QTextEdit *_activeEditor = nullptr;
    QWidget *_corkboard = nullptr;
    QWidget *_timelinePanel = nullptr;
    QWidget *_researchDetailView = nullptr;
    QStackedWidget *_rightStack = nullptr;
    QLabel *_descPanelLabel = nullptr;
    QTextEdit *synopsisEdit = nullptr;
    QWidget *entityPanelWidget = nullptr;
    QWidget *_annotationsPanel = nullptr;
    QWidget *_timelineEntryPanel = nullptr;
    QWidget *_citationsPanel = nullptr;
    QWidget *_imageLibraryPanel = nullptr;
    QWidget *_builtinTokensPanel = nullptr;

    // --- status bar
    QLabel *wordCountLabel = nullptr;
    QCheckBox *_spellCheckBox = nullptr;
    QCheckBox *_grammarCheckBox = nullptr;
    QCheckBox *_tokensCheckBox = nullptr;
    QLabel *_languageToolStatusLabel = nullptr;
    QLabel *_zoteroStatusLabel = nullptr;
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
    void _restoreWindowGeometry();

signals:
    // Results of worker threads, delivered on the GUI thread.
    void _zoteroStatusChecked(bool available);
    void _versionUpdateFound(const QVariant &offer);
    void _messagesArrived(const QVariant &messages);

private:
    void _buildMenu();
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
    void _buildLayout();
    QWidget *buildTreePanel();
    QWidget *buildIndexPanel();
    QWidget *buildEditorPanel();
    QWidget *buildDescriptionPage();
    void createTimers();
    void buildServices();
    void buildSampleService();
    void buildHelpContentService();
    void buildCompilePresetService();
    void wireTreeAndEditors();
    void buildStatusBar();

    UserPrompts &m_prompts;
    MainWindowOptions m_options;
};

} // namespace larkspan
