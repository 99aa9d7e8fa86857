#include "gui/research/researchcard.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPropertyAnimation>

namespace larkspan {

ResearchCard::ResearchCard(const QString &itemId, QWidget *parent) : QFrame(parent), m_itemId(itemId) {
    setCursor(Qt::PointingHandCursor);
    m_shadow = new QGraphicsDropShadowEffect(this);
    m_shadow->setColor(QColor(0, 0, 0, 60));
    m_shadow->setOffset(0, 2);
    m_shadow->setBlurRadius(6);
    setGraphicsEffect(m_shadow);
    m_offset = new QPropertyAnimation(m_shadow, "yOffset", this);
    m_blur = new QPropertyAnimation(m_shadow, "blurRadius", this);
    for (QPropertyAnimation *animation : {m_offset, m_blur}) {
        animation->setDuration(150);
        animation->setEasingCurve(QEasingCurve::OutQuad);
    }
}

void ResearchCard::liftTo(qreal offset, qreal blur) {
    // From where the shadow stands now, so a quick pass reverses smoothly.
    m_offset->stop();
    m_blur->stop();
    m_offset->setStartValue(m_shadow->yOffset());
    m_offset->setEndValue(offset);
    m_blur->setStartValue(m_shadow->blurRadius());
    m_blur->setEndValue(blur);
    m_offset->start();
    m_blur->start();
}

void ResearchCard::enterEvent(QEnterEvent *event) {
    liftTo(6, 16);
    QFrame::enterEvent(event);
}

void ResearchCard::leaveEvent(QEvent *event) {
    liftTo(2, 6);
    QFrame::leaveEvent(event);
}

void ResearchCard::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        emit pressed(m_itemId);
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

} // namespace larkspan
