/*
 * Works out which places in a manuscript's prose belong in its index and writes only the changes
 * to index_hits. A refresh loads the terms, walks the prose leaves in reading order, reuses or
 * recomputes each leaf's matches, keeps one hit per term and page, and compares that set with the
 * rows on file. Compiled terms and leaf matches survive between refreshes, but the record of the
 * file's hits counts only once the caller reports a commit through committed().
 */
#include "services/indexhitcache.h"

#include "database/dbhandler.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"
#include "utils/textrules.h"

#include <algorithm>

namespace larkspan {

namespace {

// Unicode white space as the counters see it (the information separators
// included).
const QString kSpaceClass = QStringLiteral("[\\s\\x{1C}-\\x{1F}]");

// Chapters whose text never produces hits, with everything under them.
bool isUnsearchedSpecialType(const QString &specialType) {
    static const QStringList unsearched{QStringLiteral("index"), QStringLiteral("contents"),
                                        QStringLiteral("front_cover"), QStringLiteral("title"),
                                        QStringLiteral("back_cover")};
    return unsearched.contains(specialType);
}

int anchorRank(const QString &anchor) {
    if (anchor == QLatin1String("front"))
        return 0;
    if (anchor == QLatin1String("normal"))
        return 1;
    if (anchor == QLatin1String("back"))
        return 2;
    return 3;
}

// Gives the 1-based place of a character among the lower-case hex digits, so 'a' is 11. Other
// characters make indexOf() return -1, and the + 1 turns that into 0, as SQLite's instr() does for
// a character it cannot find.
int hexRank(const QString &text, int index) {
    static const QString digits = QStringLiteral("0123456789abcdef");
    if (index >= text.size())
        return 0;
    return static_cast<int>(digits.indexOf(text.at(index))) + 1;
}

// Turns one hit into a number, so that a sum over many hits does not depend on their order. The
// SQL in aggregateInFile() must repeat this formula, or the sums differ and refresh() has to read
// every row.
qint64 hitWeight(const QString &termId, const QString &nodeType, const QString &nodeId, int start, int end) {
    const qint64 where = (static_cast<qint64>(start) * 1009 + end) % 65521 + 1;
    // With a node id starting 'a3', a term id starting '0f' and the type 'scene', the sum is 1 +
    // 11 + 68 + 289 + 78608 + 417605 = 496582, which leaves 37935 and gives the factor 37936. Both
    // factors lie between 1 and 65521, so a product stays below 4.3 billion.
    const qint64 who = (1 + hexRank(nodeId, 0) + 17 * hexRank(nodeId, 1) + 289 * hexRank(termId, 0) +
                        4913 * hexRank(termId, 1) + 83521 * static_cast<qint64>(nodeType.size())) %
                           65521 +
                       1;
    return where * who;
}

// The weak pointer does not keep a connection open. The shared pointer keeps the cache alive
// between users until forConnection() drops the entry of an expired connection.
struct Registry {
    std::weak_ptr<SqliteConnection> connection;
    QString manuscriptId;
    std::shared_ptr<IndexHitCache> cache;
};

std::vector<Registry> &registry() {
    static std::vector<Registry> entries;
    return entries;
}

} // namespace

// Hashes the same five fields that HitKey's operator== compares; equal keys must have equal hashes
// or lookups would miss them.
size_t qHash(const IndexHitCache::HitKey &key, size_t seed) {
    return qHashMulti(seed, key.termId, key.nodeType, key.nodeId, key.start, key.end);
}

IndexHitCache::IndexHitCache(QString manuscriptId) : m_manuscriptId(std::move(manuscriptId)) {}

std::shared_ptr<IndexHitCache> IndexHitCache::forConnection(DBHandler &dbHandler, const QString &manuscriptId) {
    auto &entries = registry();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Registry &entry) { return entry.connection.expired(); }),
                  entries.end());
    const std::shared_ptr<SqliteConnection> &current = dbHandler.connection;
    for (const Registry &entry : entries) {
        // The weak pointer is tied to one connection object, so a later connection at the same
        // address does not pick up an old cache.
        if (entry.manuscriptId == manuscriptId && entry.connection.lock() == current)
            return entry.cache;
    }
    std::shared_ptr<IndexHitCache> cache(new IndexHitCache(manuscriptId));
    entries.push_back(Registry{current, manuscriptId, cache});
    return cache;
}

QString IndexHitCache::searchText(const QString &markup) {
    static const QRegularExpression blocks(QStringLiteral("<(head|style|script)\\b[^>]*>.*?</\\1\\s*>"),
                                           QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression lineBreaks(QStringLiteral("<br\\s*/?\\s*>"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression blockEnds(QStringLiteral("</(?:p|div|li|h[1-6]|tr)\\s*>"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]+>"));
    static const QRegularExpression spaces = unicodeRegex(kSpaceClass + QLatin1Char('+'));
    QString text = markup;
    text.replace(blocks, QString());
    // Breaks and block ends must become white space before the remaining tags vanish, or the last
    // word of one paragraph would join the first word of the next.
    text.replace(lineBreaks, QStringLiteral("\n"));
    text.replace(blockEnds, QStringLiteral("\n"));
    text.replace(tags, QString());
    // Decoding waits until the tags are gone, so an escaped less-than sign in the prose is not
    // taken for the start of a tag. Collapsing comes afterwards and so also covers white space
    // written as references.
    text = html_unescape(text);
    text.replace(spaces, QStringLiteral(" "));
    return stripSpace(text);
}

// Builds a case-insensitive pattern for the term as a whole word. A boundary check is added only
// on a side where the term has a word character: 'C++' gets one before the C but none after the
// last plus.
QRegularExpression IndexHitCache::termPattern(const QString &term) {
    const QString trimmed = stripSpace(term);
    QString pattern;
    const QList<uint> codes = trimmed.toUcs4();
    if (!codes.isEmpty() && isWordChar(codes.first()))
        pattern += QStringLiteral("(?<![\\w])");
    for (uint code : codes) {
        if (code == ' ') {
            pattern += kSpaceClass + QLatin1Char('+');
            continue;
        }
        const char32_t c = code;
        pattern += QRegularExpression::escape(QString::fromUcs4(&c, 1));
    }
    if (!codes.isEmpty() && isWordChar(codes.last()))
        pattern += QStringLiteral("(?![\\w])");
    QRegularExpression regex = unicodeRegex(pattern, QRegularExpression::CaseInsensitiveOption);
    regex.optimize();
    return regex;
}

// Rebuilds the patterns only when the terms changed. The signature lists ids and texts in query
// order, so a mere reordering counts as a change too; it has to, because Match::termIndex is a
// position in m_terms.
void IndexHitCache::loadTerms(DBHandler &dbHandler) {
    QList<Term> terms;
    QStringList signature;
    for (const Row &row : dbHandler.execute(
             QStringLiteral("SELECT id, term FROM index_terms WHERE manuscript_id = ? ORDER BY source_line"),
             {m_manuscriptId})) {
        const QString id = row.value(0).toString();
        const QString term = row.value(1).toString();
        signature << id << term;
        terms.append(Term{id, term, QRegularExpression()});
    }
    if (signature == m_termSignature && terms.size() == m_terms.size())
        return;
    for (Term &term : terms)
        term.pattern = termPattern(term.term);
    m_terms = terms;
    m_termSignature = signature;
    // Matches were made with other patterns.
    m_leaves.clear();
}

// Returns the prose leaves in reading order: chapters without scenes, scenes without sections, and
// sections. Text stored on a chapter that has scenes, or on a scene that has sections, is left
// out. refresh() counts words along this list, so its order decides the page of a hit.
QList<IndexHitCache::Leaf> IndexHitCache::loadLeaves(DBHandler &dbHandler) {
    struct Chapter {
        QString id;
        int anchor;
        qint64 position;
        QVariant content;
    };
    struct Child {
        QString id;
        QString parentId;
        qint64 position;
        QVariant content;
    };
    QList<Chapter> chapters;
    for (const Row &row : dbHandler.execute(
             QStringLiteral("SELECT id, chapter_anchor, position, special_type, content FROM chapters "
                            "WHERE manuscript_id = ?"),
             {m_manuscriptId})) {
        if (isUnsearchedSpecialType(row.value(3).toString()))
            continue;
        chapters.append(Chapter{row.value(0).toString(), anchorRank(row.value(1).toString()),
                                row.value(2).toLongLong(), row.value(4)});
    }
    std::stable_sort(chapters.begin(), chapters.end(), [](const Chapter &a, const Chapter &b) {
        return a.anchor != b.anchor ? a.anchor < b.anchor : a.position < b.position;
    });
    // Fetches one level for the whole manuscript, grouped by parent and sorted by position, so the
    // walk needs no query per chapter or scene. The SQL must select id, parent id, position and
    // content in that order.
    auto loadChildren = [&](const QString &sql) {
        QHash<QString, QList<Child>> byParent;
        for (const Row &row : dbHandler.execute(sql, {m_manuscriptId}))
            byParent[row.value(1).toString()].append(
                Child{row.value(0).toString(), row.value(1).toString(), row.value(2).toLongLong(), row.value(3)});
        for (auto &children : byParent)
            std::stable_sort(children.begin(), children.end(),
                             [](const Child &a, const Child &b) { return a.position < b.position; });
        return byParent;
    };
    const auto scenes = loadChildren(QStringLiteral(
        "SELECT s.id, s.chapter_id, s.position, s.content FROM scenes s JOIN chapters c ON c.id = s.chapter_id "
        "WHERE c.manuscript_id = ?"));
    const auto sections = loadChildren(QStringLiteral(
        "SELECT x.id, x.scene_id, x.position, x.content FROM sections x JOIN scenes s ON s.id = x.scene_id "
        "JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ?"));

    QList<Leaf> leaves;
    auto addLeaf = [&](const QString &type, const QString &id, const QVariant &content) {
        Leaf leaf;
        leaf.nodeType = type;
        leaf.nodeId = id;
        leaf.content = content.isNull() ? QString() : content.toString();
        leaves.append(std::move(leaf));
    };
    for (const Chapter &chapter : chapters) {
        const auto chapterScenes = scenes.value(chapter.id);
        if (chapterScenes.isEmpty()) {
            addLeaf(QStringLiteral("chapter"), chapter.id, chapter.content);
            continue;
        }
        for (const Child &scene : chapterScenes) {
            const auto sceneSections = sections.value(scene.id);
            if (sceneSections.isEmpty()) {
                addLeaf(QStringLiteral("scene"), scene.id, scene.content);
                continue;
            }
            for (const Child &section : sceneSections)
                addLeaf(QStringLiteral("section"), section.id, section.content);
        }
    }
    return leaves;
}

// Fills in matches and word total from the leaf's text alone; pages are assigned later in
// refresh(). A leaf without text after stripping has a total of 0 and so moves no later page.
void IndexHitCache::findMatches(Leaf &leaf) const {
    leaf.matches.clear();
    leaf.wordTotal = 0;
    const QString text = searchText(leaf.content);
    if (text.isEmpty())
        return;
    const qsizetype n = text.size();
    // pieceStarts[i]: white-space separated pieces beginning before UTF-16 index i.
    std::vector<int> pieceStarts(n + 1, 0);
    std::vector<bool> space(n, false);
    for (qsizetype i = 0; i < n; ++i)
        space[i] = text.at(i) == QLatin1Char(' ');
    // A piece starts at a non-blank that is first or follows a blank. For 'ab cd' the array
    // becomes 0, 1, 1, 1, 2, 2 and the total is 2.
    for (qsizetype i = 0; i < n; ++i)
        pieceStarts[i + 1] = pieceStarts[i] + ((!space[i] && (i == 0 || space[i - 1])) ? 1 : 0);
    leaf.wordTotal = pieceStarts[n];
    // Counts the pieces in the slice as if it stood alone, so a piece that the slice start cuts
    // into still counts. In 'ab cd' the slice from 0 to 3 gives 1 + 1 - 1 = 1.
    auto piecesBetween = [&](qsizetype from, qsizetype to) {
        if (to <= from)
            return 0;
        return (space[from] ? 0 : 1) + pieceStarts[to] - pieceStarts[from + 1];
    };
    // Offsets are kept in code points; only texts with surrogate pairs need
    // the translation.
    std::vector<int> codePointAt;
    bool hasSurrogates = false;
    for (QChar c : text)
        if (c.isSurrogate()) {
            hasSurrogates = true;
            break;
        }
    if (hasSurrogates) {
        codePointAt.resize(n + 1);
        int cp = 0;
        for (qsizetype i = 0; i < n; ++i) {
            codePointAt[i] = cp;
            // The low half of a pair adds nothing, so a pair counts once. In a text of one emoji,
            // a blank and 'a', the 'a' has UTF-16 index 3 but code-point offset 2.
            if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
                ++cp;
        }
        codePointAt[n] = cp;
    }
    auto offset = [&](qsizetype i) { return hasSurrogates ? codePointAt[i] : static_cast<int>(i); };

    for (int t = 0; t < m_terms.size(); ++t) {
        int wordsBefore = 0;
        qsizetype mark = 0;
        auto it = m_terms[t].pattern.globalMatch(text);
        // Matches arrive from left to right, so each step counts only the words since the previous
        // match start.
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype start = match.capturedStart();
            wordsBefore += piecesBetween(mark, start);
            mark = start;
            leaf.matches.push_back(Match{t, offset(start), offset(match.capturedEnd()), wordsBefore});
        }
    }
}

QHash<IndexHitCache::HitKey, QString> IndexHitCache::readHitsFromFile(DBHandler &dbHandler) const {
    QHash<HitKey, QString> hits;
    for (const Row &row : dbHandler.execute(
             QStringLiteral("SELECT id, term_id, node_type, node_id, match_start, match_end FROM index_hits "
                            "WHERE manuscript_id = ?"),
             {m_manuscriptId}))
        hits.insert(HitKey{row.value(1).toString(), row.value(2).toString(), row.value(3).toString(),
                           row.value(4).toInt(), row.value(5).toInt()},
                    row.value(0).toString());
    return hits;
}

// Reduces the rows to a count and a sum inside SQLite, so the hits need not be read one by one.
// SUM over no rows is NULL, and COALESCE makes it 0 to equal the aggregate of an empty set.
IndexHitCache::Aggregate IndexHitCache::aggregateInFile(DBHandler &dbHandler) const {
    // Same arithmetic as hitWeight().
    const ResultSet rows = dbHandler.execute(
        QStringLiteral(
            "SELECT COUNT(*), COALESCE(SUM(((match_start * 1009 + match_end) % 65521 + 1) * "
            "((1 + instr('0123456789abcdef', substr(node_id, 1, 1)) + 17 * instr('0123456789abcdef', substr(node_id, 2, 1)) "
            "+ 289 * instr('0123456789abcdef', substr(term_id, 1, 1)) + 4913 * instr('0123456789abcdef', substr(term_id, 2, 1)) "
            "+ 83521 * length(node_type)) % 65521 + 1)), 0) FROM index_hits WHERE manuscript_id = ?"),
        {m_manuscriptId});
    const Row row = rows.rows().value(0);
    return Aggregate{row.value(0).toLongLong(), row.value(1).toDouble()};
}

// Adds up in integers and converts once at the end. A double holds whole numbers exactly up to
// 2^53, enough for about two million hits of the largest weight, so the sums can be compared
// without a tolerance.
IndexHitCache::Aggregate IndexHitCache::aggregateOf(const QHash<HitKey, QString> &hits) {
    Aggregate aggregate;
    qint64 sum = 0;
    for (auto it = hits.cbegin(); it != hits.cend(); ++it)
        sum += hitWeight(it.key().termId, it.key().nodeType, it.key().nodeId, it.key().start, it.key().end);
    aggregate.count = hits.size();
    aggregate.sum = static_cast<double>(sum);
    return aggregate;
}

// Loads the terms, learns what the file holds, works out the wanted hits and writes the
// difference. wordsPerPage must be above zero because it is a divisor. With fromScratch the cached
// matches and the rows go first, so every leaf is matched again and every hit gets a new id.
void IndexHitCache::refresh(DBHandler &dbHandler, int wordsPerPage, bool fromScratch) {
    m_pending = false;
    if (fromScratch) {
        m_leaves.clear();
        m_termSignature.clear();
        m_terms.clear();
        m_hitsKnown = false;
        dbHandler.execute(QStringLiteral("DELETE FROM index_hits WHERE manuscript_id = ?"), {m_manuscriptId});
    }
    loadTerms(dbHandler);

    // What the file holds now.
    QHash<HitKey, QString> current;
    // The cheap route needs a committed record and equal aggregates. Otherwise, as on the first
    // refresh or after forget(), the rows themselves are read.
    if (fromScratch) {
        // just emptied
    } else if (m_hitsKnown && aggregateInFile(dbHandler) == aggregateOf(m_hits)) {
        current = m_hits;
    } else {
        current = readHitsFromFile(dbHandler);
    }

    QHash<HitKey, QString> wanted;
    // Without terms the wanted set stays empty, and the deletion loop below removes the hits still
    // on file.
    if (!m_terms.isEmpty()) {
        QHash<QString, Leaf> leaves;
        const QList<Leaf> walk = loadLeaves(dbHandler);
        leaves.reserve(walk.size());
        std::vector<qint64> lastPage(m_terms.size(), -1);
        qint64 running = 0;
        for (Leaf leaf : walk) {
            const QString key = leaf.nodeType + QLatin1Char(':') + leaf.nodeId;
            const auto cached = m_leaves.constFind(key);
            // QString treats null and empty as equal, so the null state is compared separately.
            // The cache holds every match, also those skipped below, because another page size can
            // select different ones.
            if (cached != m_leaves.cend() && cached->content == leaf.content && !leaf.content.isNull() ==
                                                                                     !cached->content.isNull()) {
                leaf.wordTotal = cached->wordTotal;
                leaf.matches = cached->matches;
            } else {
                findMatches(leaf);
            }
            // Pages only grow along the walk, so a term's (term, page) pair
            // was seen exactly when the page equals the term's last page.
            for (const Match &match : leaf.matches) {
                // With 250 words per page, 480 words in earlier leaves and 30 before the match,
                // the page is 510 / 250 = 2. A later match of the term with 200 words before it
                // gives 680 / 250 = 2 and is skipped; one with 280 gives 3 and is kept.
                const qint64 page = (running + match.wordsBefore) / wordsPerPage;
                if (lastPage[match.termIndex] == page)
                    continue;
                lastPage[match.termIndex] = page;
                wanted.insert(HitKey{m_terms[match.termIndex].id, leaf.nodeType, leaf.nodeId, match.start, match.end},
                              QString());
            }
            running += leaf.wordTotal;
            leaves.insert(key, std::move(leaf));
        }
        // Only leaves met in this walk are carried over, so matches of deleted nodes do not pile
        // up.
        m_leaves = std::move(leaves);
    }

    // Removal goes by the row's natural key, which every writer computes
    // alike; ids differ between rebuilds.
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (!wanted.contains(it.key()))
            dbHandler.execute(QStringLiteral("DELETE FROM index_hits WHERE term_id = ? AND node_type = ? AND "
                                             "node_id = ? AND match_start = ? AND match_end = ?"),
                              {it.key().termId, it.key().nodeType, it.key().nodeId, it.key().start, it.key().end});
    }
    // A hit whose key is unchanged keeps its id. An edit that shifts a match changes the key, so
    // the old row is deleted above and a new one inserted here.
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        const auto existing = current.constFind(it.key());
        if (existing != current.cend()) {
            it.value() = existing.value();
            continue;
        }
        it.value() = newUuid();
        dbHandler.execute(QStringLiteral("INSERT OR REPLACE INTO index_hits (id, manuscript_id, term_id, node_type, node_id, "
                                         "match_start, match_end) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                          {it.value(), m_manuscriptId, it.key().termId, it.key().nodeType, it.key().nodeId,
                           it.key().start, it.key().end});
    }
    // The new set stays apart until the caller's transaction commits, since a rollback would leave
    // the file without it. With m_hitsKnown false, a second refresh in the same transaction reads
    // the rows again.
    m_pendingHits = std::move(wanted);
    m_pending = true;
    m_hitsKnown = false;
}

// Makes the last refresh's set the record that the next refresh checks against the file. Without a
// pending refresh it returns early, so m_hits is not overwritten by an empty set.
void IndexHitCache::committed() {
    if (!m_pending)
        return;
    m_hits = std::move(m_pendingHits);
    m_pendingHits.clear();
    m_hitsKnown = true;
    m_pending = false;
}

// The next refresh reads the file's hits again. Terms and leaf matches may stay, since they are
// compared with the current texts before they are reused.
void IndexHitCache::forget() {
    m_pending = false;
    m_pendingHits.clear();
    m_hitsKnown = false;
}

} // namespace larkspan
