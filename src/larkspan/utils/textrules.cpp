#include "utils/textrules.h"

#include <cmath>

namespace larkspan {

QRegularExpression unicodeRegex(const QString &pattern, QRegularExpression::PatternOptions options) {
    return QRegularExpression(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
}

bool isWordChar(char32_t c) {
    if (c == U'_')
        return true;
    const QChar::Category cat = QChar::category(c);
    switch (cat) {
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

bool isSpaceChar(char32_t c) { return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F); }

QString toUpperFull(const QString &text) { return text.toUpper(); }
QString toLowerFull(const QString &text) { return text.toLower(); }

QString capitalizeFirst(const QString &text) {
    if (text.isEmpty())
        return text;
    const QString lower = text.toLower();
    const qsizetype first = lower.at(0).isHighSurrogate() && lower.size() > 1 ? 2 : 1;
    return lower.left(first).toUpper() + lower.mid(first);
}

QString titleCase(const QString &text) {
    QString out;
    bool previousCased = false;
    for (QChar c : text) {
        if (c.isLetter()) {
            out += previousCased ? c.toLower() : c.toTitleCase();
            previousCased = true;
        } else {
            out += c;
            previousCased = false;
        }
    }
    return out;
}

QString caseFold(const QString &text) { return text.toCaseFolded(); }

qint64 roundHalfEven(double value) { return qint64(std::nearbyint(value)); }

double roundHalfEven(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::nearbyint(value * scale) / scale;
}

QString stripSpace(const QString &text) {
    qsizetype start = 0, end = text.size();
    while (start < end && isSpaceChar(text.at(start).unicode()))
        ++start;
    while (end > start && isSpaceChar(text.at(end - 1).unicode()))
        --end;
    return text.mid(start, end - start);
}

} // namespace larkspan
