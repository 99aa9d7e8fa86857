#pragma once

#include "services/store/nodetype.h"

#include <QString>

class QMenu;

namespace larkspan {

class NodeStatusService;

// The "Set Status" submenu of a node's context menu: one checkable action
// per status, the node's current one checked; choosing one stores it
// through the service, whose statusWritten listener recolours the outline.
class StatusSubmenu {
public:
    // Appends the submenu to `menu` and returns it. A failed status read
    // leaves no action checked.
    static QMenu *add(QMenu *menu, NodeStatusService &service, const NodeRef &node);
};

} // namespace larkspan
