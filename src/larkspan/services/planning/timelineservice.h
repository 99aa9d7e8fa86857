#pragma once

#include "services/store/nodetype.h"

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
    std::optional<QString> storyDate;
    std::optional<QString> storyTime;
    std::optional<QString> thread;
    std::optional<QString> notes;
};

// One prose leaf with where it sits in the book and on the timeline.
struct TimelineLeafRow {
    NodeRef node;
    std::optional<QString> title;
    QString chapterId;
    std::optional<QString> chapterTitle;
    std::optional<qint64> chapterPos;
    std::optional<QString> sceneId;
    std::optional<QString> sceneTitle;
    std::optional<qint64> scenePos;
    std::optional<qint64> nodePos;
    std::optional<qint64> ordinal;
    std::optional<QString> storyDate;
    std::optional<QString> storyTime;
    std::optional<QString> thread;
    std::optional<QString> notes;
    int chapterAnchorOrder = 1;
    std::optional<QString> chapterSpecialType;
    std::optional<qint64> effectiveOrdinal;
};

// Tidies distinct ordinals back to steps of 10 without changing their
// order: a crowded run is compacted, a gap that ends on a multiple of 10
// survives, anything else rounds to the nearest 10 (halves up).
QMap<qint64, qint64> computeAutoRenumber(const QList<qint64> &uniqueOrdinals);

// Story-timeline placements in node_timeline, one row per node.
class TimelineService {
public:
    explicit TimelineService(DBHandler &dbHandler);

    TimelineRecord get(const NodeRef &node);
    void save(const NodeRef &node, std::optional<qint64> ordinal, const std::optional<QString> &storyDate,
              const std::optional<QString> &storyTime, const std::optional<QString> &thread,
              const std::optional<QString> &notes);
    void setPlacement(const NodeRef &node, std::optional<qint64> ordinal, const std::optional<QString> &thread);
    void setOrdinal(const NodeRef &node, std::optional<qint64> ordinal);
    // Applied whole or not at all; returns old ordinal to new, unchanged ones included.
    QMap<qint64, qint64> autoRenumber(const QString &manuscriptId);
    // The prose leaves in reading order.
    QList<TimelineLeafRow> getAllForManuscript(const QString &manuscriptId);
    bool isLeafNode(const NodeRef &node);
    qint64 getSuggestedOrdinal(const QString &manuscriptId);
    QStringList getThreads(const QString &manuscriptId);
    void clear(const NodeRef &node);

private:
    DBHandler &m_db;
};

} // namespace larkspan
