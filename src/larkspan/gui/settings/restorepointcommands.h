#pragma once

#include "gui/app/windowcommands.h"

namespace larkspan {

// Restore points, milestones, undoing a restore and revision rounds.
class RestorePointCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit RestorePointCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
