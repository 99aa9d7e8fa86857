#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// The entity managers and the entity panel's window commands.
class EntityCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit EntityCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
