#pragma once

#include <QString>
#include <QStringList>

class QAction;

namespace larkspan {

// Set on an action whose command is not built yet: "Controller::command".
inline constexpr const char *PENDING_COMMAND_PROPERTY = "larkspanPendingCommand";

// The one list of commands the window names but no controller has built yet.
// Built commands are connected by member-function pointer, so a misspelt one
// does not compile; an unbuilt one is named here, and a name missing from the
// list is warned about ("no such command"), which fails any test run. The list
// shrinks as the areas are built and is empty when the program is done.
class PendingCommands {
public:
    static const QStringList &table();
    static bool contains(const QString &name);
    // Disables the action and marks it with the command's name.
    static void markAction(QAction *action, const char *name);
    // The name of a pending command that a timer, signal or hook would run;
    // the caller leaves it unconnected.
    static QString check(const char *name);
};

} // namespace larkspan
