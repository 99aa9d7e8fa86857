/*
 * Collects the open notes, works out where each one sits in the tree, and groups them by chapter
 * for showing and for CSV export. build fills the lists in step: the notes first, then one place
 * per note, so index i means the same note in both. Groups hold such indexes instead of copies.
 * The database reads have catch blocks of their own, so a failed one costs labels or order while
 * the notes already read stay. csvBytes only walks the finished lists.
 */
#include "services/analysis/annotationreport.h"

#include "database/dbhandler.h"
#include "services/analysis/reportservice.h"
#include "utils/errorlog.h"

#include <QHash>

namespace larkspan {

namespace {

// Stands in for a stored title that is empty, so that a label is not left blank.
QString orText(const QVariant &value, const QString &fallback) {
    const QString text = textOf(value);
    return text.isEmpty() ? fallback : text;
}

} // namespace

// Runs at most one query, picked by the node's type. A manuscript and a chapter act as their own
// chapter: their id and title fill the chapter fields too, so notes on the manuscript itself form
// a group under its title.
AnnotationReport::Place AnnotationReport::resolvePlace(DBHandler *db, const NodeRef &node) {
    const QString &nodeId = node.nodeId;
    const NodeType nodeType = node.nodeType;
    // The chapter id is empty here, so notes that end up with this place share one group in build.
    const Place unknown{nodeId, {}, {}};
    if (!db || nodeId.isEmpty())
        return unknown;
    try {
        if (nodeType == NodeType::MANUSCRIPT) {
            const QString title = orText(db->execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"), {nodeId}).scalar(),
                                         QStringLiteral("Manuscript"));
            return {title, nodeId, title};
        }
        if (nodeType == NodeType::CHAPTER) {
            const QString title = orText(db->execute(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {nodeId}).scalar(),
                                         QStringLiteral("Untitled Chapter"));
            return {title, nodeId, title};
        }
        if (nodeType == NodeType::SCENE) {
            // The inner join gives no row when either the scene or its chapter is gone, and both
            // cases end as the unknown place.
            const ResultSet rows = db->execute(QStringLiteral("SELECT s.title, c.id, c.title FROM scenes s JOIN chapters c "
                                                              "ON c.id = s.chapter_id WHERE s.id = ?"),
                                               {nodeId});
            if (rows.empty())
                return unknown;
            const Row &row = rows.rows().first();
            return {orText(row.value(0), QStringLiteral("Untitled Scene")), textOf(row.value(1)),
                    orText(row.value(2), QStringLiteral("Untitled Chapter"))};
        }
        if (nodeType == NodeType::SECTION) {
            // The label joins scene and section: a section "Dawn" in the scene "Dock" reads "Dock
            // / Dawn".
            const ResultSet rows = db->execute(
                QStringLiteral("SELECT s.title, x.title, c.id, c.title FROM sections x JOIN scenes s ON s.id = x.scene_id "
                               "JOIN chapters c ON c.id = s.chapter_id WHERE x.id = ?"),
                {nodeId});
            if (rows.empty())
                return unknown;
            const Row &row = rows.rows().first();
            return {orText(row.value(0), QStringLiteral("Untitled Scene")) + QStringLiteral(" / ") +
                        orText(row.value(1), QStringLiteral("Untitled Section")),
                    textOf(row.value(2)), orText(row.value(3), QStringLiteral("Untitled Chapter"))};
        }
    } catch (const std::exception &error) {
        ignoreError(error, "a note whose place cannot be read is labelled by its node id");
    }
    return unknown;
}

AnnotationReport AnnotationReport::build(DBHandler *db, AnnotationService &annotations, const QString &manuscriptId) {
    AnnotationReport report;
    try {
        report.m_notes = annotations.getAllAnnotations(false);
    } catch (const std::exception &error) {
        ignoreError(error, "notes that cannot be read show as none");
    }
    // One place is appended per note whatever its type, which keeps m_places.at(i) valid for note
    // i further down and in csvBytes.
    for (const AnnotationRecord &note : report.m_notes) {
        // A stored type that names no level of the tree leaves the note at its node id.
        const std::optional<NodeType> type = nodeTypeFromString(note.nodeType);
        report.m_places.append(type ? resolvePlace(db, {*type, note.nodeId}) : Place{note.nodeId, {}, {}});
    }

    // The chapters by their stored position alone, whatever their anchor.
    QList<std::pair<QString, QString>> chapters;
    if (db) {
        try {
            for (const Row &row : db->execute(QStringLiteral("SELECT id, title FROM chapters WHERE manuscript_id = ? "
                                                             "ORDER BY position"),
                                              {manuscriptId})
                                      .rows())
                chapters.append({textOf(row.value(0)), orText(row.value(1), QStringLiteral("Untitled Chapter"))});
        } catch (const std::exception &error) {
            ignoreError(error, "chapters that cannot be read give no chapter order");
            // Drops rows taken before the failure, so the order is either whole or absent.
            chapters.clear();
        }
    }
    // Indexes go in rising, so a group keeps the order in which the notes were read.
    QHash<QString, QList<qsizetype>> byChapter;
    for (qsizetype i = 0; i < report.m_notes.size(); ++i)
        byChapter[report.m_places.at(i).chapterId].append(i);
    QStringList order;
    QHash<QString, QString> titles;
    for (const auto &[id, title] : chapters) {
        // Titles are kept for chapters without notes too, but only chapters with notes enter the
        // order.
        titles.insert(id, title);
        if (byChapter.contains(id) && !order.contains(id))
            order.append(id);
    }
    // Then come the ids that the chapter list lacks, such as the manuscript's own or the empty
    // one, in the order of their first note.
    for (const Place &place : report.m_places)
        if (!order.contains(place.chapterId))
            order.append(place.chapterId);
    for (const QString &chapterId : order) {
        // An id in the order came from some note's place, so this list has at least one member and
        // first() below is valid.
        const QList<qsizetype> members = byChapter.value(chapterId);
        QString title = titles.value(chapterId);
        if (title.isEmpty())
            title = report.m_places.at(members.first()).chapterTitle;
        if (title.isEmpty())
            title = QStringLiteral("Untitled Chapter");
        report.m_groups.append({title, members});
    }
    return report;
}

QByteArray AnnotationReport::csvBytes() const {
    ReportDataset dataset;
    dataset.columns = {QStringLiteral("Chapter"), QStringLiteral("Node"), QStringLiteral("Note"), QStringLiteral("Date")};
    for (qsizetype i = 0; i < m_notes.size(); ++i)
        dataset.rows.append({{QStringLiteral("Chapter"), m_places.at(i).chapterTitle},
                             {QStringLiteral("Node"), m_places.at(i).label},
                             {QStringLiteral("Note"), m_notes.at(i).body},
                             {QStringLiteral("Date"), m_notes.at(i).createdAt}});
    return ReportService::csvBytes(dataset);
}

} // namespace larkspan
