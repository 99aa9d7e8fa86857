#pragma once

#include <QObject>
#include <QPointer>
#include <QList>
#include <QString>
#include <memory>

class QAction;
class QLabel;
class QWidget;

namespace larkspan {

class CrashService;
class DBHandler;
class HelpContentService;
class SettingsService;
class UserPrompts;
class VersionUpdateDialog;
struct MotdMessage;
struct UpdateAvailable;

// What the application-wide commands work with, handed over by the window.
struct ApplicationContext {
    DBHandler &db;
    // The window's help topics (shipped, or the working copy's).
    HelpContentService &helpContent;
    SettingsService &settings;
    // The diagnostics and the About box run through these.
    UserPrompts *prompts = nullptr;
    QWidget *dialogParent = nullptr;
    QString gitHash;
    // A development working copy: the help shows (and may edit) the working copy.
    bool workingCopyBuild = false;
    // Optional: the window's crash capture, whose reports open a bug report.
    CrashService *crashes = nullptr;
};

// Help, news, bug reports, diagnostics, the About box, the version check and
// the profiling switch.
class ApplicationCommands : public QObject {
    Q_OBJECT
public:
    ApplicationCommands(ApplicationContext context, QObject *parent = nullptr);
    ~ApplicationCommands() override;

    HelpContentService &helpContentService() { return m.helpContent; }

public slots:
    // profiling.log in the profile folder (~/.Larkspan when the handler names none).
    QString profilingLogPath() const;
    // Applies profiling_enabled and profiling_max_log_mb; off with a 10 MB
    // cap when either cannot be read.
    void configureProfiling();
    void openPerformanceDiagnostics();
    void showAbout();
    // The notices shipped inside the program, over the main window.
    void showLicencesFile();
    // The help window over the main window, read anew at every opening.
    void openHelpContents();
    // Help > Report a Bug…: the traceback given, else the crash service's
    // most recent one, else none.
    void showBugReportDialog(const QString &tracebackText = {});
    // A crash captured: one report dialog at a time, opened on a fresh turn
    // of the event loop rather than inside the failing handler.
    void onCrashCaptured(const QString &tracebackText);
    // Once per run after the window is shown: asks the maker's site (only
    // when one is configured) on the thread "larkspan-version-check" and
    // shows the offer, if any, through showVersionUpdateDialog.
    void runVersionCheck();

    // Once per run after runVersionCheck, when check_for_messages allows:
    // fetches on the thread "larkspan-messages".
    void runMessageCheck();
    // Development working copies only: edit the help's working copy, copy it
    // over the shipped one, or start it again from the shipped one.
    void editHelpContents();
    void saveHelpContentsToResources();
    void resetHelpContentsWorkingCopy();
    // Help > Messages and the status label: unread first, then those kept
    // for later; read ones are left out.
    void showMessages();

public:
    // The menu entry and status label that count the unread messages; the
    // label opens the Messages window when pressed.
    void attachMessagesIndicator(QAction *messagesAction, QLabel *messagesLabel);
    void onMessagesArrived(const QList<MotdMessage> &messages);
    void showMessagesOnly(const QList<MotdMessage> &only);
    void refreshMessagesAction();
    // The crucial messages open once the author can take them: the window
    // active and no modal dialog open, checked every 2 s for 30 checks, then
    // every 10 s; they never open over another dialog.
    void showCrucialWhenReady(int attempt = 0);
    // A visible notice keeps its place; otherwise a new one is shown, non-modal.
    void showVersionUpdateDialog(const UpdateAvailable &update);
    VersionUpdateDialog *versionUpdateDialog() const;

signals:
    void versionCheckFinished();
    void messageCheckFinished();

private:
    ApplicationContext m;
    bool m_crashDialogPending = false;
    QPointer<VersionUpdateDialog> m_versionUpdateDialog;
    QList<MotdMessage> m_messages;
    QList<MotdMessage> m_pendingCrucial;
    QAction *m_messagesAction = nullptr;
    QLabel *m_messagesLabel = nullptr;
};

} // namespace larkspan
