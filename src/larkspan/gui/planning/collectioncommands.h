#pragma once

#include "services/planning/collectionrecord.h"
#include "services/store/nodetype.h"

#include <QObject>
#include <functional>

class QAction;

namespace larkspan {

class MainViews;

class CollectionsPanel;
class DBHandler;
class OpenManuscript;
class NodeSelection;
class OutlineModel;
class SettingsService;

// What the collections' window commands work with, handed over by the
// window. The View menu is built after the controller, so its entry is read
// when used.
struct CollectionContext {
    CollectionsPanel &panel;
    DBHandler &db;
    SettingsService &settings;
    OpenManuscript &manuscript;
    QAction *const &collectionsAction;
    // The left column is shared out anew when the panel shows or hides.
    MainViews &views;
    NodeSelection &selection;
    const OutlineModel &outline;
};

struct CollectionHooks {
};

// The smart collections in the window: handing the panel the open
// manuscript and its collections, storing the author's collections, opening
// a result, and showing or hiding the panel.
class CollectionCommands : public QObject {
    Q_OBJECT
public:
    CollectionCommands(CollectionContext context, CollectionHooks hooks, QObject *parent = nullptr);
    // The panel's clicks and lists, and the panel following the manuscript.
    void attach();

public slots:
    void activateCollectionsPanel();
    void deactivateCollectionsPanel();
    void onCollectionsNavigate(const larkspan::NodeRef &node);
    void onUserCollectionsChanged(const QList<larkspan::CollectionRecord> &collections);
    // Re-runs the panel's selection while it is shown; never reports.
    void maybeRefreshCollectionsPanel();
    void toggleCollectionsPanel();
    void applyCollectionsPanelVisibility();

private:
    void setPanelShown(bool shown);

    CollectionContext m;
    CollectionHooks m_hooks;
};

} // namespace larkspan
