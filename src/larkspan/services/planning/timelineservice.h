#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

class DBHandler;

// A node's place on the story timeline; every field null without a row.
// A null ordinal means unplaced, while date, time, thread and notes stay.
struct TimelineRecord {
    std::optional<qint64> ordinal;
    std::optional<QString> story_date;
    std::optional<QString> story_time;
    std::optional<QString> thread;
    std::optional<QString> notes;
};

// One prose leaf with where it sits in the book and on the timeline.
struct TimelineLeafRow {
    QString node_type;
    QString node_id;
    std::optional<QString> title;
    QString chapter_id;
    std::optional<QString> chapter_title;
    std::optional<qint64> chapter_pos;
    std::optional<QString> scene_id;
    std::optional<QString> scene_title;
    std::optional<qint64> scene_pos;
    std::optional<qint64> node_pos;
    std::optional<qint64> ordinal;
    std::optional<QString> story_date;
    std::optional<QString> story_time;
    std::optional<QString> thread;
    std::optional<QString> notes;
    int chapter_anchor_order = 1;
    std::optional<QString> chapter_special_type;
    std::optional<qint64> effective_ordinal;
};

// Tidies distinct ordinals back to steps of 10 without changing their
// order: a crowded run is compacted, a gap that ends on a multiple of 10
// survives, anything else rounds to the nearest 10 (halves up).
QMap<qint64, qint64> compute_auto_renumber(const QList<qint64> &unique_ordinals);

// Story-timeline placements in node_timeline, one row per node. Node types
// are the lower-case words "chapter", "scene", "section".
class TimelineService {
public:
    explicit TimelineService(DBHandler &db_handler);

    TimelineRecord get(const QString &node_id, const QString &node_type);
    void save(const QString &node_id, const QString &node_type, std::optional<qint64> ordinal,
              const std::optional<QString> &story_date, const std::optional<QString> &story_time,
              const std::optional<QString> &thread, const std::optional<QString> &notes);
    void set_placement(const QString &node_id, const QString &node_type, std::optional<qint64> ordinal,
                       const std::optional<QString> &thread);
    void set_ordinal(const QString &node_id, const QString &node_type, std::optional<qint64> ordinal);
    // Applied whole or not at all; returns old ordinal to new, unchanged ones included.
    QMap<qint64, qint64> auto_renumber(const QString &manuscript_id);
    // The prose leaves in reading order.
    QList<TimelineLeafRow> get_all_for_manuscript(const QString &manuscript_id);
    bool is_leaf_node(const QString &node_id, const QString &node_type);
    qint64 get_suggested_ordinal(const QString &manuscript_id);
    QStringList get_threads(const QString &manuscript_id);
    void clear(const QString &node_id, const QString &node_type);

private:
    DBHandler &m_db;
};

} // namespace larkspan
