#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// The report window and the checks: writing coach, style, continuity, references, project health.
class AnalysisCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit AnalysisCommands(MainWindow &window) : WindowCommands(window) {}
};

} // namespace larkspan
