#pragma once

#include <functional>

class QWidget;

namespace larkspan {

// A download the author waits for (a link preview, a picture or document
// by address): it runs on a worker thread while the window keeps painting
// under a busy cursor and takes no input, and it returns only once the
// work is done, so the caller goes on in the same order as a call on the
// GUI thread would. One at a time: while one runs, another is refused.
class BlockingFetch {
public:
    // False, without running `work`, when another fetch is still running.
    static bool run(QWidget *cursorOver, const std::function<void()> &work);
    static bool isRunning();
};

} // namespace larkspan
