#include "gui/startup/shippedicons.h"

#include <QtCore/qglobal.h>

// The resources live in a static library: registered by hand, as the linker
// keeps no object nothing refers to.
static void initIconResources() { Q_INIT_RESOURCE(larkspanicons); }

namespace larkspan {

QString shippedIconsFolder() {
    static const bool registered = [] {
        initIconResources();
        return true;
    }();
    Q_UNUSED(registered);
    return QStringLiteral(":/larkspan/icons");
}

} // namespace larkspan
