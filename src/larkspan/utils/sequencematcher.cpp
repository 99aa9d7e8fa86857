/*
 * Finds the runs two string lists have in common and derives edit operations and a similarity
 * ratio from them. The constructor numbers the distinct strings and records where each occurs in
 * b. getMatchingBlocks calls findLongestMatch on ever smaller ranges and keeps its result;
 * getOpcodes and ratio both start from that list. The methods here leave both lists unchanged, so
 * the kept result stays valid.
 */
#include "utils/sequencematcher.h"

#include <QHash>
#include <algorithm>
#include <tuple>

namespace larkspan {

SequenceMatcher::SequenceMatcher(const QStringList &a, const QStringList &b) {
    QHash<QString, int> ids;
    auto intern = [&ids](const QString &text) {
        auto it = ids.constFind(text);
        if (it != ids.constEnd())
            return it.value();
        const int id = int(ids.size());
        ids.insert(text, id);
        return id;
    };
    m_b.reserve(size_t(b.size()));
    for (const QString &text : b)
        m_b.push_back(intern(text));
    // b is numbered first, so its strings own the ids below bDistinct and a higher id occurs in a
    // alone. With a = [x, y] and b = [y, y], y is 0, x is 1 and m_b2j holds one list, {0, 1}.
    const int bDistinct = int(ids.size());
    m_a.reserve(size_t(a.size()));
    for (const QString &text : a)
        m_a.push_back(intern(text));
    m_b2j.resize(size_t(bDistinct));
    for (qsizetype j = 0; j < qsizetype(m_b.size()); ++j)
        m_b2j[size_t(m_b[size_t(j)])].push_back(j);
    // The extra slot lets index j + 1 stand for b[j]; slot 0 stays zero, so a match at b[0] starts
    // a run of 1.
    m_prev.assign(m_b.size() + 1, 0);
    m_cur.assign(m_b.size() + 1, 0);
}

SequenceMatcher::Match SequenceMatcher::findLongestMatch(qsizetype alo, qsizetype ahi, qsizetype blo,
                                                         qsizetype bhi) const {
    // m_prev[j + 1] is the length of the run of equal elements ending at
    // a[i - 1] and b[j]; only entries listed in m_prevTouched are non-zero.
    qsizetype besti = alo, bestj = blo, bestsize = 0;
    for (qsizetype i = alo; i < ahi; ++i) {
        m_curTouched.clear();
        const int id = m_a[size_t(i)];
        if (id < qsizetype(m_b2j.size())) {
            const std::vector<qsizetype> &positions = m_b2j[size_t(id)];
            // Indices are ascending: start at the first one inside the range.
            for (auto it = std::lower_bound(positions.begin(), positions.end(), blo); it != positions.end(); ++it) {
                const qsizetype j = *it;
                if (j >= bhi)
                    break;
                // Extends the run that ended one element earlier in both lists. Slots up to blo
                // are zero, so no run reaches back past the range.
                const qsizetype k = m_prev[size_t(j)] + 1;
                m_cur[size_t(j + 1)] = k;
                m_curTouched.push_back(j + 1);
                // Strictly greater keeps the earliest of equal runs. A run of 3 ending at i = 5
                // and j = 3 starts at 3 and 1.
                if (k > bestsize) {
                    besti = i - k + 1;
                    bestj = j - k + 1;
                    bestsize = k;
                }
            }
        }
        // Only touched slots are cleared, so the swap hands an all-zero row to the next element
        // without a pass over b.
        for (qsizetype index : m_prevTouched)
            m_prev[size_t(index)] = 0;
        std::swap(m_prev, m_cur);
        std::swap(m_prevTouched, m_curTouched);
    }
    // The next call relies on both rows being zero.
    for (qsizetype index : m_prevTouched)
        m_prev[size_t(index)] = 0;
    m_prevTouched.clear();
    return {besti, bestj, bestsize};
}

QList<SequenceMatcher::Match> SequenceMatcher::getMatchingBlocks() const {
    if (m_blocksReady)
        return m_blocks;
    const qsizetype la = qsizetype(m_a.size()), lb = qsizetype(m_b.size());
    // An explicit stack instead of recursion: twenty thousand paragraphs
    // can nest deeper than a thread's stack allows.
    struct Range {
        qsizetype alo, ahi, blo, bhi;
    };
    std::vector<Range> pending{{0, la, 0, lb}};
    std::vector<Match> found;
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        const Match m = findLongestMatch(r.alo, r.ahi, r.blo, r.bhi);
        if (m.size == 0)
            continue;
        found.push_back(m);
        if (r.alo < m.a && r.blo < m.b)
            pending.push_back({r.alo, m.a, r.blo, m.b});
        if (m.a + m.size < r.ahi && m.b + m.size < r.bhi)
            pending.push_back({m.a + m.size, r.ahi, m.b + m.size, r.bhi});
    }
    // The stack yields blocks out of order, and merging needs neighbours side by side.
    std::sort(found.begin(), found.end(), [](const Match &x, const Match &y) {
        return std::tie(x.a, x.b, x.size) < std::tie(y.a, y.b, y.size);
    });

    QList<Match> merged;
    Match run{0, 0, 0};
    for (const Match &m : found) {
        if (run.a + run.size == m.a && run.b + run.size == m.b) {
            run.size += m.size;
        } else {
            if (run.size)
                merged.append(run);
            run = m;
        }
    }
    if (run.size)
        merged.append(run);
    merged.append({la, lb, 0});
    m_blocks = merged;
    m_blocksReady = true;
    return m_blocks;
}

QList<SequenceMatcher::Opcode> SequenceMatcher::getOpcodes() const {
    QList<Opcode> codes;
    qsizetype i = 0, j = 0;
    // i and j mark what is already covered, so a gap before a block becomes one operation and the
    // sentinel flushes the tail. For [x, y] and [x, z] the result is Equal 0:1, then Replace 1:2
    // with 1:2.
    for (const Match &m : getMatchingBlocks()) {
        if (i < m.a && j < m.b)
            codes.append({Tag::Replace, i, m.a, j, m.b});
        else if (i < m.a)
            codes.append({Tag::Delete, i, m.a, j, m.b});
        else if (j < m.b)
            codes.append({Tag::Insert, i, m.a, j, m.b});
        i = m.a + m.size;
        j = m.b + m.size;
        if (m.size)
            codes.append({Tag::Equal, m.a, i, m.b, j});
    }
    return codes;
}

double SequenceMatcher::ratio() const {
    const qsizetype total = qsizetype(m_a.size() + m_b.size());
    if (total == 0)
        return 1.0;
    qsizetype matches = 0;
    for (const Match &m : getMatchingBlocks())
        matches += m.size;
    return 2.0 * double(matches) / double(total);
}

QString SequenceMatcher::tagName(Tag tag) {
    switch (tag) {
    case Tag::Equal: return QStringLiteral("equal");
    case Tag::Replace: return QStringLiteral("replace");
    case Tag::Delete: return QStringLiteral("delete");
    case Tag::Insert: return QStringLiteral("insert");
    }
    return {};
}

} // namespace larkspan
