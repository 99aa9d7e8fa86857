#include "gui/research/blockingfetch.h"

#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <memory>

namespace larkspan {

namespace {
bool running = false;
}

bool BlockingFetch::isRunning() { return running; }

bool BlockingFetch::run(QWidget *cursorOver, const std::function<void()> &work) {
    if (running)
        return false;
    running = true;
    QPointer<QWidget> widget(cursorOver);
    if (widget)
        widget->setCursor(Qt::WaitCursor);
    std::unique_ptr<QThread> thread(QThread::create(work));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // Painting, timers and sockets go on; clicks and keys wait, so nothing
    // the author does can start a second fetch or change the item meanwhile.
    if (!thread->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    if (widget)
        widget->unsetCursor();
    running = false;
    return true;
}

} // namespace larkspan
