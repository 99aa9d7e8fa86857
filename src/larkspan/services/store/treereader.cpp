/*
 * Reads chapters, scenes and sections as plain rows and puts them in order in memory. Each public
 * read runs one query through the shared handler, copies the columns into value structs by index
 * and, for the ordered lists, sorts afterwards, so the queries carry no ORDER BY. Scenes and
 * sections share one helper because their queries select the same four columns. Nothing is cached,
 * so each call sees what the database holds at that moment.
 */
#include "services/store/treereader.h"

#include "database/dbhandler.h"

#include <algorithm>

namespace larkspan {

namespace {

// Turns the anchor text into a sort rank, since alphabetical order would put "back" before
// "front".
int anchorRank(const QString &anchor) {
    if (anchor == QLatin1String("front"))
        return 0;
    if (anchor == QLatin1String("normal"))
        return 1;
    if (anchor == QLatin1String("back"))
        return 2;
    // An unrecognised anchor sorts after the back matter, so its chapter still appears in the
    // list.
    return 3;
}

} // namespace

TreeReader::TreeReader(DBHandler &dbHandler) : m_dbHandler(dbHandler) {}

QList<TreeReader::ChapterRow> TreeReader::chaptersInReadingOrder(const QString &manuscriptId) {
    // The column order here is the index order used in the loop below; change both together.
    const ResultSet rows = m_dbHandler.execute(
        QStringLiteral("SELECT id, manuscript_id, title, content, position, chapter_anchor, special_type "
                       "FROM chapters WHERE manuscript_id = ?"),
        {manuscriptId});
    QList<ChapterRow> chapters;
    for (const Row &row : rows) {
        ChapterRow chapter;
        chapter.id = row.value(0).toString();
        chapter.manuscriptId = row.value(1).toString();
        chapter.title = optionalText(row.value(2));
        chapter.content = optionalText(row.value(3));
        chapter.position = row.value(4).toLongLong();
        chapter.anchor = row.value(5).toString();
        chapter.specialType = optionalText(row.value(6));
        chapters.append(chapter);
    }
    // Positions are compared only within one anchor group: special chapters
    // keep their table positions while normal chapters count from 1.
    std::stable_sort(chapters.begin(), chapters.end(), [](const ChapterRow &a, const ChapterRow &b) {
        // The group decides before the position: a front chapter at 7 comes before a normal
        // chapter at 1, because rank 0 is below rank 1. Equal rank and position keep the order in
        // which the query returned them, thanks to the stable sort.
        const int ra = anchorRank(a.anchor), rb = anchorRank(b.anchor);
        if (ra != rb)
            return ra < rb;
        return a.position < b.position;
    });
    return chapters;
}

TreeReader::ChildRow TreeReader::ChildRow::fromRow(const Row &row) {
    ChildRow child;
    child.id = row.value(0).toString();
    child.title = optionalText(row.value(1));
    child.content = optionalText(row.value(2));
    child.position = row.value(3).toLongLong();
    return child;
}

// The query must take the parent id as its single parameter and select id, title, content and
// position in that order, as fromRow reads by index. An unknown parent gives an empty list.
QList<TreeReader::ChildRow> TreeReader::childRows(const QString &sql, const QString &parentId) {
    QList<ChildRow> children;
    for (const Row &row : m_dbHandler.execute(sql, {parentId}))
        children.append(ChildRow::fromRow(row));
    std::stable_sort(children.begin(), children.end(),
                     [](const ChildRow &a, const ChildRow &b) {
                         return a.position < b.position;
                     });
    return children;
}

QList<TreeReader::ChildRow> TreeReader::scenesOf(const QString &chapterId) {
    return childRows(QStringLiteral("SELECT id, title, content, position FROM scenes WHERE chapter_id = ?"),
                     chapterId);
}

QList<TreeReader::ChildRow> TreeReader::sectionsOf(const QString &sceneId) {
    return childRows(QStringLiteral("SELECT id, title, content, position FROM sections WHERE scene_id = ?"),
                     sceneId);
}

// Being a set, the result tells which types are present but not how often: three appendices leave
// one "appendix" entry.
QSet<QString> TreeReader::specialTypesOf(const QString &manuscriptId) {
    QSet<QString> types;
    for (const Row &row : m_dbHandler.execute(
             QStringLiteral("SELECT special_type FROM chapters WHERE manuscript_id = ? AND special_type IS NOT NULL"),
             {manuscriptId}))
        types.insert(row.value(0).toString());
    return types;
}

// No order is given, so this relies on a file holding a single manuscript row.
std::optional<QString> TreeReader::firstManuscriptId() {
    return optionalText(m_dbHandler.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).scalar());
}

} // namespace larkspan
