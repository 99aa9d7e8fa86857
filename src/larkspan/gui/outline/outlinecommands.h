#pragma once

#include "gui/outline/outlinestructurecommands.h"
#include "services/structure/outlinedrop.h"

#include "utils/jsontext.h"

#include <QObject>
#include <QPoint>
#include <memory>

class QAction;
class QLabel;
class QStatusBar;
class QTextEdit;
class QTimer;

namespace larkspan {

class ChangeHistory;
class DBHandler;
class DeferredWidget;
class EditService;
class NodeReferenceService;
class NodeSelection;
class NodeStatusService;
class OpenManuscript;
class OutlineModel;
class OutlineView;
class QueryService;
class SettingsService;
class StructureService;
class UserPrompts;
class WordTargetService;

// What the outline's commands work with, handed over by the window. The
// status and word-target services are the open book's (its session's).
struct OutlineContext {
    DBHandler &db;
    StructureService &structure;
    EditService &edit;
    QueryService &query;
    NodeReferenceService &references;
    SettingsService &settings;
    UserPrompts &prompts;
    QWidget &dialogParent;
    QStatusBar &statusBar;
    NodeSelection &selection;
    OpenManuscript &manuscript;
    // Structure edits pass its gate; title and synopsis edits mark the book
    // for its next restore point.
    ChangeHistory &history;
    bool &updatingUi;
    OutlineModel &outline;
    OutlineView &view;
    QTextEdit &titleEdit;
    QTextEdit &synopsisEdit;
    QTextEdit &contentEdit;
    // The editor the author typed in last; the editing context remembers it.
    QTextEdit *&activeEditor;
    // Made when first shown.
    const DeferredWidget &corkboard;
    QLabel *descPanelLabel = nullptr;
    QAction &splitToChildrenAction;
    QAction &splitSiblingAction;
    QLabel &wordCountLabel;
    QLabel &todayWordsLabel;
    QTimer &contextPersistTimer;
    // The part of a whole book's prose the editor lays out on a turn: the
    // root is read only that far before it is shown, the rest after.
    int derivedChunkChars = 256 * 1024;
};

// What the outline asks of other areas; the window connects each to the
// command that carries it.
struct OutlineHooks {
    // Writes what the content editor holds before another node is shown.
    std::function<void()> saveContent;
    std::function<void(const NodeDetails &)> showNodeDetails;
    std::function<std::optional<std::pair<QString, QString>>()> splitCurrentContent;
    // Pending in other areas: the View menu's node entries.
    std::function<void()> syncViewMenuNodeContext;
    // True while a book just opened is being counted elsewhere: the counts
    // the timers ask for follow when that ends instead.
    std::function<bool()> wordCountsPending;
};

// The outline's restructuring commands as the window reaches them: the
// context menu, adding, removing, moving, rolling up, splitting, special
// chapters, drops and the index panel. The work itself is done by
// OutlineStructureCommands, built on first use over the window's services.
class OutlineCommands : public QObject {
    Q_OBJECT
public:
    OutlineCommands(OutlineContext context, OutlineHooks hooks, QObject *parent = nullptr);
    ~OutlineCommands() override;

    OutlineStructureCommands &structureCommands();

    // Builds a node's "Set Status" submenu (StatusSubmenu::add over the
    // window's status service); without one the menu's entries run
    // setNodeStatus.
    std::function<void(QMenu *, NodeType, const QString &)> statusMenuBuilder;

    struct NodeMoveInfo {
        QString parentId;
        int position = 0;
        int siblingCount = 0;
    };

    // The node a move has just placed, to be selected once the outline is rebuilt.
    QString pendingPostMoveNodeId() const { return m_pendingPostMoveNodeId; }

    // For the view's setDropMoveHandler(...).
    OutlineDrop::MoveHandler dropMoveHandler();
    // The tree's drop-move handler (dropPosition: the tree's drop indicator).
    bool handleTreeDropMove(const NodeRef &source, const NodeRef &target, OutlineDrop::Indicator dropPosition);

public slots:
    // The selection is about to leave its node: what the editors hold for it
    // is saved and the place remembered.
    void leaveNode();
    // The selection moved: the editors show its node (nothing without one).
    void showSelectedNode();
    void saveTitleChange();
    void savePlanningChange();
    // The status bar's word-count and today labels for the current node.
    void updateWordCounts();
    // The same, on the next event-loop turn: a node shown or a book opened
    // paints first, and several asks in one turn count once.
    void updateWordCountsSoon();
    // The timers' count: none while the book just opened is still being
    // counted, whose end shows the counts.
    void updateWordCountsUnlessPending();
    // The context menu's "Set Word Target...": the manuscript's target on the
    // root, a chapter's (named by its item text) on a chapter.
    void setWordTarget(const NodeRef &node, const QString &nodeLabel);
    void setChapterWordTarget(const QString &chapterId, const QString &chapterTitle);
    void setManuscriptWordTarget();
    // A split writes its halves past the editor's save path, so the nodes it
    // filled get their automatic status here, then their parents.
    void autoStatusAfterSplit(NodeType nodeType, const QStringList &nodeIds);
    // A content save of the editor: the node's automatic status, then its parents'.
    void autoStatusAfterSave(const larkspan::NodeRef &node, bool hasContent);

    // Where the author was working, per manuscript, in config.json.
    void scheduleEditingContextPersist();
    void persistEditingContext();
    // Shown in the status bar while a failed load keeps the editors read-only.
    static QString editorsLockedMessage();
    // True when the remembered node was found and made current.
    bool restoreEditingContext(const QString &manuscriptId);
    void applyPendingEditorRestore();
    // Empties the three editors and makes them read-only.
    void clearDetailPanels();
    // Enables and names the Edit menu's two split entries for the current node.
    void updateSplitMenuState();

    void onTreeContextMenu(const QPoint &pos);
    void addChildNode(const NodeRef &parent);
    void addSiblingAfter(const NodeRef &node);
    void removeNode(const NodeRef &node, const QString &nodeLabel);
    void rollUpNode(const NodeRef &node);
    void splitToChildren();
    void splitToSibling();
    void moveNodeRelative(const NodeRef &node, int delta);
    void moveSceneToChapter(const QString &sceneId);
    void moveSectionToScene(const QString &sectionId);
    void addSpecialChapter(const QString &specialType);
    void moveEpigraphPosition();
    // The context menu's "Set Status" without a status service's submenu;
    // a write that fails is told on the status bar.
    void setNodeStatus(const NodeRef &node, const QString &status);
    // The Bibliography chapter's heading, kept by the citation area.
    void setBibliographyLabel(const QString &label);

    // Shared with the corkboard's add and reposition commands. Renumbering
    // failures propagate to the caller.
    void setDefaultTitle(const NodeRef &node);
    void renumberChildren(NodeType childNodeType, const QString &parentNodeId);
    void renumberSiblings(const NodeRef &node);
    int getNodeOrdinal(const NodeRef &node);
    // Where the node stands among its siblings; nothing when it cannot move.
    std::optional<NodeMoveInfo> getNodeMoveInfo(const NodeRef &node);
    QStringList getExistingSpecialTypes();

signals:
    // A node's title or synopsis was stored from its editor.
    void nodeTextSaved();
    // The author chose the Bibliography chapter's heading (the citation area keeps it).
    void bibliographyLabelChosen(const QString &label);

private:
    // The open book's services; null when none is open.
    NodeStatusService *statuses() const;
    WordTargetService *targets() const;
    void lockEditorsAfterFailedLoad();

    OutlineContext m;
    OutlineHooks m_hooks;
    QString m_pendingPostMoveNodeId;
    // The node whose text the editors hold; none while they are empty or
    // locked after a failed load.
    std::optional<NodeRef> m_shownNode;
    std::optional<QString> m_shownManuscript;
    std::unique_ptr<OutlineStructureCommands> m_commands;
    // A remembered editing context waiting for its node to load; null when none.
    OrderedJson m_pendingEditorRestore;
    QTimer *m_wordCountsSoon = nullptr;
};

} // namespace larkspan
