#pragma once

#include "services/store/nodetype.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

// What the corkboard reads and writes of the open manuscript: one level of
// the tree as index cards, the breadcrumb above it, and the per-node values
// the cards edit (description, status, colour label, a chapter's word
// target). Statuses, labels and targets are plain text in the per-node
// settings tables, the manuscript's own in manuscript_settings; a node
// without a row is "todo", "none" and 0. Every write is one transaction and
// raises on failure.
class CorkboardService {
public:
    enum class Level { EMPTY, CHAPTERS, SCENES, SECTIONS, SINGLE_CHAPTER, SINGLE_SCENE, SINGLE_SECTION };

    struct Card {
        NodeType nodeType = NodeType::SCENE;
        QString nodeId;
        // As stored; empty for none.
        QString title;
        QString description;
        qsizetype wordCount = 0;
        QString status = QStringLiteral("todo");
        QString colour = QStringLiteral("none");
        // A chapter's target; 0 for none and always for special chapters.
        int wordTarget = 0;
        bool special = false;
        // The manuscript card of the chapters level, the chapter or scene
        // heading its children.
        bool parentCard = false;
    };

    struct Board {
        Level level = Level::EMPTY;
        // The manuscript (chapters), the chapter, scene or lone node shown.
        QString currentId;
        QList<Card> cards;
        // Shown instead of cards: "No chapters yet.", "Scene not found.".
        QString placeholder;
    };

    struct Crumb {
        NodeType nodeType = NodeType::CHAPTER;
        QString nodeId;
        QString title;
    };

    // The board of one book: every level it reads lies in `manuscriptId`.
    CorkboardService(DBHandler &dbHandler, const QString &manuscriptId);

    const QString &manuscriptId() const { return m_manuscriptId; }

    Board chapters();
    Board scenes(const QString &chapterId);
    Board sections(const QString &sceneId);
    Board singleChapter(const QString &chapterId);
    Board singleScene(const QString &sceneId);
    Board singleSection(const QString &sectionId);

    bool chapterHasScenes(const QString &chapterId);
    bool sceneHasSections(const QString &sceneId);
    // The chapter or scene holding a node; nothing when it is gone.
    std::optional<QString> parentOf(const NodeRef &node);
    // The manuscript a node belongs to; nothing when it is gone.
    std::optional<QString> manuscriptOf(const NodeRef &node);
    // The stored title; nothing for no row, empty for none.
    std::optional<QString> manuscriptTitle();
    // The chapter, scene and section above and at a level, root excluded.
    QList<Crumb> breadcrumb(Level level, const QString &currentId);

    void setDescription(const NodeRef &node, const QString &text);
    void setColourLabel(const NodeRef &node, const QString &colour);
    void setWordTarget(const QString &chapterId, int target);

    // The stored values of one node, as the cards read them.
    QString status(const NodeRef &node);
    QString colourLabel(const NodeRef &node);
    int wordTarget(const QString &chapterId);

    static QString statusKey(NodeType nodeType);
    static QString colourKey(NodeType nodeType);
    // A stored target as the board reads it: not a whole number, or below 0, is 0.
    static int parseWordTarget(const QString &stored);

private:
    struct NodeValues {
        QString status = QStringLiteral("todo");
        QString colour = QStringLiteral("none");
        int wordTarget = 0;
    };
    // The status, label and target rows of many nodes of one level in one read.
    QHash<QString, NodeValues> valuesOf(NodeType nodeType, const QStringList &nodeIds);
    NodeValues manuscriptValues();
    void writeNodeValue(const NodeRef &node, const QString &key, const QString &value);
    Board single(const NodeRef &node);

    DBHandler &m_db;
    QString m_manuscriptId;
};

} // namespace larkspan
