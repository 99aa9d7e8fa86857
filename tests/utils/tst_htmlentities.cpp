/*
 * Checks the decoding of HTML character references and the escaping that reverses it. Most rows
 * feed htmlUnescape() one edge of the HTML rules: names with and without a semicolon, numbers in
 * both bases, and codes that are replaced or dropped. Two rows fix what htmlEscape() writes with
 * and without quotes, and a last test sends a text through both functions.
 */
#include <QtTest>

#include "support/testhome.h"
#include "utils/htmlentities.h"

using namespace larkspan;

class TestHtmlEntities : public QObject {
    Q_OBJECT
private slots:
    void unescape_data();
    void unescape();
    void escape_data();
    void escape();
    void roundTrip();
};

void TestHtmlEntities::unescape_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Named references, full table.
    QTest::newRow("amp") << "a &amp; b" << "a & b";
    QTest::newRow("no ampersand") << "plain" << "plain";
    QTest::newRow("lone ampersand") << "&" << "&";
    // The first ampersand starts no reference and stays; scanning must resume at the second, not
    // after it.
    QTest::newRow("double ampersand") << "&&amp;" << "&&";
    QTest::newRow("upper AMP") << "&AMP;" << "&";
    QTest::newRow("lt gt") << "&lt;&lt;x&gt;&gt;" << "<<x>>";
    QTest::newRow("accented") << "&Aacute;&aacute;" << QString::fromUtf8("Áá");
    // One name can stand for two characters, so the table cannot map names to single code points.
    QTest::newRow("two code points") << "&fjlig;" << "fj";
    // The character lies beyond U+FFFF and takes two UTF-16 units in the result.
    QTest::newRow("astral") << "&Afr;" << QString::fromUtf8("\xF0\x9D\x94\x84");
    QTest::newRow("longest name") << "&CounterClockwiseContourIntegral;" << QString(QChar(0x2233));
    QTest::newRow("nbsp") << "&nbsp;x" << QString(QChar(0xA0)) + "x";
    // Legacy names without ";" and the longest-prefix rule.
    QTest::newRow("legacy amp") << "&amp" << "&";
    QTest::newRow("legacy gt at end") << "&lt;&gt" << "<>";
    QTest::newRow("legacy prefix") << "&ampx" << "&x";
    QTest::newRow("legacy copy2") << "&copy2" << QString::fromUtf8("©2");
    QTest::newRow("legacy aacute") << "&aacute" << QString::fromUtf8("á");
    // No name "notit" exists, so the longest known prefix, "not", is decoded and "it;" stays as
    // text.
    QTest::newRow("notit prefix") << "&notit;" << QString::fromUtf8("¬it;");
    // The whole name has to be tried before its prefixes, or this would come out as ¬in;.
    QTest::newRow("notin full") << "&notin;" << QString::fromUtf8("∉");
    // Only the old names work without a semicolon; this one is left as written.
    QTest::newRow("non-legacy needs semicolon") << "&hellip" << "&hellip";
    QTest::newRow("unknown name") << "&abc;" << "&abc;";
    QTest::newRow("name stops at dot") << "&b.Theta;" << "&b.Theta;";
    QTest::newRow("name after non-ascii") << QString::fromUtf8("&ampé") << QString::fromUtf8("&é");
    // Numeric references.
    QTest::newRow("decimal") << "&#65;" << "A";
    // The x is no decimal digit, so the number ends at 65 and the x remains.
    QTest::newRow("decimal no semicolon") << "&#65x" << "Ax";
    QTest::newRow("hex") << "&#x41;" << "A";
    // Hexadecimal 4a is 74, the letter J; either case of the x marks the base.
    QTest::newRow("hex upper X no semicolon") << "&#X4a" << "J";
    QTest::newRow("hex astral") << "&#x1F600;" << QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("leading zeros") << "&#0000065;" << "A";
    QTest::newRow("zero") << "&#0;" << QString(QChar(0xFFFD));
    QTest::newRow("cr") << "&#13;" << "\r";
    // Codes 128 to 159 are read as windows-1252 bytes, so 128 is the euro sign and not a control
    // character.
    QTest::newRow("windows-1252 euro") << "&#128;" << QString(QChar(0x20AC));
    QTest::newRow("windows-1252 hex quote") << "&#x93;" << QString(QChar(0x201C));
    // Windows-1252 has no character for 0x81, so the code stands for itself.
    QTest::newRow("windows-1252 hole") << "&#129;" << QString(QChar(0x81));
    QTest::newRow("surrogate") << "&#xD800;" << QString(QChar(0xFFFD));
    // 1114112 is 0x110000, one past the last code point, U+10FFFF.
    QTest::newRow("beyond unicode") << "&#1114112;" << QString(QChar(0xFFFD));
    // Twenty digits overflow even a 64-bit integer; the value must not wrap round to some valid
    // character.
    QTest::newRow("huge") << "&#99999999999999999999;" << QString(QChar(0xFFFD));
    QTest::newRow("zero width no-break kept") << "&#xFEFF;" << QString(QChar(0xFEFF));
    // Unlike zero or a surrogate, which become U+FFFD, such codes vanish without a trace.
    QTest::newRow("control dropped") << "a&#1;b" << "ab";
    QTest::newRow("noncharacter dropped") << "a&#xFFFE;b" << "ab";
    QTest::newRow("no digits") << "&#;" << "&#;";
    QTest::newRow("no hex digits") << "&#x;" << "&#x;";
    // Without the x right after # the number is decimal: it ends at 0, which gives U+FFFD, and
    // "x41;" is left over.
    QTest::newRow("0x is decimal zero") << "&#0x41;" << QString(QChar(0xFFFD)) + "x41;";
    QTest::newRow("mixed") << "&lt;p&gt;Tom &amp; Jerry&#39;s&lt;/p&gt;" << "<p>Tom & Jerry's</p>";
}

void TestHtmlEntities::unescape() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(htmlUnescape(input), expected);
}

void TestHtmlEntities::escape_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("quote");
    QTest::addColumn<QString>("expected");
    // The ampersands of the new references are not escaped again, as "&amp;lt;" would be.
    QTest::newRow("all") << "<a href=\"x\">O'Brien & co</a>" << true
                         << "&lt;a href=&quot;x&quot;&gt;O&#x27;Brien &amp; co&lt;/a&gt;";
    QTest::newRow("no quotes") << "\"a\" & 'b'" << false << "\"a\" &amp; 'b'";
}

void TestHtmlEntities::escape() {
    QFETCH(QString, input);
    QFETCH(bool, quote);
    QFETCH(QString, expected);
    QCOMPARE(htmlEscape(input, quote), expected);
}

void TestHtmlEntities::roundTrip() {
    // Holds the characters that get escaped next to accented letters and one beyond U+FFFF, which
    // must pass through unchanged.
    const QString text = QString::fromUtf8("<b>\"Ünïcode\" & 'quotes' — 𝔄</b>");
    QCOMPARE(htmlUnescape(htmlEscape(text)), text);
}

LARKSPAN_TEST_MAIN(TestHtmlEntities)
#include "tst_htmlentities.moc"
