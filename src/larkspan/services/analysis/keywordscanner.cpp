/*
 * Finds which of a fixed list of keywords occur in a text, without regard to case, while walking
 * its words once. The constructor trims, folds and indexes the keywords: those that begin with a
 * word character are filed under the hash of their first word, the others in a list searched one
 * by one. scan folds the text, looks up each word, and lets matchesAt confirm every candidate. The
 * result holds one flag per keyword, in the order of m_keywords.
 */
#include "services/analysis/keywordscanner.h"

#include "services/entities/entitypresence.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

// The code point at `i` and its length in UTF-16 units.
std::pair<char32_t, int> codePointAt(const QString &text, qsizetype i) {
    // A lone surrogate comes back as it is with length 1, so a caller that advances by the length
    // always moves on.
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text.at(i + 1)), 2};
    return {c.unicode(), 1};
}

// Needs i to be at least 1, as it reads the unit before it.
char32_t codePointBefore(const QString &text, qsizetype i) {
    const QChar c = text.at(i - 1);
    if (c.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(i - 2), c);
    return c.unicode();
}

bool isWordUnit(char32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
    return isWordChar(cp);
}

bool isAsciiWordUnit(char16_t u) {
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Gives the exclusive end of the word that starts at i, or i itself when no word character stands
// there. For "anna's" from 0 the result is 4.
qsizetype wordEnd(const QString &text, qsizetype i) {
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    while (i < text.size()) {
        // Most prose is ASCII: its units are tested without decoding.
        if (units[i] < 0x80) {
            if (!isAsciiWordUnit(units[i]))
                break;
            ++i;
            continue;
        }
        const auto [cp, len] = codePointAt(text, i);
        if (!isWordUnit(cp))
            break;
        i += len;
    }
    return i;
}

// Characters outside ASCII that have no case: Latin-1's signs (not the
// micro sign, which folds to mu) and the
// general punctuation block (curly quotes, dashes, ellipses) that prose is
// full of.
bool isCaselessPunctuation(char16_t u) {
    return (u >= 0xA0 && u <= 0xBF && u != 0xB5) || u == 0xD7 || u == 0xF7 || (u >= 0x2000 && u <= 0x206F);
}

// The text case-folded. Qt's folding looks every character up in the
// Unicode tables; a text of ASCII and caseless punctuation folds as ASCII.
QString caseFolded(const QString &text) {
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    // A single other character, even one accented letter, sends the whole text through Qt's
    // folding.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (units[i] >= 0x80 && !isCaselessPunctuation(units[i]))
            return text.toCaseFolded();
    QString folded(text.size(), Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(folded.data());
    for (qsizetype i = 0; i < text.size(); ++i)
        to[i] = units[i] >= 'A' && units[i] <= 'Z' ? char16_t(units[i] + 32) : units[i];
    return folded;
}

} // namespace

KeywordScanner::KeywordScanner(const QStringList &keywords) {
    for (const QString &raw : keywords) {
        const QString keyword = raw.trimmed();
        // Repeats are recognised by exact spelling after trimming, so "Anna" and "anna" each get
        // an entry and a flag of their own.
        if (keyword.isEmpty() || m_index.contains(keyword))
            continue;
        // The same index serves m_keywords and m_entries, so both must grow together, also for a
        // keyword that can never match.
        const int index = int(m_keywords.size());
        m_index.insert(keyword, index);
        m_keywords.append(keyword);
        Entry entry;
        entry.folded = keyword.toCaseFolded();
        // Only single plain spaces may stand inside a keyword. "New York" can match; with two
        // spaces or a tab between the words it keeps its entry but its flag stays false.
        for (qsizetype i = 0; i < keyword.size(); ++i) {
            const QChar c = keyword.at(i);
            if (isSpaceChar(c.unicode()) && (c != QLatin1Char(' ') || (i + 1 < keyword.size() && keyword.at(i + 1) == c)))
                entry.matchable = false;
        }
        entry.endsInWordChar = isWordChar(codePointBefore(entry.folded, entry.folded.size()));
        const auto [first, len] = codePointAt(entry.folded, 0);
        m_entries.push_back(entry);
        if (!entry.matchable)
            continue;
        if (isWordChar(first)) {
            const QStringView firstWord = QStringView(entry.folded).left(wordEnd(entry.folded, 0));
            // The key is only the hash, so different words may share a list; matchesAt compares
            // the actual text.
            m_byFirstWord[qHash(firstWord)].append(index);
            m_firstUnits.set(shapeSlot(firstWord.size(), firstWord.front().unicode()));
            m_lastUnits.set(shapeSlot(firstWord.size(), firstWord.back().unicode()));
        }
        else
            m_other.append(index);
    }
}

bool KeywordScanner::matchesAt(const Entry &entry, const QString &folded, qsizetype at) const {
    // Near the end of the text mid returns a shorter view, which compares unequal instead of
    // reading past the end.
    if (QStringView(folded).mid(at, entry.folded.size()) != entry.folded)
        return false;
    const qsizetype end = at + entry.folded.size();
    // Keeps "ann" from matching in "anna". A keyword that ends in punctuation has no such limit,
    // so "mr." is found in "mr.smith". The start of the match is left to the caller.
    if (entry.endsInWordChar && end < folded.size() && isWordChar(codePointAt(folded, end).first))
        return false;
    return true;
}

std::vector<bool> KeywordScanner::scan(const QString &text) const {
    std::vector<bool> found(m_entries.size(), false);
    if (text.isEmpty() || m_entries.empty())
        return found;
    const QString folded = caseFolded(text);
    if (folded.size() != text.size()) {
        // Folding changed the length (rare scripts): the keyword patterns
        // themselves, one by one.
        for (size_t k = 0; k < m_entries.size(); ++k)
            found[k] = m_entries[k].matchable && EntityPresence::keywordsFoundInText({m_keywords.at(qsizetype(k))}, text);
        return found;
    }
    const char16_t *units = reinterpret_cast<const char16_t *>(folded.constData());
    qsizetype i = 0;
    while (i < folded.size()) {
        if (units[i] < 0x80 && !isAsciiWordUnit(units[i])) {
            ++i;
            continue;
        }
        const auto [cp, len] = codePointAt(folded, i);
        if (!isWordUnit(cp)) {
            i += len;
            continue;
        }
        // The whole word is looked up, so a keyword's first word is met only where a word of the
        // text begins and ends with it.
        const qsizetype end = wordEnd(folded, i);
        const QStringView word = QStringView(folded).mid(i, end - i);
        if (!m_byFirstWord.isEmpty() && mayBeFirstWord(word)) {
            const auto hit = m_byFirstWord.constFind(qHash(word));
            if (hit != m_byFirstWord.constEnd())
                for (int k : *hit)
                    if (!found[size_t(k)] && matchesAt(m_entries[size_t(k)], folded, i))
                        found[size_t(k)] = true;
        }
        // Moves past this one word even after a longer match: once "new york" is found at "new",
        // "york" still gets its own lookup.
        i = end;
    }
    for (int k : m_other) {
        const Entry &entry = m_entries[size_t(k)];
        // A rejected place does not end the search, since a later one may pass. In "#anna #ann"
        // the keyword "#ann" fails at 0, where an "a" follows, and is found at 6.
        for (qsizetype at = folded.indexOf(entry.folded); at >= 0; at = folded.indexOf(entry.folded, at + 1)) {
            if (matchesAt(entry, folded, at)) {
                found[size_t(k)] = true;
                break;
            }
        }
    }
    return found;
}

} // namespace larkspan
