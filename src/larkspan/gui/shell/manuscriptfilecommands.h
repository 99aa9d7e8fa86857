#pragma once

#include "gui/common/manuscriptactivation.h"

#include "services/store/nodetype.h"
#include "utils/jsontext.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QMessageBox;
class QStatusBar;
class QTimer;
class QWidget;

namespace larkspan {

class DBHandler;
class LanguageToolServerManager;
class ManuscriptSession;
struct StructureChange;
class ManuscriptService;
class NodeSelection;
class OpenManuscript;
class QueryService;
class SettingsService;
class StructureService;
class OutlineModel;
struct ManuscriptSelectionOptions;
class UserPrompts;
class WritingSessionService;

// What the manuscript-file commands work with, handed over by the window.
// The open book's session is made here on activation. The
// File menu's entries are built after the controller, so they are read when used.
struct ManuscriptFileContext {
    ManuscriptService &manuscripts;
    DBHandler &db;
    SettingsService &settings;
    QueryService &query;
    StructureService &structure;
    WritingSessionService &writingSessions;
    // Optional: the open book's grammar service reaches a server through it.
    LanguageToolServerManager *grammarServer;
    UserPrompts &prompts;
    QWidget &dialogParent;
    QStatusBar &statusBar;
    OpenManuscript &manuscript;
    NodeSelection &selection;
    bool &updatingUi;
    OutlineModel &outline;
    QAction *const &closeManuscriptAction;
    QAction *const &exportManuscriptFileAction;
    QAction *const &exportResearchAction;
    QAction &undoLastRestoreAction;
    QCheckBox &spellCheckBox;
    QCheckBox &grammarCheckBox;
    QCheckBox &tokensCheckBox;
    QLabel &wordCountLabel;
    QLabel &todayWordsLabel;
    // Stopped when the manuscript closes.
    QList<QTimer *> timers;
};

// What opening and closing asks of the areas; the window connects each.
struct ManuscriptFileHooks {
    // Writes what the content editor holds (asking when that fails) before the editors are refilled.
    std::function<void()> saveContent;
    std::function<void()> clearRestorePointDirty;
    // The undo entry and the automatic points follow the file just opened.
    std::function<void()> restorePointsFollowManuscript;
    std::function<bool(const QString &manuscriptId)> restoreEditingContext;
    std::function<void()> showContentView;
};

// The window's commands that create, open, import, export, close and delete
// manuscript files, and the activation that brings the window onto the file
// the manuscript service has open.
class ManuscriptFileCommands : public QObject, public ManuscriptActivation {
    Q_OBJECT
public:
    ManuscriptFileCommands(ManuscriptFileContext context, ManuscriptFileHooks hooks, QObject *parent = nullptr);
    ~ManuscriptFileCommands() override;

    using DeleteFunction = std::function<bool(const QString &)>;
    // The modal choice of a registered manuscript; nothing when cancelled or
    // when "New Manuscript" was chosen (which then runs the new command).
    std::optional<QString> runSelectionDialog(const OrderedJson &manuscripts,
                                               const DeleteFunction &onDeleteRequested = {});
    // The same with the dialog's texts and buttons replaced.
    std::optional<QString> runSelectionDialog(const OrderedJson &manuscripts, const DeleteFunction &onDeleteRequested,
                                               const ManuscriptSelectionOptions &options);

public:
    // The status-bar line naming project files that are not readable manuscripts.
    static QString unreadableFilesMessage(const QStringList &fileNames);
    static constexpr int UNREADABLE_FILES_MESSAGE_MS = 30000;

public slots:
    void newManuscript();
    void openManuscript();
    void importManuscriptFile();
    void openAndActivateByIdAfterImport(const QString &manuscriptId);
    void exportManuscriptFile();
    void deleteCurrentOrSelectManuscript();
    bool deleteManuscriptById(const QString &manuscriptId);
    // Offers, one by one, manuscript files found in the projects folder.
    void processPendingDiscoveredManuscripts();
    // The notice after an open that upgraded the file; once per file and window.
    void reportCompatibilityMigration();
    // The manuscript must already be open in the manuscript service.
    void activateManuscript(const QString &manuscriptId, const QString &title) override;
    // As above, for callers that know only the title of the open file.
    void activateManuscript(const QString &title) override;
    // Begins the writing session of a book just opened, if that waits for
    // the next event-loop turn still: a command reading today's figures
    // before then calls this first.
    void beginPendingSession();
    // Whether the words of the book just opened are being counted on a pool thread.
    bool countingOpenedBook() const { return m_counting && *m_counting == m_activation; }
    // Fills the outline for the open manuscript; the index panel follows.
    void populateTree(const QString &title);
    // Run once, on the turn after the window first appears.
    void autoOpenOnStartup();
    void endCurrentSession() override;
    void closeManuscript() override;
    // Asked before an older file is changed; true only for "Upgrade & Open".
    bool confirmSchemaMigration(int fromVersion, int toVersion);

signals:
    // The manuscript the service has open became the window's, before its outline is built.
    void manuscriptOpened(const QString &manuscriptId);
    // The outline was rebuilt from the file.
    void treeRebuilt();
    void manuscriptClosed();
    // The status bar's counts are due (the opened book was counted, or could
    // only be counted here).
    void wordCountsDue();
    // Opening: the right page, bottom-left slot, main view and focus mode
    // the manuscript stored are due.
    void sessionPanelsDue();
    // The last step of opening: the citation style ticks and the citations panel follow the file.
    void openingFinished();
    // Closing: the detail panels are emptied, before the areas hear of it.
    void detailPanelsToClear();
    // The opened book's automatic statuses were reconciled after its first
    // paint and some changed: views that show statuses read them again.
    void statusesChanged();

private:
    // The open book's structure changed: the node shown is let go of (and
    // saved) before the outline is read again, and a node selected after it.
    void leaveBeforeStructureChange(const StructureChange &change);
    void followStructureChange(const StructureChange &change);
    std::optional<NodeRef> m_selectedBeforeChange;
    // Lets the open book go: its session closes (if no road closed it yet) and is destroyed.
    void dropSession();
    // After a failed open or create: the book left behind gets its session again.
    void resumeAfterFailedLeave(const std::optional<QString> &leftPath);
    std::unique_ptr<ManuscriptSession> m_session;
    std::optional<QString> m_pendingSession;
    // Counts the activations, so work a later one or a close overtook is dropped.
    quint64 m_activation = 0;
    // The activation whose book is being counted, while it is.
    std::optional<quint64> m_counting;
    // Writes which version last opened the book, when that changes.
    void stampVersion();
    // Counts an opened book's words on a pool thread, then begins its
    // session with the count and shows the status bar's counts.
    void countOpenedBook(const QString &manuscriptId);
    // Opens by id and activates; false when the open failed or was declined.
    bool openChosenManuscript(const QString &manuscriptId, const QString &failureTitle = QStringLiteral("Error"),
                              const QString &failureText = QStringLiteral("Failed to open manuscript:"));
    // After a failed open of a damaged file: offers its restore points and
    // opens the one the author restores; false when none was restored.
    bool offerRestorePoints(const QString &manuscriptId);
    // Delete Manuscript on a file that cannot be read: asked, then the file
    // is moved aside and the entry removed.
    bool setAsideDamagedManuscript(const QString &manuscriptId, const QString &title, const QString &path);
    // The status bar's Spell, Grammar and Show Tokens boxes for the open
    // manuscript, or reset and disabled when none is open.
    void syncStatusChecks();
    ManuscriptFileContext m;
    ManuscriptFileHooks m_hooks;
    QString m_lastMigrationNoticePath;
    QPointer<QMessageBox> m_migrationNoticeBox;
    // Legacy citation style ids become the style ids of today.
    void normaliseCitationStyle();
};

} // namespace larkspan
