#pragma once

#include <QString>
#include <functional>

namespace larkspan {

// One line to standard error, UTF-8, flushed at once. Start-up and registry
// notes ("WARNING: …", "Larkspan: …") go through here.
void printStderr(const QString &line);

// Sends the lines somewhere else instead (tests read the exact lines); an
// empty function restores standard error.
void setStderrSink(std::function<void(const QString &)> sink);

} // namespace larkspan
