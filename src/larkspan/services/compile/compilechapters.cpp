/*
 * Answers two chapter questions with direct queries: whether a manuscript holds a chapter of a
 * given special type, and which chapter a node sits in.
 */
#include "services/compile/compilechapters.h"

#include "database/dbhandler.h"

namespace larkspan {

bool CompileChapters::hasSpecialChapter(DBHandler &db, const QString &manuscriptId, const QString &specialType) {
    return !db.execute(QStringLiteral("SELECT 1 FROM chapters WHERE manuscript_id = ? AND special_type = ? LIMIT 1"),
                       {manuscriptId, specialType})
                .empty();
}

std::optional<QString> CompileChapters::chapterOf(DBHandler &db, const NodeRef &node) {
    ResultSet found;
    switch (node.nodeType) {
    // The chapter's own id is looked up too, so a reference to a deleted chapter gives no value
    // instead of its own id.
    case NodeType::CHAPTER:
        found = db.execute(QStringLiteral("SELECT id FROM chapters WHERE id = ?"), {node.nodeId});
        break;
    case NodeType::SCENE:
        found = db.execute(QStringLiteral("SELECT chapter_id FROM scenes WHERE id = ?"), {node.nodeId});
        break;
    case NodeType::SECTION:
        found = db.execute(QStringLiteral("SELECT s.chapter_id FROM sections x JOIN scenes s ON s.id = x.scene_id "
                                          "WHERE x.id = ?"),
                           {node.nodeId});
        break;
    case NodeType::MANUSCRIPT:
        return std::nullopt;
    }
    // Checked before scalar() is read, because an unknown node id leaves the result without rows.
    if (found.empty())
        return std::nullopt;
    return found.scalar().toString();
}

} // namespace larkspan
