/*
 * Stores and lists the author's notes on manuscript nodes, with or without a text span. Both ways
 * of adding a note go through one insert, and the listings go through one select, which differ
 * only in the condition and order they pass. The column list and the row decoder form a pair that
 * fixes how a row becomes a record. A span is told from a node note by its offsets and quote,
 * which are NULL when absent, and notes start out open until they are resolved.
 */
#include "services/structure/annotationservice.h"

#include "database/dbhandler.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"

namespace larkspan {

namespace {

// Covers both an invalid variant and a typed null. Testing the number instead would not do, since
// offset 0 is a real position at the start of the text.
bool isNull(const QVariant &v) { return !v.isValid() || v.isNull(); }

// fromRow reads these columns by index, so a column added or moved here must be added or moved
// there too.
const QString COLUMNS = QStringLiteral(
    "id, node_type, node_id, body, author, created_at, resolved, anchor_start, anchor_end, anchor_quote");

AnnotationRecord fromRow(const Row &r) {
    AnnotationRecord rec;
    rec.id = r[0].toString();
    rec.nodeType = r[1].toString();
    rec.nodeId = r[2].toString();
    rec.body = r[3].toString();
    rec.author = r[4].toString();
    rec.createdAt = r[5].toString();
    rec.resolved = r[6].toLongLong() != 0;
    // The three anchor fields are tested one by one, because an orphaned span has a quote but no
    // offsets. A NULL leaves the optional empty instead of turning into 0 or empty text.
    if (!isNull(r[7]))
        rec.anchorStart = r[7].toLongLong();
    if (!isNull(r[8]))
        rec.anchorEnd = r[8].toLongLong();
    if (!isNull(r[9]))
        rec.anchorQuote = r[9].toString();
    return rec;
}

} // namespace

AnnotationService::AnnotationService(DBHandler &db, const QString &manuscriptId)
    : m_db(db), m_manuscriptId(manuscriptId) {}

// Writes the row for both kinds of note and returns the new id. The offsets and quote arrive as
// variants so that an invalid one can stand for NULL. The body is stored without surrounding
// whitespace; the quote is stored unchanged, since it has to match the prose.
QString AnnotationService::insert(const NodeRef &node, const QString &body, const QString &author,
                                  const QVariant &start, const QVariant &end, const QVariant &quote) {
    const QString id = newUuid();
    m_db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, author, "
                                "created_at, resolved, anchor_start, anchor_end, anchor_quote) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)"),
                 {id, m_manuscriptId, toString(node.nodeType), node.nodeId, body.trimmed(), author, isoNowUtcMicros(),
                  start, end, quote});
    return id;
}

QString AnnotationService::addAnnotation(const NodeRef &node, const QString &body, const QString &author) {
    return insert(node, body, author, QVariant(), QVariant(), QVariant());
}

QString AnnotationService::addSpanAnnotation(const NodeRef &node, const QString &body, qint64 anchorStart,
                                             qint64 anchorEnd, const QString &anchorQuote, const QString &author) {
    // The end is exclusive, so equal offsets would cover no text: 5 to 5 is refused, while 5 to 6
    // covers one character. The check comes before the insert, so a refused span leaves no row
    // behind.
    if (anchorEnd <= anchorStart)
        throw InvalidValue(QStringLiteral("anchor_end (%1) must be > anchor_start (%2)").arg(anchorEnd).arg(anchorStart));
    return insert(node, body, author, anchorStart, anchorEnd, anchorQuote);
}

void AnnotationService::resolveAnnotation(const QString &annotationId, bool resolved) {
    m_db.execute(QStringLiteral("UPDATE annotations SET resolved = ? WHERE id = ?"), {resolved ? 1 : 0, annotationId});
}

void AnnotationService::deleteAnnotation(const QString &annotationId) {
    m_db.execute(QStringLiteral("DELETE FROM annotations WHERE id = ?"), {annotationId});
}

// Writes both offsets at once, so passing only one clears the other. The quote is not touched,
// which lets an orphaned span be found again by its text and given new offsets.
void AnnotationService::updateAnchor(const QString &annotationId, std::optional<qint64> anchorStart,
                                     std::optional<qint64> anchorEnd) {
    m_db.execute(QStringLiteral("UPDATE annotations SET anchor_start = ?, anchor_end = ? WHERE id = ?"),
                 {anchorStart ? QVariant(*anchorStart) : QVariant(), anchorEnd ? QVariant(*anchorEnd) : QVariant(),
                  annotationId});
}

// Leaves the offsets alone; a caller that moves a span over changed text updates the two
// separately.
void AnnotationService::updateAnchorQuote(const QString &annotationId, const QString &anchorQuote) {
    m_db.execute(QStringLiteral("UPDATE annotations SET anchor_quote = ? WHERE id = ?"), {anchorQuote, annotationId});
}

// The condition and the order are pasted into the SQL text, so they must be fixed fragments
// written in this class. Values from outside belong in params, one for each question mark in the
// condition and in the same order.
QList<AnnotationRecord> AnnotationService::select(const QString &where, const QVariantList &params,
                                                  const QString &order) {
    QList<AnnotationRecord> out;
    for (const Row &row :
         m_db.execute(QStringLiteral("SELECT %1 FROM annotations WHERE %2 ORDER BY %3").arg(COLUMNS, where, order),
                      params))
        out.append(fromRow(row));
    return out;
}

// Notes made within one clock tick share a timestamp; the row id keeps
// their insertion order.
QList<AnnotationRecord> AnnotationService::getAnnotations(const NodeRef &node, bool includeResolved) {
    // The added filter has no placeholder, so the same two parameters fit with and without it.
    QString where = QStringLiteral("node_type = ? AND node_id = ?");
    if (!includeResolved)
        where += QStringLiteral(" AND resolved = 0");
    return select(where, {toString(node.nodeType), node.nodeId}, QStringLiteral("created_at DESC, rowid DESC"));
}

QList<AnnotationRecord> AnnotationService::listSpanAnnotations(const NodeRef &node, bool includeResolved,
                                                               bool includeOrphaned) {
    QString where = QStringLiteral("node_type = ? AND node_id = ?");
    // Both offsets are required, so a row with only one of them counts as having no anchor.
    if (!includeOrphaned)
        where += QStringLiteral(" AND anchor_start IS NOT NULL AND anchor_end IS NOT NULL");
    if (!includeResolved)
        where += QStringLiteral(" AND resolved = 0");
    // SQLite sorts NULL before numbers in ascending order, which puts the rows without offsets at
    // the front when they are included.
    return select(where, {toString(node.nodeType), node.nodeId},
                  QStringLiteral("anchor_start ASC, created_at ASC, rowid ASC"));
}

QList<AnnotationRecord> AnnotationService::getAllAnnotations(bool includeResolved) {
    QString where = QStringLiteral("manuscript_id = ?");
    if (!includeResolved)
        where += QStringLiteral(" AND resolved = 0");
    return select(where, {m_manuscriptId}, QStringLiteral("created_at ASC, rowid ASC"));
}

QList<AnnotationRecord> AnnotationService::getAllSpanAnnotations(bool includeResolved) {
    // These spans come from many nodes, and offsets of different nodes cannot be compared, so the
    // order is by creation time and not by position.
    QString where = QStringLiteral("manuscript_id = ? AND anchor_start IS NOT NULL AND anchor_end IS NOT NULL");
    if (!includeResolved)
        where += QStringLiteral(" AND resolved = 0");
    return select(where, {m_manuscriptId}, QStringLiteral("created_at ASC, rowid ASC"));
}

// Counts in the database instead of loading the notes. A node with three notes, one of them
// resolved, gets 2; a node without open notes has no entry, so callers must read a missing key as
// zero. Grouping is by node id alone, without the node type.
QHash<QString, int> AnnotationService::getAnnotationCounts() {
    QHash<QString, int> counts;
    for (const Row &row : m_db.execute(QStringLiteral("SELECT node_id, COUNT(*) FROM annotations "
                                                      "WHERE manuscript_id = ? AND resolved = 0 GROUP BY node_id"),
                                       {m_manuscriptId}))
        counts.insert(row[0].toString(), int(row[1].toLongLong()));
    return counts;
}

} // namespace larkspan
