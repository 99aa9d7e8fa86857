/*
 * Turns what the corkboard's cards ask for into changes to the manuscript, then brings board and
 * outline back in step. A structural handler passes the change gate or makes a restore point,
 * calls the structure service, lets the hooks retitle nodes, and then reloads the board and
 * announces the new structure. The board is created late, so its signals are connected once it
 * exists, and its services are handed over when a manuscript opens and taken back when it closes.
 * Outline refreshes that follow an add wait for the next event loop turn, after the board has been
 * rebuilt.
 */
#include "gui/planning/corkboardcommands.h"

#include "database/dbhandler.h"
#include "gui/common/changehistory.h"
#include "gui/common/mainviews.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/statuserror.h"
#include "gui/common/userprompts.h"
#include "gui/common/windowconstants.h"
#include "gui/common/changegate.h"
#include "gui/planning/collectioncommands.h"
#include "gui/planning/corkboardview.h"
#include "services/planning/corkboardservice.h"
#include "services/session/manuscriptsession.h"
#include "services/store/settingsservice.h"
#include "services/structure/outlinemodel.h"
#include "services/structure/structureservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QTimer>

namespace larkspan {

namespace {

// Raises the first letter only and leaves the rest as it is, so "scene" gives "Scene"; the empty
// check keeps at(0) from reading past the end.
QString capitalised(const QString &word) { return word.isEmpty() ? word : word.at(0).toUpper() + word.mid(1); }

} // namespace

// The context holds references, so everything it names must outlive this object, and updatingUi is
// read live at each call. Hooks may be left empty; the handlers test each one before calling it.
CorkboardCommands::CorkboardCommands(CorkboardContext context, CorkboardHooks hooks, QObject *parent)
    : QObject(parent), m(context), m_hooks(std::move(hooks)) {}

// A session that is already closing counts as no session, so a board refreshed during the close
// shows the empty state and does not load from it.
CorkboardService *CorkboardCommands::service() const {
    ManuscriptSession *session = m.manuscript.session();
    return m.manuscript.isOpen() && session && !session->closing() ? &session->corkboard() : nullptr;
}

// Uses built() and leaves when there is no board yet; the callback in attach() calls this again
// once the board is made. With no service, both pointers are handed over as null, so the board
// never holds one without the other.
void CorkboardCommands::handServiceToBoard() {
    CorkboardView *board = m.board.built();
    if (!board)
        return;
    CorkboardService *boardService = service();
    board->setServices(boardService, boardService ? &m.manuscript.session()->nodeStatuses() : nullptr);
}

// Has to run once, before the first manuscript opens, or the opened signal is missed. The board's
// own connections wait for the board, while those to the manuscript are made at once.
void CorkboardCommands::attach() {
    m.board.whenBuilt([this] {
        CorkboardView *board = m.board.built();
        connect(board, &CorkboardView::cardClicked, this, &CorkboardCommands::onCorkboardCardClicked);
        connect(board, &CorkboardView::reorderRequested, this, &CorkboardCommands::onCorkboardReorder);
        connect(board, &CorkboardView::zoomChanged, this, &CorkboardCommands::onCorkboardZoomChanged);
        connect(board, &CorkboardView::addChildRequested, this, &CorkboardCommands::onCorkboardAddChild);
        connect(board, &CorkboardView::addSiblingRequested, this, &CorkboardCommands::onCorkboardAddSibling);
        connect(board, &CorkboardView::deleteRequested, this, &CorkboardCommands::onCorkboardDelete);
        connect(board, &CorkboardView::repositionRequested, this, &CorkboardCommands::onCorkboardReposition);
        connect(board, &CorkboardView::nodeStatusChanged, this, &CorkboardCommands::onCorkboardNodeStatusChanged);
        // The stored zoom is the board's first state.
        restoreCorkboardZoom();
        handServiceToBoard();
    });
    // Qt calls slots in the order they were connected, so the board has its services before the
    // editing context is looked at.
    connect(&m.manuscript, &OpenManuscript::opened, this, &CorkboardCommands::handServiceToBoard);
    // The editing context is restored before the board reopens on the next turn.
    connect(&m.manuscript, &OpenManuscript::opened, this, &CorkboardCommands::maybeRestoreCorkboard);
    // Before the book goes, on every road out: the panel's typing is written
    // while the service is there, then the board lets go of it.
    connect(&m.manuscript, &OpenManuscript::aboutToClose, this, [this] {
        if (CorkboardView *board = m.board.built()) {
            board->showEmpty(QStringLiteral("No manuscript open."));
            board->setServices(nullptr, nullptr);
        }
    });
    // By now service() finds no open manuscript and returns null, so this hands over nulls again.
    connect(&m.manuscript, &OpenManuscript::closed, this, &CorkboardCommands::handServiceToBoard);
}

CorkboardCommands::~CorkboardCommands() = default;

void CorkboardCommands::refreshCorkboard() {
    // A rebuilding outline makes its node current again afterwards, which refreshes the board then.
    if (!m.board.isShown() || m.updatingUi)
        return;
    CorkboardView &board = m.board.get();
    const std::optional<QString> manuscriptId = m.manuscript.id();
    if (!manuscriptId) {
        board.showEmpty(QStringLiteral("No manuscript open."));
        return;
    }
    const std::optional<NodeRef> &node = m.selection.node();
    CorkboardService *boardService = service();
    if (!boardService) {
        board.showEmpty(QStringLiteral("No manuscript open."));
        return;
    }
    try {
        // A node with children shows them as cards, and one without shows its own single card. A
        // chapter with three scenes gives three scene cards; a chapter with none gives the
        // chapter's card. No current node counts as the manuscript and shows the chapters.
        if (!node || node->nodeType == NodeType::MANUSCRIPT)
            board.loadChapters();
        else if (node->nodeType == NodeType::CHAPTER)
            boardService->chapterHasScenes(node->nodeId) ? board.loadScenes(node->nodeId)
                                                         : board.loadSingleChapter(node->nodeId);
        else if (node->nodeType == NodeType::SCENE)
            boardService->sceneHasSections(node->nodeId) ? board.loadSections(node->nodeId)
                                                         : board.loadSingleScene(node->nodeId);
        else
            board.loadSingleSection(node->nodeId);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Corkboard"),
                           QStringLiteral("Failed to load the corkboard:\n") + errorText(error));
    }
}

// Accepts the zoom as a number or as text, so 1.25 and " 1.25 " both give 1.25. A missing value
// comes back as null JSON, matches neither branch and leaves the board's zoom alone, as does text
// that is not a number.
void CorkboardCommands::restoreCorkboardZoom() {
    CorkboardView *board = m.board.built();
    if (!board)
        return;
    const OrderedJson stored = m.settings.valueOr(QStringLiteral("corkboard_zoom"), OrderedJson());
    if (stored.is_number()) {
        board->setZoom(stored.get<double>());
    } else if (stored.is_string()) {
        bool ok = false;
        const double level = QString::fromStdString(stored.get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            board->setZoom(level);
    }
}

// Looks up lastEditingContext, then this manuscript's id, then corkboardOpen, and reopens the
// board only for a boolean true. Anything missing or of another type ends the search quietly.
void CorkboardCommands::maybeRestoreCorkboard(const QString &manuscriptId) {
    try {
        const OrderedJson config = m.db.loadConfig();
        const std::string key = manuscriptId.toStdString();
        // Each key is tested before it is read, because operator[] on a const JSON object must not
        // be given a key that is absent.
        if (!config.contains("lastEditingContext") || !config["lastEditingContext"].is_object())
            return;
        const OrderedJson &contexts = config["lastEditingContext"];
        if (!contexts.contains(key) || !contexts[key].is_object())
            return;
        const OrderedJson &entry = contexts[key];
        if (entry.contains("corkboardOpen") && entry["corkboardOpen"].is_boolean() &&
            entry["corkboardOpen"].get<bool>())
            QTimer::singleShot(0, this, &CorkboardCommands::openCorkboardAfterRestore);
    } catch (const std::exception &error) {
        ignoreError(error, "an unreadable editing context leaves the board closed");
    }
}

// Runs one turn after it was scheduled, so it checks again whether the board is already shown. The
// timer is bound to this object and does not fire once it is destroyed.
void CorkboardCommands::openCorkboardAfterRestore() {
    if (!m.board.isShown())
        m.views.setMainView(MAIN_VIEW_CORKBOARD);
}

void CorkboardCommands::onCorkboardZoomChanged(double level) {
    try {
        m.settings.setGlobal(QStringLiteral("corkboard_zoom"), level);
    } catch (const std::exception &error) {
        // The level holds for this run; the next start opens at the last stored one.
        showWindowStatusError(&m.dialogParent, QStringLiteral("The corkboard zoom could not be saved"), error);
    }
}

// The card's id is looked up in the outline, and the node found there is what gets selected. An id
// the outline does not hold leaves the selection as it was.
void CorkboardCommands::onCorkboardCardClicked(const NodeRef &node) {
    if (const std::optional<NodeRef> found = m.outline.findNode(node.nodeId))
        m.selection.select(*found);
}

// The type is that of the moved card, so the level loaded is the one holding its siblings.
// Chapters have no parent to choose and ignore parentId; the last branch takes sections, since the
// reorder handler has already turned the manuscript away.
void CorkboardCommands::reloadLevelOf(NodeType type, const QString &parentId) {
    if (type == NodeType::SCENE)
        m.board.get().loadScenes(parentId);
    else if (type == NodeType::CHAPTER)
        m.board.get().loadChapters();
    else
        m.board.get().loadSections(parentId);
}

// The pending selection is set before the announcement, so it is in place if the announcement
// makes the board load again. Without a session nothing is set or announced.
void CorkboardCommands::announceStructureKeepingCurrent(const std::optional<QString> &boardSelection) {
    ManuscriptSession *session = m.manuscript.session();
    if (!session)
        return;
    if (boardSelection)
        m.board.get().setPendingSelection(*boardSelection);
    // The open node is let go of and loaded again (the root when there is none).
    session->announceStructureChanged(m.selection.nodeId().value_or(session->manuscriptId()));
}

void CorkboardCommands::announceStructureUnderOpenNode() {
    // The outline is read again under the open node, which stays the one
    // shown; a shown collection follows the rebuilt outline.
    if (ManuscriptSession *session = m.manuscript.session())
        session->announceStructureChanged({.keepEditors = true});
}

// Handles a dropped card. The restore point comes first, since it has to hold the order from
// before the move, and unlike the other structural handlers this one asks no confirmation. The
// board is reloaded only after a successful move.
void CorkboardCommands::onCorkboardReorder(const NodeRef &node, const QString &parentId, int position) {
    const QString nodeType = toString(node.nodeType);
    if (node.nodeType == NodeType::MANUSCRIPT) {
        m.prompts.warning(&m.dialogParent, QStringLiteral("Reorder Failed"),
                          QStringLiteral("Unknown node type: ") + nodeType);
        return;
    }
    try {
        m.history.gate().createRestorePoint(QStringLiteral("Corkboard reorder \u2014 ") + nodeType +
                                                QStringLiteral(" moved"),
                                            true);
    } catch (const std::exception &error) {
        // A drop is never held back for want of a restore point.
        showWindowStatusError(&m.dialogParent, QStringLiteral("No restore point could be made before the move"), error);
    }
    // A refused move returns before anything is announced, so outline and board are not rebuilt
    // for a change that did not happen.
    try {
        m.structure.moveNode(node, parentId, position);
    } catch (const std::exception &error) {
        m.prompts.warning(&m.dialogParent, QStringLiteral("Reorder Failed"), errorText(error));
        return;
    }
    // The outline keeps its current node; the board reloads the level it showed.
    announceStructureUnderOpenNode();
    reloadLevelOf(node.nodeType, parentId);
}

// Moves a card by direction places among its siblings. The place comes from the moveInfo hook, and
// without the hook or an answer from it nothing happens.
void CorkboardCommands::onCorkboardReposition(const NodeRef &node, int direction) {
    if (!m_hooks.moveInfo)
        return;
    const QString nodeType = toString(node.nodeType);
    std::optional<CorkboardMoveInfo> info;
    try {
        info = m_hooks.moveInfo(node);
    } catch (const std::exception &error) {
        logError(QStringLiteral("Reading where the card can move"), error);
        return;
    }
    if (!info)
        return;
    // Positions count from 1. With four siblings, a card at 3 moved by 1 goes to 4, while a card
    // at 1 moved by -1 would land on 0 and is ignored. The test comes before the gate, so nobody
    // is asked to confirm a move that cannot be made.
    const int target = info->position + direction;
    if (target < 1 || target > info->siblingCount)
        return;
    if (!m.history.gate().prepareMajorChange(QStringLiteral("Move ") + capitalised(nodeType),
                                             QStringLiteral("Move this %1 to position %2?").arg(nodeType).arg(target),
                                             QStringLiteral("move_") + nodeType))
        return;
    try {
        m.structure.moveNode(node, info->parentId, target);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Failed to move:\n") + errorText(error));
        return;
    }
    // The move is already done here, so a failed renumbering is only reported and the steps below
    // still run; otherwise the outline would keep showing the old order.
    try {
        if (m_hooks.renumberSiblings)
            m_hooks.renumberSiblings(node);
    } catch (const std::exception &error) {
        // Custom titles stay as they are either way.
        showWindowStatusError(&m.dialogParent, QStringLiteral("The default titles could not be renumbered"), error);
    }
    m.history.markRestorePointDirty();
    announceStructureKeepingCurrent(node.nodeId);
}

// Adds a node one level below the parent: chapter, scene or section. Sections are turned away
// first because they have no level beneath them.
void CorkboardCommands::onCorkboardAddChild(const NodeRef &parent) {
    if (parent.nodeType == NodeType::SECTION)
        return;
    const QString &parentId = parent.nodeId;
    const NodeType child = childLevel(parent.nodeType);
    const QString childName = toString(child);
    // A false answer from the gate ends the command before anything is created.
    if (!m.history.gate().prepareMajorChange(QStringLiteral("Add ") + capitalised(childName),
                                                           QStringLiteral("Add a new %1 here?").arg(childName),
                                                           QStringLiteral("add_") + childName))
        return;
    QStringList created;
    try {
        if (child == NodeType::CHAPTER)
            created = m.structure.createChapter();
        else if (child == NodeType::SCENE)
            created = m.structure.createScene(parentId);
        else
            created = m.structure.createSection(parentId);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Failed to add node:\n") + errorText(error));
        return;
    }
    // One creation can return several ids. Each gets its title in a try of its own, so one failure
    // does not keep the rest from being titled.
    for (const QString &id : std::as_const(created)) {
        try {
            if (m_hooks.setDefaultTitle)
                m_hooks.setDefaultTitle({child, id});
        } catch (const std::exception &error) {
            // The outline shows the node's default label.
            showWindowStatusError(&m.dialogParent, QStringLiteral("The new node's title could not be set"), error);
        }
    }
    m.history.markRestorePointDirty();
    // The last id created is the card to select; an empty list gives no selection.
    const std::optional<QString> last = created.isEmpty() ? std::nullopt : std::optional(created.last());
    // A lone chapter or scene that just got its first child shows its children.
    if (m.board.get().level() == CorkboardView::Level::SINGLE_CHAPTER || m.board.get().level() == CorkboardView::Level::SINGLE_SCENE) {
        if (last)
            m.board.get().setPendingSelection(*last);
        child == NodeType::SCENE ? m.board.get().loadScenes(parentId) : m.board.get().loadSections(parentId);
    } else {
        // The board already shows a level of several cards, so that same level is rebuilt and not
        // replaced by the parent's children.
        m.board.get().rebuildCurrentView(last);
    }
    // Waits for the next turn, so the board's rebuild and this handler finish before the outline
    // is read again.
    QTimer::singleShot(0, this, &CorkboardCommands::announceStructureUnderOpenNode);
}

// Adds a node of the same type right after the given one, in the same order of steps as adding a
// child: gate, creation, titles, board, outline.
void CorkboardCommands::onCorkboardAddSibling(const NodeRef &node) {
    const QString nodeType = toString(node.nodeType);
    if (!m.history.gate().prepareMajorChange(QStringLiteral("Add ") + capitalised(nodeType),
                                                           QStringLiteral("Add a new %1 after this one?").arg(nodeType),
                                                           QStringLiteral("add_") + nodeType))
        return;
    QString created;
    try {
        created = m.structure.addSiblingAfter(node);
    } catch (const std::exception &error) {
        m.prompts.critical(&m.dialogParent, QStringLiteral("Error"),
                           QStringLiteral("Failed to add node:\n") + errorText(error));
        return;
    }
    // Renumbering starts from the new node, and it runs before the board is rebuilt so that the
    // rebuilt cards can carry the new titles.
    try {
        if (m_hooks.renumberSiblings)
            m_hooks.renumberSiblings({node.nodeType, created});
    } catch (const std::exception &error) {
        // The new node keeps no title until the next renumbering.
        showWindowStatusError(&m.dialogParent, QStringLiteral("The default titles could not be renumbered"), error);
    }
    m.history.markRestorePointDirty();
    // Both nodes are passed: the old one tells the board which siblings to show, the new one which
    // card was added.
    m.board.get().rebuildForSiblingOf(node, created);
    QTimer::singleShot(0, this, &CorkboardCommands::announceStructureUnderOpenNode);
}

// The hook has the whole job. Nothing here asks, marks a restore point or announces, so a
// replacement hook must see to whatever of that it needs.
void CorkboardCommands::onCorkboardDelete(const NodeRef &node, const QString &label, bool) {
    if (!m_hooks.removeNode)
        return;
    m_hooks.removeNode(node, label);
}

// The status change itself is already made when this runs, so a failure here affects only the
// collections panel and is reported in the status line.
void CorkboardCommands::onCorkboardNodeStatusChanged() {
    try {
        m.collections.maybeRefreshCollectionsPanel();
    } catch (const std::exception &error) {
        // The collection catches up at its next run.
        showWindowStatusError(&m.dialogParent, QStringLiteral("The smart collections could not be refreshed"), error);
    }
}

} // namespace larkspan
