/*
 * Collects rules for case mapping, white space, regular expressions, rounding and number
 * formatting. The functions keep no state between calls and need no order. isSpaceChar decides
 * what counts as blank when text is stripped, split or collapsed, and SPACE_SET spells out the
 * same set for patterns, so the two must change together. Case mapping works on code points where
 * a character's neighbours matter or its mapping may have several characters, and otherwise leaves
 * the work to Qt.
 */
#include "utils/textrules.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace larkspan {

namespace {

#include "utils/casetables.inc"

// Binary search: the table must be sorted by code point. Null means the character has no entry,
// and the callers then use Qt's one-to-one mapping.
template <size_t N> const char16_t *lookupMulti(const MultiCaseMapping (&table)[N], char32_t cp) {
    const auto *it = std::lower_bound(std::begin(table), std::end(table), cp,
                                      [](const MultiCaseMapping &m, char32_t key) { return m.codePoint < key; });
    if (it != std::end(table) && it->codePoint == cp)
        return it->value;
    return nullptr;
}

// The white-space set of isSpaceChar as the body of a character class.
const QLatin1String SPACE_SET("\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
                              "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}");

std::vector<char32_t> codePoints(const QString &text) {
    std::vector<char32_t> out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A surrogate without its partner is kept as a code point of its own, so broken text
        // passes through without losing characters.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

void appendCodePoint(QString &out, char32_t cp) {
    if (QChar::requiresSurrogates(cp)) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(char16_t(cp));
    }
}

bool isCaseIgnorable(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    switch (c) {
    case U'\'': case U'.': case U':': case 0x00B7: case 0x0387: case 0x05F4: case 0x2018: case 0x2019:
    case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
        return true;
    default:
        return false;
    }
}

// A capital sigma lower-cases to the final form when a cased letter precedes
// it and none follows (case-ignorable characters skipped on both sides).
bool isFinalSigma(const std::vector<char32_t> &cps, size_t at) {
    // The nearest character that is not case-ignorable decides on each side. In alpha, sigma, full
    // stop the alpha precedes, the stop is skipped and nothing follows, so the sigma is final.
    size_t j = at;
    bool before = false;
    while (j > 0) {
        --j;
        if (isCaseIgnorable(cps[j]))
            continue;
        before = isCased(cps[j]);
        break;
    }
    if (!before)
        return false;
    for (size_t k = at + 1; k < cps.size(); ++k) {
        if (isCaseIgnorable(cps[k]))
            continue;
        return !isCased(cps[k]);
    }
    return true;
}

void appendLower(QString &out, const std::vector<char32_t> &cps, size_t at) {
    const char32_t c = cps[at];
    if (c == 0x03A3) {
        out += QChar(isFinalSigma(cps, at) ? 0x03C2 : 0x03C3);
        return;
    }
    if (c < 0x80) {
        out += QChar(char16_t(c)).toLower();
        return;
    }
    // Not QString::fromUcs4, which would drop a U+FEFF as a byte-order mark.
    out += QStringView(QChar::fromUcs4(c)).toString().toLower();
}

void appendTitle(QString &out, char32_t c) {
    if (const char16_t *multi = lookupMulti(FULL_TITLECASES, c)) {
        out += QString::fromUtf16(multi);
        return;
    }
    appendCodePoint(out, QChar::toTitleCase(c));
}

} // namespace

// Rewrites \s and \S as explicit character classes and copies the rest. Outside a class \s+
// becomes a bracketed set followed by +, while in [\s,] the set goes in without brackets, so the
// scan has to know whether it is inside a class.
QString unicodePattern(const QString &pattern) {
    QString out;
    out.reserve(pattern.size() + 16);
    bool inClass = false;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        // An escape is consumed as a pair, so \[ opens no class and the s after an escaped
        // backslash is left alone.
        if (c == QLatin1Char('\\') && i + 1 < n) {
            const QChar e = pattern[i + 1];
            if (e == QLatin1Char('Q')) {
                // Quoted run: copied as it stands up to \E.
                const qsizetype end = pattern.indexOf(QLatin1String("\\E"), i + 2);
                const qsizetype stop = end < 0 ? n : end + 2;
                out += QStringView(pattern).mid(i, stop - i);
                // The loop adds one, which lands on the character after \E; without an \E the rest
                // of the pattern is copied.
                i = stop - 1;
                continue;
            }
            if (e == QLatin1Char('s')) {
                out += inClass ? QString(SPACE_SET) : QLatin1String("[") + SPACE_SET + QLatin1String("]");
            } else if (e == QLatin1Char('S') && !inClass) {
                out += QLatin1String("[^") + SPACE_SET + QLatin1String("]");
            } else {
                // \S inside a class comes here unchanged, since a negated set cannot be listed
                // among other members.
                out += c;
                out += e;
            }
            ++i;
            continue;
        }
        if (!inClass) {
            if (c == QLatin1Char('[')) {
                inClass = true;
                out += c;
                if (i + 1 < n && pattern[i + 1] == QLatin1Char('^')) {
                    out += pattern[++i];
                }
                // A "]" right at the start is a literal member.
                if (i + 1 < n && pattern[i + 1] == QLatin1Char(']'))
                    out += pattern[++i];
                continue;
            }
            out += c;
            continue;
        }
        // A POSIX name such as [:alpha:] is copied whole, or its ] would be taken for the end of
        // the class.
        if (c == QLatin1Char('[') && i + 1 < n && pattern[i + 1] == QLatin1Char(':')) {
            const qsizetype end = pattern.indexOf(QLatin1String(":]"), i + 2);
            if (end >= 0) {
                out += QStringView(pattern).mid(i, end + 2 - i);
                i = end + 1;
                continue;
            }
        }
        if (c == QLatin1Char(']'))
            inClass = false;
        out += c;
    }
    return out;
}

QRegularExpression unicodeRegex(const QString &pattern, QRegularExpression::PatternOptions options) {
    // The option makes \w, \d and \b follow Unicode properties.
    return QRegularExpression(unicodePattern(pattern), options | QRegularExpression::UseUnicodePropertiesOption);
}

bool isWordChar(char32_t c) {
    if (c == U'_')
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// QChar::isSpace leaves out the separators U+001C to U+001F.
bool isSpaceChar(char32_t c) { return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F); }

bool isWordLetter(char32_t c) { return QChar::isLetter(c) || QChar::isMark(c); }

bool isCased(char32_t c) { return QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c); }

QString toUpperFull(const QString &text) { return text.toUpper(); }

QString toLowerFull(const QString &text) {
    // Only the capital sigma needs its context, so other text takes the short way.
    if (!text.contains(QChar(0x03A3)))
        return text.toLower();
    const auto cps = codePoints(text);
    QString out;
    out.reserve(text.size());
    for (size_t i = 0; i < cps.size(); ++i)
        appendLower(out, cps, i);
    return out;
}

QString capitalizeFirst(const QString &text) {
    if (text.isEmpty())
        return text;
    // A leading surrogate pair counts as one character and is not cut in half.
    const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(first).toUpper() + toLowerFull(text.mid(first));
}

QString titleCase(const QString &text) {
    const auto cps = codePoints(text);
    QString out;
    out.reserve(text.size());
    bool previousCased = false;
    for (size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        // A word starts after anything uncased, an apostrophe or digit included: "it's 3rd" gives
        // "It'S 3Rd".
        if (previousCased)
            appendLower(out, cps, i);
        else
            appendTitle(out, c);
        previousCased = isCased(c);
    }
    return out;
}

QString caseFold(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (char32_t c : codePoints(text)) {
        if (const char16_t *multi = lookupMulti(FULL_FOLDINGS, c))
            out += QString::fromUtf16(multi);
        else
            appendCodePoint(out, QChar::toCaseFolded(c));
    }
    return out;
}

qint64 roundHalfEven(double value) {
    // Converting infinity or NaN to an integer is undefined, so they give 0.
    if (!std::isfinite(value))
        return 0;
    // In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    return qint64(std::nearbyint(value));
}

double roundHalfEven(double value, int digits) {
    if (!std::isfinite(value))
        return value;
    // Negative digits round left of the point: 1250 with -2 is 12.5 hundreds, rounded to 12, so
    // 1200.
    if (digits < 0) {
        const double scale = std::pow(10.0, -digits);
        return std::nearbyint(value / scale) * scale;
    }
    // printf rounds the exact binary value and breaks exact ties to even.
    char buffer[400];
    // The cap of 60 decimals keeps the largest double, with 309 digits before the point, inside
    // the buffer. 2.675 with 2 digits gives 2.67, because its binary value lies just below the
    // tie.
    std::snprintf(buffer, sizeof buffer, "%.*f", std::min(digits, 60), value);
    return std::strtod(buffer, nullptr);
}

QString formatFixed(double value, int digits) {
    if (!std::isfinite(value))
        return QString::number(value);
    // Qt's own formatting rounds ties away from zero; printf's does not.
    char buffer[400];
    // Negative digits count as 0 here, unlike in roundHalfEven.
    std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(digits, 0, 60), value);
    return QString::fromLatin1(buffer);
}

QString formatShortestDecimal(double value) {
    if (!std::isfinite(value))
        return QString::number(value);
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // A whole number comes out bare, so 3 becomes 3.0.
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString groupThousands(qint64 value) {
    // Negated as unsigned because the smallest qint64 has no positive counterpart.
    const QString digits = QString::number(value < 0 ? -static_cast<quint64>(value) : static_cast<quint64>(value));
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: 1234567 gets them with 6 and 3
        // digits left, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += QLatin1Char(',');
        out += digits.at(i);
    }
    return value < 0 ? QLatin1Char('-') + out : out;
}

QString stripSpace(const QString &text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isSpaceChar(text.at(start).unicode()))
        ++start;
    while (end > start && isSpaceChar(text.at(end - 1).unicode()))
        --end;
    return text.mid(start, end - start);
}

QStringList splitOnSpace(const QString &text) {
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && isSpaceChar(text.at(i).unicode()))
            ++i;
        const qsizetype start = i;
        while (i < n && !isSpaceChar(text.at(i).unicode()))
            ++i;
        // False only after trailing blanks, so no empty piece is added: "  a  b " gives a and b.
        if (i > start)
            out.append(text.mid(start, i - start));
    }
    return out;
}

QString collapseWhiteSpace(const QString &text) {
    // The input length is enough room, as a written blank replaces at least one that was read.
    QString out(text.size(), Qt::Uninitialized);
    QChar *to = out.data();
    qsizetype n = 0;
    bool pendingBlank = false;
    for (QChar c : text) {
        if (isSpaceChar(c.unicode())) {
            // False before the first visible character, which drops leading blanks; a trailing one
            // stays pending and is never written.
            pendingBlank = n > 0;
            continue;
        }
        if (pendingBlank)
            to[n++] = QLatin1Char(' ');
        pendingBlank = false;
        to[n++] = c;
    }
    out.truncate(n);
    return out;
}

QStringList splitIntoLines(const QString &text) {
    QStringList out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text.at(i).unicode();
        const bool boundary = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D ||
                              c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!boundary) {
            ++i;
            continue;
        }
        out.append(text.mid(start, i - start));
        // A CR LF pair is one boundary, so it does not leave an empty line between its halves.
        i += (c == '\r' && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ? 2 : 1;
        start = i;
    }
    // A break at the very end adds no empty last line: "a\n\nb\n" gives a, an empty line and b.
    if (start < n)
        out.append(text.mid(start));
    return out;
}

QString straightenQuotesAndDashes(const QString &text) {
    QString out = text;
    // One character replaces one, so length and positions stay the same.
    for (QChar &c : out) {
        switch (c.unicode()) {
        case 0x2018:
        case 0x2019:
            c = QLatin1Char('\'');
            break;
        case 0x201C:
        case 0x201D:
            c = QLatin1Char('"');
            break;
        case 0x2013:
        case 0x2014:
            c = QLatin1Char('-');
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace larkspan
