#pragma once

#include "services/store/nodetype.h"

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

namespace larkspan {

// Where a card may land: a cell of the grid (an ordinal in a thread's row),
// a segment of the insertion strip between two columns, or the unplaced strip.
struct TimelineDropTarget {
    enum class Kind { Cell, Strip, Unplace };
    Kind kind = Kind::Cell;
    std::optional<qint64> ordinal; // a cell's column
    std::optional<qint64> left;    // a strip's neighbours; none is an open end
    std::optional<qint64> right;
    QString thread; // the row's display name
};

// A widget that takes timeline cards. It paints its own background (none,
// the strip colour, or the starter's dashed frame) and the hover colour while
// a card is over it.
class TimelineDropZone : public QWidget {
    Q_OBJECT
public:
    explicit TimelineDropZone(const TimelineDropTarget &target, QWidget *parent = nullptr);

    const TimelineDropTarget &target() const { return m_target; }
    void setBaseColour(const QColor &colour);
    void setHoverColour(const QColor &colour);
    void setDashedFrame(bool dashed);
    // What the zone paints now: the hover colour while a card is over it.
    QColor shownColour() const;

    // The node a drop carries, or nothing when its id is missing or its type
    // is not a level of the tree.
    static std::optional<NodeRef> parseDragText(const QByteArray &data);

signals:
    void dropped(const larkspan::NodeRef &node);
    void dragEntered();
    void dragLeft();

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    TimelineDropTarget m_target;
    QColor m_baseColour;
    QColor m_hoverColour;
    bool m_dashed = false;
    bool m_hovered = false;
};

} // namespace larkspan
