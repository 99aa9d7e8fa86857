#include "gui/common/afterpaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <utility>

namespace larkspan {

namespace {

const QEvent::Type RUN_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());

// A child of the context, so the call goes with it.
class PendingCall : public QObject {
public:
    PendingCall(QObject *context, std::function<void()> call) : QObject(context), m_call(std::move(call)) {}

    bool event(QEvent *event) override {
        if (event->type() != RUN_EVENT)
            return QObject::event(event);
        const std::function<void()> call = std::move(m_call);
        deleteLater();
        if (call)
            call();
        return true;
    }

private:
    std::function<void()> m_call;
};

} // namespace

void runAfterPendingPaint(QObject *context, std::function<void()> call) {
    // A window's repaint waits in the queue at low priority, behind every
    // ordinary posted event; at the same priority this call queues behind it.
    QCoreApplication::postEvent(new PendingCall(context, std::move(call)), new QEvent(RUN_EVENT),
                                Qt::LowEventPriority);
}

} // namespace larkspan
