#include "utils/errorlog.h"

#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <new>

namespace larkspan {

Q_LOGGING_CATEGORY(lcIgnoredError, "larkspan.ignored", QtInfoMsg)

QString logError(const QString &context, const std::exception &error) {
    const QString sentence = QStringLiteral("%1: %2").arg(context, errorText(error));
    printStderr(QStringLiteral("Larkspan: ") + sentence);
    return sentence;
}

void ignoreError(const std::exception &error, const char *reason) noexcept {
    try {
        qCDebug(lcIgnoredError).noquote() << QString::fromUtf8(reason) + QStringLiteral(": ") + errorText(error);
    } catch (const std::bad_alloc &) {
        // No memory for the note: the error stays dropped, unwritten.
        return;
    }
}

} // namespace larkspan
