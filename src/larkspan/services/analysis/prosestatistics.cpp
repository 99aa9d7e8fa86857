/*
 * Measures prose: words, sentences, syllables, reading level, sentence lengths and repeated
 * phrases. Two separate ways of cutting text run through it. Words are runs of non-blanks and feed
 * the counts and the reading level, while phrase tokens are lower-cased ASCII words that may
 * contain apostrophes and hyphens and feed the phrase search. For repeated phrases, the text is
 * first turned into an index of numbered tokens, and runs of those numbers are then counted,
 * ranked and turned back into text. The functions keep no state between calls apart from constant
 * stop-word tables.
 */
#include "services/analysis/prosestatistics.h"

#include "utils/textrules.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <vector>

namespace larkspan {

namespace {

// White space by the shared rule, with the ASCII answer worked out here:
// the counts below test every character of the book.
inline bool isBlank(char16_t u) {
    // These ranges must give the same answer as isSpaceChar for ASCII, or the word counts would
    // disagree with code that uses the shared rule directly.
    if (u < 0x80)
        return u == ' ' || (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x1F);
    return isSpaceChar(u);
}

bool isSentenceEnd(QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?'); }

// The text cut at every run of sentence-ending marks.
QList<QStringView> cutAtSentenceEnds(const QString &text) {
    // The pieces are views into `text`, so the caller's string must outlive them. The marks belong
    // to no piece: "Hi there... Go!" gives "Hi there", " Go" and an empty last piece. Callers
    // therefore have to skip pieces without words.
    QList<QStringView> pieces;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (isSentenceEnd(text.at(i))) {
            pieces.append(QStringView(text).mid(start, i - start));
            // The whole run of marks is consumed as one cut, so "?!" or "..." does not produce
            // empty pieces between its marks.
            while (i < n && isSentenceEnd(text.at(i)))
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    pieces.append(QStringView(text).mid(start));
    return pieces;
}

// Whether a character makes the run of non-blanks it stands in a word: a
// letter, a digit or a mark of any script. Punctuation standing alone (a
// dash between blanks, a lone "&") is no word.
inline bool isWordChar(char16_t u) {
    if (u < 0x80)
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    const QChar c(u);
    // Units are looked at one at a time, and half of a surrogate pair cannot be classified alone.
    // Accepting it lets words written in letters beyond the 16-bit range count.
    return c.isSurrogate() || c.isLetterOrNumber() || c.isMark();
}

// Calls `take(start, length)` for each word of the text: a run of
// non-blank characters that holds at least one word character.
template <typename Take> void eachWord(QStringView text, Take take) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && isBlank(text.at(i).unicode()))
            ++i;
        const qsizetype start = i;
        bool wordy = false;
        while (i < n && !isBlank(text.at(i).unicode())) {
            wordy = wordy || isWordChar(text.at(i).unicode());
            ++i;
        }
        // Blanks at the end of the text leave an empty run, which is not wordy and so is not
        // reported. In "well - done" the callback gets (0, 4) and (7, 4), and the lone dash is
        // passed over. Punctuation attached to a word stays within its length.
        if (wordy)
            take(start, i - start);
    }
}

int wordsIn(QStringView piece) {
    int words = 0;
    eachWord(piece, [&](qsizetype, qsizetype) { ++words; });
    return words;
}

// Expects text that phraseLowered has already been through: capitals are not accepted here and
// would split a token.
bool isTokenChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
}

} // namespace

// Adds field by field, so results taken from separate texts can be summed, and the three length
// groups still add up to the total.
SentenceStats &SentenceStats::operator+=(const SentenceStats &other) {
    totalSentences += other.totalSentences;
    shortCount += other.shortCount;
    mediumCount += other.mediumCount;
    longCount += other.longCount;
    return *this;
}

int ProseStatistics::countSyllables(const QString &word) { return countSyllables(QStringView(word)); }

// Estimates syllables by counting groups of adjacent vowels, then takes one off for a silent final
// "e". The letter "y" is not treated as a vowel. "make" has two groups and drops to 1, while
// "table" keeps its 2 because its ending is a consonant followed by "le".
int ProseStatistics::countSyllables(QStringView word) {
    // The ASCII letters of the word, lower-cased; a word is short, so they
    // fit on the stack.
    char16_t buffer[64];
    std::u16string heap;
    char16_t *letters = buffer;
    // At most one letter is written per unit of the word, so a buffer as long as the word cannot
    // overflow. Only words of more than 64 units need the heap.
    if (word.size() > qsizetype(sizeof buffer / sizeof *buffer)) {
        heap.resize(size_t(word.size()));
        letters = heap.data();
    }
    qsizetype n = 0;
    for (QChar c : word) {
        const char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            letters[n++] = char16_t(u + 32);
        else if (u >= 'a' && u <= 'z')
            letters[n++] = u;
    }
    // A word without ASCII letters, such as "1984", adds no syllables, although it still counts as
    // a word.
    if (n == 0)
        return 0;
    auto vowel = [](char16_t u) { return u == 'a' || u == 'e' || u == 'i' || u == 'o' || u == 'u'; };
    int count = 0;
    bool previousVowel = false;
    for (qsizetype i = 0; i < n; ++i) {
        const bool v = vowel(letters[i]);
        if (v && !previousVowel)
            ++count;
        previousVowel = v;
    }
    // The length test keeps the look at the third letter from the end in range, and the count test
    // keeps a word's only vowel group, as in "the". In "whole" the letter before "le" is a vowel,
    // so the final "e" is silent and the result is 1.
    if (letters[n - 1] == 'e' && n > 2 && count > 1) {
        const bool consonantLe = letters[n - 2] == 'l' && !vowel(letters[n - 3]);
        if (!consonantLe)
            --count;
    }
    // A word with letters but no counted vowel, such as "rhythm", still has one syllable.
    return std::max(count, 1);
}

int ProseStatistics::countWords(QStringView text) { return wordsIn(text); }

int ProseStatistics::countSentences(const QString &text) {
    // A sentence is a piece between runs of ".", "!" and "?" that holds a word.
    int count = 0;
    // Only the marks decide, so "Dr. Smith left." counts as two sentences, while a line of nothing
    // but dots counts as none.
    for (QStringView piece : cutAtSentenceEnds(text))
        count += wordsIn(piece) > 0 ? 1 : 0;
    return count;
}

// Each limit belongs to the easier band, so exactly 60 is "Standard". The tests must stay in
// falling order, since the first match wins.
QString ProseStatistics::fleschEaseLabel(double ease) {
    if (ease >= 90)
        return QStringLiteral("Very Easy");
    if (ease >= 80)
        return QStringLiteral("Easy");
    if (ease >= 70)
        return QStringLiteral("Fairly Easy");
    if (ease >= 60)
        return QStringLiteral("Standard");
    if (ease >= 50)
        return QStringLiteral("Fairly Difficult");
    if (ease >= 30)
        return QStringLiteral("Difficult");
    return QStringLiteral("Very Confusing");
}

ReadingLevel ProseStatistics::readingLevel(const QString &text) { return readingLevel(QStringList{text}); }

// Sums words, syllables and sentences over all pieces and computes the averages once at the end,
// so a long piece weighs more than a short one.
ReadingLevel ProseStatistics::readingLevel(const QStringList &pieces) {
    // Each piece is counted on its own: a sentence never runs from one node
    // into the next.
    ReadingLevel level;
    for (const QString &text : pieces) {
        eachWord(text, [&](qsizetype start, qsizetype length) {
            ++level.wordCount;
            level.syllableCount += countSyllables(QStringView(text).mid(start, length));
        });
        level.sentenceCount += countSentences(text);
    }
    // Both totals are divisors below. Text without words returns here with the score fields at
    // their defaults.
    if (level.wordCount == 0 || level.sentenceCount == 0)
        return level;
    // With 100 words, 5 sentences and 150 syllables, a is 20 and b is 1.5, which gives an ease of
    // 59.635 and a grade of 9.91, stored as 59.6 and 9.9.
    const double a = double(level.wordCount) / double(level.sentenceCount);
    const double b = double(level.syllableCount) / double(level.wordCount);
    const double ease = 206.835 - 1.015 * a - 84.6 * b;
    const double grade = 0.39 * a + 11.8 * b - 15.59;
    level.avgWordsPerSentence = roundHalfEven(a, 1);
    level.fleschEase = roundHalfEven(ease, 1);
    // The label is chosen from the unrounded score, not from the rounded value stored beside it.
    level.fleschEaseLabel = fleschEaseLabel(ease);
    level.fleschKincaidGrade = roundHalfEven(grade, 1);
    return level;
}

// Returns the sentences as trimmed copies without their closing marks: "Go! Now?" gives "Go" and
// "Now". Being copies, they stay valid after `text` is gone.
QStringList ProseStatistics::sentencePieces(const QString &text) {
    QStringList out;
    if (stripSpace(text).isEmpty())
        return out;
    for (QStringView piece : cutAtSentenceEnds(text))
        if (wordsIn(piece) > 0)
            out.append(stripSpace(piece.toString()));
    return out;
}

// Both limits are inclusive. sentenceStatsFromText applies the same limits in its own branches, so
// the two must be changed together.
QString ProseStatistics::bucketOf(int wordCount) {
    if (wordCount <= SHORT_SENTENCE_MAX_WORDS)
        return QStringLiteral("short");
    if (wordCount <= MEDIUM_SENTENCE_MAX_WORDS)
        return QStringLiteral("medium");
    return QStringLiteral("long");
}

SentenceStats ProseStatistics::sentenceStatsFromText(const QString &text) {
    SentenceStats stats;
    for (QStringView piece : cutAtSentenceEnds(text)) {
        const int words = wordsIn(piece);
        if (words == 0)
            continue;
        ++stats.totalSentences;
        if (words <= SHORT_SENTENCE_MAX_WORDS)
            ++stats.shortCount;
        else if (words <= MEDIUM_SENTENCE_MAX_WORDS)
            ++stats.mediumCount;
        else
            ++stats.longCount;
    }
    return stats;
}

// Trimming does not alter the word count, so the number of entries in each bucket matches what
// sentenceStatsFromText counts for the same text.
QList<NodeSentence> ProseStatistics::sentencesOf(const QString &text) {
    QList<NodeSentence> out;
    for (const QString &piece : sentencePieces(text)) {
        const int words = wordsIn(piece);
        out.append({piece, words, bucketOf(words)});
    }
    return out;
}

// Entries are compared with whole lower-cased tokens, so a new one must be written in that form. A
// contraction such as "it's" is a single token and is not covered by "it" or "s".
const QStringList &ProseStatistics::phraseStopWords() {
    static const QStringList words = {"a",    "an",   "and",   "as",   "at",    "be",   "but",  "by",   "for",
                                      "from", "if",   "in",    "into", "is",    "it",   "its",  "of",   "on",
                                      "or",   "s",    "so",    "t",    "that",  "the",  "their", "then", "there",
                                      "these", "they", "this", "to",   "was",   "were", "with", "you",  "your"};
    return words;
}

namespace {

// The text with every character that cannot be part of a phrase token made
// a blank and the rest lower-cased.
QString phraseLowered(const QString &text) {
    // Only ASCII letters and digits make tokens, so only the characters that
    // lower-case to them need mapping: A-Z, the Kelvin sign, and the capital
    // I with a dot, whose lower case is an i and a combining dot.
    QString lower(text.size() + text.count(QChar(0x0130)), Qt::Uninitialized);
    QChar *to = lower.data();
    for (QChar c : text) {
        // Curly quotes and the dashes U+2010 to U+2015 become their ASCII forms, so a phrase
        // matches whichever way it was typed. Other ASCII punctuation passes through unchanged, as
        // eachPhraseToken skips it.
        const char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z') {
            *to++ = QChar(u + 32);
        } else if (u < 0x80) {
            *to++ = c;
        } else if (u == 0x2018 || u == 0x2019) {
            *to++ = QLatin1Char('\'');
        } else if (u >= 0x2010 && u <= 0x2015) {
            *to++ = QLatin1Char('-');
        } else if (u == 0x212A) {
            *to++ = QLatin1Char('k');
        } else if (u == 0x0130) {
            *to++ = QLatin1Char('i');
            *to++ = QLatin1Char(' ');
        } else {
            *to++ = QLatin1Char(' ');
        }
    }
    return lower;
}

// Calls `take(start, length)` for each phrase token of the lowered text.
template <typename Take> void eachPhraseToken(const QString &lower, Take take) {
    const qsizetype n = lower.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isTokenChar(lower.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && isTokenChar(lower.at(i)))
            ++i;
        // Joiners: one ' or - followed by more token characters.
        while (i + 1 < n && (lower.at(i) == QLatin1Char('\'') || lower.at(i) == QLatin1Char('-')) &&
               isTokenChar(lower.at(i + 1))) {
            // Steps over a joiner only when a token character follows, so "mother-in-law's" is one
            // token and "dogs'" ends at the "s". In "rock-'n'-roll" two joiners stand side by
            // side, which breaks it into "rock", "n" and "roll".
            ++i;
            while (i < n && isTokenChar(lower.at(i)))
                ++i;
        }
        take(start, i - start);
    }
}

} // namespace

QStringList ProseStatistics::phraseTokens(const QString &text) {
    QStringList tokens;
    if (stripSpace(text).isEmpty())
        return tokens;
    const QString lower = phraseLowered(text);
    eachPhraseToken(lower, [&](qsizetype start, qsizetype length) { tokens.append(lower.mid(start, length)); });
    return tokens;
}

// Numbers each distinct token in order of first appearance and stores the text as a list of those
// numbers. "the cat the dog" becomes the ids 0, 1, 0, 2 with the vocabulary "the", "cat", "dog",
// and only entry 0 is marked as a stop word.
ProseStatistics::PhraseIndex ProseStatistics::phraseIndex(const QString &text) {
    PhraseIndex index;
    if (stripSpace(text).isEmpty())
        return index;
    static const QSet<QString> stop(phraseStopWords().begin(), phraseStopWords().end());
    // Words are counted by the blank-separated rule, so this can differ from the number of ids:
    // "rock-'n'-roll" is one word but three tokens.
    index.words = wordsIn(text);
    const QString lower = phraseLowered(text);
    // The keys are views into `lower`, which must stay alive and unchanged while this table is in
    // use. The vocabulary holds its own copies, so the returned index does not depend on either.
    QHash<QStringView, int> numbers;
    eachPhraseToken(lower, [&](qsizetype start, qsizetype length) {
        const QStringView token = QStringView(lower).mid(start, length);
        auto it = numbers.constFind(token);
        if (it == numbers.constEnd()) {
            it = numbers.insert(token, int(index.vocabulary.size()));
            index.vocabulary.append(token.toString());
            index.stopWord.push_back(stop.contains(index.vocabulary.last()));
        }
        index.ids.push_back(*it);
    });
    return index;
}

// Builds the same index from ready-made tokens. The original text is not at hand, so the number of
// tokens stands in for the word count.
ProseStatistics::PhraseIndex ProseStatistics::phraseIndex(const QStringList &tokens) {
    static const QSet<QString> stop(phraseStopWords().begin(), phraseStopWords().end());
    PhraseIndex index;
    index.words = tokens.size();
    QHash<QString, int> numbers;
    for (const QString &token : tokens) {
        auto it = numbers.constFind(token);
        if (it == numbers.constEnd()) {
            it = numbers.insert(token, int(index.vocabulary.size()));
            index.vocabulary.append(token);
            index.stopWord.push_back(stop.contains(token));
        }
        index.ids.push_back(*it);
    }
    return index;
}

// Compares whole tokens in sequence, so "art" is not found in "cart". An empty phrase is never
// found.
bool ProseStatistics::phraseInTokens(const QStringList &phrase, const QStringList &tokens) {
    if (phrase.isEmpty() || phrase.size() > tokens.size())
        return false;
    for (qsizetype i = 0; i + phrase.size() <= tokens.size(); ++i) {
        if (tokens.at(i) != phrase.first())
            continue;
        bool all = true;
        for (qsizetype j = 1; j < phrase.size() && all; ++j)
            all = tokens.at(i + j) == phrase.at(j);
        if (all)
            return true;
    }
    return false;
}

namespace {

// A run of up to five token numbers.
struct Gram {
    // Unused places stay 0, which is also the number of the first token. Runs of different lengths
    // could therefore compare equal, so one counter must hold runs of a single length.
    std::array<int, 5> ids{};
    friend bool operator==(const Gram &, const Gram &) = default;
};

// Counts runs in one flat open-addressed table: a book has about as many
// runs as words, and a node-based hash spends most of its time allocating.
class GramCounter {
public:
    // The capacity is a power of two so that a mask can replace the modulo, and at least one and a
    // half times the expected number: 1000 leads to 2048. The table does not grow, so `expected`
    // must cover all distinct runs, or the probing in add() would find no free slot.
    explicit GramCounter(size_t expected) {
        size_t capacity = 16;
        while (capacity < expected + expected / 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_keys.resize(capacity);
        m_counts.assign(capacity, 0);
    }

    // A count of zero marks a free slot. On a collision the search moves to the next slot and
    // wraps round at the end until it finds the same run or a free place.
    void add(const Gram &gram) {
        size_t slot = hashOf(gram) & m_mask;
        while (m_counts[slot] != 0 && !(m_keys[slot] == gram))
            slot = (slot + 1) & m_mask;
        if (m_counts[slot] == 0)
            m_keys[slot] = gram;
        ++m_counts[slot];
    }

    // Visits in slot order, which has nothing to do with the text or the counts, so callers must
    // sort what they collect.
    template <typename Visit> void forEach(Visit visit) const {
        for (size_t slot = 0; slot < m_counts.size(); ++slot)
            if (m_counts[slot] != 0)
                visit(m_keys[slot], m_counts[slot]);
    }

private:
    static size_t hashOf(const Gram &gram) {
        quint64 h = 0x9E3779B97F4A7C15ULL;
        for (int id : gram.ids)
            h = (h ^ quint64(quint32(id))) * 0xFF51AFD7ED558CCDULL;
        // Folds the upper half into the lower, because the mask keeps only the low bits.
        return size_t(h ^ (h >> 32));
    }

    std::vector<Gram> m_keys;
    std::vector<int> m_counts;
    size_t m_mask = 0;
};

} // namespace

RepeatedPhrases ProseStatistics::repeatedPhrases(const QStringList &tokens, int ngramSize, int limit) {
    return repeatedPhrases(phraseIndex(tokens), ngramSize, limit);
}

RepeatedPhrases ProseStatistics::repeatedPhrases(const PhraseIndex &index, int ngramSize, int limit) {
    RepeatedPhrases result;
    result.ngramSize = ngramSize;
    const qsizetype total = qsizetype(index.ids.size());
    // The words of the text by the rule every tab counts by; the runs are
    // made of its phrase tokens.
    result.totalWords = index.words;
    // Returns before anything is counted when no run fits or no rows are wanted. The code below
    // relies on `limit` being at least 1.
    if (total < ngramSize || limit <= 0)
        return result;
    const std::vector<int> &ids = index.ids;
    const QStringList &vocabulary = index.vocabulary;
    const auto textOf = [&](const Gram &gram) {
        QString phrase;
        for (int j = 0; j < ngramSize; ++j) {
            if (j > 0)
                phrase += QLatin1Char(' ');
            phrase += vocabulary.at(gram.ids[size_t(j)]);
        }
        return phrase;
    };
    // Longer runs than five words are counted by their text.
    GramCounter counts(ngramSize <= 5 ? size_t(total) : 0);
    QHash<QString, int> longCounts;
    int stopRun = 0;
    for (qsizetype end = 0; end < total; ++end) {
        // Counts the unbroken stop words ending at this token; a run is skipped only if it
        // consists of nothing else. For pairs in "of the house", "of the" reaches 2 and is
        // dropped, while "house" resets the count and "the house" is kept.
        stopRun = index.stopWord[size_t(ids[size_t(end)])] ? stopRun + 1 : 0;
        if (end + 1 < ngramSize || stopRun >= ngramSize)
            continue;
        const qsizetype start = end + 1 - ngramSize;
        if (ngramSize <= 5) {
            Gram gram;
            for (int j = 0; j < ngramSize; ++j)
                gram.ids[size_t(j)] = ids[size_t(start + j)];
            counts.add(gram);
        } else {
            QStringList words;
            for (int j = 0; j < ngramSize; ++j)
                words.append(vocabulary.at(ids[size_t(start + j)]));
            ++longCounts[words.join(QLatin1Char(' '))];
        }
    }
    QList<std::pair<QString, int>> repeated;
    QList<std::pair<Gram, int>> grams;
    counts.forEach([&](const Gram &gram, int count) {
        if (count >= 2)
            grams.append({gram, count});
    });
    // Only the runs that can make the list need their text: those counted at
    // least as often as the last place.
    int cutoff = 0;
    if (grams.size() > limit) {
        // Places the limit-th highest count without sorting everything. With counts 9, 7, 5, 5, 2
        // and a limit of 3 the cutoff is 5, so both runs counted 5 times stay in and the sort
        // below settles which is listed.
        std::nth_element(grams.begin(), grams.begin() + (limit - 1), grams.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
        cutoff = grams.at(limit - 1).second;
    }
    for (const auto &[gram, count] : std::as_const(grams))
        if (count >= cutoff)
            repeated.append({textOf(gram), count});
    // Covers every repeated run, including those below the cutoff, so it may be larger than the
    // number of rows.
    result.repeatedCount = grams.size();
    for (auto it = longCounts.cbegin(); it != longCounts.cend(); ++it) {
        if (it.value() >= 2) {
            repeated.append({it.key(), it.value()});
            ++result.repeatedCount;
        }
    }
    // Ties are settled by the phrase text; otherwise their order would depend on the hash tables
    // and could change which phrases make the list.
    std::sort(repeated.begin(), repeated.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first < b.first;
    });
    for (qsizetype i = 0; i < repeated.size() && i < limit; ++i) {
        // The rate is per 10,000 words: 3 occurrences in 40,000 words give 0.75.
        const double rate = double(repeated[i].second) / double(result.totalWords) * 10000.0;
        result.rows.append({int(i + 1), repeated[i].first, repeated[i].second, roundHalfEven(rate, 2)});
    }
    return result;
}

// Searches without regard to case and returns the match with up to `context` characters on either
// side. An empty or absent phrase gives the beginning of the text instead, at most 120 characters.
QString ProseStatistics::extractExcerpt(const QString &text, const QString &phrase, int context) {
    const qsizetype p = phrase.isEmpty() ? -1 : toLowerFull(text).indexOf(toLowerFull(phrase));
    if (p < 0)
        return stripSpace(text.left(120));
    const qsizetype start = std::max<qsizetype>(0, p - context);
    const qsizetype end = std::min<qsizetype>(text.size(), p + phrase.size() + context);
    QString excerpt = stripSpace(text.mid(start, end - start));
    // An ellipsis marks only a side where text was cut off. For "fox" in "The red fox ran" with a
    // context of 2, both sides are cut and the excerpt is "d fox r" between two ellipses.
    if (start > 0)
        excerpt.prepend(QChar(0x2026));
    if (end < text.size())
        excerpt += QChar(0x2026);
    return excerpt;
}

} // namespace larkspan
