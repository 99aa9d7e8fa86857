#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// Export, import and print preview.
class CompileCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit CompileCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
