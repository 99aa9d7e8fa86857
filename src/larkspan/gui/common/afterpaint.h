#pragma once

#include <functional>

class QObject;

namespace larkspan {

// Runs `call` on a coming event-loop turn, after the repaint the window has
// pending by then, so work the next frame does not show waits behind it.
// Calls posted together run in the order posted; a `context` destroyed
// first drops the call.
void runAfterPendingPaint(QObject *context, std::function<void()> call);

} // namespace larkspan
