#pragma once

#include <QFrame>

class QGraphicsDropShadowEffect;
class QPropertyAnimation;

namespace larkspan {

// One card of an open folder's grid: a frame that lifts under the pointer
// (its shadow deepens) and reports a left-button press.
class ResearchCard : public QFrame {
    Q_OBJECT
public:
    ResearchCard(const QString &itemId, QWidget *parent = nullptr);
    QString itemId() const { return m_itemId; }

signals:
    void pressed(const QString &itemId);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void liftTo(qreal offset, qreal blur);

    QString m_itemId;
    QGraphicsDropShadowEffect *m_shadow = nullptr;
    QPropertyAnimation *m_offset = nullptr;
    QPropertyAnimation *m_blur = nullptr;
};

} // namespace larkspan
