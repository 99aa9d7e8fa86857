/*
 * Answers drag enter, move and leave events and keeps the drag hint in step: an accepted enter
 * turns it on and a leave turns it off.
 */
#include "gui/research/researchdropframe.h"

#include <QDragEnterEvent>
#include <QStyle>

namespace larkspan {

void ResearchDropFrame::setDragHint(bool on) {
    setProperty("dragActive", on ? "true" : "false");
    // Style sheet rules that test a property are not re-evaluated when it changes, so the style is
    // reapplied by hand.
    style()->unpolish(this);
    style()->polish(this);
}

void ResearchDropFrame::dragEnterEvent(QDragEnterEvent *event) {
    if (acceptsDrag(event->mimeData())) {
        event->acceptProposedAction();
        setDragHint(true);
    } else {
        event->ignore();
    }
}

void ResearchDropFrame::dragMoveEvent(QDragMoveEvent *event) {
    if (acceptsDrag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ResearchDropFrame::dragLeaveEvent(QDragLeaveEvent *event) {
    setDragHint(false);
    QFrame::dragLeaveEvent(event);
}

} // namespace larkspan
