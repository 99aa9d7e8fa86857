/*
 * Reads the node's status once while the menu is built, then makes a checkable action per status
 * key, each writing its own key back when triggered. A std::exception from the read or the write
 * is caught and reported here, so the submenu is built even when the read fails.
 */
#include "gui/outline/statussubmenu.h"

#include "gui/common/statuserror.h"
#include "services/structure/nodestatusservice.h"

#include <QActionGroup>
#include <QMenu>

namespace larkspan {

QMenu *StatusSubmenu::add(QMenu *menu, NodeStatusService &service, const NodeRef &node) {
    QString current;
    try {
        current = service.getNodeStatus(node);
    } catch (const std::exception &error) {
        // The submenu opens with no status ticked.
        showWindowStatusError(menu, QStringLiteral("The node's status could not be read"), error);
    }
    QMenu *submenu = menu->addMenu(QStringLiteral("Set Status"));
    auto *group = new QActionGroup(submenu);
    group->setExclusive(true);
    for (const QString &status : NodeStatusService::nodeStatusKeys()) {
        QAction *action = submenu->addAction(NodeStatusService::statusLabel(status));
        action->setCheckable(true);
        action->setChecked(status == current);
        action->setData(status);
        group->addAction(action);
        // The lambda holds the service by address, so the service must outlive the submenu; node
        // and status are copied. With the submenu as context, the connection ends when it is
        // destroyed.
        NodeStatusService *target = &service;
        QObject::connect(action, &QAction::triggered, submenu, [target, node, status, submenu] {
            try {
                target->writeNodeStatus(node, status);
            } catch (const std::exception &error) {
                // The node keeps its old status and colour.
                showWindowStatusError(submenu, QStringLiteral("The status could not be set"), error);
            }
        });
    }
    return submenu;
}

} // namespace larkspan
