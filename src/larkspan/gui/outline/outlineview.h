#pragma once

#include "services/store/nodetype.h"
#include "services/structure/outlinedrop.h"

#include <QTreeView>
#include <functional>
#include <optional>

namespace larkspan {

class NodeSelection;
class OutlineModel;

// The outline tree of the manuscript's chapters, scenes and sections, a view
// of the OutlineModel that follows the window's NodeSelection: a click or a
// key moves the selection, and whatever moves the selection moves the
// current row. It never changes the structure itself: a drop is handed to
// the move handler, and the model is refilled from the store afterwards.
class OutlineView : public QTreeView {
    Q_OBJECT
public:
    // Where a drop landed, as the view's drop indicator shows it. Qt keeps
    // its own enum protected; OutlineDrop's has Qt's values.
    using DropPosition = OutlineDrop::Indicator;
    using DropMoveHandler = OutlineDrop::MoveHandler;

    explicit OutlineView(QWidget *parent = nullptr);

    OutlineModel *outline() const { return m_outline; }
    // Shows the model and follows the selection both ways.
    void showOutline(OutlineModel &outline, NodeSelection &selection);

    void setDropMoveHandler(DropMoveHandler handler);
    bool hasDropMoveHandler() const { return static_cast<bool>(m_dropMoveHandler); }

    // The row of a node, found by id at any level; invalid when it has none.
    QModelIndex indexOfNode(const QString &nodeId) const;
    std::optional<NodeRef> nodeAt(const QModelIndex &index) const;
    std::optional<NodeRef> currentNode() const { return nodeAt(currentIndex()); }
    // Marks the node's row current without moving the selection: a node that
    // failed to load stays marked while the editors are locked.
    void markCurrent(const NodeRef &node);

signals:
    // After the move handler reported a move.
    void dropMoveHandled(larkspan::NodeRef source, larkspan::NodeRef target,
                         larkspan::OutlineDrop::Indicator position);

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Makes the selection's node current (nothing current without one),
    // without telling the selection back.
    void followSelection();

    OutlineModel *m_outline = nullptr;
    NodeSelection *m_selection = nullptr;
    DropMoveHandler m_dropMoveHandler;
    bool m_following = false;
};

} // namespace larkspan
