#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// Sample manuscripts: choosing, resetting, importing, downloading and, in a working copy, authoring them.
class SampleCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit SampleCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
