#pragma once

#include "gui/app/windowcommands.h"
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
    // "_setNodeStatus" on whichever controller carries it.
    std::function<void(QMenu *, NodeType, const QString &)> statusMenuBuilder;

    // For tree->setDropMoveHandler(...): runs _handleTreeDropMove.
    StructureTreeWidget::DropMoveHandler dropMoveHandler();
    // The tree's drop-move handler (dropPosition: the tree's drop indicator).
    bool _handleTreeDropMove(const QString &sourceNodeType, const QString &sourceNodeId,
                             const QString &targetNodeType, const QString &targetNodeId, int dropPosition);

public slots:
    // The tree's current item changed: save what is left, then show the new node.
    void _onTreeSelectionChanged();
    void _saveTitleChange();
    void _savePlanningChange();
    // The status bar's word-count and today labels for the current node.
    void _updateWordCounts();
    // The context menu's "Set Word Target...": the manuscript's target on the
    // root, a chapter's (named by its item text) on a chapter.
    void _setWordTarget(const QString &nodeType, const QString &nodeId, const QString &nodeLabel);
    void _setChapterWordTarget(const QString &chapterId, const QString &chapterTitle);
    void _setManuscriptWordTarget();
    // A split writes its halves past the editor's save path, so the nodes it
    // filled get their automatic status here, then their parents.
    void _autoStatusAfterSplit(const QString &nodeType, const QStringList &nodeIds);

    // Where the author was working, per manuscript, in config.json.
    void _scheduleEditingContextPersist();
    void _persistEditingContext();
    // True when the remembered node was found and made current.
    bool _restoreEditingContext(const QString &manuscriptId);
    void _applyPendingEditorRestore();
    // Empties the three editors and makes them read-only.
    void _clearDetailPanels();
    // Enables and names the Edit menu's two split entries for the current node.
    void _updateSplitMenuState();

    void _onTreeContextMenu(const QPoint &pos);
    void _addChildNode(const QString &parentNodeType, const QString &parentNodeId);
    void _addSiblingAfter(const QString &nodeType, const QString &nodeId);
    void _removeNode(const QString &nodeType, const QString &nodeId, const QString &nodeLabel);
    void _rollUpNode(const QString &nodeType, const QString &nodeId);
    void _splitToChildren();
    void _splitToSibling();
    void _moveNodeRelative(const QString &nodeType, const QString &nodeId, int delta);
    void _moveSceneToChapter(const QString &sceneId);
    void _moveSectionToScene(const QString &sectionId);
    void _addSpecialChapter(const QString &specialType);
    void _moveEpigraphPosition();
    bool _hasIndexChapter();
    void _setIndexPanelVisible(bool isVisible);
    void _refreshIndexPanel();

    // Shared with the corkboard's add and reposition commands. Renumbering
    // failures propagate to the caller.
    void _setDefaultTitle(const QString &nodeType, const QString &nodeId);
    void _renumberChildren(const QString &childNodeType, const QString &parentNodeId);
    void _renumberSiblings(const QString &nodeType, const QString &nodeId);
    int _getNodeOrdinal(const QString &nodeType, const QString &nodeId);
    // [parent id, position, sibling count], or empty when the node cannot move.
    QVariantList _getNodeMoveInfo(const QString &nodeType, const QString &nodeId);
    QStringList _getExistingSpecialTypes();

private:
    // Runs a command that another area's controller carries, if any does.
    bool dispatch(const char *command, const QVariantList &arguments = {}, QVariant *result = nullptr);
    void runMenuCommand(const QVariantList &command);
    std::optional<std::pair<QString, QString>> splitCurrentContent();

    std::unique_ptr<OutlineStructureCommands> m_commands;
    // A remembered editing context waiting for its node to load; null when none.
    ordered_json m_pendingEditorRestore;
};

} // namespace larkspan
