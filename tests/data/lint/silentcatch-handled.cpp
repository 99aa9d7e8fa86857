// Catch blocks that each handle, tell, log, hand on or give a reason, among
// literals and comments that hold a silent catch: the checker reports nothing.
#include <QMessageBox>
#include <exception>
#include <stdexcept>
#include <string>

namespace larkspan {
class NotFound;
class InvalidValue;
QString logError(const QString &context, const std::exception &error);
void ignoreError(const std::exception &error, const char *reason) noexcept;
QString errorText(const std::exception &error);
}

using namespace larkspan;

int parse(const std::string &text);
// The struct gives told() a warning reached through an object, while boxed() uses the static
// QMessageBox call; both count as telling the user.
struct Prompts { void warning(void *, const QString &, const QString &); };

// catch (const std::exception &) { return 0; }
const char *const kSample = "try { f(); } catch (const std::exception &) { return 0; }";

int logged(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading the count"), error);
        return 0;
    }
}

int ignoredWithReason(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &error) {
        // The reason is spelled out in the call, and that text makes the fallback below a stated
        // decision rather than a dropped error.
        ignoreError(error, "a count that cannot be read is shown as none; the author sees the empty field");
        return 0;
    }
}

// Nothing here names or logs the error. The narrow type is what counts: NotFound is one expected
// case, whereas the same body under a std::exception handler would be a silent catch.
int typedHandler(const std::string &text) {
    try {
        return parse(text);
    } catch (const NotFound &) {
        return 0; // the record went away: nothing to count
    }
}

int rethrown(const std::string &text) {
    try {
        return parse(text);
    } catch (...) {
        throw;
    }
}

QString handedOn(const std::string &text) {
    try {
        parse(text);
        return {};
    } catch (const InvalidValue &error) {
        // The message becomes the result, so the caller gets empty text on success and the error's
        // text on failure.
        return errorText(error);
    }
}

int told(Prompts &prompts, const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &) {
        prompts.warning(nullptr, QStringLiteral("Count"), QStringLiteral("The count could not be read."));
        return 0;
    }
}

int boxed(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &) {
        QMessageBox::warning(nullptr, QStringLiteral("Count"), QStringLiteral("The count could not be read."));
        return 0;
    }
}

std::exception_ptr kept(const std::string &text) {
    try {
        parse(text);
    } catch (const std::exception &) {
        // current_exception() finds the error only while the handler runs. The returned pointer
        // keeps it alive for the caller, and the null below means that parsing succeeded.
        return std::current_exception();
    }
    return nullptr;
}
