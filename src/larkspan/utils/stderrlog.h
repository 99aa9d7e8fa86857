#pragma once

#include <QString>

namespace larkspan {

// One line to standard error, UTF-8, flushed at once. Start-up and registry
// notes ("WARNING: …", "Larkspan: …") go through here.
void printStderr(const QString &line);

} // namespace larkspan
