#pragma once

#include "gui/shell/windowcommands.h"

namespace larkspan {

// Help, news, bug reports, diagnostics, the About box, the version check and
// the profiling switch.
class ApplicationCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit ApplicationCommands(MainWindow &window) : WindowCommands(window) {}

public slots:
    // profiling.log in the profile folder (~/.Larkspan when the handler names none).
    QString profilingLogPath() const;
    // Applies profiling_enabled and profiling_max_log_mb; off with a 10 MB
    // cap when either cannot be read.
    void configureProfiling();
};

} // namespace larkspan
