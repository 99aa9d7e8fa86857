#pragma once

#include "gui/app/windowcommands.h"

namespace larkspan {

// The outline's node commands and the node view: selection, saving titles and planning text, splits.
class OutlineCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit OutlineCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
