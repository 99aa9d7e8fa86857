/*
 * Finds a manuscript's stored index hits again in the text a format writes, and gives each term
 * its display form. The constructor fills three parallel lists (term, search pattern, proper-case
 * form) and a hash of stored hits keyed by node and then by term. hitsIn turns a stored position
 * into an ordinal among the matches in the stored text, then takes the written match with that
 * ordinal. Stored positions count code points and written ones UTF-16 units, so the two meet only
 * through the ordinal. Hits without a usable id draw numbers from a counter that all calls on one
 * object share.
 */
#include "export/exportindex.h"

#include "database/dbhandler.h"
#include "services/store/indexhitcache.h"
#include "utils/ids.h"
#include "utils/textrules.h"

#include <algorithm>

namespace larkspan {

namespace {

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool hasAsciiLetter(QStringView text) { return std::any_of(text.begin(), text.end(), isAsciiLetter); }

// Looked up with a token's ASCII letters alone, lower cased, so punctuation around or inside the
// word does not hide it.
const QStringList &properCaseSmallWords() {
    static const QStringList words = {
        QStringLiteral("a"),    QStringLiteral("an"),   QStringLiteral("as"),   QStringLiteral("at"),
        QStringLiteral("by"),   QStringLiteral("in"),   QStringLiteral("of"),   QStringLiteral("on"),
        QStringLiteral("or"),   QStringLiteral("so"),   QStringLiteral("to"),   QStringLiteral("up"),
        QStringLiteral("and"),  QStringLiteral("but"),  QStringLiteral("for"),  QStringLiteral("nor"),
        QStringLiteral("per"),  QStringLiteral("the"),  QStringLiteral("via"),  QStringLiteral("yet"),
        QStringLiteral("from"), QStringLiteral("into"), QStringLiteral("onto"), QStringLiteral("over"),
        QStringLiteral("with")};
    return words;
}

QString asciiLower(QStringView text) {
    QString out;
    for (QChar c : text)
        out += c.unicode() < 128 ? c.toLower() : c;
    return out;
}

QString capitalisePiece(const QString &piece) {
    if (!hasAsciiLetter(piece))
        return piece;
    // Two or more characters already in capitals count as an acronym: "NASA" stays, while "nASA"
    // becomes "Nasa". A single letter falls through and is capitalised below.
    if (piece.size() > 1 && piece == piece.toUpper())
        return piece;
    return piece.left(1).toUpper() + piece.mid(1).toLower();
}

} // namespace

ExportIndex::ExportIndex(DBHandler &dbHandler, const QString &manuscriptId) {
    for (const Row &row : dbHandler
                              .execute(QStringLiteral("SELECT id, term, source_line FROM index_terms WHERE "
                                                      "manuscript_id = ? ORDER BY source_line ASC"),
                                       {manuscriptId})
                              .rows()) {
        ExportIndexTerm term{row[0].toString(), row[1].toString(), row[2].toInt()};
        // A blank term is skipped before any of the three lists grows, so one position means the
        // same term in all of them.
        if (stripSpace(term.term).isEmpty())
            continue;
        m_patterns.append(IndexHitCache::termPattern(term.term));
        m_displayTerms.append(toProperCase(term.term));
        // Moved last, because the two lines above still read the term's text.
        m_terms.append(std::move(term));
    }
    // Without terms the hits are not read either, so hasStoredHits answers false for every node.
    if (m_terms.isEmpty())
        return;
    // The order by match_start, then id, is what leaves each term's list in match order.
    for (const Row &row : dbHandler
                              .execute(QStringLiteral("SELECT node_type, node_id, term_id, id, match_start FROM "
                                                      "index_hits WHERE "
                                                      "manuscript_id = ? ORDER BY node_type ASC, node_id ASC, "
                                                      "match_start ASC, id ASC"),
                                       {manuscriptId})
                              .rows())
        m_storedByNode[row[0].toString() + QLatin1Char(':') + row[1].toString()]
            .byTermId[row[2].toString()]
            .append({row[3].toString(), row[4].toLongLong()});
}

namespace {

// Starts of every match, in code points (how the index counts).
QList<qsizetype> matchStartsInCodePoints(const QRegularExpression &pattern, const QString &text) {
    // The pattern reports UTF-16 offsets. `unit` only moves forward, so the text is walked once
    // for all matches, and a low surrogate adds nothing to the count: in an emoji, a blank and
    // "cat", the word starts at unit 3 but at code point 2.
    QList<qsizetype> starts;
    qsizetype unit = 0;
    qsizetype codePoint = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const qsizetype at = it.next().capturedStart(0);
        for (; unit < at; ++unit)
            if (!text[unit].isLowSurrogate())
                ++codePoint;
        starts.append(codePoint);
    }
    return starts;
}

} // namespace

QList<ExportIndexHit> ExportIndex::hitsIn(const QString &writtenText, const QString &nodeType, const QString &nodeId,
                                          const QString &storedContent) {
    const auto node = m_storedByNode.constFind(nodeType + QLatin1Char(':') + nodeId);
    if (node == m_storedByNode.constEnd() || writtenText.isEmpty())
        return {};
    // Keeps the term's position beside the hit, as the sort needs it and the result does not carry
    // it.
    struct Found {
        ExportIndexHit hit;
        int termIndex;
    };
    QList<Found> found;
    const QString storedText = IndexHitCache::searchText(storedContent);
    for (int t = 0; t < m_terms.size(); ++t) {
        const auto hits = node->byTermId.constFind(m_terms[t].id);
        if (hits == node->byTermId.constEnd())
            continue;
        const QList<qsizetype> storedStarts = matchStartsInCodePoints(m_patterns[t], storedText);
        QList<qsizetype> writtenStarts;
        auto it = m_patterns[t].globalMatch(writtenText);
        while (it.hasNext())
            writtenStarts.append(it.next().capturedStart(0));
        for (const StoredHit &stored : *hits) {
            // The n-th match in the stored text; a hit between matches (the
            // text changed since the index was built) takes the next one.
            const auto ordinal = std::lower_bound(storedStarts.cbegin(), storedStarts.cend(), stored.matchStart) -
                                 storedStarts.cbegin();
            // With stored starts 4, 30 and 72, a hit stored at 30 has ordinal 1 and takes the
            // second written match; one at 40 has ordinal 2 and takes the third. If the text was
            // written with only two matches, ordinal 2 is past the end and the hit is dropped.
            if (ordinal >= writtenStarts.size())
                continue;
            // Lower cased before the check, so an id in capitals keeps its identity. A replaced id
            // gets a fresh number on every call, even for the same node.
            QString hitId = stored.id.toLower();
            if (!isCanonicalUuid(hitId))
                hitId = QStringLiteral("n%1").arg(m_nextNumber++);
            found.append({{writtenStarts[ordinal], m_displayTerms[t], hitId}, t});
        }
    }
    // Hits were gathered term by term, so they are put into text order here. Terms that start at
    // the same place follow the order of m_terms, and equal pairs keep their stored order.
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return a.hit.start != b.hit.start ? a.hit.start < b.hit.start : a.termIndex < b.termIndex;
    });
    QList<ExportIndexHit> hits;
    hits.reserve(found.size());
    for (Found &f : found)
        hits.append(std::move(f.hit));
    return hits;
}

QString ExportIndex::termKey(const QString &term) { return caseFold(collapseWhiteSpace(term)); }

QString ExportIndex::toProperCase(const QString &term) {
    const QString collapsed = collapseWhiteSpace(term);
    if (collapsed.isEmpty())
        return collapsed;
    const QStringList tokens = collapsed.split(QLatin1Char(' '));
    // The first and last tokens with a letter are capitalised even when they are small words:
    // "lord of the rings (the)" becomes "Lord of the Rings (The)". Tokens without letters do not
    // count as either end.
    int firstWord = -1;
    int lastWord = -1;
    for (int i = 0; i < tokens.size(); ++i) {
        if (hasAsciiLetter(tokens[i])) {
            if (firstWord < 0)
                firstWord = i;
            lastWord = i;
        }
    }
    QStringList out;
    for (int i = 0; i < tokens.size(); ++i) {
        const QString &token = tokens[i];
        // Splits the token into prefix, core and suffix, so that "(fox)" is cased as "fox" and
        // gets its brackets back.
        qsizetype start = 0;
        while (start < token.size() && !isAsciiLetter(token[start]))
            ++start;
        qsizetype end = token.size();
        while (end > start && !isAsciiLetter(token[end - 1]))
            --end;
        const QString prefix = token.left(start);
        QString core = token.mid(start, end - start);
        const QString suffix = token.mid(end);
        if (!hasAsciiLetter(core)) {
            out.append(token);
            continue;
        }
        QString letters;
        for (QChar c : core)
            if (isAsciiLetter(c))
                letters += c;
        // Tested before the acronym rule, so an inner "OF" becomes "of" instead of being kept as
        // capitals.
        if (i != firstWord && i != lastWord && properCaseSmallWords().contains(asciiLower(letters))) {
            out.append(prefix + asciiLower(core) + suffix);
            continue;
        }
        QString rebuilt;
        QString piece;
        // Each piece is cased by itself and small words are not looked up again: "mother-in-law"
        // gives "Mother-In-Law", and "NATO-led" gives "NATO-Led".
        for (QChar c : core) {
            if (c == QLatin1Char('-') || c == QLatin1Char('/') || c == QLatin1Char('\'')) {
                rebuilt += capitalisePiece(piece) + c;
                piece.clear();
            } else {
                piece += c;
            }
        }
        // The last piece has no separator behind it to flush it.
        rebuilt += capitalisePiece(piece);
        out.append(prefix + rebuilt + suffix);
    }
    return out.join(QLatin1Char(' '));
}

} // namespace larkspan
