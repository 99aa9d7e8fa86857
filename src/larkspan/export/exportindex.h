#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace larkspan {

class DBHandler;

// One term of the back-of-book index, in the order of the Index chapter.
struct ExportIndexTerm {
    QString id;
    QString term;
    int sourceLine = 0;
};

// One place where a term stands in the text a format writes: `start` counts
// as the exporters count (every character but white space once, every
// stretch of white space or block boundary between two written characters
// once), so it is found on the written text itself and never drifts after
// a resolved token, a citation or a left-out author's note.
struct ExportIndexHit {
    qsizetype start = 0;
    QString term;  // the display form (proper case)
    QString hitId; // the stored hit's id when it is a canonical UUID, else a number of this run
};

// The manuscript's index terms for one export, and the matching of them in
// the text a format writes.
class ExportIndex {
public:
    ExportIndex(DBHandler &dbHandler, const QString &manuscriptId);

    const QList<ExportIndexTerm> &terms() const { return m_terms; }
    bool isEmpty() const { return m_terms.isEmpty(); }

    // The node's stored hits found again in `writtenText` (one character
    // per position, white space and boundaries as single blanks), by start
    // and then by the term's line. The index keeps a term's first match on
    // each page; a hit is the n-th match of its term in the stored text
    // (`storedContent`, the node's markup as saved), so it is the n-th
    // match in the written text too, wherever tokens, citations and notes
    // moved it. A hit whose match is not written (it stood in a left-out
    // note or inside a token) is dropped.
    QList<ExportIndexHit> hitsIn(const QString &writtenText, const QString &nodeType, const QString &nodeId,
                                 const QString &storedContent);

    // Whether the index found anything in the node (a format may skip
    // measuring its text otherwise).
    bool hasStoredHits(const QString &nodeType, const QString &nodeId) const {
        return m_storedByNode.contains(nodeType + QLatin1Char(':') + nodeId);
    }

    // White space runs to one blank, trimmed, then case folded.
    static QString termKey(const QString &term);
    // Title-style capitals for a term: small words lower case inside, the
    // first letter of each piece (split at "-", "/", "'") capitalised,
    // acronyms kept.
    static QString toProperCase(const QString &term);

private:
    struct StoredHit {
        QString id;
        qsizetype matchStart; // code points into the stored search text
    };
    struct StoredHits {
        QHash<QString, QList<StoredHit>> byTermId; // in match order
    };

    QList<ExportIndexTerm> m_terms;
    QList<QRegularExpression> m_patterns;
    QList<QString> m_displayTerms;
    QHash<QString, StoredHits> m_storedByNode; // "type:id"
    int m_nextNumber = 1;
};

} // namespace larkspan
