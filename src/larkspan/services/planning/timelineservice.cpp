/*
 * Keeps the story-time placement of nodes in node_timeline, addressed by node id and type.
 * getAllForManuscript lists the leaves of the manuscript tree in reading order with their
 * placement, and autoRenumber and getSuggestedOrdinal work from that list. Inserts and updates go
 * through save, which overwrites all the stored fields, so setPlacement and setOrdinal first fetch
 * the record with get and hand the untouched fields back. computeAutoRenumber touches no database
 * and only maps old ordinals to new ones.
 */
#include "services/planning/timelineservice.h"

#include "database/dbhandler.h"

#include <algorithm>

namespace larkspan {

namespace {

bool isNull(const QVariant &v) { return !v.isValid() || v.isNull(); }
std::optional<qint64> optInt(const QVariant &v) { return isNull(v) ? std::nullopt : std::optional(v.toLongLong()); }
template <typename T> QVariant nullable(const std::optional<T> &value) { return value ? QVariant(*value) : QVariant(); }

// Blank labels are stored as null so an emptied field reads as unset.
QVariant cleanText(const std::optional<QString> &text) {
    if (!text)
        return {};
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? QVariant() : QVariant(trimmed);
}

// C++ division rounds toward zero, which would round negative ordinals up: -5 / 10 is 0, while
// this gives -1.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Shared by the three selects of getAllForManuscript so that their columns line up in the union.
// That method reads these as columns 10 to 16, so the order here must match its indexes.
const QString LEAF_COLUMNS_TAIL = QStringLiteral(
    "t.ordinal AS ordinal, t.story_date AS story_date, t.story_time AS story_time, t.thread AS thread, "
    "t.notes AS notes, "
    "CASE c.chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 WHEN 'back' THEN 2 ELSE 1 END "
    "AS chapter_anchor_order, c.special_type AS chapter_special_type");

} // namespace

QMap<qint64, qint64> computeAutoRenumber(const QList<qint64> &uniqueOrdinals) {
    QList<qint64> values = uniqueOrdinals;
    std::sort(values.begin(), values.end());
    // Equal ordinals collapse into one entry, so nodes that share a position still share one after
    // renumbering.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    QMap<qint64, qint64> mapping;
    qint64 last = 0;
    for (const qint64 o : values) {
        const qint64 next = last + 10;
        qint64 value;
        // Each new value is a multiple of ten and at least ten above the one before, so the order
        // is kept. An ordinal with enough room stays near its old place: 3, 10, 47 and 60 become
        // 10, 20, 50 and 60. Rounding 47 cannot fall below the minimum of 30, because that minimum
        // is itself a multiple of ten.
        if (o <= next)
            value = next;
        else if (o % 10 == 0)
            value = o;
        else
            value = floorDiv(o + 5, 10) * 10;
        mapping.insert(o, value);
        last = value;
    }
    return mapping;
}

TimelineService::TimelineService(DBHandler &dbHandler) : m_db(dbHandler) {}

TimelineRecord TimelineService::get(const NodeRef &node) {
    const ResultSet rs = m_db.execute(QStringLiteral("SELECT ordinal, story_date, story_time, thread, notes "
                                                     "FROM node_timeline WHERE node_id = ? AND node_type = ?"),
                                      {node.nodeId, toString(node.nodeType)});
    TimelineRecord rec;
    // A node without a row gives the same record as one whose fields are all null.
    if (rs.empty())
        return rec;
    const Row &r = rs.rows().first();
    rec.ordinal = optInt(r[0]);
    rec.storyDate = optionalText(r[1]);
    rec.storyTime = optionalText(r[2]);
    rec.thread = optionalText(r[3]);
    rec.notes = optionalText(r[4]);
    return rec;
}

void TimelineService::save(const NodeRef &node, std::optional<qint64> ordinal, const std::optional<QString> &storyDate,
                           const std::optional<QString> &storyTime, const std::optional<QString> &thread,
                           const std::optional<QString> &notes) {
    // The upsert depends on node_id and node_type being unique together. An empty optional
    // overwrites the stored value with null instead of leaving it alone.
    m_db.execute(QStringLiteral("INSERT INTO node_timeline (node_id, node_type, ordinal, story_date, "
                                "story_time, "
                                "thread, notes) VALUES (?, ?, ?, ?, ?, ?, ?) "
                                "ON CONFLICT (node_id, node_type) DO UPDATE SET ordinal = "
                                "excluded.ordinal, "
                                "story_date = excluded.story_date, story_time = excluded.story_time, "
                                "thread = excluded.thread, notes = excluded.notes"),
                 {node.nodeId, toString(node.nodeType), nullable(ordinal), cleanText(storyDate), cleanText(storyTime),
                  cleanText(thread), cleanText(notes)});
}

void TimelineService::setPlacement(const NodeRef &node, std::optional<qint64> ordinal,
                                   const std::optional<QString> &thread) {
    // save replaces the whole row, so date, time and notes have to be read first or they would be
    // lost. The thread is written as given, so passing none clears it.
    const TimelineRecord current = get(node);
    save(node, ordinal, current.storyDate, current.storyTime, thread, current.notes);
}

void TimelineService::setOrdinal(const NodeRef &node, std::optional<qint64> ordinal) {
    const TimelineRecord current = get(node);
    save(node, ordinal, current.storyDate, current.storyTime, current.thread, current.notes);
}

QMap<qint64, qint64> TimelineService::autoRenumber(const QString &manuscriptId) {
    QList<TimelineLeafRow> placed;
    QList<qint64> ordinals;
    for (const TimelineLeafRow &row : getAllForManuscript(manuscriptId)) {
        // Leaves without an ordinal are not on the timeline yet, and renumbering leaves them that
        // way.
        if (!row.effectiveOrdinal)
            continue;
        placed.append(row);
        ordinals.append(*row.effectiveOrdinal);
    }
    const QMap<qint64, qint64> mapping = computeAutoRenumber(ordinals);
    // All rows change in one transaction, so a failure partway does not leave old and new ordinals
    // mixed.
    m_db.transaction([&] {
        for (const TimelineLeafRow &row : placed) {
            const qint64 now = mapping.value(*row.effectiveOrdinal);
            // Rows already at their new value are not written, though the returned mapping still
            // lists their ordinals.
            if (now != *row.effectiveOrdinal)
                setOrdinal(row.node, now);
        }
    });
    return mapping;
}

QList<TimelineLeafRow> TimelineService::getAllForManuscript(const QString &manuscriptId) {
    // Each part of the tree is represented by its lowest nodes: all sections, scenes without
    // sections, and chapters without scenes. The left joins keep leaves that have no timeline row.
    // A placement stored on a node that has since gained children is not listed. The final ORDER
    // BY uses the column names of the first select and sorts the combined rows.
    const QString sql =
        QStringLiteral(
            "SELECT 'section' AS node_type, se.id AS node_id, se.title AS title, c.id AS chapter_id, "
            "c.title AS chapter_title, c.position AS chapter_pos, s.id AS scene_id, s.title AS scene_title, "
            "s.position AS scene_pos, se.position AS node_pos, %1 "
            "FROM sections se JOIN scenes s ON se.scene_id = s.id JOIN chapters c ON s.chapter_id = c.id "
            "LEFT JOIN node_timeline t ON t.node_id = se.id AND t.node_type = 'section' "
            "WHERE c.manuscript_id = ? "
            "UNION ALL "
            "SELECT 'scene', s.id, s.title, c.id, c.title, c.position, s.id, s.title, s.position, s.position, %1 "
            "FROM scenes s JOIN chapters c ON s.chapter_id = c.id "
            "LEFT JOIN node_timeline t ON t.node_id = s.id AND t.node_type = 'scene' "
            "WHERE c.manuscript_id = ? AND NOT EXISTS (SELECT 1 FROM sections x WHERE x.scene_id = s.id) "
            "UNION ALL "
            "SELECT 'chapter', c.id, c.title, c.id, c.title, c.position, NULL, NULL, NULL, c.position, %1 "
            "FROM chapters c "
            "LEFT JOIN node_timeline t ON t.node_id = c.id AND t.node_type = 'chapter' "
            "WHERE c.manuscript_id = ? AND NOT EXISTS (SELECT 1 FROM scenes x WHERE x.chapter_id = c.id) "
            "ORDER BY chapter_anchor_order ASC, chapter_pos ASC, scene_pos ASC, node_pos ASC")
            .arg(LEAF_COLUMNS_TAIL);
    QList<TimelineLeafRow> out;
    // The id is bound three times, once for each select.
    for (const Row &r : m_db.execute(sql, {manuscriptId, manuscriptId, manuscriptId})) {
        TimelineLeafRow row;
        row.node = {parseNodeType(r[0].toString()), r[1].toString()};
        row.title = optionalText(r[2]);
        row.chapterId = r[3].toString();
        row.chapterTitle = optionalText(r[4]);
        row.chapterPos = optInt(r[5]);
        row.sceneId = optionalText(r[6]);
        row.sceneTitle = optionalText(r[7]);
        row.scenePos = optInt(r[8]);
        row.nodePos = optInt(r[9]);
        row.ordinal = optInt(r[10]);
        row.storyDate = optionalText(r[11]);
        row.storyTime = optionalText(r[12]);
        row.thread = optionalText(r[13]);
        row.notes = optionalText(r[14]);
        row.chapterAnchorOrder = int(r[15].toLongLong());
        row.chapterSpecialType = optionalText(r[16]);
        // Renumbering and the suggested ordinal read this field, so it has to be filled even
        // though it equals the node's own ordinal here.
        row.effectiveOrdinal = row.ordinal;
        out.append(row);
    }
    return out;
}

// Applies the same leaf rule as getAllForManuscript. Only children are looked up, so a scene or
// chapter id that does not exist also counts as a leaf.
bool TimelineService::isLeafNode(const NodeRef &node) {
    switch (node.nodeType) {
    case NodeType::SECTION:
        return true;
    case NodeType::SCENE:
        return m_db.execute(QStringLiteral("SELECT 1 FROM sections WHERE scene_id = ? LIMIT 1"), {node.nodeId}).empty();
    case NodeType::CHAPTER:
        return m_db.execute(QStringLiteral("SELECT 1 FROM scenes WHERE chapter_id = ? LIMIT 1"), {node.nodeId}).empty();
    case NodeType::MANUSCRIPT:
        return false;
    }
    return false;
}

qint64 TimelineService::getSuggestedOrdinal(const QString &manuscriptId) {
    std::optional<qint64> largest;
    for (const TimelineLeafRow &row : getAllForManuscript(manuscriptId))
        if (row.effectiveOrdinal && (!largest || *row.effectiveOrdinal > *largest))
            largest = row.effectiveOrdinal;
    // Gives the next multiple of ten strictly above the largest ordinal: 25 leads to 30, 30 to 40,
    // and an empty timeline to 10.
    return (floorDiv(largest.value_or(0), 10) + 1) * 10;
}

QStringList TimelineService::getThreads(const QString &manuscriptId) {
    QStringList threads;
    // The timeline rows are matched to the manuscript by node type, through the joins that type
    // needs. Unlike getAllForManuscript, this includes threads on scenes and chapters that have
    // children.
    for (const Row &r : m_db.execute(
             QStringLiteral(
                 "SELECT DISTINCT t.thread FROM node_timeline t WHERE t.thread IS NOT NULL AND ("
                 "(t.node_type = 'chapter' AND t.node_id IN (SELECT id FROM chapters WHERE manuscript_id = ?)) "
                 "OR (t.node_type = 'scene' AND t.node_id IN (SELECT s.id FROM scenes s JOIN chapters c "
                 "ON s.chapter_id = c.id WHERE c.manuscript_id = ?)) "
                 "OR (t.node_type = 'section' AND t.node_id IN (SELECT se.id FROM sections se JOIN scenes s "
                 "ON se.scene_id = s.id JOIN chapters c ON s.chapter_id = c.id WHERE c.manuscript_id = ?))) "
                 "ORDER BY t.thread"),
             {manuscriptId, manuscriptId, manuscriptId}))
        threads << r[0].toString();
    return threads;
}

void TimelineService::clear(const NodeRef &node) {
    // Removes the row itself, whereas saving empty fields would leave a row of nulls behind.
    m_db.execute(QStringLiteral("DELETE FROM node_timeline WHERE node_id = ? AND node_type = ?"),
                 {node.nodeId, toString(node.nodeType)});
}

} // namespace larkspan
