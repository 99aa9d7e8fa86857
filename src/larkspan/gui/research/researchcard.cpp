/*
 * Handles a left press itself, so LiftableCard sees the presses of the other buttons.
 */
#include "gui/research/researchcard.h"

#include <QMouseEvent>

namespace larkspan {

ResearchCard::ResearchCard(const QString &itemId, QWidget *parent) : LiftableCard(parent), m_itemId(itemId) {
    setCursor(Qt::PointingHandCursor);
}

void ResearchCard::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        emit pressed(m_itemId);
        // Accepting the event keeps the press from going on to the parent widget.
        event->accept();
        return;
    }
    LiftableCard::mousePressEvent(event);
}

} // namespace larkspan
