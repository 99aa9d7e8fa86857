#include "gui/research/researchtreewidget.h"

#include <QApplication>
#include <QDropEvent>

namespace larkspan {

ResearchTreeWidget::ResearchTreeWidget(QWidget *parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("researchTree"));
    setColumnCount(1);
    setHeaderLabel(QStringLiteral("Research"));
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    QFont larger = QApplication::font();
    larger.setPointSizeF(larger.pointSizeF() + 4);
    setFont(larger);
}

QString ResearchTreeWidget::itemIdOf(const QTreeWidgetItem *row) {
    return row ? row->data(0, ID_ROLE).toString() : QString();
}

ResearchTreeWidget::DropPosition ResearchTreeWidget::dropPositionAt(const QPoint &point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return DropPosition::OnViewport;
    // The same bands as the drop indicator: a thin strip at the top and the
    // bottom of a row means between rows.
    const QRect rect = visualRect(index);
    const int margin = qBound(2, qRound(qreal(rect.height()) / 5.5), 12);
    if (point.y() - rect.top() < margin)
        return DropPosition::AboveItem;
    if (rect.bottom() - point.y() < margin)
        return DropPosition::BelowItem;
    return DropPosition::OnItem;
}

void ResearchTreeWidget::dropEvent(QDropEvent *event) {
    // The dragged row is the current one; the drop's own data is not read.
    const QString itemId = itemIdOf(currentItem());
    if (!m_dropMoveHandler || itemId.isEmpty()) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    const QString targetId = itemIdOf(itemAt(point));
    if (!m_dropMoveHandler(itemId, targetId, dropPositionAt(point))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

} // namespace larkspan
