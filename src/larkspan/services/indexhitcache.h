#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <memory>
#include <vector>

namespace larkspan {

class DBHandler;
class SqliteConnection;

// Keeps the back-of-book index hits of a manuscript equal to a full rebuild
// while making one prose save cheap. Matching the terms against the prose is
// the costly part, and it depends only on a leaf's own text, so each leaf's
// matches are kept and recomputed only when its text differs from the text
// they were found in. Page assignment (which depends on every leaf before)
// is redone in memory at every refresh, and only the difference between the
// hits in the file and the new set is written.
//
// One cache exists per open connection and manuscript, shared by every
// EditService over that connection. Nothing is trusted blindly: the leaves'
// texts and the terms are read at every refresh, and the hits in the file are
// checked against the cache's record by an aggregate before the difference is
// taken; any mismatch falls back to reading the hits themselves.
class IndexHitCache {
public:
    struct Term {
        QString id;
        QString term;
        QRegularExpression pattern;
    };

    // The cache for `manuscriptId` on the handler's current connection.
    static std::shared_ptr<IndexHitCache> forConnection(DBHandler &dbHandler, const QString &manuscriptId);

    // Brings the file's hits in line with the prose, terms and page size now
    // in the file. Must run inside the caller's transaction; call
    // `committed()` once that transaction has committed, or `forget()` when
    // it did not.
    void refresh(DBHandler &dbHandler, int wordsPerPage, bool fromScratch);
    void committed();
    void forget();

    // Search text of stored markup: tags removed, line breaks and block ends
    // as white space, character references decoded, white space collapsed.
    static QString searchText(const QString &markup);
    static QRegularExpression termPattern(const QString &term);

private:
    struct Match {
        int termIndex;
        int start; // code-point offsets in the search text
        int end;
        int wordsBefore;
    };
    struct Leaf {
        QString nodeType;
        QString nodeId;
        QString content;
        int wordTotal = 0;
        std::vector<Match> matches;
    };
    struct HitKey {
        QString termId;
        QString nodeType;
        QString nodeId;
        int start;
        int end;
        friend bool operator==(const HitKey &, const HitKey &) = default;
    };
    friend size_t qHash(const HitKey &key, size_t seed);

    struct Aggregate {
        qint64 count = 0;
        double sum = 0;
        friend bool operator==(const Aggregate &, const Aggregate &) = default;
    };

    explicit IndexHitCache(QString manuscriptId);
    void loadTerms(DBHandler &dbHandler);
    QList<Leaf> loadLeaves(DBHandler &dbHandler);
    void findMatches(Leaf &leaf) const;
    QHash<HitKey, QString> readHitsFromFile(DBHandler &dbHandler) const;
    Aggregate aggregateInFile(DBHandler &dbHandler) const;
    static Aggregate aggregateOf(const QHash<HitKey, QString> &hits);

    QString m_manuscriptId;
    QList<Term> m_terms;
    QStringList m_termSignature; // ids and texts the matches were made with
    QHash<QString, Leaf> m_leaves; // by "type:id"
    // The hits as last committed, with their ids; valid only when m_hitsKnown.
    QHash<HitKey, QString> m_hits;
    bool m_hitsKnown = false;
    QHash<HitKey, QString> m_pendingHits;
    bool m_pending = false;
};

} // namespace larkspan
