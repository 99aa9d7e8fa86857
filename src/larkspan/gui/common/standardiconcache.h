#pragma once

#include <QIcon>
#include <QStyle>

namespace larkspan {

// The style's standard icons, each asked of the style once: the style reads
// and decodes its image files at every request, and panels ask for the same
// few icons many times while the window is built.
class StandardIconCache {
public:
    static QIcon icon(QStyle *style, QStyle::StandardPixmap which);
};

} // namespace larkspan
