#pragma once

#include <QObject>
#include "services/citations/cslstyles.h"

namespace larkspan {

// Citations, bibliography sources, citation styles and the Zotero probe.
class CitationCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until the area's first command is built.
    explicit CitationCommands(QObject *parent = nullptr) : QObject(parent) {}

    // Whether styles can be rendered through a CSL processor in this build.
    static bool cslProcessorAvailable() { return citeprocAvailable; }
};

} // namespace larkspan
