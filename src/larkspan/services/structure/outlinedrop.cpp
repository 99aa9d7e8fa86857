/*
 * Turns a drop in the outline into the parent and the place where the dragged node goes. One query
 * per level fills a shape with the positions and child counts of a single manuscript; after that
 * the dragged node's level picks the rule, and the answer comes from the shape alone, without the
 * database. Places are worked out from the stored positions, so the shape must be loaded again
 * once the structure has changed. An empty result refuses the drop, and nothing here moves a node.
 */
#include "services/structure/outlinedrop.h"

#include "database/dbhandler.h"

namespace larkspan {

namespace {
// Tells whether the dragged node takes the target's own position or the one after it. With a
// target at position 3, above or on gives 3, while below gives 4.
bool aboveOrOn(OutlineDrop::Indicator indicator) {
    return indicator == OutlineDrop::Indicator::AboveItem || indicator == OutlineDrop::Indicator::OnItem;
}
} // namespace

// Chapters that are special or anchored elsewhere are left out, so with five normal chapters and a
// prologue the end of the book is place 6, not 7.
int OutlineDrop::Shape::normalChapterCount() const {
    int count = 0;
    for (const Chapter &chapter : chapters)
        count += chapter.normal ? 1 : 0;
    return count;
}

OutlineDrop::Shape OutlineDrop::load(DBHandler &db, const QString &manuscriptId) {
    Shape shape;
    shape.manuscriptId = manuscriptId;
    // The test for a normal chapter is evaluated in SQL and read back as a number. The subquery
    // counts scenes per chapter, so a chapter without scenes still gets its row, with a count of
    // 0.
    for (const Row &row : db.execute(QStringLiteral("SELECT c.id, c.position, c.chapter_anchor = 'normal' AND "
                                                    "c.special_type IS NULL, (SELECT COUNT(*) FROM scenes s WHERE "
                                                    "s.chapter_id = c.id) FROM chapters c WHERE c.manuscript_id = ?"),
                                     {manuscriptId}))
        shape.chapters.insert(row.value(0).toString(), {row.value(0).toString(), row.value(1).toInt(),
                                                        row.value(2).toInt() != 0, row.value(3).toInt()});
    // Scenes and sections are tied to the manuscript only through their parents, hence the joins
    // up to chapters.
    for (const Row &row : db.execute(QStringLiteral("SELECT s.id, s.chapter_id, s.position, (SELECT COUNT(*) FROM "
                                                    "sections x WHERE x.scene_id = s.id) FROM scenes s JOIN chapters c "
                                                    "ON c.id = s.chapter_id WHERE c.manuscript_id = ?"),
                                     {manuscriptId}))
        shape.scenes.insert(row.value(0).toString(), {row.value(0).toString(), row.value(1).toString(),
                                                      row.value(2).toInt(), row.value(3).toInt()});
    for (const Row &row : db.execute(QStringLiteral("SELECT x.id, x.scene_id, x.position FROM sections x JOIN scenes s "
                                                    "ON s.id = x.scene_id JOIN chapters c ON c.id = s.chapter_id WHERE "
                                                    "c.manuscript_id = ?"),
                                     {manuscriptId}))
        shape.sections.insert(row.value(0).toString(),
                              {row.value(0).toString(), row.value(1).toString(), row.value(2).toInt()});
    return shape;
}

std::optional<OutlineDrop::Place> OutlineDrop::resolve(const Shape &shape, NodeType sourceType, NodeType targetType,
                                                       const QString &targetId, Indicator indicator) {
    switch (sourceType) {
    case NodeType::CHAPTER:
        return resolveChapterDropTarget(shape, targetType, targetId, indicator);
    case NodeType::SCENE:
        return resolveSceneDropTarget(shape, targetType, targetId, indicator);
    case NodeType::SECTION:
        return resolveSectionDropTarget(shape, targetType, targetId, indicator);
    // A manuscript cannot be dragged to a new place.
    default:
        return std::nullopt;
    }
}

std::optional<OutlineDrop::Place> OutlineDrop::resolveChapterDropTarget(const Shape &shape, NodeType targetType,
                                                                        const QString &targetId, Indicator indicator) {
    // A drop on the manuscript row appends after the last normal chapter, whatever the indicator
    // says.
    if (targetType == NodeType::MANUSCRIPT)
        return Place{shape.manuscriptId, shape.normalChapterCount() + 1};
    if (targetType != NodeType::CHAPTER)
        return std::nullopt;
    // A chapter can only be placed next to a normal one; an unknown id or a special chapter as
    // target refuses the drop.
    const auto it = shape.chapters.constFind(targetId);
    if (it == shape.chapters.cend() || !it->normal)
        return std::nullopt;
    return Place{shape.manuscriptId, aboveOrOn(indicator) ? it->position : it->position + 1};
}

std::optional<OutlineDrop::Place> OutlineDrop::resolveSceneDropTarget(const Shape &shape, NodeType targetType,
                                                                      const QString &targetId, Indicator indicator) {
    if (targetType == NodeType::CHAPTER) {
        const auto it = shape.chapters.constFind(targetId);
        if (it == shape.chapters.cend())
            return std::nullopt;
        // The line above a chapter row is also the line below the previous chapter's content, so
        // the scene goes to the end of that chapter.
        if (indicator == Indicator::AboveItem) {
            const Chapter *previous = nullptr;
            // The hash has no order, so the nearest chapter before the target is the one with the
            // highest position still below it. For a target at 3 with normal chapters at 1 and 2,
            // the one at 2 wins; if it has four scenes, the place is 5.
            for (const Chapter &chapter : shape.chapters)
                if (chapter.normal && chapter.position < it->position &&
                    (!previous || chapter.position > previous->position))
                    previous = &chapter;
            if (previous)
                return Place{previous->id, previous->sceneCount + 1};
            // With no normal chapter before it, the target itself takes the scene as its first.
            return Place{it->id, 1};
        }
        // Just below the chapter row is where its first scene stands.
        if (indicator == Indicator::BelowItem)
            return Place{it->id, 1};
        // Dropped on the row itself, the scene is appended: a chapter with no scenes gives place
        // 1.
        return Place{it->id, it->sceneCount + 1};
    }
    if (targetType == NodeType::SCENE) {
        const auto it = shape.scenes.constFind(targetId);
        if (it == shape.scenes.cend())
            return std::nullopt;
        // The scene joins the target scene's chapter, which may differ from the one it came from.
        return Place{it->chapterId, aboveOrOn(indicator) ? it->position : it->position + 1};
    }
    return std::nullopt;
}

// Follows the scene rules one level down, with scenes as parents and sections as neighbours.
std::optional<OutlineDrop::Place> OutlineDrop::resolveSectionDropTarget(const Shape &shape, NodeType targetType,
                                                                        const QString &targetId, Indicator indicator) {
    if (targetType == NodeType::SCENE) {
        const auto it = shape.scenes.constFind(targetId);
        if (it == shape.scenes.cend())
            return std::nullopt;
        if (indicator == Indicator::AboveItem) {
            const Scene *previous = nullptr;
            // Only scenes of the same chapter are candidates, because scene positions are compared
            // within one chapter. Above a chapter's first scene the section therefore stays in
            // that scene, at place 1, and does not cross into the chapter before.
            for (const Scene &scene : shape.scenes)
                if (scene.chapterId == it->chapterId && scene.position < it->position &&
                    (!previous || scene.position > previous->position))
                    previous = &scene;
            if (previous)
                return Place{previous->id, previous->sectionCount + 1};
            return Place{it->id, 1};
        }
        if (indicator == Indicator::BelowItem)
            return Place{it->id, 1};
        return Place{it->id, it->sectionCount + 1};
    }
    if (targetType == NodeType::SECTION) {
        const auto it = shape.sections.constFind(targetId);
        if (it == shape.sections.cend())
            return std::nullopt;
        return Place{it->sceneId, aboveOrOn(indicator) ? it->position : it->position + 1};
    }
    return std::nullopt;
}

} // namespace larkspan
