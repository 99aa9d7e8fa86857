#pragma once

#include <QFrame>

class QGraphicsDropShadowEffect;
class QPropertyAnimation;

namespace larkspan {

// A card of the research card grid that lifts under the pointer: its drop
// shadow grows and drops further, and sinks back when the pointer leaves.
class LiftableCard : public QFrame {
    Q_OBJECT
public:
    explicit LiftableCard(QWidget *parent = nullptr);

    static constexpr int REST_OFFSET = 2;
    static constexpr int REST_BLUR = 6;
    static constexpr int LIFT_OFFSET = 6;
    static constexpr int LIFT_BLUR = 16;
    static constexpr int ANIMATION_MS = 150;

    QGraphicsDropShadowEffect *shadow() const { return m_shadow; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // Runs both animations from where the shadow is now, so a quick pass of
    // the pointer reverses smoothly instead of queueing.
    void animateTo(int offset, int blur);

    QGraphicsDropShadowEffect *m_shadow = nullptr;
    QPropertyAnimation *m_offsetAnimation = nullptr;
    QPropertyAnimation *m_blurAnimation = nullptr;
};

} // namespace larkspan
