#pragma once

#include "services/app/singleinstanceservice.h"

#include <QIcon>
#include <QString>
#include <QStringList>

namespace larkspan {

class QuitRequest;
class SettingsService;
class UserPrompts;

// The program's start-up sequence, from the command line to the running
// event loop, and the two handlers that outlive it (quit and messages from
// later launches).
class Launcher {
public:
    // The whole start-up; returns the process exit status.
    static int main(int argc, char **argv);

    // Removes every "--auto-take-over"; `found` tells whether there was one.
    static QStringList stripAutoTakeOver(const QStringList &arguments, bool *found);
    static QIcon buildAppIcon(const QString &iconsDir, QString *missingWarning = nullptr);
    static QString iconsFolder();
    // The commit the program was built from; empty outside a working copy.
    static QString getGitHash();
    static bool readForceQuitPreference(const QString &profileDir);
    // Drives the hand-over when another process holds the profile; true when
    // this launch now holds the lock and goes on.
    static bool handleSecondaryLaunch(SingleInstanceService &singleInstance, const AcquireResult &acquireResult,
                                         const QString &profileDir, const QIcon &appIcon, bool autoTakeOver,
                                         UserPrompts &prompts);
    // Asks for telemetry consent once per major version and stores the answer;
    // nothing is stored when a quit request ended the question.
    static void runTelemetryConsent(SettingsService &settings, UserPrompts &prompts, const QString &version,
                                    const QuitRequest *quitRequest = nullptr);
    // "v2.1.74", with "  ·  build <id>" when a build id is known.
    static QString splashVersionLine(const QString &version, const QString &buildId);
};

// Restarts the program: a detached copy that takes over without asking,
// then this one quits. False (with a message box) when the copy cannot start.
// `program` empty: this program's own executable.
bool relaunchApp(QWidget *parent = nullptr, const QString &failureMessage = {}, const QString &program = {});

} // namespace larkspan
