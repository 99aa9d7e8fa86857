#pragma once

#include <QtGlobal>

namespace larkspan {

// Whether a process with this id exists now (one of another user counts:
// it is alive, only not ours to signal). Ids of 0 and below never are.
bool isProcessAlive(qint64 pid);

} // namespace larkspan
