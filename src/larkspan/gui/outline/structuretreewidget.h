#pragma once

#include "services/store/nodetype.h"

#include <QTreeWidget>
#include <functional>
#include <optional>

namespace larkspan {

class ManuscriptService;
class NodeStatusService;

// The outline tree of the manuscript's chapters, scenes and sections. It
// never changes the structure itself: a drop is handed to the window's move
// handler, and the window rebuilds the tree from the database afterwards, so
// items are throw-away and code that needs one after a rebuild finds it
// again by node id.
class StructureTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    // Where a drop landed, as the tree's drop indicator shows it. Qt keeps
    // its own enum protected; the values are Qt's (and OutlineDrop's).
    enum class DropPosition { OnItem = 0, AboveItem = 1, BelowItem = 2, OnViewport = 3 };
    // Source type and id, target type and id, where the drop landed; true
    // when the move was made.
    using DropMoveHandler =
        std::function<bool(NodeType, const QString &, NodeType, const QString &, DropPosition)>;

    explicit StructureTreeWidget(QWidget *parent = nullptr);

    void setDropMoveHandler(DropMoveHandler handler);
    bool hasDropMoveHandler() const { return static_cast<bool>(m_dropMoveHandler); }

    // The node an item stands for; nothing for no item, data that is not a
    // map, or a missing type or id.
    static std::optional<NodeRef> extractNodeRef(const QTreeWidgetItem *item);
    // The status colour as the item's foreground; any other value resets it.
    static void applyStatusColor(QTreeWidgetItem *item, const QString &status);
    // The status every node without a row has.
    static QString statusOrDefault(const QHash<QString, QString> &statuses, const QString &nodeId);

    // Rebuilds every item for the open manuscript: clears the current item
    // with signals live (so the window's selection handler saves and lets go
    // of the node being left), empties the tree quietly, then adds the root,
    // the chapters in reading order, and the scenes and sections of every
    // chapter without a special type, coloured by status, all expanded.
    // Afterwards no item is current. Read failures of the outline itself
    // propagate; failures of the status reads are ignored.
    void populate(ManuscriptService &manuscriptService, NodeStatusService *nodeStatusService,
                  const QString &manuscriptId, const QString &manuscriptTitle);
    // First item in pre-order whose node id matches, or null.
    QTreeWidgetItem *findItem(const QString &nodeId) const;
    // Makes the node's item current: with signals live the window's
    // selection handler loads the node; quietly nothing is loaded. False
    // when the node has no item.
    bool makeNodeCurrent(const QString &nodeId, bool quietly = false);
    // Recolours one node's item after its status changed; false when the
    // item is not in the tree.
    bool recolourNode(const QString &nodeId, const QString &status);

signals:
    // After the move handler reported a move.
    void dropMoveHandled(larkspan::NodeRef source, larkspan::NodeRef target,
                         larkspan::StructureTreeWidget::DropPosition position);

protected:
    void dropEvent(QDropEvent *event) override;

private:
    DropMoveHandler m_dropMoveHandler;
};

} // namespace larkspan
