#pragma once

#include "services/structure/nodereferenceservice.h"
#include "services/store/nodetype.h"
#include "services/structure/outlinedrop.h"
#include "services/structure/structureservice.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class QMenu;
class QTextDocument;
class QWidget;

namespace larkspan {

class ChangeGate;
class DBHandler;
class EditService;
class QueryService;
class StructureService;
class UserPrompts;

// The outline's restructuring commands: adding, removing, moving (one step,
// into another parent, by drag and drop), rolling up, splitting, and the
// front- and back-matter chapters. Each gated command runs the major-change
// gate, the structure change, the renumbering of default titles, marks the
// history dirty and asks for the outline to be rebuilt on the next turn of the
// event loop. What it needs of the window comes in through the hooks, so it
// runs without one.
class OutlineStructureCommands : public QObject {
    Q_OBJECT
public:
    struct Services {
        DBHandler &db;
        StructureService &structure;
        EditService &edit;
        QueryService &query;
        NodeReferenceService &references;
        ChangeGate &gate;
        UserPrompts &prompts;
    };
    struct Hooks {
        std::function<std::optional<QString>()> manuscriptId;
        // Rebuilds the outline from the database, selecting the node when given.
        std::function<void(const std::optional<QString> &selectNodeId)> rebuildTree;
        std::function<std::optional<NodeRef>()> currentNode;
        // Called before a node's deletion when it is the current one: clear
        // the selection and the editors so that no save reaches it.
        std::function<void()> releaseCurrentNode;
        // The prose of the current node cut at the content editor's cursor,
        // as stored markup; nothing when it cannot be cut faithfully.
        std::function<std::optional<std::pair<QString, QString>>()> splitCurrentContent;
        std::function<void(NodeType, const QStringList &)> autoStatusAfterSplit;
        std::function<void(const QString &)> setPendingPostMoveNode;
        // Rebuilds at once (special chapters pass no gate and need no deferral).
        std::function<void(const std::optional<QString> &selectNodeId)> rebuildTreeNow;
        std::function<void(const QString &)> printWarning;
        QWidget *dialogParent = nullptr;
    };

    OutlineStructureCommands(Services services, Hooks hooks, QObject *parent = nullptr);

    static QString typeWord(NodeType type);
    static QString capitalisedTypeWord(NodeType type);
    static QString summarizeReferences(const QList<NodeReferenceRecord> &refs);
    // The removal question's words on the sibling the removal folds into its parent.
    // `moving`: the fold follows a move out of the parent, not a removal.
    static QString foldSentence(const std::optional<StructureService::Fold> &fold, bool moving = false);
    // Cuts a rich-text document at a character position into two HTML texts
    // that keep the block and character formats of their paragraphs.
    static std::pair<QString, QString> splitDocumentHtmlAt(const QTextDocument &document, int position);

    std::optional<OutlineDrop::Place> moveInfo(const NodeRef &node, int *siblingCount = nullptr);
    QSet<QString> existingSpecialTypes();

    bool addChildNode(const NodeRef &parent);
    bool addSiblingAfter(const NodeRef &node);
    bool removeNode(const NodeRef &node, const QString &nodeLabel, bool isSpecial = false);
    bool rollUpNode(const NodeRef &node);
    bool splitToChildren();
    bool splitToSibling();
    bool moveNodeRelative(const NodeRef &node, int delta);
    bool moveSceneToChapter(const QString &sceneId);
    bool moveSectionToScene(const QString &sectionId);
    bool handleTreeDropMove(const NodeRef &source, const NodeRef &target, OutlineDrop::Indicator indicator);
    bool addSpecialChapter(const QString &specialType);
    bool moveEpigraphPosition();

private:
    std::optional<QString> getParentNodeIdForRemove(const NodeRef &node);
    void renumber(const std::function<void()> &work, const QString &warningPrefix);
    void deferRebuild(const std::optional<QString> &selectNodeId);
    void failure(const QString &what, const std::exception &error);
    std::optional<int> choosePosition(const QString &title, int count);
    // What a move does beyond the move itself (a fold of the parent it
    // leaves, a split of the one it enters), and whether it can be undone.
    QString moveSentences(const NodeRef &node, const QString &newParentId);
    struct MoveIntoParent {
        NodeType type;
        QString nodeId;
        QString fromParent;
        QString title;
        QString selectLabel;
        QString parentNoun;
        QString restoreLabel;
        QString noun;
    };
    // Asks for the new parent among `labels` and the position in it, then
    // moves through the gate, renumbers and rebuilds.
    // Asks which other parent a scene or section goes into, and where.
    bool moveToOtherParent(const NodeRef &node);
    bool moveIntoChosenParent(const MoveIntoParent &move, const QStringList &ids, const QStringList &labels,
                              const QList<int> &counts);
    QString manuscript() const;

    Services m;
    Hooks m_hooks;
};

} // namespace larkspan
