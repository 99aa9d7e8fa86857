/*
 * Turns each wheel event with Ctrl held into one zoom signal, and hands the rest to QScrollArea as
 * ordinary scrolling.
 */
#include "gui/planning/timelinezoomscrollarea.h"

#include <QWheelEvent>

namespace larkspan {

void TimelineZoomScrollArea::wheelEvent(QWheelEvent *event) {
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->angleDelta().y() > 0)
            emit zoomIn();
        else
            emit zoomOut();
        event->accept();
        return;
    }
    QScrollArea::wheelEvent(event);
}

} // namespace larkspan
