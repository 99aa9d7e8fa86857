#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

// One note. A node-scoped note has no offsets and no quote; an anchored
// span has both offsets and its quote; an orphaned span has lost its
// offsets but keeps the quote, which is how it can be found again.
// Offsets count characters of the node's text as the resolved view shows it
// (start inclusive, end exclusive).
struct AnnotationRecord {
    QString id;
    // Filled by every listing; the manuscript-wide ones are the listings
    // whose callers need them.
    QString nodeType;
    QString nodeId;
    QString body;
    QString author;
    QString createdAt;
    bool resolved = false;
    std::optional<qint64> anchorStart;
    std::optional<qint64> anchorEnd;
    std::optional<QString> anchorQuote;
};

// The author's notes on nodes and spans of prose. Keeps no state; every
// statement commits by itself. Nothing checks that the manuscript, node or
// note exists: changing an unknown id changes nothing.
class AnnotationService {
public:
    explicit AnnotationService(DBHandler &db);

    QString addAnnotation(const QString &manuscriptId, const QString &nodeType, const QString &nodeId,
                          const QString &body, const QString &author = QStringLiteral("Author"));
    QString addSpanAnnotation(const QString &manuscriptId, const QString &nodeType, const QString &nodeId,
                              const QString &body, qint64 anchorStart, qint64 anchorEnd,
                              const QString &anchorQuote, const QString &author = QStringLiteral("Author"));
    void resolveAnnotation(const QString &annotationId, bool resolved = true);
    void deleteAnnotation(const QString &annotationId);
    // Two nulls orphan the span.
    void updateAnchor(const QString &annotationId, std::optional<qint64> anchorStart, std::optional<qint64> anchorEnd);
    void updateAnchorQuote(const QString &annotationId, const QString &anchorQuote);

    // Every note of the node, newest first.
    QList<AnnotationRecord> getAnnotations(const QString &nodeType, const QString &nodeId, bool includeResolved = true);
    // Span notes in text order (ties oldest first). With includeOrphaned the
    // rows without offsets come too, first; node-scoped notes are among
    // them and are told apart by their empty quote.
    QList<AnnotationRecord> listSpanAnnotations(const QString &nodeType, const QString &nodeId,
                                                bool includeResolved = false, bool includeOrphaned = false);
    // Every note of the manuscript, oldest first.
    QList<AnnotationRecord> getAllAnnotations(const QString &manuscriptId, bool includeResolved = false);
    // Anchored spans of the manuscript, oldest first.
    QList<AnnotationRecord> getAllSpanAnnotations(const QString &manuscriptId, bool includeResolved = false);
    // Node id to its number of open notes, for nodes that have any.
    QHash<QString, int> getAnnotationCounts(const QString &manuscriptId);

private:
    QString insert(const QString &manuscriptId, const QString &nodeType, const QString &nodeId, const QString &body,
                   const QString &author, const QVariant &start, const QVariant &end, const QVariant &quote);
    QList<AnnotationRecord> select(const QString &where, const QVariantList &params, const QString &order);

    DBHandler &m_db;
};

} // namespace larkspan
