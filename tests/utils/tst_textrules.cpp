/*
 * Checks larkspan's text helpers: word and space classes, regular expressions, case mapping,
 * half-even rounding, trimming and line splitting. QtTest fills a table from a slot ending in
 * _data, then runs the slot of the same name once for each row. The type streamed into a column
 * must be the one that QFETCH names, hence the uint casts and the LL suffixes. Character tests and
 * regular expressions run on the same rows, so the two definitions of a class cannot drift apart.
 */
#include <QtTest>

#include "support/testhome.h"
#include "utils/textrules.h"

using namespace larkspan;

namespace {
// fromUcs4 would swallow a leading U+FEFF as a byte-order mark.
QString oneChar(uint cp) { return QStringView(QChar::fromUcs4(char32_t(cp))).toString(); }
} // namespace

class TestTextRules : public QObject {
    Q_OBJECT
private slots:
    void wordChar_data();
    void wordChar();
    void spaceChar_data();
    void spaceChar();
    void regex_data();
    void regex();
    void caseMapping_data();
    void caseMapping();
    void halfEven_data();
    void halfEven();
    void halfEvenDecimals_data();
    void halfEvenDecimals();
    void spaceHelpers();
    void lines_data();
    void lines();
};

void TestTextRules::wordChar_data() {
    QTest::addColumn<uint>("cp");
    QTest::addColumn<bool>("word");
    QTest::newRow("a") << uint('a') << true;
    QTest::newRow("Z") << uint('Z') << true;
    QTest::newRow("digit") << uint('7') << true;
    QTest::newRow("underscore") << uint('_') << true;
    QTest::newRow("e acute") << 0xE9u << true;
    QTest::newRow("greek omega") << 0x3A9u << true;
    QTest::newRow("cyrillic zhe") << 0x436u << true;
    QTest::newRow("han") << 0x4E2Du << true;
    QTest::newRow("arabic-indic digit") << 0x663u << true;
    // Superscript two is a number but no decimal digit, so a test for decimal digits alone would
    // fail here.
    QTest::newRow("superscript two") << 0xB2u << true;
    // U+1D504 takes two UTF-16 units, yet the pattern ^\w$ has to take the pair as one character.
    QTest::newRow("astral letter") << 0x1D504u << true;
    QTest::newRow("hyphen") << uint('-') << false;
    QTest::newRow("apostrophe") << uint('\'') << false;
    QTest::newRow("right quote") << 0x2019u << false;
    QTest::newRow("space") << uint(' ') << false;
    // A combining mark is no word character, so "e" followed by U+0301 is a word character and
    // then a non-word one.
    QTest::newRow("combining acute") << 0x301u << false;
}

void TestTextRules::wordChar() {
    QFETCH(uint, cp);
    QFETCH(bool, word);
    QCOMPARE(isWordChar(char32_t(cp)), word);
    // The regular-expression class agrees with the character test.
    QCOMPARE(unicodeRegex(QStringLiteral("^\\w$")).match(oneChar(cp)).hasMatch(), word);
}

void TestTextRules::spaceChar_data() {
    QTest::addColumn<uint>("cp");
    QTest::addColumn<bool>("space");
    QTest::newRow("blank") << 0x20u << true;
    QTest::newRow("tab") << 0x09u << true;
    QTest::newRow("line feed") << 0x0Au << true;
    QTest::newRow("vertical tab") << 0x0Bu << true;
    QTest::newRow("carriage return") << 0x0Du << true;
    // PCRE's own \s leaves out U+001C to U+001F, so the space rows for them hold only if the
    // pattern is rewritten before it is compiled.
    QTest::newRow("file separator") << 0x1Cu << true;
    QTest::newRow("unit separator") << 0x1Fu << true;
    QTest::newRow("next line") << 0x85u << true;
    QTest::newRow("no-break space") << 0xA0u << true;
    QTest::newRow("ogham space") << 0x1680u << true;
    QTest::newRow("en quad") << 0x2000u << true;
    QTest::newRow("hair space") << 0x200Au << true;
    QTest::newRow("line separator") << 0x2028u << true;
    QTest::newRow("paragraph separator") << 0x2029u << true;
    QTest::newRow("narrow no-break") << 0x202Fu << true;
    QTest::newRow("ideographic space") << 0x3000u << true;
    // U+200B and U+FEFF are format characters, not separators, despite the word "space" in their
    // names.
    QTest::newRow("zero width space") << 0x200Bu << false;
    QTest::newRow("zero width no-break") << 0xFEFFu << false;
    QTest::newRow("letter") << uint('x') << false;
}

// Tests the space class in the three places a pattern can use it: alone, negated, and inside
// brackets beside another character.
void TestTextRules::spaceChar() {
    QFETCH(uint, cp);
    QFETCH(bool, space);
    QCOMPARE(isSpaceChar(char32_t(cp)), space);
    const QString s = oneChar(cp);
    QCOMPARE(unicodeRegex(QStringLiteral("^\\s$")).match(s).hasMatch(), space);
    QCOMPARE(unicodeRegex(QStringLiteral("^\\S$")).match(s).hasMatch(), !space);
    // The letter row is no space but matches through the literal x, so its expected result is true
    // here.
    QCOMPARE(unicodeRegex(QStringLiteral("^[\\sx]$")).match(s).hasMatch(), space || cp == 'x');
}

void TestTextRules::regex_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("firstMatch");
    // Without Unicode properties Greek letters are no word characters, \b finds no boundary beside
    // them and nothing matches.
    QTest::newRow("word boundary non-latin") << "\\bΑθήνα\\b" << "στην Αθήνα." << "Αθήνα";
    QTest::newRow("no match inside word") << "\\bber\\b" << "Überberg ber" << "ber";
    // The pattern is a, an escaped backslash and a plain s. Backslashes must be read in pairs, or
    // the second one would be taken with the s as \s.
    QTest::newRow("escaped backslash s") << "a\\\\s" << "a\\s" << "a\\s";
    // A ] right after the opening bracket is a literal, so the class runs on to the second ] and
    // also takes the no-break space.
    QTest::newRow("class with bracket") << "[]\\s]+" << "x] \u00A0]y" << "] \u00A0]";
    // The ] of [:digit:] must not end the outer class, or the \s after it would be handled as if
    // outside brackets.
    QTest::newRow("posix class kept") << "[[:digit:]\\s]+" << "a1 2b" << "1 2";
    // Between \Q and \E the text is literal, so \s there stays a backslash and an s.
    QTest::newRow("quoted") << "\\Q\\s\\E" << "x\\sy" << "\\s";
    QTest::newRow("negated class") << "[^\\s]+" << "  ab\u00A0" << "ab";
    QTest::newRow("info separator") << "a\\s+b" << "a\x1D b" << "a\x1D b";
}

// A pattern that fails to compile is reported in its rewritten form. When nothing matches,
// captured(0) is empty, which fails because each row expects some text.
void TestTextRules::regex() {
    QFETCH(QString, pattern);
    QFETCH(QString, subject);
    QFETCH(QString, firstMatch);
    const QRegularExpression re = unicodeRegex(pattern);
    QVERIFY2(re.isValid(), qPrintable(re.errorString() + " in " + unicodePattern(pattern)));
    QCOMPARE(re.match(subject).captured(0), firstMatch);
}

void TestTextRules::caseMapping_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("upper sharp s") << "upper" << "straße" << "STRASSE";
    QTest::newRow("upper ligature") << "upper" << "ﬁne" << "FINE";
    // The lower case of U+0130 is two characters, i and the combining dot U+0307, so the result is
    // longer than the input.
    QTest::newRow("lower dotted I") << "lower" << "İ" << "i̇";
    // A sigma that ends a word becomes ς, whether a blank or a full stop follows. The next two
    // rows keep σ: one has no letter before it, the other has a letter after it.
    QTest::newRow("lower final sigma") << "lower" << "ΟΔΟΣ ΟΔΟΣ." << "οδος οδος.";
    QTest::newRow("lower lone sigma") << "lower" << "Σ" << "σ";
    QTest::newRow("lower medial sigma") << "lower" << "ΑΣΑ" << "ασα";
    QTest::newRow("capitalise") << "capitalise" << "NORTH TOWER" << "North tower";
    // Capitalising uses the full upper case of the first character, giving SS, while title case
    // below gives Ss for the same input.
    QTest::newRow("capitalise sharp s") << "capitalise" << "ßa" << "SSa";
    // The first character is the blank itself, so no letter is raised and the rest is lowered.
    QTest::newRow("capitalise leading blank") << "capitalise" << " aB" << " ab";
    QTest::newRow("capitalise empty") << "capitalise" << "" << "";
    QTest::newRow("capitalise underscore") << "capitalise" << "about_author" << "About_author";
    QTest::newRow("title words") << "title" << "hello wORLD" << "Hello World";
    // In title case a letter starts a word after anything that is not a letter. Apostrophes,
    // digits and underscores all break words here, although isWordChar counts digits and
    // underscores as word characters.
    QTest::newRow("title apostrophe") << "title" << "they're bill's" << "They'Re Bill'S";
    QTest::newRow("title digits") << "title" << "3rd place" << "3Rd Place";
    QTest::newRow("title sharp s") << "title" << "ßa" << "Ssa";
    // The digraph has a title form of its own, U+01C5, which differs from its upper case U+01C4.
    QTest::newRow("title digraph") << "title" << "ǆemal" << "ǅemal";
    QTest::newRow("title underscore") << "title" << "story_arc" << "Story_Arc";
    QTest::newRow("fold sharp s") << "fold" << "Straße" << "strasse";
    QTest::newRow("fold final sigma") << "fold" << "ς" << "σ";
    QTest::newRow("fold ligature") << "fold" << "ﬁ" << "fi";
}

void TestTextRules::caseMapping() {
    QFETCH(QString, op);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString got;
    // The last branch takes any other name, so the fold rows run there.
    if (op == "upper")
        got = toUpperFull(input);
    else if (op == "lower")
        got = toLowerFull(input);
    else if (op == "capitalise")
        got = capitalizeFirst(input);
    else if (op == "title")
        got = titleCase(input);
    else
        got = caseFold(input);
    QCOMPARE(got, expected);
}

void TestTextRules::halfEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<qlonglong>("expected");
    // Ties go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2.
    QTest::newRow("0.5") << 0.5 << 0LL;
    QTest::newRow("1.5") << 1.5 << 2LL;
    QTest::newRow("2.5") << 2.5 << 2LL;
    QTest::newRow("3.5") << 3.5 << 4LL;
    QTest::newRow("-0.5") << -0.5 << 0LL;
    QTest::newRow("-1.5") << -1.5 << -2LL;
    // Only an exact tie looks at evenness; 2.4999 and 2.5001 go to the nearer integer.
    QTest::newRow("2.4999") << 2.4999 << 2LL;
    QTest::newRow("2.5001") << 2.5001 << 3LL;
    QTest::newRow("1234.5") << 1234.5 << 1234LL;
}

void TestTextRules::halfEven() {
    QFETCH(double, value);
    QFETCH(qlonglong, expected);
    QCOMPARE(roundHalfEven(value), expected);
}

void TestTextRules::halfEvenDecimals_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("text");
    // 0.125 is exact in binary, so this is a true tie between 0.12 and 0.13, and the even digit 2
    // wins.
    QTest::newRow("0.125 exact tie") << 0.125 << 2 << "0.12";
    QTest::newRow("0.375 exact tie") << 0.375 << 2 << "0.38";
    // The double nearest 2.675 lies slightly below it, so 2.67 is right. Multiplying by 100 first
    // would round to exactly 267.5, a false tie that goes to 268.
    QTest::newRow("2.675 below tie") << 2.675 << 2 << "2.67";
    QTest::newRow("1.005 below tie") << 1.005 << 2 << "1.00";
    QTest::newRow("0.25 one digit") << 0.25 << 1 << "0.2";
    QTest::newRow("0.35 above tie") << 0.35 << 1 << "0.3";
    QTest::newRow("12.35 above tie") << 12.45 << 1 << "12.4";
    QTest::newRow("2.5 no digits") << 2.5 << 0 << "2";
    QTest::newRow("3.5 no digits") << 3.5 << 0 << "4";
    QTest::newRow("negative") << -0.125 << 2 << "-0.12";
}

// The text and the number must agree: the expected text, parsed back, is the expected value of the
// rounding. The text also fixes trailing zeros, as in 1.00, which a double cannot show.
void TestTextRules::halfEvenDecimals() {
    QFETCH(double, value);
    QFETCH(int, digits);
    QFETCH(QString, text);
    QCOMPARE(formatFixed(value, digits), text);
    QCOMPARE(roundHalfEven(value, digits), text.toDouble());
}

void TestTextRules::spaceHelpers() {
    const QString nbsp(QChar(0xA0));
    QCOMPARE(stripSpace(nbsp + " a b\t\u2029"), QStringLiteral("a b"));
    // A no-break space separates words like a blank, and neither a run of blanks nor one at either
    // end yields an empty part.
    QCOMPARE(splitOnSpace(" one\u00A0two  three\n"), (QStringList{"one", "two", "three"}));
    QCOMPARE(splitOnSpace("   "), QStringList());
    QCOMPARE(collapseWhiteSpace("  a \t\n b  "), QStringLiteral("a b"));
    // Negative digits round to the left of the point: -2.5 to tens is -0.25 tens, hence zero, and
    // 1250 to hundreds is 12.5 hundreds, a tie that goes to 12.
    QCOMPARE(roundHalfEven(-2.5, -1), -0.0);
    QCOMPARE(roundHalfEven(1250.0, -2), 1200.0);
}

void TestTextRules::lines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // Empty text has no lines at all, not one empty line, and a final newline ends the last line
    // without starting another.
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("trailing newline") << "a\n" << QStringList{"a"};
    QTest::newRow("crlf") << "a\r\nb\rc" << QStringList{"a", "b", "c"};
    QTest::newRow("blank lines kept") << "a\n\nb" << QStringList{"a", "", "b"};
    // The literal is split after \x0B and \x1C because a hex escape takes all hex digits that
    // follow, so the e and the f would become part of it.
    QTest::newRow("unicode separators") << "a\u2028b\u2029c\u0085d\x0B" "e\x1C" "f" << QStringList{"a", "b", "c", "d", "e", "f"};
}

void TestTextRules::lines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(splitIntoLines(text), lines);
}

// The class is declared in a .cpp file, so the moc output has to be included here for its Q_OBJECT
// code to be built.
LARKSPAN_TEST_MAIN(TestTextRules)
#include "tst_textrules.moc"
