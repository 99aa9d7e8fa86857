/*
 * Reads single properties out of inline style text with regular expressions and turns values into
 * text that can stand in a stylesheet or an attribute. The readers share one pattern: a regular
 * expression finds the property, its capture is checked or converted, and an empty result (or no
 * value, for the size) means the caller gets nothing to use. No state is kept between calls apart
 * from the compiled expressions and word sets, which are built on first use. Cleaning of family
 * names and checking of colours each sit in one place, so that reading and writing apply the same
 * rules.
 */
#include "export/epub/blockstyle.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace larkspan::blockstyle {

namespace {

const QRegularExpression::PatternOptions ANY_CASE = QRegularExpression::CaseInsensitiveOption;

QString firstCapture(const QRegularExpression &re, const QString &text) {
    const QRegularExpressionMatch match = re.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Characters no family name needs and that would let a name break out of
// its string or its declaration.
QString cleanName(QString name) {
    // Quote marks are not in this set: familyList strips them afterwards and quotedFamily escapes
    // them. Control characters go before the white space is collapsed, so a tab between two words
    // joins them instead of becoming a space.
    static const QRegularExpression unsafe(QStringLiteral(R"([\x00-\x1f\x7f{};<>\\])"));
    name.remove(unsafe);
    return name.simplified();
}

} // namespace

QString textIndent(const QString &style) {
    static const QRegularExpression re(QStringLiteral(R"(text-indent\s*:\s*([-+]?[0-9.]+))"), ANY_CASE);
    bool ok = false;
    const double px = firstCapture(re, style).toDouble(&ok);
    if (!ok || !(px > 0.0) || !std::isfinite(px))
        return {};
    // Rounds to three decimals: 36 px gives 2.25em, and 10 px gives 0.625em.
    const double em = std::nearbyint(px / 16.0 * 1000.0) / 1000.0;
    return decimal(em) + QLatin1String("em");
}

QString textAlign(const QString &style, const QString &alignAttribute) {
    static const QRegularExpression re(QStringLiteral(R"(text-align\s*:\s*([a-z-]+))"), ANY_CASE);
    // "left" is not kept, so a left-aligned paragraph without an align attribute yields an empty
    // string.
    static const QSet<QString> kept{QStringLiteral("center"), QStringLiteral("right"), QStringLiteral("justify")};
    const QString fromStyle = firstCapture(re, style).toLower();
    if (kept.contains(fromStyle))
        return fromStyle;
    const QString fromAttribute = alignAttribute.trimmed().toLower();
    return kept.contains(fromAttribute) ? fromAttribute : QString();
}

QString fontFamily(const QString &style) {
    static const QRegularExpression single(QStringLiteral(R"(font-family\s*:\s*'([^']*)')"), ANY_CASE);
    static const QRegularExpression dbl(QStringLiteral(R"re(font-family\s*:\s*"([^"]*)")re"), ANY_CASE);
    static const QRegularExpression bare(QStringLiteral(R"re(font-family\s*:\s*([^;'"]*))re"), ANY_CASE);
    // The unquoted form has to come last. Its capture may be empty, so it would also match a
    // declaration with a quoted name and end the search with no name at all.
    for (const QRegularExpression *re : {&single, &dbl, &bare}) {
        const QRegularExpressionMatch match = re->match(style);
        if (match.hasMatch())
            return cleanName(match.captured(1)).trimmed();
    }
    return {};
}

std::optional<double> fontSizePt(const QString &style) {
    static const QRegularExpression re(QStringLiteral(R"(font-size\s*:\s*([0-9.]+)\s*(pt|px))"), ANY_CASE);
    const QRegularExpressionMatch match = re.match(style);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0.0)
        return std::nullopt;
    // Only pixel sizes are converted and rounded; points come back as written. 16px gives 12.0 and
    // 13px gives 9.75, rounded to 9.8. In the default rounding mode a tie goes to the even digit,
    // so 15px (11.25) gives 11.2.
    if (match.captured(2).compare(QLatin1String("px"), Qt::CaseInsensitive) == 0)
        return std::nearbyint(value * 0.75 * 10.0) / 10.0;
    return value;
}

QString colour(const QString &style) {
    // The look-behind refuses a letter or hyphen just before "color", which keeps
    // "background-color" from being read as the text colour. The capture is looser than what is
    // accepted: "#12345" is captured here, then turned down by safeColour for its five digits.
    static const QRegularExpression re(
        QStringLiteral(R"((?<![a-z-])color\s*:\s*(#[0-9a-fA-F]{3,8}|rgba?\([^)]+\)|[a-zA-Z]+))"), ANY_CASE);
    return safeColour(firstCapture(re, style));
}

QString safeColour(const QString &value) {
    static const QRegularExpression hex(QStringLiteral(R"(^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$)"));
    static const QRegularExpression rgb(
        QStringLiteral(R"(^rgba?\(\s*\d{1,3}%?\s*,\s*\d{1,3}%?\s*,\s*\d{1,3}%?\s*(?:,\s*(?:0|1|0?\.\d+|\d{1,3}%)\s*)?\)$)"),
        ANY_CASE);
    static const QRegularExpression name(QStringLiteral(R"(^[a-zA-Z]{3,20}$)"));
    // Trimming comes first because "$" also matches before a final line break, and the trimmed
    // text is what gets returned. The name test looks at letters and length only, so a keyword
    // such as "inherit" passes too.
    const QString trimmed = value.trimmed();
    if (hex.match(trimmed).hasMatch() || rgb.match(trimmed).hasMatch() || name.match(trimmed).hasMatch())
        return trimmed;
    return {};
}

QString familyList(const QString &families) {
    static const QSet<QString> generic{QStringLiteral("serif"),      QStringLiteral("sans-serif"),
                                       QStringLiteral("monospace"),  QStringLiteral("cursive"),
                                       QStringLiteral("fantasy"),    QStringLiteral("system-ui"),
                                       QStringLiteral("ui-serif"),   QStringLiteral("ui-sans-serif"),
                                       QStringLiteral("ui-monospace"), QStringLiteral("inherit")};
    QStringList out;
    for (QString name : families.split(QLatin1Char(','))) {
        name = name.trimmed();
        // The length test stops a lone quote mark from counting as both the opening and the
        // closing one.
        if (name.size() >= 2 && (name.front() == QLatin1Char('"') || name.front() == QLatin1Char('\'')) &&
            name.back() == name.front())
            name = name.mid(1, name.size() - 2);
        name = cleanName(name).remove(QLatin1Char('"')).remove(QLatin1Char('\'')).trimmed();
        if (name.isEmpty())
            continue;
        // A generic family must stay bare, since in CSS a quoted "serif" names an actual font. The
        // quotes are already gone here, so 'Times New Roman', 'Serif' becomes "Times New Roman",
        // serif.
        if (generic.contains(name.toLower()))
            out << name.toLower();
        else
            out << QLatin1Char('"') + name + QLatin1Char('"');
    }
    return out.join(QLatin1String(", "));
}

QString quotedFamily(const QString &family) {
    // Backslashes are removed before the apostrophes are escaped; in the other order the escapes
    // themselves would be lost. O'Neil becomes 'O\'Neil'.
    QString name = cleanName(family);
    name.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + name + QLatin1Char('\'');
}

QString decimal(double value) {
    // Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3. Text with an
    // exponent is left alone, as ".0" after it would not be a number.
    QString text = QString::number(value, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QLatin1String(".0");
    return text;
}

QString attributeText(const QString &text) {
    QString out;
    out.reserve(text.size());
    // One pass over the source characters, so the "&" of an inserted entity is not escaped again.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

QString safeLinkTarget(const QString &href) {
    const QString target = href.trimmed();
    if (target.isEmpty())
        return {};
    // A bare "#" names no place in the page and is dropped.
    if (target.startsWith(QLatin1Char('#')))
        return target.size() > 1 ? target : QString();
    // Browsers ignore control characters and white space inside a scheme
    // ("java\tscript:"), so the scheme is read as they read it.
    QString scheme;
    for (QChar c : target) {
        if (c == QLatin1Char(':'))
            break;
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f)
            continue;
        scheme += c.toLower();
    }
    // Without a colon the loop has collected the whole text, not a scheme. Relative targets such
    // as "page.html" therefore end here with an empty result.
    if (!target.contains(QLatin1Char(':')))
        return {};
    static const QSet<QString> allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
    // The cleaned, lower-case scheme serves only for this lookup; the target goes back with its
    // own spelling, trimmed at the ends.
    return allowed.contains(scheme) ? target : QString();
}

QString backgroundFit(const QString &fit) {
    if (fit == QLatin1String("contain"))
        return QStringLiteral("background-size: contain; background-repeat: no-repeat;");
    if (fit == QLatin1String("stretch"))
        return QStringLiteral("background-size: 100% 100%; background-repeat: no-repeat;");
    if (fit == QLatin1String("tile"))
        return QStringLiteral("background-size: auto; background-repeat: repeat;");
    return QStringLiteral("background-size: cover; background-repeat: no-repeat;");
}

// Fixed notation avoids an exponent for small values. 1.5 is clamped and gives "1.0000".
QString opacity(double value) { return QString::number(std::clamp(value, 0.0, 1.0), 'f', 4); }

} // namespace larkspan::blockstyle
