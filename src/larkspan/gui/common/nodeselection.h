#pragma once

#include "services/store/nodetype.h"

#include <QObject>
#include <optional>

namespace larkspan {

// The node the editors show: one typed reference for the whole window, so no
// area re-parses a node type on every keystroke.
class NodeSelection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<NodeRef> &node() const { return m_node; }
    std::optional<NodeType> nodeType() const;
    std::optional<QString> nodeId() const;
    bool isEmpty() const { return !m_node.has_value(); }

    void select(const NodeRef &node);
    void clear();

signals:
    void changed();

private:
    std::optional<NodeRef> m_node;
};

} // namespace larkspan
