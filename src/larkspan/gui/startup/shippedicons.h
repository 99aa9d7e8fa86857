#pragma once

#include <QString>

namespace larkspan {

// The folder of the program's own icons (icon-<size>.png), compiled into the
// program as Qt resources, so a build copied or installed anywhere shows them.
QString shippedIconsFolder();

} // namespace larkspan
