#pragma once

#include "gui/shell/windowcommands.h"
#include "services/citations/cslstyles.h"

namespace larkspan {

// Citations, bibliography sources, citation styles and the Zotero probe.
class CitationCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit CitationCommands(MainWindow &window) : WindowCommands(window) {}

    // Whether styles can be rendered through a CSL processor in this build.
    static bool cslProcessorAvailable() { return citeprocAvailable; }
};

} // namespace larkspan
