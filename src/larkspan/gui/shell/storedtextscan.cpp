/*
 * Reduces stored markup to plain text and judges from text or tags whether a node is worth
 * loading. roughText walks the markup once with tagName and tagEnd, dropping tags, comments and
 * hidden elements, and mayHoldMention searches the result. mayHoldHeading works on the markup
 * itself, as tags and sizes are gone from the rough text. Both questions answer true in doubt, so
 * a change here may add needless loads but must not lose a word or a size.
 */
#include "gui/shell/storedtextscan.h"

#include "gui/common/contentmarkup.h"
#include "services/entities/entitypresence.h"
#include "utils/htmlentities.h"

#include <QRegularExpression>
#include <QSet>

namespace larkspan {

namespace {

// Tags whose contents the editor never shows.
const QSet<QString> &hiddenElements() {
    static const QSet<QString> names = {QStringLiteral("head"), QStringLiteral("style"), QStringLiteral("script"),
                                        QStringLiteral("title")};
    return names;
}

// Tags that end a line of text, or stand for a picture: words never run across them.
const QSet<QString> &breakingElements() {
    static const QSet<QString> names = {
        QStringLiteral("p"),  QStringLiteral("div"),   QStringLiteral("br"),    QStringLiteral("li"),
        QStringLiteral("ul"), QStringLiteral("ol"),    QStringLiteral("h1"),    QStringLiteral("h2"),
        QStringLiteral("h3"), QStringLiteral("h4"),    QStringLiteral("h5"),    QStringLiteral("h6"),
        QStringLiteral("tr"), QStringLiteral("td"),    QStringLiteral("th"),    QStringLiteral("table"),
        QStringLiteral("hr"), QStringLiteral("body"),  QStringLiteral("html"),  QStringLiteral("blockquote"),
        QStringLiteral("pre"), QStringLiteral("img"), QStringLiteral("dl"),    QStringLiteral("dt"),
        QStringLiteral("dd")};
    return names;
}

// The end of the tag that starts at `open` (just past its '>'), quoted
// attribute values skipped; the text's end when it never closes.
qsizetype tagEnd(const QString &html, qsizetype open) {
    // A null quote means the scan is outside an attribute value. While it is set only the same
    // mark ends it, so the '>' in alt="a > b" does not close the tag.
    QChar quote;
    for (qsizetype i = open + 1; i < html.size(); ++i) {
        const QChar c = html.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    return html.size();
}

// The lower-case name of the tag at `open`, without a leading '/'.
QString tagName(const QString &html, qsizetype open, bool &closing) {
    qsizetype i = open + 1;
    closing = i < html.size() && html.at(i) == QLatin1Char('/');
    if (closing)
        ++i;
    // The name ends at the first character that is no letter or digit: "<br/>" gives "br", "</h2>"
    // gives "h2" with closing set, and "<!DOCTYPE" gives an empty name, which is in neither set.
    const qsizetype start = i;
    while (i < html.size() && (html.at(i).isLetterOrNumber()))
        ++i;
    return html.mid(start, i - start).toLower();
}

// A point size from a CSS font-size value; negative when it cannot be read.
double pointSize(const QString &value) {
    // Reads a bare number, pt or px. At 0.75 points to the pixel, 16px becomes 12. Values such as
    // 120% or 1.2em do not match and give -1, which mayHoldHeading takes as a maybe.
    static const QRegularExpression number(QStringLiteral("^\\s*([0-9]*\\.?[0-9]+)\\s*(pt|px)?\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = number.match(value);
    if (!match.hasMatch())
        return -1;
    const double size = match.captured(1).toDouble();
    return match.captured(2).compare(QLatin1String("px"), Qt::CaseInsensitive) == 0 ? size * 0.75 : size;
}

} // namespace

QString StoredTextScan::roughText(const QString &markup) {
    const QString html = ContentMarkup::ensureHtml(markup);
    QString text;
    text.reserve(html.size() / 2);
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), i);
        if (open < 0) {
            text += QStringView(html).mid(i);
            break;
        }
        text += QStringView(html).mid(i, open - i);
        // Comments are skipped before tagEnd sees them, since a '>' or a lone quote inside one
        // would mislead it.
        if (html.mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype close = html.indexOf(QLatin1String("-->"), open + 4);
            i = close < 0 ? html.size() : close + 3;
            continue;
        }
        bool closing = false;
        const QString name = tagName(html, open, closing);
        i = tagEnd(html, open);
        // The contents are jumped over as a whole, because a script may hold '<' characters that
        // are not tags. Without an end tag the rest of the text is dropped.
        if (!closing && hiddenElements().contains(name)) {
            const qsizetype close = html.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            i = close < 0 ? html.size() : tagEnd(html, close);
            continue;
        }
        // Opening and closing tags both leave a space, so "one</p><p>two" keeps two words apart.
        // Inline tags leave nothing, so "wo<b>rd</b>" still reads "word".
        if (breakingElements().contains(name))
            text += QLatin1Char(' ');
    }
    // Entities are decoded last; decoded earlier, an escaped '<' in the prose would be taken for
    // the start of a tag.
    return htmlUnescape(text);
}

bool StoredTextScan::mayHoldHeading(const QString &markup, double basePointSize) {
    const QString html = ContentMarkup::ensureHtml(markup);
    static const QRegularExpression headingTag(QStringLiteral("<(?:h[1-6]|font|big)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (headingTag.match(html).hasMatch())
        return true;
    static const QRegularExpression size(QStringLiteral("font-size\\s*:([^;\"'>]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    // With the fallback of 11 the limit is 13.64 points: 18px is 13.5 and passes as body text,
    // 14pt counts as a possible heading.
    const double base = basePointSize > 0 ? basePointSize : 11;
    for (auto it = size.globalMatch(html); it.hasNext();) {
        const double points = pointSize(it.next().captured(1));
        if (points < 0 || points > 1.24 * base)
            return true;
    }
    return false;
}

bool StoredTextScan::mayHoldMention(const QString &markup, const QStringList &terms) {
    // The rough text is already decoded, so token brackets stored as entities are found too.
    const QString text = roughText(markup);
    // Merge and citation tokens show other text in the resolved view.
    if (text.contains(QLatin1String("<<")) || text.contains(QLatin1String("[[")))
        return true;
    return EntityPresence::keywordsFoundInText(terms, text);
}

} // namespace larkspan
