#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// Research library import and export and the research view's window handlers.
class ResearchCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit ResearchCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
