/*
 * Gives nodes numbered titles and keeps those numbers in step with sibling order. A title's own
 * form decides who owns it: a label and a number, or no title at all, may be rewritten, and other
 * text is left alone. Sibling order is read straight from the database, while titles are written
 * through the edit service. One shared condition defines the siblings, so that titling a single
 * node and renumbering a whole group count the same rows.
 */
#include "services/structure/defaulttitles.h"

#include "database/dbhandler.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QRegularExpression>

namespace larkspan {

DefaultTitles::DefaultTitles(DBHandler &dbHandler, EditService &editService) : m_db(dbHandler), m_edit(editService) {}

QString DefaultTitles::labelFor(NodeType nodeType) {
    // The manuscript has no numbered default title.
    return nodeType == NodeType::MANUSCRIPT ? QString() : nodeLevel(nodeType).title;
}

// "Chapter 12" and "Chapter 12\n" count as default titles; "Chapter 12a", "chapter 12" and empty
// text do not.
bool DefaultTitles::isDefaultTitle(NodeType nodeType, const std::optional<QString> &title) {
    const QString label = labelFor(nodeType);
    if (label.isEmpty())
        return false;
    if (!title)
        return true;
    // One trailing line break is what a title editor sometimes leaves behind.
    static const QRegularExpression patterns[] = {
        QRegularExpression(),
        QRegularExpression(QStringLiteral("\\A%1 [0-9]+\\n?\\z").arg(labelFor(NodeType::CHAPTER))),
        QRegularExpression(QStringLiteral("\\A%1 [0-9]+\\n?\\z").arg(labelFor(NodeType::SCENE))),
        QRegularExpression(QStringLiteral("\\A%1 [0-9]+\\n?\\z").arg(labelFor(NodeType::SECTION))),
    };
    // The node type's numeric value is the index, so the array must follow the order of the enum.
    // The empty pattern fills the manuscript's slot, which the label check above keeps from being
    // used.
    return patterns[static_cast<int>(nodeType)].match(*title).hasMatch();
}

// The rows a node is numbered among, as the WHERE condition over its table
// with the parent id as the one parameter: chapters count normal ones only.
static QString siblingScope(NodeType nodeType) {
    // Special chapters carry no number, so counting them would make the first normal chapter after
    // a title page "Chapter 2".
    QString scope = nodeLevel(nodeType).parentColumn + QStringLiteral(" = ?");
    if (nodeType == NodeType::CHAPTER)
        scope += QStringLiteral(" AND chapter_anchor = 'normal'");
    return scope;
}

int DefaultTitles::getNodeOrdinal(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (nodeType == NodeType::MANUSCRIPT)
        return 1;
    const NodeLevel &level = nodeLevel(nodeType);
    // Counts the siblings up to and including the node, so gaps do not matter: with positions 1, 2
    // and 5, the node at 5 gets 3. Siblings sharing a position get the same number.
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 AND position <= (SELECT position FROM %1 "
                                       "WHERE id = ?)")
                            .arg(level.table, siblingScope(nodeType));
    const QVariant parent =
        m_db.execute(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(level.parentColumn, level.table), {nodeId})
            .scalar();
    return m_db.execute(sql, {parent, nodeId}).scalar().toInt();
}

// Overwrites whatever title the node has, so it suits only new nodes. The node must already be
// stored at its position, as the number is read back from the database. The ordinal is computed
// inside the try, so a database error while reading is ignored as well.
void DefaultTitles::setDefaultTitle(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    const QString label = labelFor(nodeType);
    if (label.isEmpty())
        return;
    try {
        m_edit.updateTitle({nodeType, nodeId}, label + QLatin1Char(' ') + QString::number(getNodeOrdinal({nodeType, nodeId})));
    } catch (const DatabaseError &error) {
        ignoreError(error, "a default title is a convenience: a refused write keeps the old title");
    }
}

void DefaultTitles::renumberChildren(NodeType childNodeType, const QString &parentNodeId) {
    if (childNodeType == NodeType::MANUSCRIPT)
        return;
    const QString sql = QStringLiteral("SELECT id, title FROM %1 WHERE %2 ORDER BY position ASC")
                            .arg(nodeLevel(childNodeType).table, siblingScope(childNodeType));
    // The rows are copied out before the loop starts writing titles to the same table.
    const auto rows = m_db.execute(sql, {parentNodeId}).rows();
    const QString label = labelFor(childNodeType);
    int place = 0;
    for (const Row &row : rows) {
        // Advances for every sibling, including those with an author's title: "Chapter 1", "The
        // Storm", "Chapter 2" ends with "Chapter 3".
        ++place;
        const QVariant stored = row.value(1);
        const std::optional<QString> title =
            stored.isValid() && !stored.isNull() ? std::optional<QString>(stored.toString()) : std::nullopt;
        const QString wanted = label + QLatin1Char(' ') + QString::number(place);
        // Skipping a title that is already right avoids a needless write. A trailing line break
        // makes it differ from the wanted text, so "Chapter 2\n" is rewritten even in second
        // place.
        if (!isDefaultTitle(childNodeType, title) || title == wanted)
            continue;
        try {
            m_edit.updateTitle({childNodeType, row.value(0).toString()}, wanted);
        } catch (const DatabaseError &error) {
            ignoreError(error, "a default title is a convenience: a title left unnumbered loses nothing");
        }
    }
}

// Renumbers under the one parent found for the node, and does nothing when there is none. After a
// move between parents, the other parent needs its own renumberChildren call.
void DefaultTitles::renumberSiblings(const NodeRef &node) {
    const NodeType nodeType = node.nodeType;
    const QString &nodeId = node.nodeId;
    if (const auto parent = StructureService::parentIdOf(m_db, node))
        renumberChildren(nodeType, *parent);
}

} // namespace larkspan
