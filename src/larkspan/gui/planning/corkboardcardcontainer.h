#pragma once

#include <QList>
#include <QRect>
#include <QWidget>
#include <optional>

namespace larkspan {

class CorkboardCard;
class CorkboardFlowLayout;

// The widget holding the cards. It accepts dropped cards, works out the
// place a drop lands and draws the bar that shows it. The arithmetic is a
// function of the cards' rectangles and the pointer, so tests run it
// without a drag.
class CorkboardCardContainer : public QWidget {
    Q_OBJECT
public:
    // One card as the drop arithmetic sees it, in container coordinates.
    struct CardBox {
        QString nodeId;
        QRect rect;
        bool movable = false;
    };
    struct DropTarget {
        // Index into the boxes.
        int index = -1;
        bool before = true;
    };

    explicit CorkboardCardContainer(QWidget *parent = nullptr);

    void addCard(CorkboardCard *card);
    // Takes every card out and schedules it for deletion.
    void clear();
    const QList<CorkboardCard *> &cards() const { return m_cards; }
    QList<CardBox> cardBoxes() const;
    // The indicator bar of the drag now over the container, if any.
    std::optional<QRect> indicator() const { return m_indicator; }

    static std::optional<DropTarget> dropTarget(const QList<CardBox> &boxes, const QPoint &pointer);
    // The 1-based place the dragged card takes among the movable cards.
    static int dropPosition(const QList<CardBox> &boxes, const QPoint &pointer, const QString &draggedId);
    static std::optional<QRect> indicatorRect(const QList<CardBox> &boxes, const QPoint &pointer);

signals:
    void dropRequested(const QString &nodeId, int position);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    CorkboardFlowLayout *m_layout = nullptr;
    QList<CorkboardCard *> m_cards;
    std::optional<QRect> m_indicator;
};

} // namespace larkspan
