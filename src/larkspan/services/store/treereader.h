#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <optional>

namespace larkspan {

class DBHandler;

// The plain row reads of the manuscript tree, with nothing derived: the
// services that walk the tree (the query service, entity presence) share
// them without depending on each other.
class TreeReader {
public:
    // One chapter row as the tree walks see it.
    struct ChapterRow {
        QString id;
        QString manuscriptId;
        std::optional<QString> title;
        std::optional<QString> content;
        qint64 position = 0;
        QString anchor;
        std::optional<QString> specialType;
    };
    // One scene or section row.
    struct ChildRow {
        QString id;
        std::optional<QString> title;
        std::optional<QString> content;
        qint64 position = 0;
        // From the first four columns of a read: id, title, content, position.
        static ChildRow fromRow(const QVariantList &row);
    };

    explicit TreeReader(DBHandler &dbHandler);

    // Chapters of a manuscript in reading order: front, normal, back, then
    // position within the anchor group.
    QList<ChapterRow> chaptersInReadingOrder(const QString &manuscriptId);
    QList<ChildRow> scenesOf(const QString &chapterId);
    QList<ChildRow> sectionsOf(const QString &sceneId);
    // The special_type of every front- and back-matter chapter a manuscript has.
    QSet<QString> specialTypesOf(const QString &manuscriptId);
    // The manuscript a file holds; nothing for a file without one.
    std::optional<QString> firstManuscriptId();

private:
    QList<ChildRow> childRows(const QString &sql, const QString &parentId);

    DBHandler &m_dbHandler;
};

} // namespace larkspan
