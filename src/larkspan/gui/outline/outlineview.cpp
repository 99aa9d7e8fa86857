#include "gui/outline/outlineview.h"

#include "gui/common/nodeselection.h"
#include "services/structure/outlinemodel.h"

#include <QDropEvent>

namespace larkspan {

OutlineView::OutlineView(QWidget *parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void OutlineView::showOutline(OutlineModel &outline, NodeSelection &selection) {
    m_outline = &outline;
    m_selection = &selection;
    setModel(&outline);
    // A rebuilt outline opens fully and finds the node being edited again.
    connect(&outline, &QAbstractItemModel::modelReset, this, [this] {
        expandAll();
        followSelection();
    });
    connect(&selection, &NodeSelection::changed, this, &OutlineView::followSelection);
    expandAll();
    followSelection();
}

void OutlineView::followSelection() {
    if (!m_outline || !m_selection)
        return;
    const QModelIndex target =
        m_selection->node() ? m_outline->indexOf(*m_selection->node()) : QModelIndex();
    if (target == currentIndex())
        return;
    m_following = true;
    if (target.isValid()) {
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
        // Scrolling to it opens the branches it sits in.
        scrollTo(target);
    } else {
        selectionModel()->clear();
    }
    m_following = false;
}

void OutlineView::markCurrent(const NodeRef &node) {
    const QModelIndex target = m_outline ? m_outline->indexOf(node) : QModelIndex();
    if (!target.isValid())
        return;
    m_following = true;
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    m_following = false;
}

void OutlineView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QTreeView::currentChanged(current, previous);
    if (m_following || !m_selection)
        return;
    if (const std::optional<NodeRef> node = nodeAt(current))
        m_selection->select(*node);
}

void OutlineView::setDropMoveHandler(DropMoveHandler handler) { m_dropMoveHandler = std::move(handler); }

QModelIndex OutlineView::indexOfNode(const QString &nodeId) const {
    if (!m_outline)
        return {};
    const std::optional<NodeRef> node = m_outline->findNode(nodeId);
    return node ? m_outline->indexOf(*node) : QModelIndex();
}

std::optional<NodeRef> OutlineView::nodeAt(const QModelIndex &index) const {
    return m_outline ? m_outline->nodeAt(index) : std::nullopt;
}

void OutlineView::dropEvent(QDropEvent *event) {
    // What the base class would do first: the drag is over either way.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    if (!m_dropMoveHandler) {
        event->ignore();
        return;
    }
    const std::optional<NodeRef> source = nodeAt(currentIndex());
    const std::optional<NodeRef> target = nodeAt(indexAt(event->position().toPoint()));
    if (!source || !target) {
        event->ignore();
        return;
    }
    DropPosition position = DropPosition::OnViewport;
    switch (dropIndicatorPosition()) {
    case QAbstractItemView::OnItem:
        position = DropPosition::OnItem;
        break;
    case QAbstractItemView::AboveItem:
        position = DropPosition::AboveItem;
        break;
    case QAbstractItemView::BelowItem:
        position = DropPosition::BelowItem;
        break;
    case QAbstractItemView::OnViewport:
        position = DropPosition::OnViewport;
        break;
    }
    // The view shows a move only once the model is refilled from the store,
    // so the base class never moves rows itself.
    if (m_dropMoveHandler(*source, *target, position)) {
        // Accepted as a copy: a move would make the view's own drag remove
        // the dragged row (or, once the model is refilled, its successor)
        // after the drop returns.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        emit dropMoveHandled(*source, *target, position);
    } else {
        event->ignore();
    }
}

} // namespace larkspan
