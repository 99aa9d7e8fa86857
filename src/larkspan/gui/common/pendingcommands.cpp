#include "gui/common/pendingcommands.h"

#include <QAction>
#include <QDebug>

namespace larkspan {

const QStringList &PendingCommands::table() {
    static const QStringList commands = {
        // File
        // Reports, Writing Tools, Tools
        // View
        // Help
        // Window shortcuts
        // Start-up and shutdown of the window
        // Timers
        // Signals of the editors and the status bar
    };
    return commands;
}

bool PendingCommands::contains(const QString &name) { return table().contains(name); }

QString PendingCommands::check(const char *name) {
    const QString command = QString::fromLatin1(name);
    if (!contains(command))
        qWarning().noquote() << "no such command:" << command
                             << "(neither built nor listed among the pending commands)";
    return command;
}

void PendingCommands::markAction(QAction *action, const char *name) {
    action->setEnabled(false);
    action->setProperty(PENDING_COMMAND_PROPERTY, check(name));
}

} // namespace larkspan
