#pragma once

#include "gui/shell/windowcommands.h"
#include "gui/outline/outlinestructurecommands.h"
#include "gui/outline/structuretreewidget.h"

#include "utils/jsontext.h"

#include <QPoint>
#include <memory>

namespace larkspan {

// The outline's restructuring commands as the window reaches them: the
// context menu, adding, removing, moving, rolling up, splitting, special
// chapters, drops and the index panel. The work itself is done by
// OutlineStructureCommands, built on first use over the window's services.
class OutlineCommands : public WindowCommands {
    Q_OBJECT
public:
    explicit OutlineCommands(MainWindow &window);
    ~OutlineCommands() override;

    OutlineStructureCommands &structureCommands();

    // Builds a node's "Set Status" submenu (StatusSubmenu::add over the
    // window's status service); without one the menu's entries run
    // "setNodeStatus" on whichever controller carries it.
    std::function<void(QMenu *, NodeType, const QString &)> statusMenuBuilder;

    struct NodeMoveInfo {
        QString parentId;
        int position = 0;
        int siblingCount = 0;
    };

    // Work of other areas the outline asks for; the window sets those built.
    struct Hooks {
        // The stored-markup position of a position in the resolved view; negative when none.
        std::function<int(int)> markupPositionForViewPosition;
        // Inline image elements of editor HTML turned back into stored tokens.
        std::function<QString(const QString &)> imageElementsToTokens;
        std::function<void()> syncViewMenuNodeContext;
        std::function<void()> scheduleEntityPanelRefresh;
        std::function<void(const QString &)> setBibliographyLabel;
    };
    Hooks hooks;

    // For tree->setDropMoveHandler(...).
    StructureTreeWidget::DropMoveHandler dropMoveHandler();
    // The tree's drop-move handler (dropPosition: the tree's drop indicator).
    bool handleTreeDropMove(const QString &sourceNodeType, const QString &sourceNodeId,
                             const QString &targetNodeType, const QString &targetNodeId, int dropPosition);

public slots:
    // The tree's current item changed: save what is left, then show the new node.
    void onTreeSelectionChanged();
    void saveTitleChange();
    void savePlanningChange();
    // The status bar's word-count and today labels for the current node.
    void updateWordCounts();
    // The context menu's "Set Word Target...": the manuscript's target on the
    // root, a chapter's (named by its item text) on a chapter.
    void setWordTarget(const QString &nodeType, const QString &nodeId, const QString &nodeLabel);
    void setChapterWordTarget(const QString &chapterId, const QString &chapterTitle);
    void setManuscriptWordTarget();
    // A split writes its halves past the editor's save path, so the nodes it
    // filled get their automatic status here, then their parents.
    void autoStatusAfterSplit(const QString &nodeType, const QStringList &nodeIds);

    // Where the author was working, per manuscript, in config.json.
    void scheduleEditingContextPersist();
    void persistEditingContext();
    // True when the remembered node was found and made current.
    bool restoreEditingContext(const QString &manuscriptId);
    void applyPendingEditorRestore();
    // Empties the three editors and makes them read-only.
    void clearDetailPanels();
    // Enables and names the Edit menu's two split entries for the current node.
    void updateSplitMenuState();

    void onTreeContextMenu(const QPoint &pos);
    void addChildNode(const QString &parentNodeType, const QString &parentNodeId);
    void addSiblingAfter(const QString &nodeType, const QString &nodeId);
    void removeNode(const QString &nodeType, const QString &nodeId, const QString &nodeLabel);
    void rollUpNode(const QString &nodeType, const QString &nodeId);
    void splitToChildren();
    void splitToSibling();
    void moveNodeRelative(const QString &nodeType, const QString &nodeId, int delta);
    void moveSceneToChapter(const QString &sceneId);
    void moveSectionToScene(const QString &sectionId);
    void addSpecialChapter(const QString &specialType);
    void moveEpigraphPosition();
    bool hasIndexChapter();
    void setIndexPanelVisible(bool isVisible);
    void refreshIndexPanel();

    // Shared with the corkboard's add and reposition commands. Renumbering
    // failures propagate to the caller.
    void setDefaultTitle(const QString &nodeType, const QString &nodeId);
    void renumberChildren(const QString &childNodeType, const QString &parentNodeId);
    void renumberSiblings(const QString &nodeType, const QString &nodeId);
    int getNodeOrdinal(const QString &nodeType, const QString &nodeId);
    // Where the node stands among its siblings; nothing when it cannot move.
    std::optional<NodeMoveInfo> getNodeMoveInfo(const QString &nodeType, const QString &nodeId);
    QStringList getExistingSpecialTypes();

private:
    void runMenuCommand(const QVariantList &command);
    std::optional<std::pair<QString, QString>> splitCurrentContent();

    std::unique_ptr<OutlineStructureCommands> m_commands;
    // A remembered editing context waiting for its node to load; null when none.
    OrderedJson m_pendingEditorRestore;
};

} // namespace larkspan
