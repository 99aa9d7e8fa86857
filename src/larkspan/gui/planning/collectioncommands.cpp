/*
 * Keeps the smart collections panel in step with the open manuscript and the settings. Opening a
 * manuscript gives the panel the database, the stored collections and the stored visibility;
 * closing takes them away and hides it. While one is open, changes to the collections are written
 * back as JSON, and a rebuilt outline re-runs the selected collection if the panel shows. Failures
 * to read or store are reported in the window's status and leave the panel usable.
 */
#include "gui/planning/collectioncommands.h"

#include "database/dbhandler.h"
#include "gui/common/mainviews.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/planning/collectionspanel.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "services/structure/outlinemodel.h"

#include <QAction>
#include <QTimer>

namespace larkspan {

CollectionCommands::CollectionCommands(CollectionContext context, CollectionHooks hooks, QObject *parent)
    : QObject(parent), m(context), m_hooks(std::move(hooks)) {}

void CollectionCommands::attach() {
    connect(&m.panel, &CollectionsPanel::navigateRequested, this, &CollectionCommands::onCollectionsNavigate);
    connect(&m.panel, &CollectionsPanel::userCollectionsChanged, this, &CollectionCommands::onUserCollectionsChanged);
    connect(&m.manuscript, &OpenManuscript::opened, this, &CollectionCommands::activateCollectionsPanel);
    connect(&m.manuscript, &OpenManuscript::outlineRebuilt, this, &CollectionCommands::maybeRefreshCollectionsPanel);
    connect(&m.manuscript, &OpenManuscript::closed, this, &CollectionCommands::deactivateCollectionsPanel);
}

void CollectionCommands::activateCollectionsPanel() {
    // The database goes in first because setDatabase also drops the selection and results of the
    // previous manuscript. If reading then fails, the empty list still goes to the panel, so no
    // older collections stay behind.
    m.panel.setDatabase(&m.db);
    QList<CollectionRecord> collections;
    try {
        collections = CollectionRecord::listFromJson(m.settings.get(QStringLiteral("smart_collections")));
    } catch (const std::exception &error) {
        // The panel shows none of the author's collections.
        showWindowStatusError(&m.panel, QStringLiteral("The smart collections could not be read"), error);
    }
    m.panel.setUserCollections(collections);
    applyCollectionsPanelVisibility();
}

void CollectionCommands::deactivateCollectionsPanel() {
    m.panel.setDatabase(nullptr);
    // setUserCollections does not emit userCollectionsChanged, so emptying the list here never
    // overwrites the stored collections.
    m.panel.setUserCollections({});
    m.panel.hide();
    if (m.collectionsAction)
        m.collectionsAction->setChecked(false);
}

void CollectionCommands::onCollectionsNavigate(const NodeRef &node) {
    // Looks the result up by its id alone and selects the node as the outline knows it. A result
    // whose node has left the outline since the last run is ignored.
    if (const std::optional<NodeRef> found = m.outline.findNode(node.nodeId))
        m.selection.select(*found);
}

void CollectionCommands::onUserCollectionsChanged(const QList<CollectionRecord> &collections) {
    if (!m.manuscript.isOpen())
        return;
    try {
        m.settings.setManuscript(QStringLiteral("smart_collections"), CollectionRecord::listToJson(collections));
    } catch (const std::exception &error) {
        // The list holds for this session; the file keeps the last stored one.
        showWindowStatusError(&m.panel, QStringLiteral("The smart collections could not be saved"), error);
    }
}

void CollectionCommands::maybeRefreshCollectionsPanel() {
    // isHidden tells whether the panel itself was hidden, not whether it is on screen, so a panel
    // inside a hidden parent is still refreshed.
    if (m.panel.isHidden())
        return;
    try {
        m.panel.refresh();
    } catch (const std::exception &error) {
        // The panel's next run shows the state of the file.
        showWindowStatusError(&m.panel, QStringLiteral("The smart collections could not be refreshed"), error);
    }
}

void CollectionCommands::setPanelShown(bool shown) {
    m.panel.setVisible(shown);
    if (m.collectionsAction)
        m.collectionsAction->setChecked(shown);
}

void CollectionCommands::toggleCollectionsPanel() {
    const bool shown = m.panel.isHidden();
    // The panel must have its new visibility before the left column is shared out, and it catches
    // up on the refreshes it missed while hidden.
    setPanelShown(shown);
    m.views.redistributeLeftSplitter();
    if (shown)
        m.panel.refresh();
    if (!m.manuscript.isOpen())
        return;
    try {
        m.settings.setManuscript(QStringLiteral("smart_collections_panel_visible"), shown);
    } catch (const std::exception &error) {
        // The panel follows the stored choice at the next opening.
        showWindowStatusError(&m.panel, QStringLiteral("Whether the smart collections show could not be saved"), error);
    }
}

void CollectionCommands::applyCollectionsPanelVisibility() {
    // Shown is the default: a missing setting, or one that is not a boolean, leaves the panel
    // visible. Nothing is stored here, only in toggleCollectionsPanel.
    bool shown = true;
    const OrderedJson stored = m.settings.valueOr(QStringLiteral("smart_collections_panel_visible"), OrderedJson());
    if (stored.is_boolean())
        shown = stored.get<bool>();
    setPanelShown(shown);
    // The zero timer puts the sharing out off until control is back in the event loop; with this
    // as its context it is dropped if the controller is gone by then.
    QTimer::singleShot(0, this, [this] { m.views.redistributeLeftSplitter(); });
}

} // namespace larkspan
