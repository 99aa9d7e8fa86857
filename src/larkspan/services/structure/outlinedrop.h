#pragma once

#include "services/store/nodetype.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace larkspan {

class DBHandler;

// Where a node dragged in the outline lands. The tree knows only the item
// under the pointer and the indicator (above, on, below); the resolution into
// a parent and a final 1-based place among that parent's children is worked
// out here over a snapshot of the manuscript's shape, so it is a pure function.
class OutlineDrop {
public:
    // The values match QAbstractItemView::DropIndicatorPosition.
    enum class Indicator { OnItem = 0, AboveItem = 1, BelowItem = 2, OnViewport = 3 };
    // The dragged node, the node under the drop, where the drop landed; true
    // when the move was made.
    using MoveHandler = std::function<bool(const NodeRef &, const NodeRef &, Indicator)>;

    struct Place {
        QString parentId;
        int position = 0;
        friend bool operator==(const Place &, const Place &) = default;
    };

    struct Chapter {
        QString id;
        int position = 0;
        bool normal = false; // anchor "normal" and no special type
        int sceneCount = 0;
    };
    struct Scene {
        QString id;
        QString chapterId;
        int position = 0;
        int sectionCount = 0;
    };
    struct Section {
        QString id;
        QString sceneId;
        int position = 0;
    };
    struct Shape {
        QString manuscriptId;
        QHash<QString, Chapter> chapters;
        QHash<QString, Scene> scenes;
        QHash<QString, Section> sections;
        int normalChapterCount() const;
    };

    // The open manuscript's chapters, scenes and sections, in three queries.
    static Shape load(DBHandler &dbHandler, const QString &manuscriptId);

    // Null when the drop is refused.
    static std::optional<Place> resolve(const Shape &shape, NodeType sourceType, NodeType targetType,
                                        const QString &targetId, Indicator indicator);
    static std::optional<Place> resolveChapterDropTarget(const Shape &shape, NodeType targetType,
                                                         const QString &targetId, Indicator indicator);
    static std::optional<Place> resolveSceneDropTarget(const Shape &shape, NodeType targetType,
                                                       const QString &targetId, Indicator indicator);
    static std::optional<Place> resolveSectionDropTarget(const Shape &shape, NodeType targetType,
                                                         const QString &targetId, Indicator indicator);
};

} // namespace larkspan
