/*
 * Tests SequenceMatcher, which finds matching runs between two lists and turns them into edit
 * operations. Tables fix exact results for small inputs, written as strings whose characters
 * become list elements, and a slow reference implementation supplies the expected blocks for
 * random lists. Results are flattened to text before comparing, so one string comparison covers a
 * whole list and a failure shows it in full.
 */
#include "support/testhome.h"
#include "utils/sequencematcher.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QtTest>

using namespace larkspan;

namespace {

QStringList letters(const QString &text) {
    QStringList out;
    for (QChar c : text)
        out << QString(c);
    return out;
}

// Each operation prints as tag, range in a, range in b. Ranges exclude their end: "delete 2 3 2 2"
// removes element 2 of a and takes nothing from b.
QString describe(const QList<SequenceMatcher::Opcode> &codes) {
    QStringList parts;
    for (const auto &c : codes)
        parts << QStringLiteral("%1 %2 %3 %4 %5").arg(SequenceMatcher::tagName(c.tag)).arg(c.i1).arg(c.i2).arg(c.j1).arg(c.j2);
    return parts.join(QLatin1Char(';'));
}

QString describe(const QList<SequenceMatcher::Match> &blocks) {
    QStringList parts;
    for (const auto &m : blocks)
        parts << QStringLiteral("%1 %2 %3").arg(m.a).arg(m.b).arg(m.size);
    return parts.join(QLatin1Char(';'));
}

// A deliberately naive statement of the matching rule: try every pair of
// starts, keep the first longest run in (a, b) order, recurse on both sides.
void naiveBlocks(const QStringList &a, const QStringList &b, qsizetype alo, qsizetype ahi, qsizetype blo,
                 qsizetype bhi, QList<SequenceMatcher::Match> &out) {
    // A size of 0 means nothing found yet; the starts then stay at the beginning of the window.
    qsizetype bi = alo, bj = blo, bs = 0;
    for (qsizetype i = alo; i < ahi; ++i)
        for (qsizetype j = blo; j < bhi; ++j) {
            qsizetype k = 0;
            // The window limits are tested before the elements, so a run never reaches past the
            // part handed to this call, nor past the end of a list.
            while (i + k < ahi && j + k < bhi && a[i + k] == b[j + k])
                ++k;
            // The strict comparison settles ties: a later run of equal length does not replace the
            // first, so the earliest start in a wins, then the earliest in b.
            if (k > bs) {
                bi = i;
                bj = j;
                bs = k;
            }
        }
    if (bs == 0)
        return;
    // Left part, then the run itself, then the right part: this order keeps the blocks ascending
    // in both lists. Runs that cross the chosen one are lost. For "ab12cd" and "cdab" the run "ab"
    // wins, and "cd" lies after it in a but before it in b.
    naiveBlocks(a, b, alo, bi, blo, bj, out);
    out.append({bi, bj, bs});
    naiveBlocks(a, b, bi + bs, ahi, bj + bs, bhi, out);
}

QList<SequenceMatcher::Match> naiveMatchingBlocks(const QStringList &a, const QStringList &b) {
    QList<SequenceMatcher::Match> raw;
    naiveBlocks(a, b, 0, a.size(), 0, b.size(), raw);
    QList<SequenceMatcher::Match> merged;
    for (const auto &m : raw) {
        // Blocks are joined only when they touch in both lists; touching in just one means a gap
        // in the other.
        if (!merged.isEmpty() && merged.last().a + merged.last().size == m.a && merged.last().b + merged.last().size == m.b)
            merged.last().size += m.size;
        else
            merged.append(m);
    }
    // The closing block of size 0 marks both ends and is present even for two empty lists, which
    // give "0 0 0".
    merged.append({a.size(), b.size(), 0});
    return merged;
}

} // namespace

class TestSequenceMatcher : public QObject {
    Q_OBJECT
private slots:
    void opcodes_data();
    void opcodes();
    void longestMatchTies_data();
    void longestMatchTies();
    void agreesWithNaiveRuleOnRandomLists();
    void repeatedElementsAreNotJunk();
};

void TestSequenceMatcher::opcodes_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<QString>("codes");
    QTest::newRow("one deleted") << "abxcd" << "abcd" << "0 0 2;3 2 2;5 4 0"
                                 << "equal 0 2 0 2;delete 2 3 2 2;equal 3 5 2 4";
    // The blocks are "ab" and "cd", and the gaps around them decide the rest: "q" exists only in a
    // (delete), "x" faces "y" (replace), and "f" exists only in b (insert).
    QTest::newRow("all kinds") << "qabxcd" << "abycdf" << "1 0 2;4 3 2;6 6 0"
                               << "delete 0 1 0 0;equal 1 3 0 2;replace 3 4 2 3;equal 4 6 3 5;insert 6 6 5 6";
    QTest::newRow("repeat in a") << "aaaa" << "aa" << "0 0 2;4 2 0" << "equal 0 2 0 2;delete 2 4 2 2";
    QTest::newRow("first of equal runs in a") << "xab_ab" << "ab" << "1 0 2;6 2 0"
                                              << "delete 0 1 0 0;equal 1 3 0 2;delete 3 6 2 2";
    QTest::newRow("both empty") << "" << "" << "0 0 0" << "";
    QTest::newRow("only a") << "a" << "" << "1 0 0" << "delete 0 1 0 0";
    QTest::newRow("only b") << "" << "ab" << "0 2 0" << "insert 0 0 0 2";
    QTest::newRow("crossed runs") << "ab12cd" << "cdab" << "0 2 2;6 4 0" << "insert 0 0 0 2;equal 0 2 2 4;delete 2 6 4 4";
    QTest::newRow("two into three") << "xaby" << "xcdey" << "0 0 1;3 4 1;4 5 0"
                                    << "equal 0 1 0 1;replace 1 3 1 4;equal 3 4 4 5";
    QTest::newRow("identical") << "abc" << "abc" << "0 0 3;3 3 0" << "equal 0 3 0 3";
}

void TestSequenceMatcher::opcodes() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, blocks);
    QFETCH(QString, codes);
    SequenceMatcher matcher(letters(a), letters(b));
    QCOMPARE(describe(matcher.getMatchingBlocks()), blocks);
    QCOMPARE(describe(matcher.getOpcodes()), codes);
}

void TestSequenceMatcher::longestMatchTies_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expectA");
    QTest::addColumn<int>("expectB");
    QTest::addColumn<int>("expectSize");
    // Two runs of the same length: the one starting earlier in a wins.
    QTest::newRow("earliest in a") << "ab12cd" << "cdab" << 0 << 2 << 2;
    // The same run twice in b: the earliest in b wins.
    QTest::newRow("earliest in b") << "ab" << "xabyab" << 0 << 1 << 2;
    // The run "ab" at 0 has length 2, but "abc" at 3 has length 3; position counts only between
    // equal lengths.
    QTest::newRow("longest beats earlier") << "abzabc" << "abc" << 3 << 0 << 3;
    QTest::newRow("nothing in common") << "abc" << "xyz" << 0 << 0 << 0;
}

void TestSequenceMatcher::longestMatchTies() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    SequenceMatcher matcher(letters(a), letters(b));
    const auto m = matcher.findLongestMatch(0, a.size(), 0, b.size());
    QFETCH(int, expectA);
    QFETCH(int, expectB);
    QFETCH(int, expectSize);
    // The casts bring the matcher's index type to the int of the table columns, as QCOMPARE needs.
    QCOMPARE(int(m.a), expectA);
    QCOMPARE(int(m.b), expectB);
    QCOMPARE(int(m.size), expectSize);
}

void TestSequenceMatcher::agreesWithNaiveRuleOnRandomLists() {
    // The fixed seed makes each run draw the same lists, so a failure can be repeated.
    QRandomGenerator rng(20261221);
    for (int round = 0; round < 400; ++round) {
        QStringList a, b;
        // Two to five different letters and lengths from 0 to 13: few letters force many repeats
        // and ties, and the empty list is covered too.
        const int alphabet = 2 + int(rng.bounded(4));
        const int la = int(rng.bounded(14)), lb = int(rng.bounded(14));
        for (int i = 0; i < la; ++i)
            a << QString(QChar('a' + int(rng.bounded(alphabet))));
        for (int i = 0; i < lb; ++i)
            b << QString(QChar('a' + int(rng.bounded(alphabet))));
        SequenceMatcher matcher(a, b);
        const QString expected = describe(naiveMatchingBlocks(a, b));
        // Fails by hand instead of with QCOMPARE so that the message includes both input lists.
        if (describe(matcher.getMatchingBlocks()) != expected)
            QFAIL(qPrintable(QStringLiteral("a=%1 b=%2 got %3 want %4")
                                 .arg(a.join(QString()), b.join(QString()), describe(matcher.getMatchingBlocks()), expected)));
        // Opcodes cover both lists in order without gaps.
        qsizetype i = 0, j = 0;
        // Each operation has to begin where the previous one ended, and the last has to end at
        // both sizes. Two empty lists give no operations and pass with 0 and 0.
        for (const auto &c : matcher.getOpcodes()) {
            QCOMPARE(c.i1, i);
            QCOMPARE(c.j1, j);
            i = c.i2;
            j = c.j2;
        }
        QCOMPARE(i, a.size());
        QCOMPARE(j, b.size());
    }
}

void TestSequenceMatcher::repeatedElementsAreNotJunk() {
    // A separator that appears in most of 300 paragraphs is still matched:
    // no element is ever dropped as "popular".
    QStringList a, b;
    for (int i = 0; i < 300; ++i) {
        a << QStringLiteral("* * *") << QStringLiteral("para %1").arg(i);
        b << QStringLiteral("* * *") << QStringLiteral("para %1").arg(i == 150 ? 9999 : i);
    }
    SequenceMatcher matcher(a, b);
    // Separators sit at even indexes and paragraph i at 2i + 1, so the one changed paragraph, 150,
    // is element 301. The other 599 of 600 elements match, which puts the ratio close to 1.
    QCOMPARE(describe(matcher.getOpcodes()), QStringLiteral("equal 0 301 0 301;replace 301 302 301 302;equal 302 600 302 600"));
    QVERIFY(matcher.ratio() > 0.99);
}

LARKSPAN_TEST_MAIN(TestSequenceMatcher)
#include "tst_sequencematcher.moc"
