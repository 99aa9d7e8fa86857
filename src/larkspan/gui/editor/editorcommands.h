#pragma once

#include "gui/app/windowcommands.h"

namespace larkspan {

// The content editor's window commands: saving prose, tokens, spelling, grammar, typewriter scrolling.
class EditorCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit EditorCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
