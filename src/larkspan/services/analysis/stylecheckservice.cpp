/*
 * Runs five style checks over the prose of a manuscript and keeps the latest findings. run()
 * gathers the lowest-level nodes in reading order, turns their stored content into prose with the
 * help of a token resolver and a citation processor, and passes the leaves to checkLeaves(). There
 * the prose is cut into sentences once, and four of the checks share that cut, while the word
 * count reads the prose directly. Each check returns one finding with a severity, a headline, a
 * detail text and breakdown rows. The findings are stored with the manuscript id, so
 * lastResultsFor() can hand them out without a new run.
 */
#include "services/analysis/stylecheckservice.h"

#include "database/dbhandler.h"
#include "services/analysis/analysistext.h"
#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokenresolver.h"
#include "utils/errorlog.h"
#include "utils/textrules.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace larkspan {

namespace {

const QString TIMES = QStringLiteral("\u00d7");
const QString DASH = QStringLiteral("\u2014");

// Common words that the overused-word check and the repeated-opener check both pass over. The
// entries are lower case, so a word has to be lower-cased before it is looked up. The set is built
// on first use and shared from then on.
const QSet<QString> &stopWords() {
    static const QSet<QString> words = [] {
        const char *list[] = {
            "a", "an", "the", "and", "but", "or", "so", "yet", "for", "nor", "in", "on", "at", "to", "from", "by",
            "with", "about", "of", "into", "is", "was", "are", "were", "be", "been", "being", "have", "has", "had",
            "do", "does", "did", "will", "would", "could", "should", "may", "might", "must", "shall", "can", "need",
            "dare", "ought", "i", "me", "my", "myself", "we", "our", "ours", "ourselves", "you", "your", "yours",
            "yourself", "yourselves", "he", "him", "his", "himself", "she", "her", "hers", "herself", "it", "its",
            "itself", "they", "them", "their", "theirs", "themselves", "what", "which", "who", "whom", "this",
            "that", "these", "those", "not", "no", "too", "very", "just", "more", "also", "then", "than", "when",
            "where", "why", "how", "all", "any", "each", "few", "if", "as", "up", "out", "over", "again", "after",
            "before", "between", "through", "during", "here", "there", "both", "while", "until", "because", "since",
            "although", "though", "whether", "once", "like", "back", "down", "still", "now", "away", "even", "well",
            "off", "got", "get", "one", "two", "three", "first", "last", "s", "t", "ll", "ve", "re", "d", "m"};
        QSet<QString> set;
        for (const char *word : list)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

// Words ending in "ly" that the adverb check does not count. A match of adverbRe() that is missing
// here counts as an adverb, so this is the place to exempt another word, in lower case.
const QSet<QString> &nonAdverbLy() {
    static const QSet<QString> words = {"fly",   "ply",    "ally",   "holy",   "illy",    "oily",    "only",  "ugly",
                                        "wily",  "belly",  "bully",  "daily",  "early",   "folly",   "hilly", "holly",
                                        "jolly", "molly",  "rally",  "silly",  "tally",   "family",  "likely",
                                        "lively", "lonely", "lovely", "nearly", "elderly", "friendly"};
    return words;
}

// Takes the straight mark, both curly single quotes and the modifier letter U+02BC, so a
// contraction stays one word whichever of them was typed. The same marks can also be quotation
// marks around a word, which is why checkOverusedWords trims them from both ends.
bool isApostrophe(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\'' || u == 0x2018 || u == 0x2019 || u == 0x02BC;
}

// A letter of a style word: ASCII letters and the four apostrophes; any
// other character ends the word.
bool isStyleWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || isApostrophe(c);
}

// Calls `take` with each style word of the text, in order.
template <typename Take> void forEachWord(QStringView text, Take take) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && !isStyleWordChar(text.at(i)))
            ++i;
        const qsizetype start = i;
        while (i < n && isStyleWordChar(text.at(i)))
            ++i;
        if (i > start)
            take(text.mid(start, i - start));
    }
}

// Skips whatever stands before the first letter, such as a double quote or a number: "12 Men came"
// gives "men". The result is lower-cased so that openers compare equal whatever their case. A
// sentence without a style word gives an empty string, which repeatedOpeners does not count.
QString firstWord(QStringView sentence) {
    const qsizetype n = sentence.size();
    qsizetype i = 0;
    while (i < n && !isStyleWordChar(sentence.at(i)))
        ++i;
    const qsizetype start = i;
    while (i < n && isStyleWordChar(sentence.at(i)))
        ++i;
    return sentence.mid(start, i - start).toString().toLower();
}

// The look-behind leaves the mark with the sentence before the cut, and only the white space is
// consumed: "Stop. Go!" becomes "Stop." and "Go!". White space has to follow the mark directly, so
// "3.14" stays whole.
const QRegularExpression &sentenceSplitRe() {
    static const QRegularExpression re = unicodeRegex(QStringLiteral("(?<=[.!?])\\s+"));
    return re;
}

// Looks for a form of "to be", at most one word in between, and a word ending in "ed": "was
// closed" and "was quickly closed" both match, "was written" does not. It is a test of spelling,
// not of grammar. A change that lets it match punctuation would break the rule LeafSentences
// relies on, that a match stays within one sentence.
const QRegularExpression &passiveRe() {
    static const QRegularExpression re = unicodeRegex(
        QStringLiteral("\\b(?:was|were|been|is|are|be)\\s+(?:\\w+\\s+)?(\\w+ed)\\b"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Finds whole words that end in "ly" with at least one character before it. This is only the first
// sieve; adverbDensity then drops the words listed in nonAdverbLy().
const QRegularExpression &adverbRe() {
    static const QRegularExpression re = unicodeRegex(QStringLiteral("\\b\\w+ly\\b"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The attribution verbs by their case-folded form: 0 "said", 1 "asked",
// 2 every other verb. "said" and "asked" are counted on their own, the
// others together.
const QHash<QString, int> &attributionVerbs() {
    static const QHash<QString, int> verbs = [] {
        QHash<QString, int> kinds{{QStringLiteral("said"), 0}, {QStringLiteral("asked"), 1}};
        for (const char *verb : {"replied", "whispered", "shouted", "murmured", "called", "cried", "answered",
                                 "responded", "declared", "announced", "continued", "added", "insisted", "admitted",
                                 "exclaimed", "snapped", "growled", "sighed", "laughed", "hissed", "barked", "breathed"})
            kinds.insert(QString::fromLatin1(verb), 2);
        return kinds;
    }();
    return verbs;
}

// Calls `take` with every whole word of word characters (letters of any
// script, digits, "_"): what \b\w+\b matches in the Unicode sense.
template <typename Take> void forEachUnicodeWord(QStringView text, Take take) {
    const qsizetype n = text.size();
    // Tells whether a word character stands at i and sets the width in UTF-16 units, 2 for a
    // surrogate pair and 1 otherwise. The width is set for a miss too, because the loop below
    // steps by it in both cases; a fixed step of 1 would land in the middle of a pair. ASCII is
    // decided first, without the look-up in isWordChar().
    auto wordAt = [&](qsizetype i, qsizetype *width) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80) {
            *width = 1;
            const char16_t u = c.unicode();
            return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
        }
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            *width = 2;
            return isWordChar(QChar::surrogateToUcs4(c, text.at(i + 1)));
        }
        *width = 1;
        return isWordChar(c.unicode());
    };
    qsizetype i = 0;
    while (i < n) {
        qsizetype width = 1;
        if (!wordAt(i, &width)) {
            i += width;
            continue;
        }
        const qsizetype start = i;
        while (i < n && wordAt(i, &width))
            i += width;
        take(text.mid(start, i - start));
    }
}

// A single mark is enough, with no search for its partner, because the sentence cut can part the
// two: "Go. Now," he said. is split after Go. and the half with the verb holds only the closing
// mark. The straight apostrophe is left out, since it stands in ordinary contractions.
bool hasQuote(QStringView sentence) {
    for (QChar c : sentence) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == 0x201C || u == 0x201D || u == 0x2018 || u == 0x2019)
            return true;
    }
    return false;
}

// For display only. The checks compare the unrounded value, so 25.4 is shown as 25 but still lies
// above a limit of 25.
QString percent(double value) { return formatFixed(value, 0); }

// Leaf rows by count, highest first; equal counts keep reading order.
void sortByCount(QList<StyleBreakdownItem> &rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const StyleBreakdownItem &a, const StyleBreakdownItem &b) { return a.count > b.count; });
}

// A row that leads back to its node through id and type. The rows of the attribution and
// overused-word checks are made without this helper and leave both empty, as they stand for a word
// and not for a place in the text.
StyleBreakdownItem leafRow(const StyleCheckService::Leaf &leaf, int count, QStringList samples) {
    return {leaf.label, count, leaf.nodeId, leaf.nodeType, std::move(samples)};
}

// A leaf's sentences as stretches of its prose: cut after ".", "!" or "?"
// at white space, trimmed, none empty. The patterns then run once over the
// whole prose; none of them reaches over a cut (they match only word
// characters and white space), so a match belongs to the sentence it starts in.
struct LeafSentences {
    // Held by the object because the spans are offsets into this string and at() returns views of
    // it. Such a view is valid only while this object lives.
    QString prose;
    QList<std::pair<qsizetype, qsizetype>> spans; // [start, end) of each sentence

    // Each cut closes a sentence where its white space starts and opens the next one where it
    // ends; the final add() takes the rest, so prose without any end mark is one sentence. "Stop.
    // Go" gives the spans [0, 5) and [6, 8).
    explicit LeafSentences(const QString &text) : prose(text) {
        qsizetype from = 0;
        // Trims the stretch by moving its two ends and drops it when nothing is left. "Stop. "
        // needs this: its last cut ends at 6, the length of the text, and the empty stretch [6, 6)
        // must not count as a sentence.
        auto add = [this](qsizetype start, qsizetype end) {
            while (start < end && isSpaceChar(prose.at(start).unicode()))
                ++start;
            while (end > start && isSpaceChar(prose.at(end - 1).unicode()))
                --end;
            if (end > start)
                spans.append({start, end});
        };
        QRegularExpressionMatchIterator cuts = sentenceSplitRe().globalMatch(prose);
        while (cuts.hasNext()) {
            const QRegularExpressionMatch cut = cuts.next();
            add(from, cut.capturedStart());
            from = cut.capturedEnd();
        }
        add(from, prose.size());
    }
    qsizetype size() const { return spans.size(); }
    QStringView at(qsizetype i) const {
        return QStringView(prose).mid(spans.at(i).first, spans.at(i).second - spans.at(i).first);
    }
    QString text(qsizetype i) const { return at(i).toString(); }

    // Calls `take(sentence, match)` for every match of `re`, in order.
    template <typename Take> void forEachMatch(const QRegularExpression &re, Take take) const {
        // Spans and matches both come in rising order, so this index only moves forward and one
        // pass is enough. With spans [0, 5) and [6, 8), a match at 6 moves past the first span,
        // whose end 5 is not above 6, and is passed on as sentence 1.
        qsizetype sentence = 0;
        QRegularExpressionMatchIterator it = re.globalMatch(prose);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype at = match.capturedStart();
            while (sentence < spans.size() && spans.at(sentence).second <= at)
                ++sentence;
            // A match that starts between two spans belongs to no sentence and is dropped, not
            // credited to the next one.
            if (sentence < spans.size() && spans.at(sentence).first <= at)
                take(sentence, match);
        }
    }
};

using Sentences = QList<LeafSentences>;

// Entry i belongs to leaf i. A leaf with empty prose still gets an entry, one without sentences,
// because the checks index both lists with the same number.
Sentences sentencesOf(const QList<StyleCheckService::Leaf> &leaves) {
    Sentences all;
    all.reserve(leaves.size());
    for (const StyleCheckService::Leaf &leaf : leaves)
        all.append(LeafSentences(leaf.prose));
    return all;
}

qsizetype sentenceTotal(const Sentences &sentences) {
    qsizetype total = 0;
    for (const LeafSentences &leaf : sentences)
        total += leaf.size();
    return total;
}

// Rates the share of sentences with a passive construction over all leaves together. Up to
// PASSIVE_OK_PCT the finding is Ok. Above that limit, 6 of 30 sentences (20 percent) would be a
// Warning and 8 of 30 (26.7 percent) an Error, since the Error step lies at 25.
StyleFinding passiveVoice(const QList<StyleCheckService::Leaf> &leaves, const Sentences &sentences) {
    StyleFinding finding{QStringLiteral("Passive Voice"), Severity::Ok, {}, {}, {}};
    qint64 totalSents = 0, totalPassive = 0;
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        const LeafSentences &leaf = sentences.at(i);
        int passive = 0;
        // Matches arrive in text order, so repeats within a sentence follow each other directly
        // and one remembered index is enough. Starting at -1, which is no sentence's index, lets
        // the first match count.
        qsizetype last = -1;
        QStringList samples;
        // A sentence counts once however often the construction occurs in it.
        leaf.forEachMatch(passiveRe(), [&](qsizetype sentence, const QRegularExpressionMatch &) {
            if (sentence == last)
                return;
            last = sentence;
            ++passive;
            if (samples.size() < 2)
                samples.append(leaf.text(sentence));
        });
        totalSents += leaf.size();
        totalPassive += passive;
        if (passive > 0)
            finding.breakdown.append(leafRow(leaves.at(i), passive, samples));
    }
    // Also keeps the division below from dividing by zero.
    if (totalSents == 0) {
        finding.headline = QStringLiteral("No prose content to analyse");
        finding.detail = QStringLiteral("Add prose to see passive voice analysis.");
        finding.breakdown.clear();
        return finding;
    }
    const double pct = double(totalPassive) * 100.0 / double(totalSents);
    const QString figures = QStringLiteral("%1 of %2 sentences (%3%)").arg(totalPassive).arg(totalSents).arg(percent(pct));
    // An acceptable level still returns the rows of the leaves where passive sentences were found.
    // They stay in reading order here; sorting by count happens only for a Warning or an Error.
    if (pct <= StyleCheckService::PASSIVE_OK_PCT) {
        finding.headline = QStringLiteral("Passive voice at a reasonable level ") + DASH + QLatin1Char(' ') + figures;
        finding.detail = QStringLiteral("Your writing uses active voice well.");
        return finding;
    }
    finding.severity = pct > 25.0 ? Severity::Error : Severity::Warning;
    finding.headline = QStringLiteral("Passive voice in ") + figures;
    finding.detail = QStringLiteral("High passive voice frequency can make prose feel flat. Consider recasting some "
                                    "sentences in active voice.");
    sortByCount(finding.breakdown);
    return finding;
}

// Counts sentences that reach the threshold, not adverbs as such: if the threshold were 3, a
// sentence with four would count once and one with two not at all. The severity follows the plain
// number of such sentences, whatever the length of the text: 1 to 5 give a Warning, 6 or more an
// Error.
StyleFinding adverbDensity(const QList<StyleCheckService::Leaf> &leaves, const Sentences &sentences) {
    StyleFinding finding{QStringLiteral("Adverb Density"), Severity::Ok, {}, {}, {}};
    const int threshold = StyleCheckService::ADVERB_DENSITY_THRESHOLD;
    if (sentenceTotal(sentences) == 0) {
        finding.headline = QStringLiteral("No prose content to analyse");
        finding.detail = QStringLiteral("Add prose to see adverb density analysis.");
        return finding;
    }
    int dense = 0;
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        const LeafSentences &leaf = sentences.at(i);
        // One counter for each sentence, because the threshold can be applied only after all
        // matches of the leaf are in. The passive check can do without, as its first match settles
        // a sentence.
        QList<int> adverbs(leaf.size(), 0);
        leaf.forEachMatch(adverbRe(), [&](qsizetype sentence, const QRegularExpressionMatch &match) {
            if (!nonAdverbLy().contains(match.capturedView(0).toString().toLower()))
                ++adverbs[sentence];
        });
        int leafDense = 0;
        QStringList samples;
        for (qsizetype s = 0; s < leaf.size(); ++s) {
            if (adverbs.at(s) < threshold)
                continue;
            ++leafDense;
            if (samples.size() < 2)
                samples.append(leaf.text(s));
        }
        dense += leafDense;
        if (leafDense > 0)
            finding.breakdown.append(leafRow(leaves.at(i), leafDense, samples));
    }
    if (dense == 0) {
        finding.headline = QStringLiteral("Adverb density looks fine");
        finding.detail = QStringLiteral("No sentences with %1+ adverbs detected.").arg(threshold);
        return finding;
    }
    finding.severity = dense > 5 ? Severity::Error : Severity::Warning;
    finding.headline = QStringLiteral("%1 sentence(s) with %2+ adverbs").arg(dense).arg(threshold);
    finding.detail = QStringLiteral("Heavy adverb use can weaken prose. Consider replacing adverb+verb combinations "
                                    "with stronger verbs.");
    sortByCount(finding.breakdown);
    return finding;
}

// Adds up the verbs of all leaves before judging, so its rows name no node. Only sentences with a
// quotation mark are searched, and each matching verb in them counts, even several in one
// sentence. The result is Ok or Warning, never Error.
StyleFinding dialogueAttribution(const Sentences &sentences) {
    StyleFinding finding{QStringLiteral("Dialogue Attribution"), Severity::Ok, {}, {}, {}};
    int said = 0, asked = 0, other = 0;
    QString folded;
    for (const LeafSentences &leaf : sentences) {
        for (qsizetype s = 0; s < leaf.size(); ++s) {
            const QStringView sentence = leaf.at(s);
            if (!hasQuote(sentence))
                continue;
            // A verb matches as a whole word, letter case aside (simple case folding).
            forEachUnicodeWord(sentence, [&](QStringView word) {
                // The verbs in attributionVerbs() run from 4 letters ("said") to 9 ("whispered"),
                // so words of other lengths are spared the look-up. A shorter or longer verb added
                // to that table would not be found until these bounds are moved as well.
                if (word.size() < 4 || word.size() > 9)
                    return;
                // The buffer is reused from word to word. Folding goes one UTF-16 unit at a time,
                // so the length stays the same and the index fits both strings.
                folded.resize(word.size());
                for (qsizetype i = 0; i < word.size(); ++i)
                    folded[i] = word.at(i).toCaseFolded();
                const auto kind = attributionVerbs().constFind(folded);
                if (kind == attributionVerbs().constEnd())
                    return;
                (*kind == 0 ? said : *kind == 1 ? asked : other) += 1;
            });
        }
    }
    const int total = said + asked + other;
    // With so few verbs the shares say little: one "said" out of two would already be 50 percent.
    // Returning here also keeps the divisions below away from a total of 0, and the finding stays
    // Ok without rows.
    if (total < 5) {
        finding.headline = QStringLiteral("Not enough dialogue to analyse attribution variety");
        finding.detail = QStringLiteral("Add more dialogue to see attribution analysis.");
        return finding;
    }
    finding.breakdown = {{QStringLiteral("said"), said, {}, {}, {}},
                         {QStringLiteral("asked"), asked, {}, {}, {}},
                         {QStringLiteral("other attribution verbs"), other, {}, {}, {}}};
    // The shares are taken of the attributions counted, not of the sentences: 8 said, 1 asked and
    // 1 other make 80 percent "said", and that figure is held against the dominance limit.
    const double saidPct = double(said) * 100.0 / double(total);
    const double askedPct = double(asked) * 100.0 / double(total);
    QStringList dominating;
    if (saidPct > StyleCheckService::ATTRIBUTION_DOMINANCE_PCT)
        dominating.append(QStringLiteral("\"said\" (%1%)").arg(percent(saidPct)));
    if (askedPct > StyleCheckService::ATTRIBUTION_DOMINANCE_PCT)
        dominating.append(QStringLiteral("\"asked\" (%1%)").arg(percent(askedPct)));
    const QString counts = QStringLiteral("%1 said, %2 asked, %3 other").arg(said).arg(asked).arg(other);
    if (!dominating.isEmpty()) {
        finding.severity = Severity::Warning;
        finding.headline = QStringLiteral("Dialogue attribution lacks variety ") + DASH + QLatin1Char(' ') +
                           dominating.join(QStringLiteral(" and ")) + QStringLiteral(" of total");
        finding.detail = QStringLiteral("Of %1 attributions: ").arg(total) + counts +
                         QStringLiteral(". Consider varying attribution verbs.");
    } else {
        finding.headline = QStringLiteral("Dialogue attribution variety looks good");
        finding.detail = QStringLiteral("%1 attributions: ").arg(total) + counts + QLatin1Char('.');
    }
    return finding;
}

// Looks for neighbouring sentences that open with the same word. Each leaf is searched on its own,
// so a run does not carry over from one node to the next. The severity follows the number of runs
// and not their length: one or two give a Warning, three or more an Error.
StyleFinding repeatedOpeners(const QList<StyleCheckService::Leaf> &leaves, const Sentences &sentences) {
    StyleFinding finding{QStringLiteral("Repeated Sentence Openers"), Severity::Ok, {}, {}, {}};
    const int runLength = StyleCheckService::REPEATED_OPENER_RUN;
    int runs = 0;
    for (qsizetype i = 0; i < leaves.size(); ++i) {
        const LeafSentences &leaf = sentences.at(i);
        // This bound does not follow REPEATED_OPENER_RUN. If that constant were set to 2, leaves
        // of two sentences would still be passed over here.
        if (leaf.size() < 3)
            continue;
        QStringList openers;
        openers.reserve(leaf.size());
        for (qsizetype s = 0; s < leaf.size(); ++s)
            openers.append(firstWord(leaf.at(s)));
        QStringList samples;
        qsizetype at = 0;
        while (at < openers.size()) {
            const QString &opener = openers.at(at);
            // Stop words are too common as openers to mean anything, so three sentences starting
            // with "the" are not reported. An empty opener stands for a sentence without a word
            // and must not form a run with its like.
            if (opener.isEmpty() || stopWords().contains(opener)) {
                ++at;
                continue;
            }
            // For the openers "suddenly", "suddenly", "suddenly", "he" starting at 0, the end
            // stops at 3 and the length is 3. The search then resumes at 3, so a long run is
            // reported once and not again from each of its sentences.
            qsizetype end = at + 1;
            while (end < openers.size() && openers.at(end) == opener)
                ++end;
            const qsizetype length = end - at;
            if (length >= runLength)
                samples.append(QStringLiteral("\"%1\" repeated %2").arg(opener).arg(length) + TIMES);
            at = end;
        }
        // The samples hold one text for each run, without the limit of two that the passive and
        // adverb checks apply, so their number is also the count of the row.
        if (!samples.isEmpty()) {
            runs += int(samples.size());
            finding.breakdown.append(leafRow(leaves.at(i), int(samples.size()), samples));
        }
    }
    if (runs == 0) {
        finding.headline = QStringLiteral("No repeated sentence openers detected");
        finding.detail =
            QStringLiteral("No runs of %1+ consecutive sentences starting with the same word.").arg(runLength);
        return finding;
    }
    finding.severity = runs > 2 ? Severity::Error : Severity::Warning;
    finding.headline = QStringLiteral("%1 instance(s) of repeated sentence openers").arg(runs);
    finding.detail = QStringLiteral("Runs of %1+ sentences starting with the same word. Vary sentence structure to "
                                    "improve flow.")
                         .arg(runLength);
    sortByCount(finding.breakdown);
    return finding;
}

// The first part of the sort key in fetchLeaves, so it outranks the chapter position: "front"
// comes before the body and "back" after it. Any other anchor, an empty one included, counts as
// body.
int anchorGroup(const QString &anchor) {
    if (anchor == QLatin1String("front"))
        return 0;
    if (anchor == QLatin1String("back"))
        return 2;
    return 1;
}

QString orUntitled(const QString &title, const QString &fallback) { return title.isEmpty() ? fallback : title; }

} // namespace

StyleCheckService::StyleCheckService(DBHandler &db) : m_db(db) {}

// Defined here because this file includes the full CitationProcessor and MergeTokenResolver, which
// a std::unique_ptr needs in order to delete its object.
StyleCheckService::~StyleCheckService() = default;

// Only the latest run is kept, so a run for another manuscript makes this return nullopt. An empty
// list is a different answer: the manuscript was checked and had no leaves.
std::optional<QList<StyleFinding>> StyleCheckService::lastResultsFor(const QString &manuscriptId) const {
    if (!m_lastResults || m_lastManuscriptId != manuscriptId)
        return std::nullopt;
    return m_lastResults;
}

// Cuts the prose through LeafSentences, so callers get the same sentences that the checks count.
// The strings are copies and outlive the local object they are taken from.
QStringList StyleCheckService::splitSentences(const QString &prose) {
    const LeafSentences leaf(prose);
    QStringList sentences;
    for (qsizetype i = 0; i < leaf.size(); ++i)
        sentences.append(leaf.text(i));
    return sentences;
}

void StyleCheckService::prepareSources(const QString &manuscriptId) {
    // Built afresh for every run: the resolver keeps the outline's node
    // ranges and the processor the bibliography, and both change between runs.
    m_citations.reset();
    m_resolver.reset();
    // A failure here leaves m_citations null. fetchLeaves then passes that null pointer on in the
    // sources, and the run continues.
    try {
        m_citations = std::make_unique<CitationProcessor>(m_db, manuscriptId, QStringLiteral("chicago"));
    } catch (const std::exception &error) {
        // Citation tokens then go as leftovers: fewer words, never an error.
        ignoreError(error, "the style check reads citations as removed tokens");
    }
    // Stands outside the try block, so a failure here is not absorbed. It leaves run() before
    // keepResults() is reached, and the findings of the earlier run stay in place.
    m_resolver = std::make_unique<MergeTokenResolver>(m_db, MergeTokenResolver::SettingsSource::minimal(), manuscriptId);
}

// Collects the nodes that hold text at the lowest level: chapters without scenes, scenes without
// sections, and the sections. No passage is then read through its parent a second time. A node
// without content stays in the list with empty prose.
QList<StyleCheckService::Leaf> StyleCheckService::fetchLeaves(const QString &manuscriptId) {
    struct Keyed {
        // Anchor group, chapter position, scene position and section position, compared from left
        // to right, with 0 for a level the node lacks. A body section at chapter 2, scene 1,
        // position 3 has {1, 2, 1, 3}; a back chapter at position 1 has {2, 1, 0, 0} and follows
        // it.
        std::array<qint64, 4> key;
        QString content;
        Leaf leaf;
    };
    QList<Keyed> gathered;
    // The IS NULL test is needed because in SQL a comparison of NULL with 'contents' is not true,
    // so chapters without a special type would drop out. The NOT EXISTS part leaves chapters with
    // scenes to the queries below.
    const ResultSet chapters = m_db.execute(
        QStringLiteral("SELECT c.id, c.title, c.content, c.position, c.chapter_anchor FROM chapters c "
                       "WHERE c.manuscript_id = ? AND (c.special_type IS NULL OR c.special_type != 'contents') "
                       "AND NOT EXISTS (SELECT 1 FROM scenes s WHERE s.chapter_id = c.id) "
                       "ORDER BY c.position, c.rowid"),
        {manuscriptId});
    for (const Row &row : chapters.rows())
        gathered.append({{anchorGroup(textOf(row.value(4))), row.value(3).toLongLong(), 0, 0},
                         textOf(row.value(2)),
                         {textOf(row.value(0)), QStringLiteral("chapter"),
                          orUntitled(textOf(row.value(1)), QStringLiteral("Untitled Chapter")), {}}});
    // The label joins the chapter title and the scene title, each with its own fallback, so an
    // untitled scene can still be placed by its chapter.
    const ResultSet scenes = m_db.execute(
        QStringLiteral("SELECT s.id, s.title, s.content, s.position, c.title, c.position, c.chapter_anchor "
                       "FROM scenes s JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ? "
                       "AND NOT EXISTS (SELECT 1 FROM sections x WHERE x.scene_id = s.id) "
                       "ORDER BY c.position, s.position, s.rowid"),
        {manuscriptId});
    for (const Row &row : scenes.rows())
        gathered.append({{anchorGroup(textOf(row.value(6))), row.value(5).toLongLong(), row.value(3).toLongLong(), 0},
                         textOf(row.value(2)),
                         {textOf(row.value(0)), QStringLiteral("scene"),
                          orUntitled(textOf(row.value(4)), QStringLiteral("Untitled")) + QStringLiteral(" \u2013 ") +
                              orUntitled(textOf(row.value(1)), QStringLiteral("Untitled Scene")),
                          {}}});
    // Sections are labelled by chapter title and stored position, such as "Arrival – Section 2";
    // their own title is not read.
    const ResultSet sections = m_db.execute(
        QStringLiteral("SELECT x.id, x.content, x.position, c.title, c.position, c.chapter_anchor, s.position "
                       "FROM sections x JOIN scenes s ON s.id = x.scene_id JOIN chapters c ON c.id = s.chapter_id "
                       "WHERE c.manuscript_id = ? ORDER BY c.position, s.position, x.position, x.rowid"),
        {manuscriptId});
    for (const Row &row : sections.rows())
        gathered.append({{anchorGroup(textOf(row.value(5))), row.value(4).toLongLong(), row.value(6).toLongLong(),
                          row.value(2).toLongLong()},
                         textOf(row.value(1)),
                         {textOf(row.value(0)), QStringLiteral("section"),
                          orUntitled(textOf(row.value(3)), QStringLiteral("Untitled")) +
                              QStringLiteral(" \u2013 Section ") + textOf(row.value(2)),
                          {}}});
    // Each query is sorted only within its own level, so this sort weaves chapters, scenes and
    // sections into one reading order. It is stable, so within one query's rows equal keys keep
    // the order that rowid settled. The repeated-opener check and the order of equal counts build
    // on this sequence.
    std::stable_sort(gathered.begin(), gathered.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });

    QList<Leaf> leaves;
    leaves.reserve(gathered.size());
    // Has to come before the loop, which takes plain pointers to the two objects made here. One
    // pair serves all leaves of the run, and only nodeId changes from leaf to leaf.
    if (!gathered.isEmpty())
        prepareSources(manuscriptId);
    for (Keyed &keyed : gathered) {
        if (!keyed.content.isEmpty()) {
            AnalysisSources sources;
            sources.resolver = m_resolver.get();
            sources.citations = m_citations.get();
            sources.nodeId = keyed.leaf.nodeId;
            keyed.leaf.prose = AnalysisText::prepare(AnalysisVariant::StyleCheck, keyed.content, sources);
        }
        leaves.append(std::move(keyed.leaf));
    }
    return leaves;
}

// The keywords are lower-cased because checkOverusedWords compares lower-case words. A manuscript
// without leaves gives an empty list, not five findings that say there is no prose, and that empty
// list is kept as a result too.
QList<StyleFinding> StyleCheckService::run(const QString &manuscriptId, const QSet<QString> &entityKeywords) {
    const QList<Leaf> leaves = fetchLeaves(manuscriptId);
    QSet<QString> keywords;
    for (const QString &keyword : entityKeywords)
        keywords.insert(keyword.toLower());
    QList<StyleFinding> findings = leaves.isEmpty() ? QList<StyleFinding>() : checkLeaves(leaves, keywords);
    keepResults(manuscriptId, findings);
    return findings;
}

// The findings and the manuscript id have to change together, as lastResultsFor() trusts the id to
// tell whose findings these are. The run count goes up with each call, even when the findings are
// the same as before.
void StyleCheckService::keepResults(const QString &manuscriptId, const QList<StyleFinding> &findings) {
    m_lastResults = findings;
    m_lastManuscriptId = manuscriptId;
    ++m_runCount;
}

// The sentence cut is made once and shared by the four checks that need it. The order in this list
// is the order of the findings in the result.
QList<StyleFinding> StyleCheckService::checkLeaves(const QList<Leaf> &leaves, const QSet<QString> &keywords) {
    const Sentences sentences = sentencesOf(leaves);
    return {checkOverusedWords(leaves, keywords), passiveVoice(leaves, sentences), adverbDensity(leaves, sentences),
            dialogueAttribution(sentences), repeatedOpeners(leaves, sentences)};
}

// Counts content words over all leaves in a single pass, then reports those that reach a threshold
// tied to the length of the text. Entity keywords are left out, since a name has to recur. The
// keywords must already be in lower case, as run() passes them. The severity is Ok or Warning.
StyleFinding StyleCheckService::checkOverusedWords(const QList<Leaf> &leaves, const QSet<QString> &keywords) {
    StyleFinding finding{QStringLiteral("Overused Words"), Severity::Ok, {}, {}, {}};
    qint64 total = 0;
    // One look-up per word: stop words and keywords stand in the counts as
    // never counted.
    constexpr int NEVER = -1;
    QHash<QString, int> counts;
    counts.reserve(4096);
    for (const QString &stop : stopWords())
        counts.insert(stop, NEVER);
    for (const QString &keyword : keywords)
        counts.insert(keyword, NEVER);
    // A QHash has no fixed order, so the words are also listed as they are first met. Together
    // with the stable sort below, words with equal counts then come out in text order and the same
    // on each run.
    QStringList firstSeen;
    QString word; // one buffer for every word: most words are seen before
    for (const Leaf &leaf : leaves) {
        forEachWord(leaf.prose, [&](QStringView found) {
            // Counted before any filter, stop words and short words included, so the threshold
            // below is a share of the whole text and not of the content words.
            ++total;
            // Apostrophes at the ends may be single quotation marks around the word: 'hello' has
            // to count as hello. Those inside a contraction stay. What is left must have at least
            // three characters to be counted.
            qsizetype start = 0, end = found.size();
            while (start < end && isApostrophe(found.at(start)))
                ++start;
            while (end > start && isApostrophe(found.at(end - 1)))
                --end;
            if (end - start <= 2)
                return;
            word.resize(end - start);
            for (qsizetype i = start; i < end; ++i) {
                // A style word holds only ASCII letters and apostrophes, so adding 32 to a capital
                // is enough: A is 65 and a is 97. Apostrophes pass through unchanged.
                const char16_t c = found.at(i).unicode();
                word[i - start] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
            }
            const auto it = counts.find(word);
            if (it != counts.end()) {
                if (*it != NEVER)
                    ++*it;
                return;
            }
            counts.insert(word, 1);
            firstSeen.append(word);
        });
    }
    if (total < 100) {
        finding.headline = QStringLiteral("Not enough content to analyse word frequency");
        finding.detail = QStringLiteral("Add more prose to see word frequency analysis.");
        return finding;
    }
    // The conversion to int cuts off the fraction, and short texts get a floor of 3. If the share
    // were 0.005, a text of 10,000 words would need 50 uses, while 400 words would give 2 and be
    // raised to 3.
    const int threshold = std::max(3, int(double(total) * OVERUSE_FREQ_THRESHOLD));
    QList<std::pair<QString, int>> overused;
    for (const QString &word : firstSeen) {
        const int count = counts.value(word);
        if (count >= threshold)
            overused.append({word, count});
    }
    std::stable_sort(overused.begin(), overused.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    // Cut after sorting, so the most frequent words remain. The headline takes its number from the
    // shortened list and so does not go above OVERUSE_TOP_N.
    if (overused.size() > OVERUSE_TOP_N)
        overused.resize(OVERUSE_TOP_N);
    if (overused.isEmpty()) {
        finding.headline = QStringLiteral("No significantly overused words detected");
        finding.detail = QStringLiteral("Analysed ") + groupThousands(total) + QStringLiteral(" words ") + DASH +
                         QStringLiteral(" no single content word dominates.");
        return finding;
    }
    QStringList examples;
    // The breakdown gets each remaining word, the detail text only the first five, which are the
    // most frequent because the list is already sorted.
    for (const auto &[word, count] : overused) {
        finding.breakdown.append({word, count, {}, {}, {}});
        if (examples.size() < 5)
            examples.append(QStringLiteral("\"%1\" (%2").arg(word).arg(count) + TIMES + QLatin1Char(')'));
    }
    finding.severity = Severity::Warning;
    finding.headline = QStringLiteral("%1 frequently repeated word(s) found").arg(overused.size());
    finding.detail = QStringLiteral("Most repeated: ") + examples.join(QStringLiteral(", ")) +
                     QStringLiteral(". Consider varying your vocabulary.");
    return finding;
}

// Runs one check on its own, with a sentence cut made just for this call; checkLeaves() calls the
// helper directly so as not to cut the prose four times. The finding is only returned and does not
// replace the kept results.
StyleFinding StyleCheckService::checkPassiveVoice(const QList<Leaf> &leaves) {
    return passiveVoice(leaves, sentencesOf(leaves));
}

StyleFinding StyleCheckService::checkAdverbDensity(const QList<Leaf> &leaves) {
    return adverbDensity(leaves, sentencesOf(leaves));
}

// The leaves serve only to supply sentences here, as the attribution check reports totals and no
// nodes.
StyleFinding StyleCheckService::checkDialogueAttribution(const QList<Leaf> &leaves) {
    return dialogueAttribution(sentencesOf(leaves));
}

// The leaves go in twice, once cut into sentences and once for the node data of the rows, and both
// have to be the same list in the same order.
StyleFinding StyleCheckService::checkRepeatedOpeners(const QList<Leaf> &leaves) {
    return repeatedOpeners(leaves, sentencesOf(leaves));
}

} // namespace larkspan
