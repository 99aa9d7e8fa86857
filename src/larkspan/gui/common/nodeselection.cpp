/*
 * Brackets each replacement or clearing of the current node with two signals, and sends neither
 * when there is nothing to change. reselect sends the same pair with the node left in place, so
 * followers never see it empty.
 */
#include "gui/common/nodeselection.h"

namespace larkspan {

std::optional<NodeType> NodeSelection::nodeType() const {
    return m_node ? std::optional<NodeType>(m_node->nodeType) : std::nullopt;
}

std::optional<QString> NodeSelection::nodeId() const {
    return m_node ? std::optional<QString>(m_node->nodeId) : std::nullopt;
}

void NodeSelection::select(const NodeRef &node) {
    if (m_node == node)
        return;
    emit aboutToChange();
    m_node = node;
    emit changed();
}

void NodeSelection::reselect() {
    if (!m_node)
        return;
    emit aboutToChange();
    emit changed();
}

void NodeSelection::clear() {
    if (!m_node)
        return;
    emit aboutToChange();
    m_node.reset();
    emit changed();
}

} // namespace larkspan
