#pragma once

#include "gui/app/windowcommands.h"

namespace larkspan {

// The window's commands that create, open, import, export, close and delete manuscript files.
class ManuscriptFileCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit ManuscriptFileCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
