#pragma once

#include <QRegularExpression>
#include <QString>

namespace larkspan {

// Text rules shared by every analysis, written once. "Word character" and
// "white space" follow Unicode: \w is a letter, digit or underscore of any
// script; \s is any Unicode white space.

// Compiles `pattern` with Unicode-aware \w, \s, \b and \d.
QRegularExpression unicodeRegex(const QString &pattern,
                                QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

bool isWordChar(char32_t c);
bool isSpaceChar(char32_t c);

// Full Unicode case mapping (ß upper-cases to SS).
QString toUpperFull(const QString &text);
QString toLowerFull(const QString &text);
// Lower-cases everything, then upper-cases the first character.
QString capitalizeFirst(const QString &text);
// Upper-cases the first letter of each run of letters, lower-cases the rest.
QString titleCase(const QString &text);
// Case-insensitive comparison form.
QString caseFold(const QString &text);

// Rounds halves to the even neighbour: 0.5 → 0, 1.5 → 2, 2.5 → 2.
qint64 roundHalfEven(double value);
// Rounds to `digits` decimals, halves to even on the decimal value.
double roundHalfEven(double value, int digits);

// Trims Unicode white space from both ends.
QString stripSpace(const QString &text);

} // namespace larkspan
