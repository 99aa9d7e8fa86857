#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QWidget;

namespace larkspan {

class CrashService;
class DBHandler;
class HelpContentService;
class SettingsService;
class UserPrompts;
class VersionUpdateDialog;
struct UpdateAvailable;

// What the application-wide commands work with, handed over by the window.
struct ApplicationContext {
    DBHandler &db;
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

    HelpContentService &helpContentService() { return *m_helpContent; }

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

public:
    // A visible notice keeps its place; otherwise a new one is shown, non-modal.
    void showVersionUpdateDialog(const UpdateAvailable &update);
    VersionUpdateDialog *versionUpdateDialog() const;

signals:
    void versionCheckFinished();

private:
    ApplicationContext m;
    std::unique_ptr<HelpContentService> m_helpContent;
    bool m_crashDialogPending = false;
    QPointer<VersionUpdateDialog> m_versionUpdateDialog;
};

} // namespace larkspan
