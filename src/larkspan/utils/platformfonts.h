#pragma once

#include <QString>

namespace larkspan {

// The operating system's body font: "Arial" on Windows, "Helvetica" on
// macOS, "Liberation Sans" elsewhere.
inline QString defaultBodyFontFamily() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Arial");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Helvetica");
#else
    return QStringLiteral("Liberation Sans");
#endif
}

} // namespace larkspan
