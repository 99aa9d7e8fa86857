#pragma once

#include "gui/research/liftablecard.h"

namespace larkspan {

// One card of an open folder's grid: a lifting card that reports a
// left-button press with its item's id.
class ResearchCard : public LiftableCard {
    Q_OBJECT
public:
    explicit ResearchCard(const QString &itemId, QWidget *parent = nullptr);
    QString itemId() const { return m_itemId; }

signals:
    void pressed(const QString &itemId);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_itemId;
};

} // namespace larkspan
