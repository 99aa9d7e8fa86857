/*
 * Checks how many case-insensitive matches a pattern has in a text, and what a search reports when
 * it gives up. One table fixes the counts by hand and another takes them from QRegularExpression;
 * two plain tests cover an exhausted budget and text that is not valid UTF-16. The optional second
 * argument of search() and count() is the caller's word that the text is well-formed.
 */
#include "utils/boundedregex.h"
#include "utils/textrules.h"

#include <QtTest>

using namespace larkspan;

// Author-written patterns searched and counted with a bounded budget.
class TestBoundedRegex : public QObject {
    Q_OBJECT
private slots:
    void countsMatchesOneAfterAnother_data();
    void countsMatchesOneAfterAnother();
    void countAgreesWithQRegularExpression_data();
    void countAgreesWithQRegularExpression();
    void runawayPatternRunsOutOfBudget();
    void malformedSubjectHoldsNoMatch();
};

void TestBoundedRegex::countsMatchesOneAfterAnother_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("count");
    QTest::newRow("matches do not overlap") << "aa" << "aaaaa" << 2;
    QTest::newRow("case is ignored") << "mara" << "Mara, MARA and mAra" << 3;
    // A later search must still see the text before its start: the b rules out the "an" inside
    // "ban", which leaves those at 0 and 7.
    QTest::newRow("a lookbehind sees what came before") << "(?<!\\w)an" << "an ban an" << 2;
    // Empty matches at 0, 1 and the end, 2, make three; without a step past each one the count
    // would never finish.
    QTest::newRow("empty matches step one character") << "x*" << "ab" << 3;
    // The single character takes two UTF-16 units, so the empty matches lie at 0 and 2, not inside
    // the pair.
    QTest::newRow("empty matches step over a surrogate pair") << "x*" << QStringLiteral("\U0001F600") << 2;
    QTest::newRow("nothing to find") << "zz" << "abc" << 0;
    QTest::newRow("empty subject") << "a" << "" << 0;
}

void TestBoundedRegex::countsMatchesOneAfterAnother() {
    QFETCH(QString, pattern);
    QFETCH(QString, subject);
    QFETCH(int, count);
    const BoundedRegex regex(pattern);
    QVERIFY(regex.isValid());
    QCOMPARE(regex.count(subject), count);
    QCOMPARE(regex.count(subject, subject.isValidUtf16()), count);
}

void TestBoundedRegex::countAgreesWithQRegularExpression_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("subject");
    QTest::newRow("a term with white space") << "(?<!\\w)the\\s+road(?!\\w)" << "The  road, the road; theroad THE\u00A0ROAD";
    QTest::newRow("a letter beyond the plane") << "(?<!\\w)bel(?!\\w)" << QStringLiteral("bel \U00010428bel bel\U00010428 BEL");
    QTest::newRow("other-case letters beyond the plane")
        << QStringLiteral("\U00010400") << QStringLiteral("\U00010428\U00010400x\U00010428");
}

void TestBoundedRegex::countAgreesWithQRegularExpression() {
    QFETCH(QString, pattern);
    QFETCH(QString, subject);
    // The term patterns' own compilation.
    const QRegularExpression reference = unicodeRegex(pattern, QRegularExpression::CaseInsensitiveOption);
    int expected = 0;
    for (QRegularExpressionMatchIterator it = reference.globalMatch(subject); it.hasNext(); it.next())
        ++expected;
    // A row where both engines find nothing would agree and prove nothing.
    QVERIFY(expected > 0);
    QCOMPARE(BoundedRegex(pattern).count(subject, true), expected);
}

void TestBoundedRegex::runawayPatternRunsOutOfBudget() {
    const BoundedRegex regex(QStringLiteral("(a+)+$"));
    // The nested repeats can split 40 letters in 2^39 ways, and the final b makes each of them
    // fail at $.
    const QString subject = QString(40, QLatin1Char('a')) + QLatin1Char('b');
    QCOMPARE(regex.search(subject), BoundedRegex::Outcome::OutOfBudget);
    QCOMPARE(regex.search(subject, true), BoundedRegex::Outcome::OutOfBudget);
    // count() gives 0 here just as it does for no match; search() is what tells the two apart.
    QCOMPARE(regex.count(subject, true), 0);
}

void TestBoundedRegex::malformedSubjectHoldsNoMatch() {
    // A lone surrogate: nothing is vouched for, so the search checks and refuses it.
    const QString subject = QStringLiteral("Mara ") + QChar(0xD800) + QStringLiteral(" Mara");
    QVERIFY(!subject.isValidUtf16());
    const BoundedRegex regex(QStringLiteral("mara"));
    QCOMPARE(regex.search(subject), BoundedRegex::Outcome::NoMatch);
    QCOMPARE(regex.count(subject), 0);
}

QTEST_GUILESS_MAIN(TestBoundedRegex)
#include "tst_boundedregex.moc"
