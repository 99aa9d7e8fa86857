/*
 * Picks prose leaves by a built-in key or by a filter type and value given by the user. Each run
 * goes through candidates(), which reads chapters without scenes, scenes without sections and all
 * sections, counts their words and sorts them into reading order. The filters then only remove
 * entries from that list, so the order holds in every result. Status and colour filters need a
 * further lookup in the settings table of each level, which byNodeValue() does.
 */
#include "services/planning/collectionfilter.h"

#include "database/dbhandler.h"
#include "services/planning/corkboardtext.h"
#include "utils/textrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSet>
#include <algorithm>

namespace larkspan {

namespace {

// Anything other than front or back, a missing anchor included, counts as the normal group in the
// middle.
int anchorGroupOf(const QVariant &anchor) {
    const QString text = textOf(anchor);
    if (text == QLatin1String("front"))
        return 0;
    if (text == QLatin1String("back"))
        return 2;
    return 1;
}

QString titleOrUntitled(const QVariant &title) {
    const QString text = textOf(title);
    return text.isEmpty() ? QStringLiteral("Untitled") : text;
}

// Blanks around the number are allowed, so ' 500 ' gives 500, while '1,200', '1.5' and an empty
// text give no value. The optional keeps such input apart from a real 0.
std::optional<qint64> wholeNumber(const QString &text) {
    bool ok = false;
    const qint64 value = stripSpace(text).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

// Only candidates made from chapters carry a special type, so a scene or section is labelled by
// its numbers even inside a special chapter.
QString CollectionFilter::Candidate::positionLabel() const {
    switch (nodeType) {
    case NodeType::CHAPTER:
        if (specialType)
            return title;
        return QStringLiteral("Chapter %1").arg(chapterPosition);
    case NodeType::SCENE:
        return QStringLiteral("Chapter %1 - Scene %2").arg(chapterPosition).arg(scenePosition);
    default:
        return QStringLiteral("Chapter %1 - Scene %2 - Section %3")
            .arg(chapterPosition)
            .arg(scenePosition)
            .arg(sectionPosition);
    }
}

// The locale is fixed so that 1204 reads '1,204' whatever the system's settings are.
QString CollectionFilter::Candidate::resultText() const {
    static const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    return positionLabel() + QStringLiteral("  (") + grouping.toString(qlonglong(wordCount)) + QStringLiteral(" wds)");
}

// These keys are also written out in runUser(), which does not consult this list, so a new type
// needs an entry here and a branch there.
const QList<CollectionFilter::FilterTypeInfo> &CollectionFilter::filterTypes() {
    static const QList<FilterTypeInfo> types = {
        {QStringLiteral("keyword_contains"), QStringLiteral("Content contains keyword")},
        {QStringLiteral("entity_present"), QStringLiteral("Entity mentioned (by keyword)")},
        {QStringLiteral("node_status"), QStringLiteral("Status is")},
        {QStringLiteral("card_colour"), QStringLiteral("Corkboard Colour")},
        {QStringLiteral("word_count_lt"), QStringLiteral("Word count less than")},
        {QStringLiteral("word_count_gt"), QStringLiteral("Word count greater than")},
    };
    return types;
}

bool CollectionFilter::isFilterType(const QString &key) {
    const auto &types = filterTypes();
    return std::any_of(types.begin(), types.end(), [&key](const FilterTypeInfo &info) { return info.key == key; });
}

CollectionFilter::CollectionFilter(DBHandler &dbHandler) : m_db(dbHandler) {}

QList<CollectionFilter::Candidate> CollectionFilter::candidates(bool searchText) {
    QList<Candidate> leaves;
    // The word count is filled in for every run, but the stripped lower-case text only on request,
    // as only the keyword filters look at it.
    auto fill = [searchText](Candidate &candidate, const QVariant &content) {
        const QString markup = textOf(content);
        candidate.wordCount = CorkboardText::wordCount(markup);
        if (searchText)
            candidate.searchText = toLowerFull(CorkboardText::stripHtml(markup));
    };
    // The NULL test is needed because NULL compared with 'contents' is not true in SQL, which
    // would drop all ordinary chapters. The exclusion applies to this query only; scenes and
    // sections are read whatever the type of their chapter.
    const ResultSet chapters = m_db.execute(QStringLiteral(
        "SELECT c.id, c.title, c.content, c.position, c.special_type, c.chapter_anchor FROM chapters c "
        "WHERE NOT EXISTS (SELECT 1 FROM scenes s WHERE s.chapter_id = c.id) "
        "AND (c.special_type IS NULL OR c.special_type <> 'contents')"));
    for (const Row &row : chapters) {
        Candidate candidate;
        candidate.nodeType = NodeType::CHAPTER;
        candidate.nodeId = row.value(0).toString();
        candidate.title = titleOrUntitled(row.value(1));
        candidate.chapterPosition = row.value(3).toLongLong();
        candidate.specialType = optionalText(row.value(4));
        candidate.anchorGroup = anchorGroupOf(row.value(5));
        fill(candidate, row.value(2));
        leaves << candidate;
    }
    const ResultSet scenes = m_db.execute(QStringLiteral(
        "SELECT s.id, s.title, s.content, s.position, c.position, c.chapter_anchor FROM scenes s "
        "JOIN chapters c ON c.id = s.chapter_id WHERE NOT EXISTS (SELECT 1 FROM sections x WHERE x.scene_id = s.id)"));
    for (const Row &row : scenes) {
        Candidate candidate;
        candidate.nodeType = NodeType::SCENE;
        candidate.nodeId = row.value(0).toString();
        candidate.title = titleOrUntitled(row.value(1));
        candidate.scenePosition = row.value(3).toLongLong();
        candidate.chapterPosition = row.value(4).toLongLong();
        candidate.anchorGroup = anchorGroupOf(row.value(5));
        fill(candidate, row.value(2));
        leaves << candidate;
    }
    const ResultSet sections = m_db.execute(QStringLiteral(
        "SELECT x.id, x.title, x.content, x.position, s.position, c.position, c.chapter_anchor FROM sections x "
        "JOIN scenes s ON s.id = x.scene_id JOIN chapters c ON c.id = s.chapter_id"));
    for (const Row &row : sections) {
        Candidate candidate;
        candidate.nodeType = NodeType::SECTION;
        candidate.nodeId = row.value(0).toString();
        candidate.title = titleOrUntitled(row.value(1));
        candidate.sectionPosition = row.value(3).toLongLong();
        candidate.scenePosition = row.value(4).toLongLong();
        candidate.chapterPosition = row.value(5).toLongLong();
        candidate.anchorGroup = anchorGroupOf(row.value(6));
        fill(candidate, row.value(2));
        leaves << candidate;
    }
    // Levels a leaf does not have count as 0. Scene 1 of chapter 2 without sections sorts as (1,
    // 2, 1, 0), before the first section of scene 2 at (1, 2, 2, 1). Full ties keep the order of
    // loading: chapters, scenes, sections.
    std::stable_sort(leaves.begin(), leaves.end(), [](const Candidate &a, const Candidate &b) {
        return std::tuple(a.anchorGroup, a.chapterPosition, a.scenePosition, a.sectionPosition) <
               std::tuple(b.anchorGroup, b.chapterPosition, b.scenePosition, b.sectionPosition);
    });
    return leaves;
}

QList<CollectionFilter::Candidate> CollectionFilter::runBuiltin(const QString &key) {
    if (key == ALL_CONTENT)
        return candidates();
    if (key != EMPTY_CONTENT)
        return {};
    // Empty means a word count of 0, so a leaf whose markup holds no words is a member too.
    QList<Candidate> members = candidates();
    members.removeIf([](const Candidate &candidate) { return candidate.wordCount != 0; });
    return members;
}

// Looks up one setting for the leaves, level by level, because each level has its own table, id
// column and key prefix. The matching ids of all levels go into one set, which relies on an id not
// occurring at two levels.
QList<CollectionFilter::Candidate> CollectionFilter::byNodeValue(const QString &keySuffix, const QString &wanted,
                                                                 const QString &fallback) {
    QList<Candidate> members = candidates();
    QSet<QString> matching;
    for (NodeType type : {NodeType::CHAPTER, NodeType::SCENE, NodeType::SECTION}) {
        QJsonArray ids;
        for (const Candidate &candidate : members)
            if (candidate.nodeType == type)
                ids.append(candidate.nodeId);
        if (ids.isEmpty())
            continue;
        const NodeLevel &level = nodeLevel(type);
        // The ids travel as one bound JSON array: no statement is ever
        // spliced together from them, whatever the size of the book.
        const ResultSet rows = m_db.execute(
            QStringLiteral("SELECT %1, value FROM %2 WHERE key = ? AND %1 IN (SELECT value FROM json_each(?))")
                .arg(level.idColumn, level.settingsTable),
            {level.name + keySuffix, QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))});
        // Remembers which leaves have a row at all. A leaf whose row holds another value, even an
        // empty one, must not be given the fallback.
        QSet<QString> withRow;
        for (const Row &row : rows) {
            const QString id = row.value(0).toString();
            withRow.insert(id);
            if (textOf(row.value(1)) == wanted)
                matching.insert(id);
        }
        if (wanted == fallback)
            for (const Candidate &candidate : members)
                if (candidate.nodeType == type && !withRow.contains(candidate.nodeId))
                    matching.insert(candidate.nodeId);
    }
    members.removeIf([&matching](const Candidate &candidate) { return !matching.contains(candidate.nodeId); });
    return members;
}

// Dispatches on the filter type. The keyword is trimmed and lower-cased like the text it is sought
// in, while a status or colour value is compared exactly as given.
QList<CollectionFilter::Candidate> CollectionFilter::runUser(const QString &filterType, const QString &filterValue) {
    if (filterType == QLatin1String("keyword_contains") || filterType == QLatin1String("entity_present")) {
        const QString needle = toLowerFull(stripSpace(filterValue));
        // Every text contains the empty string, so without this check a blank keyword would select
        // the whole book.
        if (needle.isEmpty())
            return {};
        QList<Candidate> members = candidates(true);
        // This is a plain substring test without word boundaries: 'art' also finds 'party'.
        members.removeIf([&needle](const Candidate &candidate) { return !candidate.searchText.contains(needle); });
        return members;
    }
    if (filterType == QLatin1String("node_status"))
        return byNodeValue(QStringLiteral("_status"), filterValue, QStringLiteral("todo"));
    if (filterType == QLatin1String("card_colour"))
        return byNodeValue(QStringLiteral("_color_label"), filterValue, QStringLiteral("none"));
    // From here on only the two word-count types are left; any other key ends with an empty result
    // before the value is parsed.
    const bool below = filterType == QLatin1String("word_count_lt");
    if (!below && filterType != QLatin1String("word_count_gt"))
        return {};
    const std::optional<qint64> limit = wholeNumber(filterValue);
    if (!limit)
        return {};
    QList<Candidate> members = candidates();
    // Both comparisons are strict, so with a limit of 500 a leaf of exactly 500 words is in
    // neither result.
    members.removeIf([&](const Candidate &candidate) {
        return below ? !(candidate.wordCount < *limit) : !(candidate.wordCount > *limit);
    });
    return members;
}

} // namespace larkspan
