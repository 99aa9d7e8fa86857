#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace larkspan {

// Text rules shared by every analysis, written once. "Word character" and
// "white space" follow Unicode: \w is a letter, digit or underscore of any
// script; \s is any Unicode white space (the no-break space, the line and
// paragraph separators and the ASCII information separators 0x1C-0x1F
// included).

// Compiles `pattern` with Unicode-aware \w, \s, \b and \d. \s and \S (outside
// character classes; \s also inside them) are rewritten to the white-space set
// of isSpaceChar, so regular expressions and the character tests agree.
QRegularExpression unicodeRegex(const QString &pattern,
                                QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);
// The pattern text unicodeRegex compiles (exposed for tests and for callers
// that combine patterns).
QString unicodePattern(const QString &pattern);

// Letters (any script, modifier letters included), decimal digits, other
// numerals and "_".
bool isWordChar(char32_t c);
bool isSpaceChar(char32_t c);
// A letter of any script or a combining mark (the accent of a decomposed
// "é"): what a word of prose is made of for spelling and for name lists.
bool isWordLetter(char32_t c);
// Has an upper-, lower- or title-case form of its own (letters that have case).
bool isCased(char32_t c);

// Full Unicode case mapping: ß upper-cases to SS, İ lower-cases to i̇, a
// capital sigma at the end of a word lower-cases to ς.
QString toUpperFull(const QString &text);
QString toLowerFull(const QString &text);
// The first character upper-cased (full mapping), every other lower-cased.
QString capitalizeFirst(const QString &text);
// Every character that follows a cased letter lower-cased, every other
// title-cased: "they're bill's" gives "They'Re Bill'S", "ßa" gives "Ssa".
QString titleCase(const QString &text);
// Full Unicode case folding (ß folds to ss): the form for comparing texts
// without regard to letter case.
QString caseFold(const QString &text);

// Rounds halves to the even neighbour: 0.5 → 0, 1.5 → 2, 2.5 → 2.
qint64 roundHalfEven(double value);
// Rounds to `digits` decimals on the value's exact binary expansion, ties to
// the even digit: 0.125 → 0.12, 0.375 → 0.38, 2.675 → 2.67 (2.675 is stored
// just below the half).
double roundHalfEven(double value, int digits);
// The value written with exactly `digits` decimals, rounded as above
// ("2.5" with 0 digits gives "2").
QString formatFixed(double value, int digits);
// The shortest decimal that reads back as exactly this value, in fixed
// notation and with at least one digit after the point: 14.2, 0.0, 3.45.
QString formatShortestDecimal(double value);
// A whole number with a comma between groups of three digits: 12,345.
QString groupThousands(qint64 value);

// Trims Unicode white space from both ends.
QString stripSpace(const QString &text);
// Splits at runs of white space; no empty pieces (leading and trailing white
// space give none).
QStringList splitOnSpace(const QString &text);
// Every run of white space becomes one blank; both ends trimmed.
QString collapseWhiteSpace(const QString &text);
// Splits into lines at \n, \r, \r\n, \v, \f, 0x1C-0x1E, U+0085, U+2028 and
// U+2029; the line ends are dropped and a final line end gives no empty line.
QStringList splitIntoLines(const QString &text);

// The text with curly quotes made straight and en and em dashes made
// hyphens, one for one, so offsets in it are offsets in the original: how a
// grammar checker's text and the editor's are compared.
QString straightenQuotesAndDashes(const QString &text);

} // namespace larkspan
