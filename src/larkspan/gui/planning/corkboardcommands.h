#pragma once

#include "gui/common/deferredpage.h"
#include "services/store/nodetype.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace larkspan {

class ChangeHistory;
class CollectionCommands;
class MainViews;

class ChangeGate;
class CorkboardService;
class CorkboardView;
class DBHandler;
class ManuscriptSession;
class NodeSelection;
class OutlineModel;
class OpenManuscript;
class SettingsService;
class StructureService;
class UserPrompts;

// Where a node stands among the siblings it can move between.
struct CorkboardMoveInfo {
    QString parentId;
    int position = 0;
    int siblingCount = 0;
};

// What the corkboard's window commands work with, handed over by the
// window; the outline's work comes through the hooks.
struct CorkboardContext {
    // Made when the board is first shown.
    DeferredPage<CorkboardView> &board;
    // The editing context kept in config.json says whether the board was open.
    DBHandler &db;
    SettingsService &settings;
    StructureService &structure;
    UserPrompts &prompts;
    QWidget &dialogParent;
    // Its session holds the book's one corkboard service, which the board shares.
    OpenManuscript &manuscript;
    NodeSelection &selection;
    // True while the window fills the outline or its editors.
    const bool &updatingUi;
    // The gate every structural change passes, and the restore-point mark.
    ChangeHistory &history;
    // A card opens its node in the content view.
    MainViews &views;
    // A shown collection follows a card's new status.
    CollectionCommands &collections;
    // Finds a card's node.
    OutlineModel &outline;
};

// The outline's side of the board's commands, until the outline offers them itself.
struct CorkboardHooks {
    std::function<void(const NodeRef &node)> setDefaultTitle;
    std::function<void(const NodeRef &node)> renumberSiblings;
    std::function<void(const NodeRef &node, const QString &label)> removeNode;
    std::function<std::optional<CorkboardMoveInfo>(const NodeRef &node)> moveInfo;
};

// The corkboard in the window: which level it shows for the outline's
// current node, its zoom, reopening it with the manuscript, and the
// reorder, add, delete and one-step move its cards ask for. Every handler
// catches what it raises and tells the author.
class CorkboardCommands : public QObject {
    Q_OBJECT
public:
    CorkboardCommands(CorkboardContext context, CorkboardHooks hooks, QObject *parent = nullptr);
    ~CorkboardCommands() override;

    // The board's cards, its stored zoom and its reopening with the manuscript.
    void attach();

public slots:
    // The level of the outline's current node; nothing while the board is hidden.
    void refreshCorkboard();
    // The stored zoom; a board not made yet takes it once it is.
    void restoreCorkboardZoom();
    // Opening a manuscript: reopens the board on the next turn when it was open.
    void maybeRestoreCorkboard(const QString &manuscriptId);
    void openCorkboardAfterRestore();
    void onCorkboardZoomChanged(double level);
    void onCorkboardCardClicked(const larkspan::NodeRef &node);
    void onCorkboardReorder(const larkspan::NodeRef &node, const QString &parentId, int position);
    void onCorkboardAddChild(const larkspan::NodeRef &parent);
    void onCorkboardAddSibling(const larkspan::NodeRef &node);
    void onCorkboardDelete(const larkspan::NodeRef &node, const QString &label, bool isSpecial);
    void onCorkboardReposition(const larkspan::NodeRef &node, int direction);
    // A shown collection follows a card's new status (the outline's row
    // follows the status service by itself).
    void onCorkboardNodeStatusChanged();

private:
    void reloadLevelOf(NodeType type, const QString &parentId);
    void announceStructureKeepingCurrent(const std::optional<QString> &boardSelection);
    // The outline rebuilt with its current node kept and not loaded again,
    // so the board keeps the level it shows.
    void announceStructureUnderOpenNode();

    // The open book's board service (the board's own too); none while no book is open.
    CorkboardService *service() const;
    // The board takes the open book's services, or lets go of them.
    void handServiceToBoard();

    CorkboardContext m;
    CorkboardHooks m_hooks;
};

} // namespace larkspan
