/*
 * Turns stored markup into plain text or a word count through one shared scan. scanMarkup walks
 * the string and reports text positions and blanks to a sink: stripHtml passes one that builds a
 * string, wordCount one that only tracks whether it is inside a word. A change to the tag rules
 * therefore affects both alike. excerpt stands apart and treats its input as plain text, so markup
 * has to be stripped beforehand.
 */
#include "services/planning/corkboardtext.h"

#include "utils/textrules.h"

namespace larkspan {

namespace {

bool isSpaceAt(const QString &text, qsizetype i, qsizetype *width) {
    const QChar c = text.at(i);
    *width = 1;
    // ASCII is decided without calling isSpaceChar. The control characters 0x1C to 0x1F count as
    // space too, besides tab to carriage return.
    if (c.unicode() < 0x80)
        return c == u' ' || (c.unicode() >= 0x09 && c.unicode() <= 0x0D) || (c.unicode() >= 0x1C && c.unicode() <= 0x1F);
    // A surrogate pair is judged as one code point and reported as two units wide; a lone
    // surrogate falls through and is tested by itself.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return isSpaceChar(QChar::surrogateToUcs4(c, text.at(i + 1)));
    }
    return isSpaceChar(c.unicode());
}

bool startsWithName(const QString &text, qsizetype at, QLatin1StringView name) {
    if (at + name.size() > text.size())
        return false;
    return QStringView(text).mid(at, name.size()).compare(name, Qt::CaseInsensitive) == 0;
}

// The end (one past ">") of the closing tag of `name` at or after `from`,
// or -1 when the block is never closed.
qsizetype closingTagEnd(const QString &text, qsizetype from, QLatin1StringView name) {
    const QString closer = QStringLiteral("</") + name;
    qsizetype at = from;
    while ((at = text.indexOf(closer, at, Qt::CaseInsensitive)) >= 0) {
        qsizetype end = at + closer.size();
        while (end < text.size()) {
            qsizetype width = 1;
            if (!isSpaceAt(text, end, &width))
                break;
            end += width;
        }
        // White space may stand before the bracket, so "</style >" closes the block. "</styles>"
        // does not, and the search goes on behind it.
        if (end < text.size() && text.at(end) == u'>')
            return end + 1;
        at += closer.size();
    }
    return -1;
}

// Walks the markup once, telling `sink` each character of text and each
// place where a tag or block stands (a blank).
template <typename Sink>
void scanMarkup(const QString &html, Sink &&sink) {
    static const QLatin1StringView blocks[] = {QLatin1StringView("style"), QLatin1StringView("script")};
    const qsizetype size = html.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = html.at(i);
        if (c != u'<') {
            sink.text(i);
            ++i;
            continue;
        }
        bool skipped = false;
        for (QLatin1StringView name : blocks) {
            if (!startsWithName(html, i + 1, name))
                continue;
            const qsizetype after = i + 1 + name.size();
            // The name has to end here, so "<styled>" and "<style-x>" are handled as ordinary
            // tags.
            if (after < size && (html.at(after).isLetterOrNumber() || html.at(after) == u'-'))
                continue;
            const qsizetype open = html.indexOf(u'>', after);
            if (open < 0)
                continue;
            const qsizetype end = closingTagEnd(html, open + 1, name);
            // A block that is never closed falls back to the ordinary tag rule, which keeps the
            // text after it.
            if (end < 0)
                continue;
            // A dropped block leaves no blank of its own.
            i = end;
            skipped = true;
            break;
        }
        // Scanning resumes right behind the block, so "a<style>x</style>b" reads as "ab", a single
        // word.
        if (skipped)
            continue;
        const qsizetype close = html.indexOf(u'>', i + 1);
        // A tag needs at least one character between its brackets. "<>" stays text, and so does a
        // "<" with no ">" after it.
        if (close > i + 1) {
            sink.blank();
            i = close + 1;
        } else {
            sink.text(i);
            ++i;
        }
    }
}

} // namespace

QString CorkboardText::stripHtml(const QString &html) {
    if (html.isEmpty())
        return {};
    struct Builder {
        const QString &source;
        QString out;
        void text(qsizetype i) { out.append(source.at(i)); }
        void blank() { out.append(u' '); }
    } builder{html, {}};
    builder.out.reserve(html.size());
    scanMarkup(html, builder);
    return collapseWhiteSpace(builder.out);
}

qsizetype CorkboardText::wordCount(const QString &html) {
    struct Counter {
        const QString &source;
        qsizetype words = 0;
        bool inWord = false;
        qsizetype skipLow = -1;
        void text(qsizetype i) {
            // The scan reports the two halves of a surrogate pair separately. The low half was
            // already judged with the high one, and testing it alone would let a wide space start
            // a word.
            if (i == skipLow)
                return;
            qsizetype width = 1;
            const bool space = isSpaceAt(source, i, &width);
            if (width == 2)
                skipLow = i + 1;
            if (space)
                inWord = false;
            else if (!inWord) {
                inWord = true;
                ++words;
            }
        }
        void blank() { inWord = false; }
    } counter{html};
    scanMarkup(html, counter);
    return counter.words;
}

QString CorkboardText::excerpt(const QString &text, qsizetype maxChars) {
    const QString trimmed = stripSpace(text);
    if (trimmed.size() <= maxChars)
        return trimmed;
    QString cut = trimmed.left(maxChars);
    const qsizetype space = cut.lastIndexOf(u' ');
    // For "one two three" and a limit of 9, the cut "one two t" shrinks to "one two". A limit of 7
    // gives just "one", because the last blank decides even when the cut falls at a word's end.
    if (space >= 0)
        cut.truncate(space);
    return cut + QChar(0x2026);
}

} // namespace larkspan
