#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// Planning views' window commands: corkboard, timeline, collections, daily goal.
class PlanningCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit PlanningCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
