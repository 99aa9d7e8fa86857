#pragma once

#include "services/store/nodetype.h"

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

// The author's notes on nodes and spans of prose, for one book. Keeps no
// state but the book's id; every statement commits by itself. Nothing checks that the manuscript, node or
// note exists: changing an unknown id changes nothing.
class AnnotationService {
public:
    AnnotationService(DBHandler &db, const QString &manuscriptId);

    QString addAnnotation(const NodeRef &node, const QString &body, const QString &author = QStringLiteral("Author"));
    QString addSpanAnnotation(const NodeRef &node, const QString &body, qint64 anchorStart, qint64 anchorEnd,
                              const QString &anchorQuote, const QString &author = QStringLiteral("Author"));
    void resolveAnnotation(const QString &annotationId, bool resolved = true);
    void deleteAnnotation(const QString &annotationId);
    // Two nulls orphan the span.
    void updateAnchor(const QString &annotationId, std::optional<qint64> anchorStart, std::optional<qint64> anchorEnd);
    void updateAnchorQuote(const QString &annotationId, const QString &anchorQuote);

    // Every note of the node, newest first.
    QList<AnnotationRecord> getAnnotations(const NodeRef &node, bool includeResolved = true);
    // Span notes in text order (ties oldest first). With includeOrphaned the
    // rows without offsets come too, first; node-scoped notes are among
    // them and are told apart by their empty quote.
    QList<AnnotationRecord> listSpanAnnotations(const NodeRef &node, bool includeResolved = false,
                                                bool includeOrphaned = false);
    // Every note of the manuscript, oldest first.
    QList<AnnotationRecord> getAllAnnotations(bool includeResolved = false);
    // Anchored spans of the manuscript, oldest first.
    QList<AnnotationRecord> getAllSpanAnnotations(bool includeResolved = false);
    // Node id to its number of open notes, for nodes that have any.
    QHash<QString, int> getAnnotationCounts();

private:
    QString insert(const NodeRef &node, const QString &body, const QString &author, const QVariant &start,
                   const QVariant &end, const QVariant &quote);
    QList<AnnotationRecord> select(const QString &where, const QVariantList &params, const QString &order);

    DBHandler &m_db;
    QString m_manuscriptId;
};

} // namespace larkspan
