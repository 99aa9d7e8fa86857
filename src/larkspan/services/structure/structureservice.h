#pragma once

#include "services/store/nodetype.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace larkspan {

class DBHandler;

// Reduces one stored document to a clean body fragment: only the inside of
// <body>, without the empty paragraphs Qt leaves at either end, trimmed.
// Joined parts would otherwise pile up blank paragraphs at every seam.
QString normaliseHtmlFragment(const std::optional<QString> &content);

// Changes the shape of the node tree: creating, splitting, moving, rolling up
// and deleting nodes, and the front- and back-matter chapters. Every change
// runs in one transaction and keeps prose at the leaves: a parent that held
// prose hands it to its first child, a parent left with one child absorbs it,
// and rows that pointed at vanished nodes are purged before the commit.
// Refusals are ValueErrors raised before anything is written.
class StructureService {
public:
    // The manuscript every operation works on is fixed here.
    explicit StructureService(DBHandler &dbHandler, std::optional<QString> manuscriptId = std::nullopt);
    // Works on whichever manuscript `manuscriptId` names as it changes; the
    // named value must outlive the service.
    struct Following {
        const std::optional<QString> &manuscriptId;
    };
    StructureService(DBHandler &dbHandler, Following following);
    StructureService(const StructureService &) = delete;
    StructureService &operator=(const StructureService &) = delete;

    DBHandler &db;
    const std::optional<QString> &manuscriptId() const { return *m_manuscriptId; }

    // --- creating and splitting
    QStringList createChapter(const std::optional<QString> &title = std::nullopt,
                              const std::optional<QString> &description = std::nullopt,
                              std::optional<int> position = std::nullopt);
    QStringList createScene(const QString &chapterId, const std::optional<QString> &title = std::nullopt,
                            const std::optional<QString> &description = std::nullopt,
                            std::optional<int> position = std::nullopt);
    QStringList createSection(const QString &sceneId, const std::optional<QString> &title = std::nullopt,
                              const std::optional<QString> &description = std::nullopt,
                              std::optional<int> position = std::nullopt);
    QString addSiblingAfter(const NodeRef &node);
    QStringList splitToChildren(const NodeRef &node, const QString &beforeContent,
                                const QString &afterContent);
    QString splitToSibling(const NodeRef &node, const QString &beforeContent,
                           const QString &afterContent);

    // --- moving, rolling up and deleting
    void moveNode(const NodeRef &node, const QString &newParentId, int newPosition);
    void rollUp(const NodeRef &node);
    void deleteNode(const NodeRef &node);
    // The node that deleting (nodeType, nodeId) would fold into its parent,
    // because it would be the parent's only child left; nothing when the
    // deletion folds nothing.
    struct Fold {
        NodeType childType = NodeType::CHAPTER;
        QString childId;
        QString childTitle;
        NodeType parentType = NodeType::MANUSCRIPT;
    };
    std::optional<Fold> foldOnDelete(const NodeRef &node);
    // The same for moving a scene or section into another parent, which
    // leaves its old parent as deleting it would.
    std::optional<Fold> foldOnMove(const NodeRef &node, const QString &newParentId);
    // Whether moving a node of `nodeType` into `newParentId` turns that
    // parent's own text into its first child (the parent has no children
    // yet and holds prose).
    bool splitsOnMoveInto(NodeType nodeType, const QString &newParentId);

    // --- front and back matter
    QString createSpecialChapter(const QString &specialType);
    QString moveEpigraphToOppositeEnd();
    // What syncBibliographyChapter did.
    enum class BibliographyChange { Created, Removed, Unchanged };
    BibliographyChange syncBibliographyChapter(bool hasCitations);
    bool setBibliographyChapterTitle(const std::optional<QString> &label);

    // --- where a node can move
    // A chapter, scene or section's place among the siblings it can be
    // moved between; front and back matter have none.
    struct MovePlace {
        QString parentId;
        int position = 0;
        int siblingCount = 0;
        friend bool operator==(const MovePlace &, const MovePlace &) = default;
    };
    // Nothing for the manuscript, a special chapter or a missing node.
    std::optional<MovePlace> movePlace(const NodeRef &node);

    // A parent a scene or section can be moved into, with what its label
    // is made of: for a chapter only the chapter fields are set.
    struct MoveTarget {
        QString parentId;
        QString chapterTitle;
        int chapterPosition = 0;
        QString sceneTitle;
        int scenePosition = 0;
        int childCount = 0;
        friend bool operator==(const MoveTarget &, const MoveTarget &) = default;
    };
    struct MoveTargets {
        QString currentParentId;
        // The other normal chapters (for a scene) or their scenes (for a
        // section), in reading order.
        QList<MoveTarget> targets;
    };
    // Nothing for a node that is not a scene or section, or does not exist.
    std::optional<MoveTargets> moveTargets(const NodeRef &node, const QString &manuscriptId);

    // --- tree levels
    // The id of a chapter's, scene's or section's parent; nothing for the
    // manuscript or a node that does not exist.
    static std::optional<QString> parentIdOf(DBHandler &db, const NodeRef &node);

    // The copyright lines for a region ("UK", "USA") and a work type
    // ("fiction", "non_fiction", "co_authored"), each a centred paragraph.
    static QString buildDefaultCopyrightTemplateBody(const QString &region, const QString &workType);
    // The separator put between joined parts of prose.
    static const QString &joinSeparator();

private:
    std::optional<QString> m_ownManuscriptId;
    const std::optional<QString> *m_manuscriptId;
    static QString newId();
    static QString typeWord(NodeType nodeType);
    static QString capitalisedTypeWord(NodeType nodeType);
    QString requireManuscriptId() const;

    // --- shared steps (none opens a transaction)
    // The node's parent; nothing for the manuscript or a node whose parent
    // row is gone.
    std::optional<NodeRef> getParent(const NodeRef &node);
    int getChildCount(const NodeRef &node);
    int nextPosition(const QString &table, const QString &parentField, const QString &parentId);
    int nextNormalChapterPosition();
    std::optional<QString> readContent(const NodeRef &node);
    bool nodeExists(const NodeRef &node);
    // A new child `id` of `parent`, at `position` among its children.
    void insertChild(const NodeRef &parent, const QString &id, const std::optional<QString> &title,
                     const std::optional<QString> &description, const std::optional<QString> &content, int position);
    void setContent(const NodeRef &node, const std::optional<QString> &content);
    QStringList createChild(NodeType parentType, const QString &parentId, const std::optional<QString> &title,
                            const std::optional<QString> &description, std::optional<int> position);
    // Ids of a parent's children in position order (the manuscript: normal chapters).
    QStringList childIds(NodeType parentType, const QString &parentId);

    std::optional<QString> joinContent(const QList<std::optional<QString>> &parts);
    std::optional<QString> getEffectiveContent(const NodeRef &node);
    void applyCollapseIfNeeded(NodeType parentType, const QString &parentId);
    void collapseChild(NodeType parentType, const QString &parentId);
    // What a fold would otherwise drop: the titles and descriptions of the
    // folded node and its descendants join the parent's description (the
    // manuscript's synopsis), and the parent takes the folded node's status
    // when it has none of its own.
    void carryFoldedDetails(NodeType parentType, const QString &parentId, NodeType childType, const QString &childId);
    // Each folded node's title and description, as stored, in reading order.
    void collectFoldedNotes(const NodeRef &node, QList<QPair<QString, QString>> &notes);
    void reattachAnnotations(const QStringList &fromNodeIds, const NodeRef &to);
    QStringList subtreeNodeIds(const NodeRef &node);
    void deleteChildren(const NodeRef &node);
    void purgeOrphanedNodeDependents();
    bool hasTable(const QString &table);
    static const QStringList &dependentTables();
    static QString liveNodeIdsSubquery();
    void applyMoveGranularityRules(NodeType nodeType, const QString &sourceParentId,
                                    const QString &destinationParentId, bool destinationWasEmpty);
    void applyDestinationSplitOnFirstChildMove(NodeType movedNodeType, const QString &destinationParentId,
                                                bool destinationWasEmpty);

    // --- front and back matter
    QString buildDefaultTitleChapterContent();
    std::optional<QString> buildIndexChapterContentFromStoredTerms();
    QString getManuscriptSetting(const QString &key, const QString &fallback);
    void deleteBibliographyChapters();
};

} // namespace larkspan
