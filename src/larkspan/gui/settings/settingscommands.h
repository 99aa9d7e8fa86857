#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// Preferences and manuscript settings.
class SettingsCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit SettingsCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
