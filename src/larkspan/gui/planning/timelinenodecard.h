#pragma once

#include "services/planning/timelineservice.h"

#include <QPoint>
#include <QWidget>
#include <optional>

namespace larkspan {

// The drag format of a timeline card: node id, "|", node type, UTF-8.
inline constexpr char TIMELINE_NODE_MIME[] = "application/x-larkspan-timeline-node";

// One leaf on the timeline. It paints its own lines instead of holding a
// label per line: a book of a thousand leaves then needs a thousand widgets,
// not six thousand, and rebuilding stays quick.
class TimelineNodeCard : public QWidget {
    Q_OBJECT
public:
    TimelineNodeCard(const TimelineLeafRow &row, QSize size, QWidget *parent = nullptr);

    const TimelineLeafRow &row() const { return m_row; }
    const NodeRef &node() const { return m_row.node; }
    // New story-time fields for the same node; only this card repaints.
    void setRow(const TimelineLeafRow &row);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    // What the card shows, line by line.
    QStringList contextLines() const;
    QString titleText() const;
    QString notesExcerpt() const;
    int titlePointSize() const;
    int bodyPointSize() const;
    QColor backgroundColour() const;
    QColor borderColour() const;

    // True while a card's drag runs; the panel holds its rebuild until it
    // ends, since the drag's own loop would otherwise destroy its source.
    static bool dragInProgress();

    // The first `limit` characters of the notes, "…" after when there were more.
    static QString excerpt(const QString &notes, int limit);

signals:
    void clicked(const larkspan::NodeRef &node);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double scale() const { return width() / 180.0; }
    int notesLimit() const;
    void startDrag();

    TimelineLeafRow m_row;
    bool m_selected = false;
    bool m_hovered = false;
    std::optional<QPoint> m_pressPos;
    bool m_dragStarted = false;
};

} // namespace larkspan
