#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// Keyboard navigation through the outline, headings, entity mentions, span notes and issues.
class NavigationCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit NavigationCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
