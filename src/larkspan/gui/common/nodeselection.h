#pragma once

#include "services/store/nodetype.h"

#include <QObject>
#include <optional>

namespace larkspan {

// The node the window works on: one typed reference for the whole window,
// so no area re-parses a node type on every keystroke. It leads: going to a
// node anywhere is select(ref); the outline, the board and the editors follow
// its signals.
class NodeSelection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<NodeRef> &node() const { return m_node; }
    std::optional<NodeType> nodeType() const;
    std::optional<QString> nodeId() const;
    bool isEmpty() const { return !m_node.has_value(); }

    // Goes to the node; nothing happens when it is current already.
    void select(const NodeRef &node);
    // The current node shown afresh: its pending text is saved, then it is
    // loaded again. Nothing without a node.
    void reselect();
    void clear();

signals:
    // Before the current node changes, while node() is still the one being
    // left: the save road writes what the editors hold for it here.
    void aboutToChange();
    void changed();

private:
    std::optional<NodeRef> m_node;
};

} // namespace larkspan
