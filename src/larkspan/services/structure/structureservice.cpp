/*
 * Keeps a manuscript's tree of chapters, scenes and sections in SQLite and edits its shape while
 * preserving the prose. A node without children holds its own content; adding children to it moves
 * that prose down, and when a deletion or a move to another parent leaves a lone child, that child
 * is folded back into its parent. Siblings are ordered by a position starting at 1, so an
 * insertion shifts later rows before it writes. Removals run in one transaction in a fixed order:
 * gather text and ids, reattach annotations, delete rows, then purge rows of dependent tables
 * whose node is gone.
 */
#include "services/structure/structureservice.h"

#include "database/dbhandler.h"
#include "services/store/specialchapters.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"
#include "utils/jsontext.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <algorithm>

namespace larkspan {

namespace {

// Keeps "no text" apart from "empty text" when binding: an absent value becomes an invalid
// QVariant, while a present one is bound as it stands, even when it is empty.
QVariant nullable(const std::optional<QString> &text) { return text ? QVariant(*text) : QVariant(); }

// The reverse of nullable. An empty stored string still comes back as a present value, so a caller
// that tests for presence, as the special type checks do, treats it as set.
std::optional<QString> textOrNull(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

// A node "holds prose" when its content is not blank; a Qt document with an
// empty body still counts, since its markup is not blank.
bool holdsProse(const std::optional<QString> &content) { return content && !content->trimmed().isEmpty(); }

// Builds the list inside an SQL IN clause: a count of 3 gives "?, ?, ?". The count has to equal
// the number of ids bound after the statement's other parameters.
QString placeholders(qsizetype count) {
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// The rows that count as siblings of a chapter, scene or section, as the
// WHERE condition over its table with the parent id as the one parameter.
// Moves only ever reorder normal chapters: front and back matter keep the
// places their type gives them.
QString moveScope(NodeType nodeType) {
    // The manuscript has no siblings to be ordered among, so there is no condition to build for
    // it.
    if (nodeType == NodeType::MANUSCRIPT)
        throw InvalidValue(QStringLiteral("moveNode supports chapter, scene, and section nodes only."));
    if (nodeType == NodeType::CHAPTER)
        return QStringLiteral("manuscript_id = ? AND chapter_anchor = 'normal' AND special_type IS NULL");
    return nodeLevel(nodeType).parentColumn + QStringLiteral(" = ?");
}

// The rows counted as a parent's children: the manuscript counts its normal
// chapters only.
QString childScope(NodeType parentType);

// Shared by childScope and nextNormalChapterPosition, so counting, listing, deleting and appending
// chapters agree on which rows are the manuscript's children. A chapter with another anchor is not
// one of them.
const QString kNormalChapterScope = QStringLiteral("manuscript_id = ? AND chapter_anchor = 'normal'");

QString childScope(NodeType parentType) {
    if (parentType == NodeType::MANUSCRIPT)
        return kNormalChapterScope;
    return nodeLevel(childLevel(parentType)).parentColumn + QStringLiteral(" = ?");
}

// The scope of a node's siblings when one is added next to it: front and
// back matter keep their places, so a chapter only shifts normal chapters.
QString siblingScope(NodeType nodeType) { return childScope(parentLevel(nodeType)); }

// SQLite's default limit on bound parameters is far above this; chunks keep
// one statement small however large the subtree.
constexpr qsizetype kIdChunk = 500;

} // namespace

// Reduces a stored document to a fragment that can be set next to others: the inside of its body,
// without blank paragraphs at either end and without outer whitespace. Blank paragraphs between
// lines of prose stay. Absent and empty content both give an empty string.
QString normaliseHtmlFragment(const std::optional<QString> &content) {
    if (!content || content->isEmpty())
        return QString();
    // Matches across line breaks and in either letter case. The capture is lazy, so it ends at the
    // first closing body tag.
    static const QRegularExpression body = unicodeRegex(QStringLiteral("(?is)<body[^>]*>(.*?)</body>"));
    // Anchored to the start of the text, so the remove call below cannot touch blank paragraphs
    // further in. A paragraph counts as blank when it holds whitespace and at most one break; one
    // with two breaks or a nested span is kept.
    static const QRegularExpression leading =
        unicodeRegex(QStringLiteral("(?is)\\A(?:\\s*<p[^>]*>\\s*(?:<br\\s*/?>\\s*)?</p>\\s*)+"));
    // The mirror of the leading pattern, anchored to the very end of the text.
    static const QRegularExpression trailing =
        unicodeRegex(QStringLiteral("(?is)(?:\\s*<p[^>]*>\\s*(?:<br\\s*/?>\\s*)?</p>\\s*)+\\z"));
    QString text = *content;
    const QRegularExpressionMatch match = body.match(text);
    // Text without a body element is taken to be a fragment already and is cleaned as it stands.
    if (match.hasMatch())
        text = match.captured(1);
    text.remove(leading);
    text.remove(trailing);
    return stripSpace(text);
}

// Serves one fixed manuscript id, held here. The pointer refers to this object's own member, so a
// memberwise copy of the service would still point into the object it was copied from.
StructureService::StructureService(DBHandler &dbHandler, std::optional<QString> manuscriptId)
    : db(dbHandler), m_ownManuscriptId(std::move(manuscriptId)), m_manuscriptId(&m_ownManuscriptId) {}

// Holds a pointer and no copy, so a later change of the id it points to is seen by the next call.
// That id has to outlive the service.
StructureService::StructureService(DBHandler &dbHandler, Following following)
    : db(dbHandler), m_manuscriptId(&following.manuscriptId) {}

// Goes between two pieces of joined prose as an empty paragraph in Qt's own rich text form, so the
// end of one child and the start of the next stay visibly apart.
const QString &StructureService::joinSeparator() {
    static const QString separator = QStringLiteral("<p style=\"-qt-paragraph-type:empty;\"><br/></p>");
    return separator;
}

// --- tree levels -------------------------------------------------------------

namespace {

// Only normal chapters are moved between; front and back matter keep their
// places. Other levels have no such rule.
QString movableRows(NodeType nodeType, const QString &alias) {
    // A condition that is true for any row, so callers can write it after AND without a special
    // case for scenes and sections.
    if (nodeType != NodeType::CHAPTER)
        return QStringLiteral("1");
    return QStringLiteral("%1.chapter_anchor = 'normal' AND %1.special_type IS NULL").arg(alias);
}

} // namespace

// Tells where a node stands among the siblings it can be reordered with: parent id, position and
// sibling count. Gives nothing for the manuscript, for an id without a row and for a chapter
// outside the movable ones.
std::optional<StructureService::MovePlace> StructureService::movePlace(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        return std::nullopt;
    // Table and column names come from the level descriptor.
    const NodeLevel &level = nodeLevel(nodeType);
    // The subquery counts the node itself, so the third of five scenes gives position 3 and count
    // 5. The same movable condition is applied to the node (n) and to the counted rows (o); if
    // they differed, a position could be compared with the wrong total.
    const Row row = db.execute(QStringLiteral("SELECT n.%1, n.position, (SELECT COUNT(*) FROM %2 o WHERE o.%1 = n.%1 "
                                              "AND %3) FROM %2 n WHERE n.id = ? AND %4")
                                   .arg(level.parentColumn, level.table, movableRows(nodeType, QStringLiteral("o")),
                                        movableRows(nodeType, QStringLiteral("n"))),
                               {nodeId})
                        .rows()
                        .value(0);
    // With no matching row, value(0) hands back a default Row, which is too short to hold the
    // three columns.
    if (row.size() < 3)
        return std::nullopt;
    return MovePlace{row.value(0).toString(), row.value(1).toInt(), row.value(2).toInt()};
}

// Lists the parents a scene or section could move to, in reading order and without its current
// one. Chapters and the manuscript give nothing, whereas a scene with nowhere else to go gives a
// result whose target list is empty.
std::optional<StructureService::MoveTargets> StructureService::moveTargets(const NodeRef &node,
                                                                           const QString &manuscriptId) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType != NodeType::SCENE && nodeType != NodeType::SECTION)
        return std::nullopt;
    // The current parent is read from the node's row and doubles as an existence check: without it
    // there is no list to offer.
    const std::optional<QString> from = parentIdOf(db, node);
    if (!from)
        return std::nullopt;
    MoveTargets result{*from, {}};
    if (nodeType == NodeType::SCENE) {
        // The chapter condition is the one moveNode depends on: a chapter with a special type is
        // refused there, so it is not offered here. The last column is the target's child count;
        // one more than that is the highest place moveNode uses without clamping.
        for (const Row &row :
             db.execute(QStringLiteral("SELECT c.id, c.title, c.position, (SELECT COUNT(*) FROM scenes s WHERE "
                                       "s.chapter_id = c.id) FROM chapters c WHERE c.manuscript_id = ? AND "
                                       "c.chapter_anchor = 'normal' AND c.special_type IS NULL ORDER BY c.position ASC"),
                        {manuscriptId})) {
            if (row.value(0).toString() == *from)
                continue;
            // The target is a chapter itself, so the scene title and scene position stay empty and
            // 0.
            result.targets.append(
                {row.value(0).toString(), row.value(1).toString(), row.value(2).toInt(), {}, 0, row.value(3).toInt()});
        }
        return result;
    }
    // A section's target is a scene, so the row also carries the title and position of the chapter
    // around it. Sorting by chapter first and scene second gives the order of the book, since
    // scene positions start again in each chapter.
    for (const Row &row : db.execute(
             QStringLiteral("SELECT s.id, c.title, c.position, s.title, s.position, (SELECT COUNT(*) FROM sections x "
                            "WHERE x.scene_id = s.id) FROM scenes s JOIN chapters c ON c.id = s.chapter_id WHERE "
                            "c.manuscript_id = ? AND c.chapter_anchor = 'normal' AND c.special_type IS NULL ORDER BY "
                            "c.position ASC, s.position ASC"),
             {manuscriptId})) {
        if (row.value(0).toString() == *from)
            continue;
        result.targets.append({row.value(0).toString(), row.value(1).toString(), row.value(2).toInt(),
                               row.value(3).toString(), row.value(4).toInt(), row.value(5).toInt()});
    }
    return result;
}

// Reads the parent id stored in the node's row, for a chapter too, whereas getParent answers a
// chapter with the open manuscript. An empty stored id counts as no parent.
std::optional<QString> StructureService::parentIdOf(DBHandler &db, const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        return std::nullopt;
    // Table and column names come from the fixed tables above.
    const NodeLevel &level = nodeLevel(nodeType);
    const QVariant parent =
        db.execute(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(level.parentColumn, level.table), {nodeId})
            .scalar();
    if (!parent.isValid() || parent.isNull() || parent.toString().isEmpty())
        return std::nullopt;
    return parent.toString();
}

QString StructureService::newId() { return newUuid(); }

QString StructureService::typeWord(NodeType nodeType) { return nodeLevel(nodeType).name; }

QString StructureService::capitalisedTypeWord(NodeType nodeType) { return nodeLevel(nodeType).title; }

// The connection is checked first, so a closed database is reported as such and not as a missing
// manuscript. Callers may dereference manuscriptId() once this has returned.
QString StructureService::requireManuscriptId() const {
    db.requireConnection();
    if (!manuscriptId())
        throw InvalidState(QStringLiteral("No manuscript is open."));
    return *manuscriptId();
}

// --- shared steps --------------------------------------------------------------

std::optional<NodeRef> StructureService::getParent(const NodeRef &node) {
    // For a chapter the answer comes without reading its row, so a returned parent does not prove
    // that the chapter exists. Callers that depend on the row look it up themselves.
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const NodeLevel &level = nodeLevel(nodeType);
    if (!level.parent)
        return std::nullopt;
    // A chapter's parent is the open manuscript.
    if (nodeType == NodeType::CHAPTER)
        return manuscriptId() ? std::optional<NodeRef>(NodeRef{NodeType::MANUSCRIPT, *manuscriptId()}) : std::nullopt;
    const std::optional<QString> parentId = textOrNull(
        db.execute(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(level.parentColumn, level.table), {nodeId})
            .scalar());
    if (!parentId)
        return std::nullopt;
    return NodeRef{*level.parent, *parentId};
}

// Doubles as the test for whether a node holds its own prose: zero means its content column
// counts, anything else means the text lives in the children. For the manuscript the count covers
// normal chapters.
int StructureService::getChildCount(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const std::optional<NodeType> child = nodeLevel(nodeType).child;
    // Sections are the lowest level and have no child table to query.
    if (!child)
        return 0;
    return db
        .execute(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(nodeLevel(*child).table, childScope(nodeType)),
                 {nodeId})
        .scalar()
        .toInt();
}

// Takes the highest position plus one and not the count plus one, so a gap cannot lead to a
// repeated place: positions 1, 2 and 5 give 6. A parent without children gives 1.
int StructureService::nextPosition(const QString &table, const QString &parentField, const QString &parentId) {
    return db.execute(QStringLiteral("SELECT COALESCE(MAX(position), 0) + 1 FROM %1 WHERE %2 = ?").arg(table, parentField),
                      {parentId})
        .scalar()
        .toInt();
}

// Restricted to normal chapters, because the places of front and back matter come from their
// configuration and would otherwise push a new chapter far down. The manuscript id is the
// service's own, not one passed in by the caller.
int StructureService::nextNormalChapterPosition() {
    return db.execute(QStringLiteral("SELECT COALESCE(MAX(position), 0) + 1 FROM chapters WHERE ") + kNormalChapterScope,
                      {nullable(manuscriptId())})
        .scalar()
        .toInt();
}

// Reads the node's own column and ignores its children. Once a node has children,
// getEffectiveContent is the one to ask for its text.
std::optional<QString> StructureService::readContent(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    return textOrNull(
        db.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(nodeLevel(nodeType).table), {nodeId}).scalar());
}

bool StructureService::nodeExists(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    return !db.execute(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(nodeLevel(nodeType).table), {nodeId}).empty();
}

// Writes one row and nothing else: it neither shifts siblings nor touches the parent's content.
// The caller makes room at the position beforehand and wraps the related writes in one
// transaction.
void StructureService::insertChild(const NodeRef &parent, const QString &id, const std::optional<QString> &title,
                                   const std::optional<QString> &description, const std::optional<QString> &content,
                                   int position) {
    const NodeType parentType = parent.nodeType;
    const QString &parentId = parent.nodeId;
    const NodeLevel &child = nodeLevel(childLevel(parentType));
    // Chapters need two more columns. The normal anchor and the null special type are what make
    // the new row match both childScope and moveScope; without them it would be neither counted
    // nor movable.
    if (child.type == NodeType::CHAPTER) {
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, description, content, position, "
                                  "chapter_anchor, special_type) VALUES (?, ?, ?, ?, ?, ?, 'normal', NULL)"),
                   {id, parentId, nullable(title), nullable(description), nullable(content), position});
        return;
    }
    db.execute(QStringLiteral("INSERT INTO %1 (id, %2, title, description, content, position) VALUES (?, ?, ?, ?, ?, ?)")
                   .arg(child.table, child.parentColumn),
               {id, parentId, nullable(title), nullable(description), nullable(content), position});
}

// Passing no content clears the column. That is how a parent gives up its prose once its children
// hold it, so the same text is not stored at two levels.
void StructureService::setContent(const NodeRef &node, const std::optional<QString> &content) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    db.execute(QStringLiteral("UPDATE %1 SET content = ? WHERE id = ?").arg(nodeLevel(nodeType).table),
               {nullable(content), nodeId});
}

// The order by position is what makes joined prose and carried notes follow the book. For the
// manuscript the list leaves out chapters whose anchor is not normal.
QStringList StructureService::childIds(NodeType parentType, const QString &parentId) {
    const std::optional<NodeType> child = nodeLevel(parentType).child;
    if (!child)
        return {};
    QStringList ids;
    for (const Row &row : db.execute(QStringLiteral("SELECT id FROM %1 WHERE %2 ORDER BY position ASC")
                                         .arg(nodeLevel(*child).table, childScope(parentType)),
                                     {parentId}))
        ids << row.value(0).toString();
    return ids;
}

// --- creating ------------------------------------------------------------------

QStringList StructureService::createChapter(const std::optional<QString> &title,
                                            const std::optional<QString> &description, std::optional<int> position) {
    return createChild(NodeType::MANUSCRIPT, requireManuscriptId(), title, description, position);
}

QStringList StructureService::createScene(const QString &chapterId, const std::optional<QString> &title,
                                          const std::optional<QString> &description, std::optional<int> position) {
    // Checked before the shared path because createChild knows nothing of special types.
    const std::optional<QString> specialType = textOrNull(
        db.execute(QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {chapterId}).scalar());
    if (specialType)
        throw InvalidValue(QStringLiteral("Special chapters cannot contain scenes (chapter is '%1').").arg(*specialType));
    return createChild(NodeType::CHAPTER, chapterId, title, description, position);
}

QStringList StructureService::createSection(const QString &sceneId, const std::optional<QString> &title,
                                            const std::optional<QString> &description, std::optional<int> position) {
    return createChild(NodeType::SCENE, sceneId, title, description, position);
}

// Returns the ids it created: normally one, but two when the parent held prose of its own, so
// callers must not assume a single new row.
QStringList StructureService::createChild(NodeType parentType, const QString &parentId,
                                          const std::optional<QString> &title,
                                          const std::optional<QString> &description, std::optional<int> position) {
    return db.transaction([&]() -> QStringList {
        // The prose can only sit in the parent while it has no children. The existence check lives
        // in this branch too, since a parent with counted children needs no lookup.
        if (getChildCount({parentType, parentId}) == 0) {
            const ResultSet parent = db.execute(
                QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(nodeLevel(parentType).table), {parentId});
            if (parent.empty())
                throw NotFound(QStringLiteral("%1 '%2' not found.").arg(capitalisedTypeWord(parentType), parentId));
            // Content that is null or blank falls through to the plain case below: there is
            // nothing to hand down, so one child is enough.
            const std::optional<QString> content = textOrNull(parent.scalar());
            if (holdsProse(content)) {
                // The first child inherits the parent's prose; the parent's
                // annotations, timeline row and settings stay where they are.
                const QString first = newId();
                // A second, empty child is added because a lone child is the state that
                // applyCollapseIfNeeded folds away. The given title and description go to the
                // first child, next to the prose, and a requested position is not used in this
                // branch.
                const QString second = newId();
                insertChild({parentType, parentId}, first, title, description, content, 1);
                insertChild({parentType, parentId}, second, std::nullopt, std::nullopt, std::nullopt, 2);
                // Cleared in the same transaction that stored the text in the first child, so a
                // failure leaves the prose in exactly one place.
                setContent({parentType, parentId}, std::nullopt);
                return {first, second};
            }
        }
        const NodeLevel &child = nodeLevel(childLevel(parentType));
        // A given position is stored as it is, and siblings are not shifted for it. Leaving it out
        // appends after the last sibling.
        const int at = position ? *position
                                : (child.type == NodeType::CHAPTER ? nextNormalChapterPosition()
                                                                   : nextPosition(child.table, child.parentColumn, parentId));
        const QString id = newId();
        insertChild({parentType, parentId}, id, title, description, std::nullopt, at);
        return {id};
    });
}

// Adds an empty, untitled node directly behind this one and returns its id. Unlike createChild it
// makes room among the later siblings.
QString StructureService::addSiblingAfter(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        throw InvalidValue(QStringLiteral("Cannot add a sibling to the manuscript node."));
    if (nodeType == NodeType::CHAPTER) {
        // Special chapters have places set by their type, so there is no meaningful "next" place
        // after one.
        const QVariant special =
            db.execute(QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {nodeId}).scalar();
        if (textOrNull(special))
            throw InvalidValue(QStringLiteral("Cannot add a sibling to a special chapter."));
    }
    const QString &table = nodeLevel(nodeType).table;
    const QString &parentField = nodeLevel(nodeType).parentColumn;
    return db.transaction([&] {
        // Read inside the transaction, so the position used for the shift and the insertion is the
        // one the shift works on.
        const std::optional<Row> row =
            db.execute(QStringLiteral("SELECT %1, position FROM %2 WHERE id = ?").arg(parentField, table), {nodeId})
                .fetchOne();
        if (!row)
            throw NotFound(QStringLiteral("%1 '%2' not found.").arg(capitalisedTypeWord(nodeType), nodeId));
        const QString parentId = row->value(0).toString();
        const int position = row->value(1).toInt();
        const QString scope = siblingScope(nodeType);
        // Makes room before inserting. Adding after position 1 in a list of 1, 2, 3 turns 2 and 3
        // into 3 and 4, and the new row takes 2. The row itself is not moved, because the
        // comparison is strict.
        db.execute(QStringLiteral("UPDATE %1 SET position = position + 1 WHERE %2 AND position > ?").arg(table, scope),
                   {parentId, position});
        const QString id = newId();
        insertChild({parentLevel(nodeType), parentId}, id, std::nullopt, std::nullopt, std::nullopt, position + 1);
        return id;
    });
}

// Turns a node that holds prose into a parent of two untitled children. The caller has already cut
// the text: the two arguments replace the stored content without being compared with it, so
// together they must hold everything worth keeping.
QStringList StructureService::splitToChildren(const NodeRef &node, const QString &beforeContent,
                                              const QString &afterContent) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::SECTION)
        throw InvalidValue(
            QStringLiteral("Sections cannot have children — splitToChildren is not valid at section level."));
    // With children present the prose belongs to them, and the fixed positions 1 and 2 used below
    // would clash with theirs.
    if (getChildCount({nodeType, nodeId}) > 0)
        throw InvalidValue(QStringLiteral("Cannot split to children: %1 '%2' already has children.")
                             .arg(typeWord(nodeType), nodeId));
    return db.transaction([&]() -> QStringList {
        const QString first = newId();
        const QString second = newId();
        insertChild({nodeType, nodeId}, first, std::nullopt, std::nullopt, beforeContent, 1);
        insertChild({nodeType, nodeId}, second, std::nullopt, std::nullopt, afterContent, 2);
        // The text now lives in the two children, and a parent with children keeps none of its
        // own.
        setContent({nodeType, nodeId}, std::nullopt);
        return {first, second};
    });
}

// The node keeps its id and the first part of the text, and the second part goes to a new node
// right after it. Annotations are not moved, so they stay with the first part.
QString StructureService::splitToSibling(const NodeRef &node, const QString &beforeContent,
                                         const QString &afterContent) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        throw InvalidValue(
            QStringLiteral("Cannot split the manuscript into siblings — only one manuscript may exist."));
    // A node with children has its text spread over them, so replacing its own content would not
    // split anything.
    if (getChildCount({nodeType, nodeId}) > 0)
        throw InvalidValue(QStringLiteral("Cannot split to sibling: %1 '%2' has children and is not authoritative.")
                             .arg(typeWord(nodeType), nodeId));
    const std::optional<NodeRef> parent = getParent({nodeType, nodeId});
    // The count includes the node itself, so at least 2 means there is a real sibling. A lone
    // chapter in a manuscript gives 1 and is refused; splitToChildren is the call that divides a
    // node without that condition.
    if (!parent || getChildCount(*parent) < 2)
        throw InvalidValue(
            QStringLiteral("Cannot split to sibling: %1 '%2' has no siblings.").arg(typeWord(nodeType), nodeId));
    const QString &table = nodeLevel(nodeType).table;
    return db.transaction([&] {
        const std::optional<Row> row =
            db.execute(QStringLiteral("SELECT position FROM %1 WHERE id = ?").arg(table), {nodeId}).fetchOne();
        if (!row)
            throw NotFound(QStringLiteral("%1 '%2' not found.").arg(capitalisedTypeWord(nodeType), nodeId));
        const int position = row->value(0).toInt();
        // Front and back matter keep their configured places: only the normal
        // chapters after this one make room, as for an added sibling.
        const QString scope = siblingScope(nodeType);
        // The same shift as in addSiblingAfter: splitting the node at 2 of 3 moves the last one to
        // 4 and leaves 3 free for the second half.
        db.execute(QStringLiteral("UPDATE %1 SET position = position + 1 WHERE %2 AND position > ?").arg(table, scope),
                   {parent->nodeId, position});
        setContent({nodeType, nodeId}, beforeContent);
        const QString id = newId();
        insertChild({parent->nodeType, parent->nodeId}, id, std::nullopt, std::nullopt, afterContent, position + 1);
        return id;
    });
}

// --- joining, collapsing, purging ------------------------------------------------

std::optional<QString> StructureService::joinContent(const QList<std::optional<QString>> &parts) {
    // Normalises the parts one by one and joins what is left, so blank children leave no doubled
    // separators behind.
    QStringList kept;
    for (const std::optional<QString> &part : parts) {
        if (!holdsProse(part))
            continue;
        const QString fragment = normaliseHtmlFragment(part);
        // A second test is needed after holdsProse: a document made up of blank paragraphs has
        // markup and passes the first one, yet comes out of the normalising empty.
        if (!fragment.isEmpty())
            kept << fragment;
    }
    // Nothing is returned in place of an empty string, so a parent that takes over blank children
    // ends up with null content.
    if (kept.isEmpty())
        return std::nullopt;
    // The separator goes between fragments and not around them: three fragments get two
    // separators.
    return kept.join(joinSeparator());
}

// Collects a node's text from the bottom up: children are read in order, and one that has children
// of its own is joined first. A node without children returns its stored content unchanged,
// without normalising. For the manuscript the result leaves out front and back matter.
std::optional<QString> StructureService::getEffectiveContent(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (getChildCount({nodeType, nodeId}) == 0)
        return readContent({nodeType, nodeId});
    const NodeType childType = childLevel(nodeType);
    QList<std::optional<QString>> parts;
    for (const QString &childId : childIds(nodeType, nodeId))
        parts << getEffectiveContent({childType, childId});
    return joinContent(parts);
}

// Hands the annotations of nodes that are about to vanish to the node that takes over their text.
// It has to run before purgeOrphanedNodeDependents, which deletes annotations whose node is gone.
void StructureService::reattachAnnotations(const QStringList &fromNodeIds, const NodeRef &to) {
    const NodeType toNodeType = to.nodeType;
    const QString &toNodeId = to.nodeId;
    // A file without the table can still be restructured.
    if (fromNodeIds.isEmpty() || !hasTable(QStringLiteral("annotations")))
        return;
    // Works through the ids in slices: 1200 ids give statements for 500, 500 and 200.
    for (qsizetype start = 0; start < fromNodeIds.size(); start += kIdChunk) {
        const QStringList chunk = fromNodeIds.mid(start, kIdChunk);
        // The order matters: the new owner's id and type fill the two markers in SET, and the ids
        // that follow fill the IN list.
        QVariantList params{toNodeId, toString(toNodeType)};
        for (const QString &id : chunk)
            params << id;
        // A failed move ends the whole operation: the purge that follows in
        // the same transaction would otherwise delete the annotations left
        // pointing at the vanished nodes.
        db.execute(QStringLiteral("UPDATE annotations SET node_id = ?, node_type = ? WHERE node_id IN (%1)")
                       .arg(placeholders(chunk.size())),
                   params);
    }
}

bool StructureService::hasTable(const QString &table) {
    return !db.execute(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
                .empty();
}

// Lists the node itself first and then its descendants, depth first in reading order. It reads the
// live tables, so it has to be called before any of those rows are deleted.
QStringList StructureService::subtreeNodeIds(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    QStringList ids{nodeId};
    const std::optional<NodeType> childType = nodeLevel(nodeType).child;
    if (!childType)
        return ids;
    for (const QString &childId : childIds(nodeType, nodeId))
        ids << subtreeNodeIds({*childType, childId});
    return ids;
}

// Uses the same scope as the child count, so rolling up the manuscript leaves its front and back
// matter in place. The statement names direct children and not the levels beneath them.
void StructureService::deleteChildren(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (const std::optional<NodeType> child = nodeLevel(nodeType).child)
        db.execute(QStringLiteral("DELETE FROM %1 WHERE %2").arg(nodeLevel(*child).table, childScope(nodeType)),
                   {nodeId});
}

// Folds the first child into its parent and removes it. It does not check for further children
// itself; applyCollapseIfNeeded calls it when exactly one is left. Details, text and annotations
// are all taken over before the row is deleted, since they are read through it.
void StructureService::collapseChild(NodeType parentType, const QString &parentId) {
    const QStringList children = childIds(parentType, parentId);
    if (children.isEmpty())
        return;
    const QString childId = children.first();
    const NodeLevel &child = nodeLevel(childLevel(parentType));
    carryFoldedDetails(parentType, parentId, child.type, childId);
    // Uses the effective content and not the child's own column: if the child has children, its
    // column is empty and its text would be lost. A scene with three sections hands up the three
    // joined.
    setContent({parentType, parentId}, getEffectiveContent({child.type, childId}));
    // The whole subtree is listed, so annotations on the child's own descendants follow their text
    // up as well.
    reattachAnnotations(subtreeNodeIds({child.type, childId}), {parentType, parentId});
    db.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(child.table), {childId});
}

// Gathers title and description pairs from a node and its descendants, a parent before its
// children, so the carried notes read in the order of the outline.
void StructureService::collectFoldedNotes(const NodeRef &node,
                                          QList<QPair<QString, QString>> &notes) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const NodeLevel &level = nodeLevel(nodeType);
    const std::optional<Row> row =
        db.execute(QStringLiteral("SELECT title, description FROM %1 WHERE id = ?").arg(level.table), {nodeId})
            .fetchOne();
    if (row) {
        const QString title = row->value(0).toString().trimmed();
        const std::optional<QString> description = textOrNull(row->value(1));
        // A blank description is reduced to an empty string so that later tests need only isEmpty.
        // One with text is kept untouched, because its exact form decides whether it counts as
        // markup.
        const QString kept = holdsProse(description) ? *description : QString();
        // A node with neither title nor description adds nothing, which keeps blank entries out of
        // the parent's field.
        if (!title.isEmpty() || !kept.isEmpty())
            notes.append({title, kept});
    }
    if (const std::optional<NodeType> child = level.child)
        for (const QString &childId : childIds(nodeType, nodeId))
            collectFoldedNotes({*child, childId}, notes);
}

namespace {

// A description is kept as the editor's markup or as the plain text the
// corkboard writes; markup is text that opens and closes with a tag.
bool isMarkup(const QString &text) {
    const QString stripped = text.trimmed();
    return stripped.startsWith(QLatin1Char('<')) && stripped.endsWith(QLatin1Char('>'));
}

// Turns plain text into one paragraph per line and escapes it, so angle brackets in a note show as
// typed. A blank line becomes an empty paragraph, so the spacing survives.
QString plainAsMarkup(const QString &plain) {
    QString html;
    for (const QString &line : plain.split(QLatin1Char('\n')))
        html += QStringLiteral("<p>") + line.toHtmlEscaped() + QStringLiteral("</p>");
    return html;
}

} // namespace

// Saves what would vanish with a folded child besides its prose: titles and descriptions are added
// to the parent's own description, and the child's status is copied if the parent has none. It has
// to run while the child's subtree is still stored.
void StructureService::carryFoldedDetails(NodeType parentType, const QString &parentId, NodeType childType,
                                          const QString &childId) {
    QList<QPair<QString, QString>> notes;
    collectFoldedNotes({childType, childId}, notes);
    // Without notes the parent's text is left exactly as it was, but the status step further down
    // still runs.
    if (!notes.isEmpty()) {
        const NodeLevel &parent = nodeLevel(parentType);
        // The manuscript keeps this text in a column with a different name from the other levels.
        const QString column = parentType == NodeType::MANUSCRIPT ? QStringLiteral("synopsis") : QStringLiteral("description");
        const std::optional<QString> own = textOrNull(
            db.execute(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(column, parent.table), {parentId}).scalar());
        // The parent's field keeps the form it is stored in: markup when it,
        // or any description carried into it, is markup; plain text (titles
        // as lines of their own) otherwise, so a plain field never shows tags.
        bool markup = holdsProse(own) && isMarkup(*own);
        // One markup description is enough to switch the whole field, because the two forms cannot
        // be mixed in one value. Titles are not tested: they are plain text and get escaped in the
        // markup case.
        for (const auto &note : notes)
            markup = markup || (!note.second.isEmpty() && isMarkup(note.second));
        QStringList parts;
        // The parent's own text stays on top. It is converted if a child's description made the
        // field markup, and otherwise just trimmed.
        if (holdsProse(own))
            parts << (markup ? (isMarkup(*own) ? normaliseHtmlFragment(own) : plainAsMarkup(*own)) : own->trimmed());
        for (const auto &[title, description] : notes) {
            if (markup) {
                // The title stays readable as the heading of what it described.
                if (!title.isEmpty())
                    parts << QStringLiteral("<p><b>") + title.toHtmlEscaped() + QStringLiteral("</b></p>");
                if (!description.isEmpty())
                    parts << (isMarkup(description) ? normaliseHtmlFragment(description) : plainAsMarkup(description));
            } else {
                // In the plain form a title is a line of its own: a parent text "Draft" and a
                // child "Dawn" described as "Rain" give the lines Draft, Dawn, Rain.
                if (!title.isEmpty())
                    parts << title;
                if (!description.isEmpty())
                    parts << description.trimmed();
            }
        }
        // Markup parts are paragraphs already and need nothing between them, while plain parts
        // need a line break to stay separate.
        db.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(parent.table, column),
                   {parts.join(markup ? QString() : QStringLiteral("\n")), parentId});
    }

    const NodeLevel &parentLevelInfo = nodeLevel(parentType);
    const NodeLevel &childLevelInfo = nodeLevel(childType);
    // A level without a settings table has nowhere to keep a status, so there is nothing to copy
    // from or to.
    if (parentLevelInfo.settingsTable.isEmpty() || childLevelInfo.settingsTable.isEmpty())
        return;
    // The key is named after the level, so a copied value has to be stored under the parent's key;
    // under the child's key it would not be found as the parent's status.
    const QString parentKey = parentLevelInfo.name + QStringLiteral("_status");
    const QString childKey = childLevelInfo.name + QStringLiteral("_status");
    const bool parentHasStatus =
        !db.execute(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND key = ?")
                        .arg(parentLevelInfo.settingsTable, parentLevelInfo.idColumn),
                    {parentId, parentKey})
             .empty();
    // A status set on the parent itself wins over the child's. Returning here also avoids a second
    // row for the same key.
    if (parentHasStatus)
        return;
    const QVariant childStatus = db.execute(QStringLiteral("SELECT value FROM %1 WHERE %2 = ? AND key = ?")
                                                .arg(childLevelInfo.settingsTable, childLevelInfo.idColumn),
                                            {childId, childKey})
                                     .scalar();
    // Without a stored row there is nothing to copy, and the parent stays without a row as well.
    if (childStatus.isValid())
        db.execute(QStringLiteral("INSERT INTO %1 (id, %2, key, value) VALUES (?, ?, ?, ?)")
                       .arg(parentLevelInfo.settingsTable, parentLevelInfo.idColumn),
                   {newId(), parentId, parentKey, childStatus});
}

// Foretells, without writing, whether deleteNode would fold the remaining sibling into the parent,
// and names that sibling. Its conditions mirror those in deleteNode and applyCollapseIfNeeded, so
// a change to one has to be made in the other.
std::optional<StructureService::Fold> StructureService::foldOnDelete(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        return std::nullopt;
    // Deleting a special chapter does not trigger a fold, so none is announced.
    if (nodeType == NodeType::CHAPTER &&
        textOrNull(db.execute(QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {nodeId}).scalar()))
        return std::nullopt;
    const std::optional<NodeRef> parent = getParent({nodeType, nodeId});
    if (!parent)
        return std::nullopt;
    QStringList siblings = childIds(parent->nodeType, parent->nodeId);
    // A fold follows when one of exactly two children goes. The second test catches an id that is
    // not among its parent's children, in which case deleting it would not leave one behind.
    if (siblings.size() != 2 || !siblings.contains(nodeId))
        return std::nullopt;
    siblings.removeAll(nodeId);
    Fold fold;
    fold.childType = nodeType;
    fold.childId = siblings.first();
    fold.parentType = parent->nodeType;
    // Trimmed, so a title of blanks reads as none. An untitled sibling gives an empty string, and
    // the caller has to word that case itself.
    fold.childTitle = db.execute(QStringLiteral("SELECT title FROM %1 WHERE id = ?").arg(nodeLevel(nodeType).table),
                                 {fold.childId})
                          .scalar()
                          .toString()
                          .trimmed();
    return fold;
}

// Foretells the fold at the place a node leaves. For the old parent a move away has the same
// effect as a deletion, so the answer comes from foldOnDelete.
std::optional<StructureService::Fold> StructureService::foldOnMove(const NodeRef &node,
                                                                   const QString &newParentId) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    // Chapters can only be reordered within their manuscript, so a move does not change how many
    // it has.
    if (nodeType != NodeType::SCENE && nodeType != NodeType::SECTION)
        return std::nullopt;
    const std::optional<NodeRef> parent = getParent({nodeType, nodeId});
    // Reordering under the same parent leaves the number of children as it was.
    if (!parent || parent->nodeId == newParentId)
        return std::nullopt;
    return foldOnDelete({nodeType, nodeId});
}

// Foretells the split at the destination: the first child to arrive under a node with prose causes
// that prose to move into a child of its own. The two conditions are those of
// applyDestinationSplitOnFirstChildMove and have to stay in step with them.
bool StructureService::splitsOnMoveInto(NodeType nodeType, const QString &newParentId) {
    if (nodeType != NodeType::SCENE && nodeType != NodeType::SECTION)
        return false;
    const NodeType parentType = parentLevel(nodeType);
    return getChildCount({parentType, newParentId}) == 0 && holdsProse(readContent({parentType, newParentId}));
}

// Has to run after the node has left its parent, since it looks at the children that remain. With
// none left the parent simply becomes an empty node without children. The level above needs no
// check, because a fold does not change how many children it has.
void StructureService::applyCollapseIfNeeded(NodeType parentType, const QString &parentId) {
    if (getChildCount({parentType, parentId}) == 1)
        collapseChild(parentType, parentId);
}

// A table added here needs a node_id column, because the purge selects its rows by that name.
const QStringList &StructureService::dependentTables() {
    static const QStringList tables{QStringLiteral("annotations"), QStringLiteral("node_timeline")};
    return tables;
}

// Covers the four levels together, since dependent rows are matched by node id alone. Special
// chapters are included here, unlike in the child scopes, so their annotations count as live.
QString StructureService::liveNodeIdsSubquery() {
    return QStringLiteral("SELECT id FROM manuscript UNION SELECT id FROM chapters "
                          "UNION SELECT id FROM scenes UNION SELECT id FROM sections");
}

// Belongs at the end of a transaction, after rows have been deleted and annotations reattached;
// run any earlier, it would either miss the new orphans or delete annotations still waiting for
// their new node.
void StructureService::purgeOrphanedNodeDependents() {
    for (const QString &table : dependentTables()) {
        // A file lacking one of the tables still gets the others purged; any
        // other failure ends the transaction.
        if (hasTable(table))
            db.execute(QStringLiteral("DELETE FROM %1 WHERE node_id NOT IN (%2)").arg(table, liveNodeIdsSubquery()));
    }
}

// --- moving, rolling up, deleting -----------------------------------------------

void StructureService::applyDestinationSplitOnFirstChildMove(NodeType movedNodeType,
                                                              const QString &destinationParentId,
                                                              bool destinationWasEmpty) {
    // The flag must have been taken before the move: by now the moved node is itself a child, so
    // counting here would no longer show an empty destination.
    if (!destinationWasEmpty)
        return;
    const NodeType parentType = parentLevel(movedNodeType);
    const std::optional<QString> content = readContent({parentType, destinationParentId});
    // A destination without prose needs no split, and the moved node stays its single child.
    if (!holdsProse(content))
        return;
    const NodeLevel &child = nodeLevel(movedNodeType);
    // Puts the destination's own prose ahead of the arrival: the moved node goes from 1 to 2, a
    // new untitled child takes the prose at 1, and the destination's content is cleared.
    db.execute(QStringLiteral("UPDATE %1 SET position = position + 1 WHERE %2 = ?").arg(child.table, child.parentColumn),
               {destinationParentId});
    insertChild({parentType, destinationParentId}, newId(), std::nullopt, std::nullopt, content, 1);
    setContent({parentType, destinationParentId}, std::nullopt);
}

// Tidies both ends of a move between parents. It relies on the node's row already pointing to its
// new parent, since the source is judged by the children it has left.
void StructureService::applyMoveGranularityRules(NodeType nodeType, const QString &sourceParentId,
                                                  const QString &destinationParentId, bool destinationWasEmpty) {
    if (nodeType != NodeType::SCENE && nodeType != NodeType::SECTION)
        return;
    applyCollapseIfNeeded(parentLevel(nodeType), sourceParentId);
    applyDestinationSplitOnFirstChildMove(nodeType, destinationParentId, destinationWasEmpty);
}

// Moves a node to a place counted from 1, under the same parent or another. A place beyond the end
// is clamped, and one below 1 is refused. The checks come before the first write, so a refused
// move changes nothing.
void StructureService::moveNode(const NodeRef &node, const QString &newParentId,
                                int newPosition) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        throw InvalidValue(QStringLiteral("moveNode supports chapter, scene, and section nodes only."));
    if (newPosition < 1)
        throw InvalidValue(QStringLiteral("newPosition must be >= 1"));

    // The condition holds one marker for the parent id, which is why that id comes first in the
    // parameters of the shifts below.
    const QString scope = moveScope(nodeType);
    const QString &table = nodeLevel(nodeType).table;
    const QString &parentField = nodeLevel(nodeType).parentColumn;
    // For chapters the lookup itself filters out front and back matter, so trying to move one of
    // them reports it as not found.
    const QString lookup = nodeType == NodeType::CHAPTER
                               ? QStringLiteral("SELECT manuscript_id, position FROM chapters WHERE id = ? AND "
                                                "chapter_anchor = 'normal' AND special_type IS NULL")
                               : QStringLiteral("SELECT %1, position FROM %2 WHERE id = ?").arg(parentField, table);
    const std::optional<Row> row = db.execute(lookup, {nodeId}).fetchOne();
    if (!row)
        throw NotFound(QStringLiteral("%1 '%2' not found.").arg(capitalisedTypeWord(nodeType), nodeId));
    const QString oldParentId = row->value(0).toString();
    const int p = row->value(1).toInt();

    if (nodeType == NodeType::CHAPTER) {
        // For a chapter the parent argument can only be the open manuscript; it is there so that
        // the three levels share one signature.
        if (!manuscriptId() || newParentId != *manuscriptId())
            throw InvalidValue(QStringLiteral("Chapters can only be reordered within the current manuscript."));
    } else if (nodeType == NodeType::SCENE) {
        // The row is fetched whole to tell two cases apart: no row means the chapter is missing,
        // whereas a row with a null type is a normal chapter that may receive scenes.
        const std::optional<Row> target =
            db.execute(QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {newParentId}).fetchOne();
        if (!target)
            throw NotFound(QStringLiteral("Target chapter '%1' not found.").arg(newParentId));
        if (textOrNull(target->value(0)))
            throw InvalidValue(QStringLiteral("Scenes cannot be moved into special chapters."));
    } else if (!nodeExists({NodeType::SCENE, newParentId})) {
        throw NotFound(QStringLiteral("Target scene '%1' not found.").arg(newParentId));
    }

    // Counts with the same scope as the shifts, so the clamped target lies within the rows that
    // are actually renumbered.
    auto countIn = [&](const QString &parentId) {
        return db.execute(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, scope), {parentId})
            .scalar()
            .toInt();
    };
    const bool sameParent = newParentId == oldParentId;
    if (sameParent) {
        // The node is part of this count, so the last place equals the count: with 4 siblings a
        // request for 9 becomes 4.
        const int t = std::min(newPosition, countIn(oldParentId));
        // Already in place, so no transaction is opened and no purge runs.
        if (t == p)
            return;
        db.transaction([&] {
            // The rows between the old and new place move one step towards the gap the node
            // leaves. From 4 to 2, rows 2 and 3 become 3 and 4; from 2 to 4, rows 3 and 4 become 2
            // and 3. Both ranges leave out the node's own place.
            if (t < p)
                db.execute(QStringLiteral("UPDATE %1 SET position = position + 1 WHERE %2 AND position >= ? AND "
                                          "position < ?")
                               .arg(table, scope),
                           {oldParentId, t, p});
            else
                db.execute(QStringLiteral("UPDATE %1 SET position = position - 1 WHERE %2 AND position > ? AND "
                                          "position <= ?")
                               .arg(table, scope),
                           {oldParentId, p, t});
            // Written last: until now the node still holds its old position, which the ranges
            // above were chosen to leave alone.
            db.execute(QStringLiteral("UPDATE %1 SET position = ? WHERE id = ?").arg(table), {t, nodeId});
            // A reorder removes no node, so this clears just those dependents that were orphaned
            // earlier.
            purgeOrphanedNodeDependents();
        });
        return;
    }

    // The node is not yet among these children, so the last place is one past the count: 3
    // children allow places 1 to 4.
    const int d = countIn(newParentId);
    const int t = std::min(newPosition, d + 1);
    // Noted before the node arrives, for the split check that runs after it.
    const bool destinationWasEmpty = d == 0;
    db.transaction([&] {
        // Closes the gap at the old parent: taking 2 out of 1, 2, 3 turns 3 into 2. The next
        // statement opens one at the new parent. The node is not touched by either, since it still
        // belongs to the old parent at its old position.
        db.execute(QStringLiteral("UPDATE %1 SET position = position - 1 WHERE %2 AND position > ?").arg(table, scope),
                   {oldParentId, p});
        db.execute(QStringLiteral("UPDATE %1 SET position = position + 1 WHERE %2 AND position >= ?").arg(table, scope),
                   {newParentId, t});
        db.execute(QStringLiteral("UPDATE %1 SET %2 = ?, position = ? WHERE id = ?").arg(table, parentField),
                   {newParentId, t, nodeId});
        // Comes after the row has its new parent, because both rules look at the finished move.
        applyMoveGranularityRules(nodeType, oldParentId, newParentId, destinationWasEmpty);
        purgeOrphanedNodeDependents();
    });
}

// Merges everything below a node into the node itself. Unlike collapseChild, it does not carry up
// the titles, descriptions or status of the removed nodes.
void StructureService::rollUp(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (getChildCount({nodeType, nodeId}) == 0)
        throw InvalidValue(
            QStringLiteral("Cannot roll up %1 '%2': node has no children.").arg(typeWord(nodeType), nodeId));
    db.transaction([&] {
        // The joined text is read from the descendants, so it has to be stored before they are
        // deleted. The ids collected next depend on those rows as well.
        setContent({nodeType, nodeId}, getEffectiveContent({nodeType, nodeId}));
        QStringList descendants = subtreeNodeIds({nodeType, nodeId});
        // subtreeNodeIds puts the node itself first; its own annotations are already where they
        // belong.
        descendants.removeAll(nodeId);
        reattachAnnotations(descendants, {nodeType, nodeId});
        deleteChildren({nodeType, nodeId});
        purgeOrphanedNodeDependents();
    });
}

// Deletes a node together with its text, and then folds a sibling left alone into the parent.
// foldOnDelete can tell beforehand whether that will happen.
void StructureService::deleteNode(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    db.transaction([&] {
        // Parent and special type are read before the deletion, because afterwards the row that
        // holds them is gone.
        const std::optional<NodeRef> parent = getParent({nodeType, nodeId});
        bool special = false;
        if (nodeType == NodeType::CHAPTER)
            special = textOrNull(
                          db.execute(QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {nodeId}).scalar())
                          .has_value();
        db.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(nodeLevel(nodeType).table), {nodeId});
        // Removing a special chapter must not trigger the check: a manuscript with a single normal
        // chapter would otherwise have that chapter folded away just because its prologue was
        // deleted.
        if (parent && !special)
            applyCollapseIfNeeded(parent->nodeType, parent->nodeId);
        purgeOrphanedNodeDependents();
    });
}

// --- front and back matter --------------------------------------------------------

QString StructureService::createSpecialChapter(const QString &specialType) {
    // The configuration entry decides the title, anchor, position and uniqueness below, so an
    // unknown type stops here before anything is read or written.
    const std::optional<SpecialChapterConfig> entry = specialChapterConfig(specialType);
    if (!entry)
        throw InvalidValue(QStringLiteral("Unknown special chapter type: '%1'").arg(specialType));
    const QString msId = requireManuscriptId();

    const QList<Row> existing =
        db.execute(QStringLiteral("SELECT title, position FROM chapters WHERE manuscript_id = ? AND special_type = ?"),
                   {msId, specialType})
            .rows();
    const int existingCount = int(existing.size());
    if (entry->unique && existingCount > 0)
        throw InvalidValue(QStringLiteral("A %1 already exists in this manuscript.").arg(entry->title));
    if (!entry->uniqueGroup.isEmpty()) {
        // The manuscript id comes first and is followed by the other types of the same group. The
        // type itself is left out, since this query is about its rivals.
        QVariantList params{msId};
        for (const SpecialChapterConfig &other : specialChapterConfig())
            if (other.key != specialType && other.uniqueGroup == entry->uniqueGroup)
                params << other.key;
        // With no more than the manuscript id in the list, no other type shares the group and the
        // IN list would be empty.
        if (params.size() > 1) {
            // One marker fewer than there are parameters, since the first is the manuscript id.
            const int taken = db.execute(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE manuscript_id = ? AND "
                                                        "special_type IN (%1)")
                                             .arg(placeholders(params.size() - 1)),
                                         params)
                                  .scalar()
                                  .toInt();
            if (taken > 0)
                throw InvalidValue(
                    QStringLiteral("A %1 already exists in this manuscript (only one is allowed, front or back).")
                        .arg(entry->title));
        }
    }

    // These configured values stand as they are for a unique type; the numbering below replaces
    // them for the others.
    QString title = entry->title;
    int position = entry->position;
    if (!entry->unique) {
        // Numbered after every appendix that remains, and placed after the
        // last one: counting alone would repeat a remaining appendix's title
        // and position once an earlier one was deleted.
        const QRegularExpression numbered(QStringLiteral("^%1 (\\d+)$").arg(QRegularExpression::escape(entry->title)));
        // The count is the lower bound, so renamed rows are still allowed for: two with custom
        // titles give number 3, while two numbered 1 and 3 give 4. The position starts one below
        // the configured one, so the first of its kind lands exactly on it.
        int highestNumber = existingCount;
        int highestPosition = entry->position - 1;
        for (const Row &row : existing) {
            const QRegularExpressionMatch match = numbered.match(row.value(0).toString().trimmed());
            if (match.hasMatch())
                highestNumber = std::max(highestNumber, match.captured(1).toInt());
            // A row without a position says nothing about the order and is passed over.
            if (row.value(1).isValid() && !row.value(1).isNull())
                highestPosition = std::max(highestPosition, row.value(1).toInt());
        }
        title = QStringLiteral("%1 %2").arg(entry->title).arg(highestNumber + 1);
        position = highestPosition + 1;
    }

    std::optional<QString> content;
    // Two types start with generated text and the others with null content. The index also stays
    // null when no terms are stored.
    if (specialType == QLatin1String("index"))
        content = buildIndexChapterContentFromStoredTerms();
    else if (specialType == QLatin1String("title"))
        content = buildDefaultTitleChapterContent();

    return db.transaction([&] {
        const QString id = newId();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, description, content, position, "
                                  "chapter_anchor, special_type) VALUES (?, ?, ?, NULL, ?, ?, ?, ?)"),
                   {id, msId, title, nullable(content), position, entry->anchor, specialType});
        return id;
    });
}

QString StructureService::moveEpigraphToOppositeEnd() {
    const QString msId = requireManuscriptId();
    const QString front = QStringLiteral("epigraph_front");
    const QString back = QStringLiteral("epigraph_back");
    // Looks for both slots at once, so one query tells apart the three cases: none, one to move,
    // or both taken.
    const QList<Row> rows = db.execute(QStringLiteral("SELECT id, special_type FROM chapters WHERE manuscript_id = ? "
                                                      "AND special_type IN (?, ?)"),
                                       {msId, front, back})
                                .rows();
    if (rows.isEmpty())
        throw InvalidValue(QStringLiteral("No Epigraph to move."));
    if (rows.size() > 1)
        throw InvalidValue(
            QStringLiteral("Both Epigraph slots are occupied; cannot move unambiguously.  Delete one first."));
    const QString id = rows.first().value(0).toString();
    const QString newType = rows.first().value(1).toString() == front ? back : front;
    // Dereferenced without a check, so both epigraph types have to stay in the special chapter
    // configuration.
    const SpecialChapterConfig entry = *specialChapterConfig(newType);
    db.transaction([&] {
        // Type, anchor and position are changed together, since they describe the same place. The
        // row keeps its id, so its text and annotations stay attached.
        db.execute(QStringLiteral("UPDATE chapters SET special_type = ?, chapter_anchor = ?, position = ? "
                                  "WHERE id = ? AND manuscript_id = ?"),
                   {newType, entry.anchor, entry.position, id, msId});
    });
    return id;
}

// Brings the bibliography chapter in line with whether the book has citations, and reports what it
// did. Calling it again with the same answer changes nothing.
StructureService::BibliographyChange StructureService::syncBibliographyChapter(bool hasCitations) {
    const QString msId = requireManuscriptId();
    const bool exists = !db.execute(QStringLiteral("SELECT id FROM chapters WHERE manuscript_id = ? AND "
                                                   "special_type = 'bibliography' LIMIT 1"),
                                    {msId})
                             .empty();
    if (hasCitations && !exists) {
        createSpecialChapter(QStringLiteral("bibliography"));
        return BibliographyChange::Created;
    }
    if (!hasCitations && exists) {
        // deleteBibliographyChapters opens no transaction of its own, so this one keeps the
        // deletion and the purge together. The creating branch needs none here, because
        // createSpecialChapter wraps its own insertion.
        db.transaction([&] { deleteBibliographyChapters(); });
        return BibliographyChange::Removed;
    }
    return BibliographyChange::Unchanged;
}

// Relies on the caller having checked that a manuscript is open, since the id is dereferenced here
// directly.
void StructureService::deleteBibliographyChapters() {
    // Every one goes, should a file written elsewhere hold more than one: the
    // chapter exists only while citations do.
    db.execute(QStringLiteral("DELETE FROM chapters WHERE manuscript_id = ? AND special_type = 'bibliography'"),
               {*manuscriptId()});
    purgeOrphanedNodeDependents();
}

// The result says whether there is a bibliography chapter, not whether its title changed. An
// absent or blank label falls back to the default title.
bool StructureService::setBibliographyChapterTitle(const std::optional<QString> &label) {
    const QString msId = requireManuscriptId();
    QString newTitle = label ? label->trimmed() : QString();
    if (newTitle.isEmpty())
        newTitle = QStringLiteral("Bibliography");
    // Should there be more than one, the title goes to the one with the lowest position.
    const std::optional<Row> row = db.execute(QStringLiteral("SELECT id, title FROM chapters WHERE manuscript_id = ? "
                                                             "AND special_type = 'bibliography' ORDER BY position LIMIT 1"),
                                              {msId})
                                       .fetchOne();
    if (!row)
        return false;
    // An equal title is left alone, which spares a write. A null stored title differs from any
    // text and gets replaced.
    if (textOrNull(row->value(1)) == newTitle)
        return true;
    db.transaction([&] {
        db.execute(QStringLiteral("UPDATE chapters SET title = ? WHERE id = ?"), {newTitle, row->value(0)});
    });
    return true;
}

// Writes one paragraph per stored term, in the order of source_line and not alphabetically. Blank
// terms are skipped, repeated ones are kept, and the text is escaped.
std::optional<QString> StructureService::buildIndexChapterContentFromStoredTerms() {
    QString content;
    for (const Row &row : db.execute(QStringLiteral("SELECT term FROM index_terms WHERE manuscript_id = ? "
                                                    "ORDER BY source_line ASC"),
                                     {nullable(manuscriptId())})) {
        const QString term = row.value(0).toString().trimmed();
        if (!term.isEmpty())
            content += QStringLiteral("<p>") + htmlEscape(term) + QStringLiteral("</p>");
    }
    // No usable term gives no content at all, so the new chapter is stored with null and not with
    // an empty string.
    if (content.isEmpty())
        return std::nullopt;
    return content;
}

// Reads a setting as plain text whatever its stored form, and uses the fallback when the row is
// missing, null or blank. The lookup goes by key alone.
QString StructureService::getManuscriptSetting(const QString &key, const QString &fallback) {
    const QVariant stored =
        db.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key}).scalar();
    if (!stored.isValid() || stored.isNull())
        return fallback;
    QString text = stored.toString();
    // The settings service stores JSON; a plain-text row reads as written.
    try {
        // A quoted JSON string gives its inner text, true gives "True" and a number gives its
        // digits. A bare word such as UK does not parse, so the handler below leaves the text as
        // it was stored.
        const OrderedJson value = jsonLoads(text);
        // A JSON null counts as not set, the same as a null column.
        if (value.is_null())
            return fallback;
        if (value.is_string())
            text = jsonString(value);
        else if (value.is_boolean())
            text = value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
        else
            text = QString::fromStdString(value.dump());
    } catch (const LarkspanError &error) {
        ignoreError(error, "a plain-text row, not JSON, reads as written");
    }
    // Trimmed last, so that text from either path is covered and one consisting of blanks ends in
    // the fallback.
    text = text.trimmed();
    return text.isEmpty() ? fallback : text;
}

QString StructureService::buildDefaultTitleChapterContent() {
    QString title = textOrNull(db.execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"),
                                          {nullable(manuscriptId())})
                                   .scalar())
                        .value_or(QString());
    // Covers both a missing title and an empty one.
    if (title.isEmpty())
        title = QStringLiteral("Untitled Manuscript");
    title = htmlEscape(title.trimmed());

    // Upper case makes "usa" and "USA" equal. Any other value falls back to UK.
    QString region = getManuscriptSetting(QStringLiteral("copyright_region"), QStringLiteral("UK")).toUpper();
    if (region != QLatin1String("UK") && region != QLatin1String("USA"))
        region = QStringLiteral("UK");
    QString workType =
        getManuscriptSetting(QStringLiteral("copyright_work_type"), QStringLiteral("fiction")).toLower();
    // Checked after lowering the case, and anything unknown counts as fiction.
    if (workType != QLatin1String("fiction") && workType != QLatin1String("non_fiction")
        && workType != QLatin1String("co_authored"))
        workType = QStringLiteral("fiction");

    // The double angle brackets are written as entities, so the names between them appear on the
    // page as readable text and are not parsed as tags.
    const QString byline = workType == QLatin1String("co_authored")
                               ? QStringLiteral("by &lt;&lt;author&gt;&gt; and &lt;&lt;co_author_name&gt;&gt;")
                               : QStringLiteral("by &lt;&lt;author&gt;&gt;");
    // The title is already escaped here, and it is added by plain concatenation, so a percent sign
    // in it cannot be mistaken for an argument marker.
    return QStringLiteral("<p align='center'><span style='font-size:28pt; font-weight:700;'>") + title
           + QStringLiteral("</span></p><p align='center'><span style='font-size:14pt;'>") + byline
           + QStringLiteral("</span></p><p><br/></p>") + buildDefaultCopyrightTemplateBody(region, workType);
}

QString StructureService::buildDefaultCopyrightTemplateBody(const QString &region, const QString &workType) {
    static const QString A = QStringLiteral("© &lt;&lt;copyright_year&gt;&gt; &lt;&lt;author&gt;&gt;");
    static const QString B =
        QStringLiteral("© &lt;&lt;copyright_year&gt;&gt; &lt;&lt;author&gt;&gt; and &lt;&lt;co_author_name&gt;&gt;");
    static const QString C = QStringLiteral("All rights reserved.");
    static const QString D = QStringLiteral("ISBN: &lt;&lt;isbn_13&gt;&gt;");
    // Appears in the three USA lists and in none of the others.
    static const QString E = QStringLiteral("Library of Congress Control Number: &lt;&lt;lccn&gt;&gt;");
    static const QString F =
        QStringLiteral("Published by &lt;&lt;publishing_imprint&gt;&gt; &lt;&lt;publishing_city&gt;&gt;");
    static const QString G = QStringLiteral("First published &lt;&lt;first_published_year&gt;&gt;");
    static const QString H =
        QStringLiteral("Cover design by &lt;&lt;cover_designer&gt;&gt; Edited by &lt;&lt;editor_name&gt;&gt;");
    static const QString I = QStringLiteral(
        "Cover design by &lt;&lt;cover_designer&gt;&gt; Interior formatting by &lt;&lt;interior_formatter&gt;&gt; "
        "Edited by &lt;&lt;editor_name&gt;&gt;");
    static const QString J =
        QStringLiteral("Cover design by &lt;&lt;cover_designer&gt;&gt; | Edited by &lt;&lt;editor_name&gt;&gt;");
    static const QString K = QStringLiteral("&lt;&lt;website_url&gt;&gt; / &lt;&lt;contact_email&gt;&gt;");
    static const QString L = QStringLiteral("&lt;&lt;website_url&gt;&gt;");
    static const QString M = QStringLiteral(
        "Disclaimer: The information in this book is provided for general informational purposes only and does not "
        "constitute legal, medical, financial, or professional advice.");
    static const QString N = QStringLiteral(
        "This is a work of fiction. Names, characters, places, and incidents are either the product of the author's "
        "imagination or are used fictitiously.");
    static const QString O = QStringLiteral(
        "No part of this publication may be reproduced, stored in a retrieval system, or transmitted in any form or "
        "by any means without prior permission in writing.");
    static const QString P = QStringLiteral("First published in &lt;&lt;first_published_year&gt;&gt; by "
                                            "&lt;&lt;publishing_imprint&gt;&gt;, &lt;&lt;publishing_city&gt;&gt;");
    static const QString Q =
        QStringLiteral("The right of &lt;&lt;author&gt;&gt; to be identified as the author of this work has been "
                       "asserted.");
    static const QString R = QStringLiteral(
        "The information in this publication is provided for general guidance and is not professional advice.");
    static const QString S =
        QStringLiteral("This is a work of fiction. Any resemblance to persons, living or dead, is coincidental.");

    QStringList lines;
    // Anything other than USA takes the second branch, and within each branch any work type not
    // named takes the fiction list, so some list is always chosen.
    if (region == QLatin1String("USA")) {
        if (workType == QLatin1String("co_authored"))
            lines = {B, C, D, E, F, G, H, K};
        else if (workType == QLatin1String("non_fiction"))
            lines = {A, C, D, E, F, G, M, H, L};
        else
            lines = {A, C, N, D, E, F, G, I, K};
    } else {
        if (workType == QLatin1String("co_authored"))
            lines = {B, C, O, P, D, J, L};
        else if (workType == QLatin1String("non_fiction"))
            lines = {A, C, Q, R, P, D, J, L};
        else
            lines = {A, C, Q, S, P, D, J, L};
    }
    QString body;
    // One centred paragraph per line in list order: USA fiction gives nine, a co-authored UK book
    // seven. The lines contain ready-made entities and must not be escaped again.
    for (const QString &line : lines)
        body += QStringLiteral("<p align='center'>") + line + QStringLiteral("</p>");
    return body;
}

} // namespace larkspan
