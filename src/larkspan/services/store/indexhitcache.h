#pragma once

#include "services/store/incrementalsearchtext.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace larkspan {

class DBHandler;

// Keeps the back-of-book index hits of a manuscript equal to a full rebuild
// while making one prose save cheap. Matching the terms against the prose is
// the costly part, and it depends only on a leaf's own text, so each leaf's
// matches are kept and recomputed only when its stored bytes differ from the
// ones they were found in. Page assignment (which depends on every leaf
// before) is redone in memory at every refresh, and only the difference
// between the hits in the file and the new set is written.
//
// One cache exists per open connection and manuscript, shared by every
// EditService over that connection. The leaves' texts and the terms are read
// at every refresh. The cache's record of the hits in the file is trusted
// only after a commit of its own, while no other connection has committed to
// the file and the file holds as many hits as the record; otherwise the hits
// are read from the file before the difference is taken.
class IndexHitCache {
public:
    // The cache for `manuscriptId` on the handler's current connection.
    static std::shared_ptr<IndexHitCache> forConnection(DBHandler &dbHandler, const QString &manuscriptId);

    // One prose save the caller has just written.
    struct LeafEdit {
        QString nodeType;
        QString nodeId;
        QString content;
    };

    // True when nothing has been written to the file, by this connection or
    // any other, since this cache's last commit. Ask before writing.
    bool untouchedSinceCommit(DBHandler &dbHandler) const;

    // Brings the file's hits in line with the prose, terms and page size now
    // in the file. Runs inside the caller's transaction; call `committed()`
    // once that transaction has committed, or `forget()` when it did not.
    // `onlyEdit` names the one change made since an untouched state (see
    // untouchedSinceCommit); the other leaves are then taken as kept.
    // With `laterLeavesMayWait`, a save of the leaf last saved that moves
    // the page boundaries after it leaves the hits of the later leaves as
    // they are (see owesLaterLeaves): the save then writes what changed in
    // its own leaf only, however long the book.
    void refresh(DBHandler &dbHandler, int wordsPerPage, bool fromScratch,
                 const std::optional<LeafEdit> &onlyEdit = std::nullopt, bool laterLeavesMayWait = false);
    // True when the file's hits after the leaf last saved were left for
    // later and nothing has been written since: settleLaterLeaves then
    // brings them in line without reading the book's texts again.
    bool owesLaterLeaves(DBHandler &dbHandler) const;
    // Brings the hits left for later in line, inside the caller's
    // transaction (then `committed()`); does nothing unless owesLaterLeaves.
    void settleLaterLeaves(DBHandler &dbHandler, int wordsPerPage);
    void committed(DBHandler &dbHandler);
    void forget();

    // Matches up to `leafBudget` leaves whose stored text has no kept
    // matches yet, reading only; true when none is left. Run in small steps
    // while the author reads, it spares the first save after opening a book
    // the matching of every leaf.
    bool prepare(DBHandler &dbHandler, int leafBudget);
    // How many times a leaf's text has been matched, for diagnostics.
    qint64 leavesMatched() const { return m_leavesMatched; }
    // How many leaves the refreshes have walked to assign pages, for
    // diagnostics: a save that resumes at its leaf walks few.
    qint64 leavesWalked() const { return m_leavesWalked; }

    // The markup as text: tags gone, line breaks and block ends as line feeds,
    // character references decoded.
    static QString plainText(const QString &markup);
    // The same with white space collapsed: what index terms are matched in.
    static QString searchText(const QString &markup);
    // Each run of the white space search texts collapse as one space, in a
    // plain text without broken UTF-16.
    static QString collapseSearchSpace(const QString &plain);
    static QRegularExpression termPattern(const QString &term);

private:
    struct Term {
        QString id;
        QString text;
        QRegularExpression pattern;
        // The term case folded: a leaf whose folded text lacks it cannot
        // match, which spares most of the pattern runs.
        QString foldedText;
        // Hashes of the folded text's four-character runs; a leaf missing
        // any of them cannot contain the term, so most terms are passed over
        // without a substring search.
        std::vector<quint16> gramHashes;
        // The length of every match in a search text: the term with its
        // white space collapsed.
        int length = 0;
        // Whether a leaf's matches can be found again around an edit alone:
        // every match is `length` long and no two can overlap (no start of
        // the term is also its end), so a match depends only on its own
        // characters and the one on either side.
        bool local = false;
    };
    struct Match {
        int termIndex;
        int start; // code-point offsets in the search text
        int end;
        int wordsBefore;
    };
    // One term's matches in a leaf: matches[begin, end), in reading order.
    struct TermRun {
        int termIndex;
        int begin;
        int end;
    };
    struct LeafState {
        QByteArray storedUtf8;
        bool known = false;
        bool storedNull = true;
        int wordTotal = 0;
        std::vector<Match> matches;
        std::vector<TermRun> runs;
        // The search text the matches were found in, kept for the leaf last
        // matched only: the next save of that leaf matches around its edit.
        QString searchText;
    };
    // A hit with its leaf and term as interned numbers.
    struct Hit {
        quint32 leaf;
        quint32 term;
        qint32 start;
        qint32 end;
        friend bool operator<(const Hit &a, const Hit &b) {
            if (a.leaf != b.leaf) return a.leaf < b.leaf;
            if (a.term != b.term) return a.term < b.term;
            if (a.start != b.start) return a.start < b.start;
            return a.end < b.end;
        }
        friend bool operator==(const Hit &, const Hit &) = default;
    };
    using HitIterator = std::vector<Hit>::const_iterator;
    // An edit moves the hits after it in its leaf by the same amount: every
    // row of `leaf` from `from` on then moves by `delta`.
    struct LeafShift {
        quint32 leaf = 0;
        qint32 from = 0;
        qint32 delta = 0;
    };
    // The shift that takes most of one leaf's hits in the file, [current,
    // currentEnd), to the wanted ones, [wanted, wantedEnd), when it is worth
    // a statement of its own and no row it moves can meet another row's key
    // on the way, whatever order the rows are moved in.
    static std::optional<LeafShift> shiftOfLeaf(quint32 leaf, HitIterator current, HitIterator currentEnd,
                                                HitIterator wanted, HitIterator wantedEnd);
    struct WalkLeaf {
        quint32 key;
        bool changed;       // the stored text differs from the kept one
        QByteArray content; // filled only when changed
        bool isNull;
    };

    // Where the last walk reached the leaf it saved: the hits before it and
    // the page state there.
    struct ResumePoint {
        bool valid = false;
        quint32 leafKey = 0;
        size_t walkIndex = 0;
        size_t hitCount = 0;
        qint64 running = 0;
        std::vector<qint64> nextPageStart;
        // The same just after that leaf: when a save leaves the page state
        // there as it was (a letter typed inside a word), every hit after it
        // is as it was too.
        size_t hitCountAfter = 0;
        qint64 runningAfter = 0;
        std::vector<qint64> nextPageStartAfter;
        // The hits after that leaf were left as they were while the page
        // state after it moved: runningAfter and nextPageStartAfter are then
        // the state those hits were found with, not the leaf's own.
        bool laterLeavesOwed = false;
    };

    explicit IndexHitCache(QString manuscriptId);
    void loadTerms(DBHandler &dbHandler);
    std::vector<WalkLeaf> loadLeaves(DBHandler &dbHandler);
    void findMatches(quint32 leafKey, LeafState &leaf, const QString &content);
    // After the terms changed: the kept matches of each term that stays
    // (`previousIndex[t]`, its number in the last list, or -1) under its new
    // number, and the `added` terms matched in the leaf's stored text.
    void renumberMatches(LeafState &leaf, const std::vector<int> &previousIndex, qsizetype previousCount,
                         const std::vector<int> &added);
    std::vector<Hit> readHitsFromFile(DBHandler &dbHandler);
    quint32 leafKey(const QString &nodeType, const QString &nodeId);
    // Gives the leaves keys in the order of `walk` when a leaf added since
    // the keys were handed out broke it, remapping every kept hit and the
    // file's hits in `fileHits`.
    void keyLeavesInWalkOrder(std::vector<WalkLeaf> &walk, std::vector<Hit> &fileHits);
    quint32 termKey(const QString &termId);
    qint64 dataVersion(DBHandler &dbHandler) const;

    QString m_manuscriptId;
    QList<Term> m_terms;
    std::vector<quint32> m_termKeys; // interned key of each current term
    QByteArray m_termSignature;      // ids and texts the matches were made with

    QHash<QString, quint32> m_leafKeyOf; // "type:id"
    struct LeafName {
        QString type;
        QString id;
        QByteArray typeUtf8; // as bound to statements
        QByteArray idUtf8;
    };
    std::vector<LeafName> m_leafNames; // by key
    QHash<QString, quint32> m_termKeyOf;
    QStringList m_termIdOf;
    std::vector<QByteArray> m_termIdUtf8; // by term key
    std::vector<LeafState> m_leafStates; // by leaf key
    // Which leaf keeps its search text, if any.
    std::optional<quint32> m_searchTextLeaf;
    // That leaf's markup in paragraphs, once it has been saved again.
    IncrementalSearchText m_searchText;
    int m_longestTerm = 0;
    qint64 m_leavesMatched = 0;
    qint64 m_leavesWalked = 0;
    // The leaves a preparation still has to match, read once and used while
    // nothing has been written to the file since.
    struct Preparation {
        bool valid = false;
        qint64 totalChanges = -1;
        qint64 dataVersion = -1;
        std::vector<WalkLeaf> pending;
        size_t next = 0;
    };
    Preparation m_preparation;

    // The hits as last committed, sorted; trusted only when m_hitsKnown.
    std::vector<Hit> m_hits;
    bool m_hitsKnown = false;
    qint64 m_dataVersion = -1;
    qint64 m_pendingDataVersion = -1; // what m_dataVersion becomes at the commit
    qint64 m_totalChanges = -1;
    int m_wordsPerPage = 0;
    // The searchable leaves in reading order, as last walked.
    std::vector<WalkLeaf> m_walk;
    std::vector<WalkLeaf> m_pendingWalk;
    bool m_pendingWalkLoaded = false; // else the kept walk stays
    // The hits to commit: m_hits with [from, to) replaced by m_pendingHits.
    std::vector<Hit> m_pendingHits;
    size_t m_pendingSpliceFrom = 0;
    size_t m_pendingSpliceTo = 0;
    ResumePoint m_resume;
    ResumePoint m_pendingResume;
    bool m_pending = false;
    // Whether this connection's file has been given the leaf-first layout.
    bool m_layoutChecked = false;
};

} // namespace larkspan
