#pragma once

#include "services/app/singleinstanceservice.h"

#include <QIcon>
#include <QString>
#include <QStringList>

namespace larkspan {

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
    static QIcon _build_app_icon(const QString &iconsDir, QString *missingWarning = nullptr);
    static QString iconsFolder();
    static QString _get_git_hash();
    static bool _read_force_quit_preference(const QString &profile_dir);
    // Drives the hand-over when another process holds the profile; true when
    // this launch now holds the lock and goes on.
    static bool _handle_secondary_launch(SingleInstanceService &single_instance, const AcquireResult &acquire_result,
                                         const QString &profile_dir, const QIcon &app_icon, bool auto_take_over,
                                         UserPrompts &prompts);
    // Asks for telemetry consent once per major version and stores the answer.
    static void runTelemetryConsent(SettingsService &settings, UserPrompts &prompts, const QString &version);
    // "v2.1.74", with "  ·  build <id>" when a build id is known.
    static QString splashVersionLine(const QString &version, const QString &buildId);
};

// Restarts the program: a detached copy that takes over without asking,
// then this one quits. False (with a message box) when the copy cannot start.
bool relaunch_app(QWidget *parent = nullptr, const QString &failure_message = {});

} // namespace larkspan
