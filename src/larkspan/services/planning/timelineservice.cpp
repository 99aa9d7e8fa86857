#include "services/planning/timelineservice.h"

#include "database/dbhandler.h"

#include <algorithm>

namespace larkspan {

namespace {

bool isNull(const QVariant &v) { return !v.isValid() || v.isNull(); }
std::optional<QString> optText(const QVariant &v) { return isNull(v) ? std::nullopt : std::optional(v.toString()); }
std::optional<qint64> optInt(const QVariant &v) { return isNull(v) ? std::nullopt : std::optional(v.toLongLong()); }
template <typename T> QVariant nullable(const std::optional<T> &value) { return value ? QVariant(*value) : QVariant(); }

// Blank labels are stored as null so an emptied field reads as unset.
QVariant cleanText(const std::optional<QString> &text) {
    if (!text)
        return {};
    const QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? QVariant() : QVariant(trimmed);
}

qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

const QString LEAF_COLUMNS_TAIL = QStringLiteral(
    "t.ordinal AS ordinal, t.story_date AS story_date, t.story_time AS story_time, t.thread AS thread, "
    "t.notes AS notes, "
    "CASE c.chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 WHEN 'back' THEN 2 ELSE 1 END "
    "AS chapter_anchor_order, c.special_type AS chapter_special_type");

} // namespace

QMap<qint64, qint64> compute_auto_renumber(const QList<qint64> &unique_ordinals) {
    QList<qint64> values = unique_ordinals;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    QMap<qint64, qint64> mapping;
    qint64 last = 0;
    for (const qint64 o : values) {
        const qint64 next = last + 10;
        qint64 value;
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

TimelineService::TimelineService(DBHandler &db_handler) : m_db(db_handler) {}

TimelineRecord TimelineService::get(const QString &node_id, const QString &node_type) {
    const ResultSet rs = m_db.execute(QStringLiteral("SELECT ordinal, story_date, story_time, thread, notes "
                                                     "FROM node_timeline WHERE node_id = ? AND node_type = ?"),
                                      {node_id, node_type});
    TimelineRecord rec;
    if (rs.empty())
        return rec;
    const Row &r = rs.rows().first();
    rec.ordinal = optInt(r[0]);
    rec.story_date = optText(r[1]);
    rec.story_time = optText(r[2]);
    rec.thread = optText(r[3]);
    rec.notes = optText(r[4]);
    return rec;
}

void TimelineService::save(const QString &node_id, const QString &node_type, std::optional<qint64> ordinal,
                           const std::optional<QString> &story_date, const std::optional<QString> &story_time,
                           const std::optional<QString> &thread, const std::optional<QString> &notes) {
    m_db.execute(QStringLiteral("INSERT INTO node_timeline (node_id, node_type, ordinal, story_date, story_time, "
                                "thread, notes) VALUES (?, ?, ?, ?, ?, ?, ?) "
                                "ON CONFLICT (node_id, node_type) DO UPDATE SET ordinal = excluded.ordinal, "
                                "story_date = excluded.story_date, story_time = excluded.story_time, "
                                "thread = excluded.thread, notes = excluded.notes"),
                 {node_id, node_type, nullable(ordinal), cleanText(story_date), cleanText(story_time), cleanText(thread),
                  cleanText(notes)});
}

void TimelineService::set_placement(const QString &node_id, const QString &node_type, std::optional<qint64> ordinal,
                                    const std::optional<QString> &thread) {
    const TimelineRecord current = get(node_id, node_type);
    save(node_id, node_type, ordinal, current.story_date, current.story_time, thread, current.notes);
}

void TimelineService::set_ordinal(const QString &node_id, const QString &node_type, std::optional<qint64> ordinal) {
    const TimelineRecord current = get(node_id, node_type);
    save(node_id, node_type, ordinal, current.story_date, current.story_time, current.thread, current.notes);
}

QMap<qint64, qint64> TimelineService::auto_renumber(const QString &manuscript_id) {
    QList<TimelineLeafRow> placed;
    QList<qint64> ordinals;
    for (const TimelineLeafRow &row : get_all_for_manuscript(manuscript_id)) {
        if (!row.effective_ordinal)
            continue;
        placed.append(row);
        ordinals.append(*row.effective_ordinal);
    }
    const QMap<qint64, qint64> mapping = compute_auto_renumber(ordinals);
    m_db.transaction([&] {
        for (const TimelineLeafRow &row : placed) {
            const qint64 now = mapping.value(*row.effective_ordinal);
            if (now != *row.effective_ordinal)
                set_ordinal(row.node_id, row.node_type, now);
        }
    });
    return mapping;
}

QList<TimelineLeafRow> TimelineService::get_all_for_manuscript(const QString &manuscript_id) {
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
    for (const Row &r : m_db.execute(sql, {manuscript_id, manuscript_id, manuscript_id})) {
        TimelineLeafRow row;
        row.node_type = r[0].toString();
        row.node_id = r[1].toString();
        row.title = optText(r[2]);
        row.chapter_id = r[3].toString();
        row.chapter_title = optText(r[4]);
        row.chapter_pos = optInt(r[5]);
        row.scene_id = optText(r[6]);
        row.scene_title = optText(r[7]);
        row.scene_pos = optInt(r[8]);
        row.node_pos = optInt(r[9]);
        row.ordinal = optInt(r[10]);
        row.story_date = optText(r[11]);
        row.story_time = optText(r[12]);
        row.thread = optText(r[13]);
        row.notes = optText(r[14]);
        row.chapter_anchor_order = int(r[15].toLongLong());
        row.chapter_special_type = optText(r[16]);
        row.effective_ordinal = row.ordinal;
        out.append(row);
    }
    return out;
}

bool TimelineService::is_leaf_node(const QString &node_id, const QString &node_type) {
    if (node_type == QLatin1String("section"))
        return true;
    if (node_type == QLatin1String("scene"))
        return m_db.execute(QStringLiteral("SELECT 1 FROM sections WHERE scene_id = ? LIMIT 1"), {node_id}).empty();
    if (node_type == QLatin1String("chapter"))
        return m_db.execute(QStringLiteral("SELECT 1 FROM scenes WHERE chapter_id = ? LIMIT 1"), {node_id}).empty();
    return false;
}

qint64 TimelineService::get_suggested_ordinal(const QString &manuscript_id) {
    std::optional<qint64> largest;
    for (const TimelineLeafRow &row : get_all_for_manuscript(manuscript_id))
        if (row.effective_ordinal && (!largest || *row.effective_ordinal > *largest))
            largest = row.effective_ordinal;
    return (floorDiv(largest.value_or(0), 10) + 1) * 10;
}

QStringList TimelineService::get_threads(const QString &manuscript_id) {
    QStringList threads;
    for (const Row &r : m_db.execute(
             QStringLiteral(
                 "SELECT DISTINCT t.thread FROM node_timeline t WHERE t.thread IS NOT NULL AND ("
                 "(t.node_type = 'chapter' AND t.node_id IN (SELECT id FROM chapters WHERE manuscript_id = ?)) "
                 "OR (t.node_type = 'scene' AND t.node_id IN (SELECT s.id FROM scenes s JOIN chapters c "
                 "ON s.chapter_id = c.id WHERE c.manuscript_id = ?)) "
                 "OR (t.node_type = 'section' AND t.node_id IN (SELECT se.id FROM sections se JOIN scenes s "
                 "ON se.scene_id = s.id JOIN chapters c ON s.chapter_id = c.id WHERE c.manuscript_id = ?))) "
                 "ORDER BY t.thread"),
             {manuscript_id, manuscript_id, manuscript_id}))
        threads << r[0].toString();
    return threads;
}

void TimelineService::clear(const QString &node_id, const QString &node_type) {
    m_db.execute(QStringLiteral("DELETE FROM node_timeline WHERE node_id = ? AND node_type = ?"), {node_id, node_type});
}

} // namespace larkspan
