/*
 * Converts between HTML text with character references and plain text. htmlUnescape() copies the
 * stretches between ampersands and asks decodeAt() at each one how many characters form a
 * reference and what they stand for. Numeric references go through numericReplacement(), named
 * ones through a binary search of the included table, first as a whole and then by ever shorter
 * prefixes. htmlEscape() goes the other way, one character at a time.
 */
#include "utils/htmlentities.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace larkspan {

namespace {

#include "utils/htmlentitytable.inc"

// A named reference's value, or nullptr when the table lacks the name.
const char16_t *lookupName(std::string_view name) {
    // The binary search needs the table sorted by the bytes of its names; an entry out of order
    // could be missed. A semicolon is part of the key, so "amp" and "amp;" are separate lookups.
    const auto *begin = std::begin(NAMED_REFERENCES);
    const auto *end = std::end(NAMED_REFERENCES);
    const auto *it = std::lower_bound(begin, end, name, [](const NamedReference &ref, std::string_view key) {
        return std::string_view(ref.name) < key;
    });
    if (it != end && std::string_view(it->name) == name)
        return it->value;
    return nullptr;
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isAsciiHexDigit(QChar c) {
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Characters that end the name of a named reference.
bool endsName(QChar c) {
    switch (c.unicode()) {
    case '\t': case '\n': case '\f': case ' ': case '<': case '&': case '#': case ';':
        return true;
    default:
        return false;
    }
}

QString numericReplacement(char32_t cp) {
    // Checked first, so a listed code point gets its replacement even if one of the later rules
    // would also match it.
    for (const auto &r : NUMERIC_REPLACEMENTS)
        if (r.codePoint == cp)
            return QString(QChar(r.value));
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return QString(QChar(0xFFFD));
    // An empty result is still a decoded reference: decodeAt() reports its length as consumed, and
    // it vanishes from the text.
    if (std::find(std::begin(DROPPED_CODE_POINTS), std::end(DROPPED_CODE_POINTS), cp) != std::end(DROPPED_CODE_POINTS))
        return QString();
    // A code point above 0xFFFF becomes a surrogate pair here, two QChars.
    return QStringView(QChar::fromUcs4(cp)).toString();
}

// Decodes the reference that starts at text[amp] ("&"). Returns the number of
// characters consumed (0 when nothing there is a reference) and sets `out`.
qsizetype decodeAt(const QString &text, qsizetype amp, QString &out) {
    const qsizetype n = text.size();
    qsizetype i = amp + 1;
    if (i < n && text[i] == QLatin1Char('#')) {
        const bool hex = i + 1 < n && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'));
        qsizetype digitsStart = i + 1;
        qsizetype j = digitsStart;
        // Decimal digits are tried first. In "&#x41;" the x stops this loop at once, and only then
        // is the hexadecimal form read from behind the x.
        while (j < n && isAsciiDigit(text[j]))
            ++j;
        if (j == digitsStart && hex) {
            digitsStart = i + 2;
            j = digitsStart;
            while (j < n && isAsciiHexDigit(text[j]))
                ++j;
            if (j == digitsStart)
                return 0;
        } else if (j == digitsStart) {
            return 0;
        }
        const bool isHex = digitsStart == i + 2;
        // Saturate: anything beyond the Unicode range maps alike.
        char32_t value = 0;
        for (qsizetype k = digitsStart; k < j; ++k) {
            const int d = isAsciiDigit(text[k]) ? text[k].unicode() - '0' : (text[k].toLower().unicode() - 'a' + 10);
            value = value * (isHex ? 16 : 10) + char32_t(d);
            // Clamping after each digit also prevents wrap-around: 0x110000 * 16 + 15 still fits
            // in 32 bits, however many digits follow. An ordinary value such as "&#x41;" gives 4 *
            // 16 + 1 = 65, the letter A, with 6 characters consumed.
            if (value > 0x10FFFF)
                value = 0x110000;
        }
        if (j < n && text[j] == QLatin1Char(';'))
            ++j;
        out = numericReplacement(value);
        return j - amp;
    }

    // Named: up to 32 code points of name characters, then an optional ";".
    qsizetype j = i;
    int codePoints = 0;
    // A surrogate pair counts as one code point towards the 32 but advances j by two, so a pair is
    // not cut in half.
    while (j < n && codePoints < 32 && !endsName(text[j])) {
        j += (text[j].isHighSurrogate() && j + 1 < n && text[j + 1].isLowSurrogate()) ? 2 : 1;
        ++codePoints;
    }
    if (j == i)
        return 0;
    if (j < n && text[j] == QLatin1Char(';'))
        ++j;
    const QString candidate = text.mid(i, j - i);
    // Names are ASCII; a candidate with other characters can still hold an
    // ASCII legacy prefix, so compare on the Latin-1 form of its ASCII head.
    qsizetype asciiLength = 0;
    while (asciiLength < candidate.size() && candidate[asciiLength].unicode() < 0x80)
        ++asciiLength;
    const QByteArray ascii = candidate.left(asciiLength).toLatin1();
    // The whole candidate, with its semicolon if there is one, can match only when all of it is
    // ASCII.
    if (asciiLength == candidate.size()) {
        if (const char16_t *v = lookupName(std::string_view(ascii.constData(), size_t(ascii.size())))) {
            out = QString::fromUtf16(v);
            return j - amp;
        }
    }
    // Longest legacy name that is a prefix (at least two characters).
    for (qsizetype len = std::min<qsizetype>(asciiLength, candidate.size() - 1); len >= 2; --len) {
        // For "&notit;" the candidate is "notit;", and the search goes on with "notit", "noti" and
        // "not". The last is a legacy name, so 4 characters are consumed and "it;" remains as
        // text. The full length is left out because it was tried above.
        if (const char16_t *v = lookupName(std::string_view(ascii.constData(), size_t(len)))) {
            out = QString::fromUtf16(v);
            return 1 + len;
        }
    }
    return 0;
}

} // namespace

QString htmlUnescape(const QString &text) {
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'), i);
        if (amp < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, amp - i);
        QString decoded;
        const qsizetype used = decodeAt(text, amp, decoded);
        // The ampersand is kept as text and the position moves on by one, so the loop advances
        // even where nothing decodes.
        if (used == 0) {
            out += QLatin1Char('&');
            i = amp + 1;
        } else {
            out += decoded;
            // Continues behind the reference without reading the decoded text again, so "&amp;lt;"
            // becomes "&lt;" and not "<".
            i = amp + used;
        }
    }
    return out;
}

// Each input character is replaced once, and the output is not read again, so the ampersands of
// the inserted references are not escaped a second time. Without quote the result does not suit a
// quoted attribute value.
QString htmlEscape(const QString &text, bool quote) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += quote ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\'': out += quote ? QLatin1String("&#x27;") : QLatin1String("'"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace larkspan
