/*
 * Gives a frame one drop shadow and two animations, bound to the shadow's vertical offset and blur
 * radius; the enter and leave handlers just pick the end values and leave the motion to animateTo.
 */
#include "gui/research/liftablecard.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QPropertyAnimation>

namespace larkspan {

LiftableCard::LiftableCard(QWidget *parent) : QFrame(parent) {
    m_shadow = new QGraphicsDropShadowEffect(this);
    m_shadow->setColor(QColor(0, 0, 0, 60));
    m_shadow->setOffset(0, REST_OFFSET);
    m_shadow->setBlurRadius(REST_BLUR);
    // The widget owns the effect from here on; installing another would delete this one and leave
    // m_shadow dangling.
    setGraphicsEffect(m_shadow);
    m_offsetAnimation = new QPropertyAnimation(m_shadow, "yOffset", this);
    m_blurAnimation = new QPropertyAnimation(m_shadow, "blurRadius", this);
    for (QPropertyAnimation *animation : {m_offsetAnimation, m_blurAnimation}) {
        animation->setDuration(ANIMATION_MS);
        animation->setEasingCurve(QEasingCurve::OutQuad);
    }
}

void LiftableCard::enterEvent(QEnterEvent *event) {
    QFrame::enterEvent(event);
    animateTo(LIFT_OFFSET, LIFT_BLUR);
}

void LiftableCard::leaveEvent(QEvent *event) {
    QFrame::leaveEvent(event);
    animateTo(REST_OFFSET, REST_BLUR);
}

void LiftableCard::animateTo(int offset, int blur) {
    m_offsetAnimation->stop();
    // If the pointer leaves when the offset has reached 4, the way back runs from 4 to 2, not from
    // 6.
    m_offsetAnimation->setStartValue(m_shadow->yOffset());
    m_offsetAnimation->setEndValue(qreal(offset));
    m_blurAnimation->stop();
    m_blurAnimation->setStartValue(m_shadow->blurRadius());
    m_blurAnimation->setEndValue(qreal(blur));
    m_offsetAnimation->start();
    m_blurAnimation->start();
}

} // namespace larkspan
