#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace larkspan {

// Gestalt pattern matching (Ratcliff–Obershelp) over two lists of strings,
// compared for exact equality with no element treated as junk: the longest
// run equal in both lists is taken first (ties: earliest in a, then earliest
// in b) and the parts before and after it are matched the same way.
// One instance is used from one thread at a time (it keeps scratch rows).
class SequenceMatcher {
public:
    struct Match {
        qsizetype a = 0;
        qsizetype b = 0;
        qsizetype size = 0;
        bool operator==(const Match &) const = default;
    };

    enum class Tag { Equal, Replace, Delete, Insert };

    struct Opcode {
        Tag tag = Tag::Equal;
        qsizetype i1 = 0, i2 = 0, j1 = 0, j2 = 0;
        bool operator==(const Opcode &) const = default;
    };

    SequenceMatcher(const QStringList &a, const QStringList &b);

    // The longest matching block in a[alo:ahi] and b[blo:bhi]; size 0 when
    // nothing matches (then a = alo, b = blo).
    Match findLongestMatch(qsizetype alo, qsizetype ahi, qsizetype blo, qsizetype bhi) const;
    // Matching blocks in increasing order, adjacent blocks merged, ending
    // with the sentinel (len(a), len(b), 0).
    QList<Match> getMatchingBlocks() const;
    // Operations that turn a into b, covering both lists in order.
    QList<Opcode> getOpcodes() const;
    // 2 * matches / (len(a) + len(b)); 1.0 for two empty lists.
    double ratio() const;

    static QString tagName(Tag tag);

private:
    // Elements are interned to integers so the inner loop compares ints.
    std::vector<int> m_a;
    std::vector<int> m_b;
    std::vector<std::vector<qsizetype>> m_b2j; // element id -> ascending indices in b
    // Run-length scratch rows of findLongestMatch, kept between calls so a
    // long comparison does not reallocate them for every block.
    mutable std::vector<qsizetype> m_prev, m_cur;
    mutable std::vector<qsizetype> m_prevTouched, m_curTouched;
    mutable QList<Match> m_blocks;
    mutable bool m_blocksReady = false;
};

} // namespace larkspan
