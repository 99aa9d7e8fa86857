#include <QtTest>

#include "csl/cslrich.h"
#include "support/testhome.h"

#include <thread>

using namespace larkspan;

// The pieces renderings are made of: the thread's own copies of the
// style's texts they hold, and the joining of pieces as they come.

class TestCslRich : public QObject {
    Q_OBJECT
private slots:
    void threadTextIsAnEqualCopyOfItsOwn();
    void threadTextFollowsANewTextAtTheSameAddress();
    void threadTextOfAnotherThreadIsThatThreadsCopy();
    void joinerJoinsAsTheListJoin_data();
    void joinerJoinsAsTheListJoin();
};

namespace {

// A text on the heap, as the style's attributes are (a literal counts no copies).
QString heapText(const char *text) {
    return QString::fromUtf8(text);
}

// The tree's shape and texts, enough to tell two joins apart.
QString shapeOf(const CslRich &r) {
    QString out = QLatin1Char('[') + r.text + (r.delimiter ? QStringLiteral("|d") : QString());
    for (const CslRich &k : r.kids)
        out += shapeOf(k);
    return out + QLatin1Char(']');
}

} // namespace

void TestCslRich::threadTextIsAnEqualCopyOfItsOwn() {
    const QString shared = heapText(", ");
    const QString copy = cslThreadText(shared);
    QCOMPARE(copy, shared);
    // Its own memory: copies of it count nothing on the shared string.
    QVERIFY(copy.constData() != shared.constData());
    QCOMPARE(cslThreadText(shared).constData(), copy.constData());
    // Null and literal texts come back as they are.
    QVERIFY(cslThreadText(QString()).isNull());
    const QString literal = QStringLiteral("; ");
    QCOMPARE(cslThreadText(literal).constData(), literal.constData());
}

void TestCslRich::threadTextFollowsANewTextAtTheSameAddress() {
    // A style's text gone and another in its place (or an attribute set
    // again) must not read as the copy of the one before.
    QString text = heapText("first");
    QCOMPARE(cslThreadText(text), QStringLiteral("first"));
    text = heapText("second, longer");
    QCOMPARE(cslThreadText(text), QStringLiteral("second, longer"));
    text = heapText("first");
    QCOMPARE(cslThreadText(text), QStringLiteral("first"));
}

void TestCslRich::threadTextOfAnotherThreadIsThatThreadsCopy() {
    const QString shared = heapText(" & ");
    const QString here = cslThreadText(shared);
    QString there;
    std::thread other([&] { there = cslThreadText(shared); });
    other.join();
    QCOMPARE(there, shared);
    QVERIFY(there.constData() != here.constData());
    QVERIFY(there.constData() != shared.constData());
}

void TestCslRich::joinerJoinsAsTheListJoin_data() {
    QTest::addColumn<QStringList>("pieces"); // an empty text is a piece that shows nothing
    QTest::addColumn<QString>("delimiter");
    QTest::newRow("none") << QStringList{} << QStringLiteral(", ");
    QTest::newRow("all empty") << QStringList{QString(), QString()} << QStringLiteral(", ");
    QTest::newRow("one of three") << QStringList{QString(), QStringLiteral("a"), QString()} << QStringLiteral(", ");
    QTest::newRow("two with a delimiter") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QStringLiteral(", ");
    QTest::newRow("gaps with a delimiter") << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b"), QString(), QStringLiteral("c")}
                                           << QStringLiteral(". ");
    QTest::newRow("gaps without one") << QStringList{QString(), QStringLiteral("a"), QString(), QStringLiteral("b")} << QString();
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << QString::number(i);
    QTest::newRow("more than the list starts with") << many << QStringLiteral(", ");
}

void TestCslRich::joinerJoinsAsTheListJoin() {
    QFETCH(QStringList, pieces);
    QFETCH(QString, delimiter);
    QList<CslRich> list;
    CslJoiner joiner(delimiter, pieces.size());
    for (const QString &p : pieces) {
        list.append(CslRich::leaf(p));
        joiner.add(CslRich::leaf(p));
    }
    const CslRich joined = joiner.take();
    const CslRich expected = cslJoin(std::move(list), delimiter);
    QCOMPARE(shapeOf(joined), shapeOf(expected));
    QCOMPARE(joined.plain(), expected.plain());
}

LARKSPAN_TEST_MAIN(TestCslRich)
#include "tst_cslrich.moc"
