/*
 * Re-cases a heading run by run while keeping its UTF-16 length, so an index into the result is
 * the same index in the input. The text is cut into alternating runs of white space and non-space;
 * blanks and acronyms are copied, small words between the first and last word are lowered, and the
 * remaining words get a capital. Restoring spans afterwards is a plain copy by index, which works
 * only because no helper lengthens or shortens its run.
 */
#include "utils/titlecase.h"

#include "utils/textrules.h"

#include <algorithm>

namespace larkspan {

namespace {

bool isTrailingPunctuation(QChar c) {
    static const QString set = QStringLiteral(",.;:!?\"')]");
    return set.contains(c);
}

// One code point's case mapping, used only when it is one code point of the
// same UTF-16 length: the text's length must never change.
QString mappedOrSame(const QString &character, bool upper) {
    // Full mapping can grow a character: ß is one unit and maps to SS, which is two, so ß comes
    // back unchanged.
    const QString mapped = upper ? toUpperFull(character) : toLowerFull(character);
    if (mapped.size() != character.size())
        return character;
    // A surrogate pair is two units as well, so equal size alone would also let through two
    // separate characters; a high surrogate in front shows it is still one code point.
    if (mapped.size() == 2 && !mapped.at(0).isHighSurrogate())
        return character;
    return mapped;
}

// The code points of a run as (offset, length) pairs.
QList<std::pair<int, int>> codePointsOf(const QString &run) {
    QList<std::pair<int, int>> points;
    for (int i = 0; i < run.size();) {
        // An unpaired surrogate counts as a point of length 1, so the pairs cover the run without
        // gaps and the callers can rebuild it whole.
        const int length = run.at(i).isHighSurrogate() && i + 1 < run.size() && run.at(i + 1).isLowSurrogate() ? 2 : 1;
        points.append({i, length});
        i += length;
    }
    return points;
}

char32_t codePointAt(const QString &run, const std::pair<int, int> &point) {
    if (point.second == 2)
        return QChar::surrogateToUcs4(run.at(point.first), run.at(point.first + 1));
    return run.at(point.first).unicode();
}

// Letters without case count towards the two needed but cannot disqualify the run. "NASA" and
// "U.S." pass, "A" fails with one letter, and "NASa" fails at its last letter.
bool isAcronym(const QString &run) {
    int letters = 0;
    bool anyCased = false;
    for (const auto &point : codePointsOf(run)) {
        const char32_t c = codePointAt(run, point);
        if (QChar::isLetter(c))
            ++letters;
        if (isCased(c)) {
            anyCased = true;
            if (!QChar::isUpper(c))
                return false;
        }
    }
    return anyCased && letters >= 2;
}

// Used for looking up small words and never copied to the output, so a change of length in toLower
// does no harm. "Of," becomes "of"; punctuation in front stays, so "(of" matches no small word.
QString bareForm(const QString &run) {
    QString bare = run.toLower();
    while (!bare.isEmpty() && isTrailingPunctuation(bare.back()))
        bare.chop(1);
    return bare;
}

// Maps one code point at a time through mappedOrSame, because lowering the whole run at once could
// change its length.
QString lowerLetters(const QString &run) {
    QString out;
    out.reserve(run.size());
    for (const auto &point : codePointsOf(run)) {
        const QString character = run.mid(point.first, point.second);
        out += QChar::isLetter(codePointAt(run, point)) ? mappedOrSame(character, false) : character;
    }
    return out;
}

// Skips quotes, brackets and digits to reach the first letter, so "(hello" gives "(Hello". Later
// letters keep their case: "mcDonald" gives "McDonald". A run without letters comes back as it
// was.
QString capitaliseFirstLetter(const QString &run) {
    for (const auto &point : codePointsOf(run)) {
        if (!QChar::isLetter(codePointAt(run, point)))
            continue;
        QString out = run;
        out.replace(point.first, point.second, mappedOrSame(run.mid(point.first, point.second), true));
        return out;
    }
    return run;
}

bool isBlank(QChar c) { return isSpaceChar(c.unicode()); }

} // namespace

const QStringList &TitleCase::smallWords() {
    static const QStringList words = {
        QStringLiteral("a"),   QStringLiteral("an"),  QStringLiteral("as"),  QStringLiteral("at"),
        QStringLiteral("by"),  QStringLiteral("in"),  QStringLiteral("is"),  QStringLiteral("of"),
        QStringLiteral("on"),  QStringLiteral("or"),  QStringLiteral("so"),  QStringLiteral("to"),
        QStringLiteral("up"),  QStringLiteral("and"), QStringLiteral("but"), QStringLiteral("for"),
        QStringLiteral("nor"), QStringLiteral("the"), QStringLiteral("via"), QStringLiteral("yet"),
        QStringLiteral("with")};
    return words;
}

QString TitleCase::apply(const QString &text) {
    if (text.isEmpty())
        return text;
    struct Run {
        int start;
        int length;
        bool word;
    };
    QList<Run> runs;
    for (int i = 0; i < text.size();) {
        // Testing single UTF-16 units cannot split a surrogate pair, since Unicode has no white
        // space outside the basic plane.
        const bool blank = isBlank(text.at(i));
        int j = i + 1;
        while (j < text.size() && isBlank(text.at(j)) == blank)
            ++j;
        runs.append({i, j - i, !blank});
        i = j;
    }
    // Indexes into runs, not into the text. With a single word both name the same run; with none,
    // first stays -1 and the text is returned untouched.
    int first = -1;
    int last = -1;
    for (int i = 0; i < runs.size(); ++i)
        if (runs.at(i).word) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return text;
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < runs.size(); ++i) {
        const QString run = text.mid(runs.at(i).start, runs.at(i).length);
        // This test comes before the small-word lookup, so "OR" or "THE" in capitals stays as
        // typed even in the middle of a title.
        if (!runs.at(i).word || isAcronym(run)) {
            out += run;
            continue;
        }
        const bool edge = i == first || i == last;
        // In "the art of war" the first "the" is an edge and becomes "The", while "of" stays
        // lower: "The Art of War".
        if (!edge && smallWords().contains(bareForm(run)))
            out += lowerLetters(run);
        else
            out += capitaliseFirstLetter(run);
    }
    return out;
}

QString TitleCase::applyPreservingSpans(const QString &text, const QList<std::pair<int, int>> &spans) {
    if (text.isEmpty())
        return text;
    // The whole text is cased first, span contents included, so a token at the start still counts
    // as the first word.
    QString cased = apply(text);
    if (spans.isEmpty() || cased == text)
        return cased;
    const int length = int(text.size());
    for (const auto &[spanStart, spanEnd] : spans) {
        const int start = std::clamp(spanStart, 0, length);
        // The lower bound is start, so a reversed span becomes empty instead of giving clamp an
        // invalid range: with length 10, (8, 3) gives 8 and 8, and (12, 20) gives 10 and 10.
        const int end = std::clamp(spanEnd, start, length);
        for (int i = start; i < end; ++i)
            cased[i] = text.at(i);
    }
    return cased;
}

} // namespace larkspan
