/*
 * Finds paragraphs that look like headings and rewrites their tags. promoteHeadingParagraphs reads
 * the body's point size, then goes through the paragraphs in order and asks headingLevelOf for a
 * level from 1 to 4, or 0 for ordinary prose. Text between promoted paragraphs is copied over
 * unchanged, so the output differs from the input only in the swapped tags.
 */
#include "export/headingpromotion.h"

#include <QRegularExpression>
#include <array>
#include <cmath>
#include <optional>

namespace larkspan {

namespace {

// The position gives the level: index 0 is h1, index 3 is h4. Neighbours lie 0.25 apart, so with a
// tolerance of 0.05 a ratio can match one scale at most; a wider tolerance must stay below half
// that gap.
constexpr std::array<double, 4> HEADING_SCALES = {2.0, 1.75, 1.5, 1.25};
constexpr double SCALE_TOLERANCE = 0.05;

const QRegularExpression &bodySizeRe() {
    static const QRegularExpression re(QStringLiteral(R"re(<body[^>]*\bstyle\s*=\s*"[^"]*?font-size\s*:\s*([0-9.]+)pt)re"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// One paragraph: its content holds no other paragraph or heading, so a
// paragraph left open before another is never read as one with it, and a
// second pass finds nothing the first did not.
const QRegularExpression &paragraphRe() {
    static const QRegularExpression re(QStringLiteral(R"re((<p\b[^>]*>)((?:(?!<p\b|</?h[1-6]\b).)*?)(</p>))re"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &headingSpanRe() {
    // Anchored at both ends, so text before the first span or after the last one rules the
    // paragraph out, and so does a span with attributes besides style.
    static const QRegularExpression re(QStringLiteral(R"re(^\s*<span\s+style\s*=\s*"([^"]*)"\s*>(.*)</span>\s*$)re"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &boldRe() {
    static const QRegularExpression re(QStringLiteral(R"(font-weight\s*:\s*700)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &pointSizeRe() {
    static const QRegularExpression re(QStringLiteral(R"(font-size\s*:\s*([0-9.]+)pt)"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A number the way the stored markup writes it: digits with at most one point.
std::optional<double> numberOf(const QString &text) {
    // The size patterns accept any run of digits and points, so text such as "1.2.3" gets this far
    // and is turned down here.
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

int headingLevelOf(const QString &content, double bodySize) {
    const QRegularExpressionMatch span = headingSpanRe().match(content);
    if (!span.hasMatch())
        return 0;
    const QString style = span.captured(1);
    if (!style.contains(QLatin1String("font-weight"), Qt::CaseInsensitive) || !boldRe().match(style).hasMatch())
        return 0;
    const QRegularExpressionMatch size = pointSizeRe().match(style);
    if (!size.hasMatch())
        return 0;
    const std::optional<double> points = numberOf(size.captured(1));
    // A body size of zero would make the ratio meaningless, so nothing is promoted then.
    if (!points || bodySize <= 0)
        return 0;
    // With an 11pt body, 22pt gives 2.0 and level 1; 16pt gives about 1.45, within 0.05 of 1.5, so
    // level 3; 13pt gives about 1.18 and stays a paragraph.
    const double ratio = *points / bodySize;
    for (std::size_t i = 0; i < HEADING_SCALES.size(); ++i)
        // A hair of slack, so a ratio right on the tolerance is not lost to rounding.
        if (std::abs(HEADING_SCALES[i] - ratio) <= SCALE_TOLERANCE + 1e-9)
            return int(i) + 1;
    return 0;
}

} // namespace

QString promoteHeadingParagraphs(const QString &html) {
    if (html.isEmpty() || !html.contains(QLatin1String("<p"), Qt::CaseInsensitive))
        return html;
    double bodySize = DEFAULT_BODY_POINT_SIZE;
    const QRegularExpressionMatch body = bodySizeRe().match(html);
    // A size that cannot be read as a number counts as if the body named none.
    if (body.hasMatch())
        bodySize = numberOf(body.captured(1)).value_or(DEFAULT_BODY_POINT_SIZE);

    QString out;
    out.reserve(html.size());
    qsizetype last = 0;
    auto it = paragraphRe().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int level = headingLevelOf(match.captured(2), bodySize);
        if (level == 0)
            continue;
        // Copies everything since the last promoted paragraph, including the ordinary paragraphs
        // passed over by the continue above.
        out += QStringView(html).mid(last, match.capturedStart(0) - last);
        const QString open = match.captured(1);
        out += QLatin1String("<h") + QString::number(level);
        // Drops the leading "<p" and keeps the rest of the start tag, so its attributes and
        // closing bracket follow the new name.
        out += QStringView(open).mid(2);
        out += match.captured(2);
        out += QLatin1String("</h") + QString::number(level) + QLatin1Char('>');
        last = match.capturedEnd(0);
    }
    out += QStringView(html).mid(last);
    return out;
}

} // namespace larkspan
