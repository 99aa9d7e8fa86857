/*
 * Splits an error into its full detail, for standard error or the debug log, and a sentence fit
 * for the author. The error's dynamic type decides whether its own message serves or a fixed
 * sentence takes its place. errorText logs only when it makes that swap, while logError logs on
 * each call.
 */
#include "utils/errorlog.h"

#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <new>
#include <optional>

namespace larkspan {

Q_LOGGING_CATEGORY(lcIgnoredError, "larkspan.ignored", QtInfoMsg)

namespace {

// Only our own errors that are written for the author are shown as raised.
std::optional<QString> authorSentence(const std::exception &error) {
    const auto *own = dynamic_cast<const LarkspanError *>(&error);
    // Both types derive from LarkspanError, so they must be ruled out by name. A new error type
    // with technical wording needs adding here and a sentence in plainSentence.
    if (!own || dynamic_cast<const DatabaseError *>(&error) || dynamic_cast<const JsonParseError *>(&error))
        return std::nullopt;
    return own->message();
}

QString plainSentence(const std::exception &error) {
    if (dynamic_cast<const DatabaseError *>(&error))
        return QStringLiteral("The manuscript file could not be read or changed. Check that the disk is not full and "
                              "that the file may be written to, then try again.");
    if (dynamic_cast<const JsonParseError *>(&error))
        return QStringLiteral("The data could not be read: it is damaged, or not in a form Larkspan reads.");
    return QStringLiteral("Something unexpected stopped it. Try again; if it happens again, please report it "
                          "with Help > Report a Bug (the details are in the log).");
}

} // namespace

QString errorText(const std::exception &error) {
    if (const std::optional<QString> sentence = authorSentence(error))
        return *sentence;
    // The sentence returned no longer names the cause, so the detail is written here first.
    printStderr(QStringLiteral("Larkspan: detail of the failure shown next: ") + errorDetail(error));
    return plainSentence(error);
}

QString logError(const QString &context, const std::exception &error) {
    printStderr(QStringLiteral("Larkspan: %1: %2").arg(context, errorDetail(error)));
    return QStringLiteral("%1: %2").arg(context, authorSentence(error).value_or(plainSentence(error)));
}

void ignoreError(const std::exception &error, const char *reason) noexcept {
    // Building the note allocates, and an exception leaving a noexcept function would end the
    // program.
    try {
        qCDebug(lcIgnoredError).noquote() << QString::fromUtf8(reason) + QStringLiteral(": ") + errorDetail(error);
    } catch (const std::bad_alloc &) {
        // No memory for the note: the error stays dropped, unwritten.
        return;
    }
}

} // namespace larkspan
