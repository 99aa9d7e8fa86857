/*
 * Adds zoom requests and an overlaid message to an ordinary scroll area.
 */
#include "gui/planning/corkboardscrollarea.h"

#include <QLabel>
#include <QWheelEvent>

namespace larkspan {

CorkboardScrollArea::CorkboardScrollArea(QWidget *parent) : QScrollArea(parent) {
    // A child of the viewport outside any layout, so its size has to be set by hand.
    m_placeholder = new QLabel(viewport());
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setObjectName(QStringLiteral("corkboardPlaceholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setStyleSheet(QStringLiteral("color: #aaa; font-size: 13px;"));
    m_placeholder->hide();
}

void CorkboardScrollArea::wheelEvent(QWheelEvent *event) {
    if (!(event->modifiers() & Qt::ControlModifier))
        return QScrollArea::wheelEvent(event);
    if (event->angleDelta().y() > 0)
        emit zoomIn();
    else
        emit zoomOut();
    // Accepted without reaching the base class, so a zoom turn does not scroll as well.
    event->accept();
}

void CorkboardScrollArea::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    // A hidden label is left alone; the board sizes it when showing it.
    if (m_placeholder->isVisible())
        m_placeholder->resize(viewport()->size());
}

} // namespace larkspan
