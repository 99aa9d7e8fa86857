#pragma once

#include "gui/app/windowcommands.h"

namespace larkspan {

// Help, news, bug reports, diagnostics, the About box and the version check.
class ApplicationCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit ApplicationCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
