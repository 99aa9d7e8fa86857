#pragma once

#include "services/store/nodetype.h"

#include <QAbstractItemModel>
#include <QHash>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace larkspan {

class ManuscriptService;
class NodeStatusService;

// The manuscript's outline in reading order: the root, its chapters, and the
// scenes and sections of every chapter without a special type. Everything
// that walks the book in the outline's order walks this model; views only
// show it. A rebuild after a structure edit is a reset; a title, status or
// word-count write changes one row and tells views so through dataChanged,
// so a repaint never rebuilds the tree.
class OutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        // The node as a NodeRef.
        NodeRefRole = Qt::UserRole + 1,
        // The stored title, empty when the node has none (the display text
        // then names the level and the place).
        TitleRole,
        // The stored status, the default for a node without a row; empty for
        // nodes that carry none (the root, most special chapters).
        StatusRole,
        // A chapter's special type ("prologue"); a null QVariant otherwise.
        SpecialTypeRole,
        // True for a chapter with a special type.
        IsSpecialRole,
        // Words in the node and everything below it; read when first asked.
        WordCountRole,
        // The root's and a chapter's target, 0 for none; read when first asked.
        WordTargetRole,
    };

    // How the counts shown per row are read; both read lazily, once per row
    // until the row's counts are refreshed. Unset readers give 0.
    struct CountReaders {
        std::function<int(const NodeRef &)> wordCount;
        std::function<int(const NodeRef &)> wordTarget;
    };

    explicit OutlineModel(QObject *parent = nullptr);
    ~OutlineModel() override;

    void setCountReaders(CountReaders readers);

    // Reads the open manuscript's outline again (one reset). Read failures of
    // the outline itself propagate and leave the model empty; failures of the
    // status reads leave the default status.
    void reload(ManuscriptService &manuscripts, NodeStatusService *statuses, const QString &manuscriptId,
                const QString &manuscriptTitle);
    // No manuscript: no rows.
    void clear();

    QModelIndex indexOf(const NodeRef &node) const;
    // The node of a row; nothing for an invalid index.
    std::optional<NodeRef> nodeAt(const QModelIndex &index) const;
    // The node with this id at any level, for callers that were handed an id alone.
    std::optional<NodeRef> findNode(const QString &nodeId) const;
    QModelIndex rootIndex() const { return index(0, 0); }

    // A title write: one row changes. An empty title shows the level's word
    // and the node's place. False when the node has no row.
    bool setNodeTitle(const NodeRef &node, const QString &title);
    // A status write: one row changes (its colour with it). False when the
    // node has no row.
    bool setNodeStatus(const NodeRef &node, const QString &status);
    // After a content save: the counts of the node and its ancestors are
    // read again when next asked; each of those rows changes.
    void refreshWordCounts(const NodeRef &node);
    // After a target was set: the node's target is read again when next asked.
    void refreshWordTarget(const NodeRef &node);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Node;
    std::unique_ptr<Node> build(ManuscriptService &manuscripts, NodeStatusService *statuses,
                                const QString &manuscriptId, const QString &manuscriptTitle);
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOfNode(const Node *node) const;
    void emitRowChanged(const Node *node, const QList<int> &roles);

    std::unique_ptr<Node> m_root;
    QHash<NodeRef, Node *> m_byRef;
    QHash<QString, Node *> m_byId;
    CountReaders m_readers;
};

} // namespace larkspan
