#pragma once

#include <QLoggingCategory>
#include <QString>
#include <exception>

namespace larkspan {

// Where errors dropped on purpose are noted. Quiet unless asked for with
// QT_LOGGING_RULES="larkspan.ignored.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcIgnoredError)

// The one line for standard error that goes with telling the author about a
// failure: "Larkspan: <context>: <the error's full text>". Gives "<context>:
// <errorText(error)>", the sentence for the status bar or the message box,
// in which the store's and the libraries' words are replaced by plain ones.
QString logError(const QString &context, const std::exception &error);

// An error dropped on purpose (a best-effort clean-up, a probe, telemetry):
// `reason` says why dropping it loses nothing; the debug log keeps both.
// Never throws, so destructors may call it.
void ignoreError(const std::exception &error, const char *reason) noexcept;

} // namespace larkspan
