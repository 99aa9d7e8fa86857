/*
 * Checks the quick test for whether markup holds an opening tag of a given name, in any case and
 * from a given position. The table fixes the answers by hand, and the test then compares them with
 * a regular expression, in one direction only.
 */
#include "support/testhome.h"
#include "utils/markuphygiene.h"

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

using namespace larkspan;

class TestMarkupHygiene : public QObject {
    Q_OBJECT
private slots:
    void tagNamedAnywhereInACase_data();
    void tagNamedAnywhereInACase();
};

void TestMarkupHygiene::tagNamedAnywhereInACase_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("holds");
    QTest::newRow("lower case") << QStringLiteral("<p>a</p><img src=\"x\" />") << 0 << true;
    QTest::newRow("upper case") << QStringLiteral("<P>a<IMG SRC=\"x\">") << 0 << true;
    QTest::newRow("mixed case") << QStringLiteral("<p>a<iMg/>") << 0 << true;
    // The name is matched as a prefix, so a longer tag name counts as well; a true answer means
    // "perhaps" and calls for a closer look.
    QTest::newRow("longer name") << QStringLiteral("<imgx>") << 0 << true;
    // Position 1 is already past the <, so the tag at 0 no longer counts.
    QTest::newRow("before the start") << QStringLiteral("<img/><p>a</p>") << 1 << false;
    // "<p>" takes three characters, so the search begins exactly on the < of the tag.
    QTest::newRow("at the start") << QStringLiteral("<p><img/>") << 3 << true;
    // The text ends inside the name; the comparison must not read beyond it.
    QTest::newRow("cut short at the end") << QStringLiteral("<p>a</p><im") << 0 << false;
    QTest::newRow("escaped") << QStringLiteral("<p>&lt;img src</p>") << 0 << false;
    QTest::newRow("space before the name") << QStringLiteral("< img>") << 0 << false;
    QTest::newRow("a closing tag") << QStringLiteral("</img>") << 0 << false;
    // U+0131 is not a case variant of i, so it must not match.
    QTest::newRow("a dotless i") << QStringLiteral("<\u0131mg>") << 0 << false;
    QTest::newRow("no tag at all") << QStringLiteral("img") << 0 << false;
    QTest::newRow("empty") << QString() << 0 << false;
}

void TestMarkupHygiene::tagNamedAnywhereInACase() {
    QFETCH(QString, markup);
    QFETCH(int, from);
    QFETCH(bool, holds);
    QCOMPARE(holdsTagNamed(markup, QLatin1String("img"), from), holds);
    // Never false where the pattern engine's case-insensitive tag finds one.
    static const QRegularExpression tag(QStringLiteral("<img"), QRegularExpression::CaseInsensitiveOption |
                                                                     QRegularExpression::UseUnicodePropertiesOption);
    // A true answer without a match is allowed here, but a missed tag is not, since a caller may
    // skip its work on false.
    if (tag.match(markup, from).hasMatch())
        QVERIFY(holdsTagNamed(markup, QLatin1String("img"), from));
}

LARKSPAN_TEST_MAIN(TestMarkupHygiene)
#include "tst_markuphygiene.moc"
