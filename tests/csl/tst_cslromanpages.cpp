#include <QtTest>

#include "support/testhome.h"

#include "../../tools/csldiff/romanpagescheck.h"

#include <QJsonObject>

using namespace larkspan;

// The differential run's check for the reference taking roman page ranges
// for numbers: it renders the document again with the numerals in digits
// and puts the numerals back, so only what the numerals' being numbers
// changes may differ.

namespace {

// Pages the style takes for a number print with the title; others print
// "in press". `rangeFormat` is the style's page-range-format, if any.
QByteArray style(const QByteArray &rangeFormat = {}) {
    const QByteArray layout = "<layout><choose><if is-numeric=\"page\"><group delimiter=\", \"><text variable=\"title\"/>"
                              "<text variable=\"page\"/></group></if><else><text value=\"in press\"/></else></choose></layout>";
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\"" +
           (rangeFormat.isEmpty() ? QByteArray() : " page-range-format=\"" + rangeFormat + "\"") + "><citation>" + layout +
           "</citation><bibliography>" + layout + "</bibliography></style>";
}

QJsonObject work(const QString &id, const QString &page) {
    return QJsonObject{{"id", id}, {"type", "article-journal"}, {"title", "Birds " + id}, {"page", page}};
}

CslCite cite(const QString &id) {
    CslCite c;
    c.id = id;
    return c;
}

} // namespace

class TestCslRomanPages : public QObject {
    Q_OBJECT
private slots:
    void romanNumeralsAloneAreWrittenInDigits_data();
    void romanNumeralsAloneAreWrittenInDigits();
    void theNumeralsComeBackInWhatTheEngineRenders_data();
    void theNumeralsComeBackInWhatTheEngineRenders();
    void aDocumentWithoutRomanPagesHasNoProbe();
};

void TestCslRomanPages::romanNumeralsAloneAreWrittenInDigits_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("inDigits");
    QTest::newRow("a range") << "xii-xiv" << true;
    QTest::newRow("an en dash range in capitals") << "XII–XIV" << true;
    QTest::newRow("a list") << "iv, vi & ix" << true;
    QTest::newRow("one numeral") << "xlii" << true;
    QTest::newRow("digits") << "12-14" << false;
    QTest::newRow("a numeral beside digits") << "xii-14" << false;
    QTest::newRow("a letter and digits") << "e123" << false;
    QTest::newRow("not the usual form") << "iiii-vx" << false;
    QTest::newRow("a word of numeral letters") << "civil" << false;
    QTest::newRow("mixed case") << "xIi" << false;
}

void TestCslRomanPages::romanNumeralsAloneAreWrittenInDigits() {
    QFETCH(QString, page);
    QFETCH(bool, inDigits);
    QHash<QString, QString> back;
    const QString digits = RomanPagesCheck::inDigits(page, 3, back);
    static const QRegularExpression letters(QStringLiteral("[a-zA-Z]"));
    QCOMPARE(digits != page, inDigits);
    QCOMPARE(back.isEmpty(), !inDigits);
    if (inDigits) {
        QVERIFY(!digits.contains(letters));
        QCOMPARE(RomanPagesCheck::numeralsBack(digits, back), page);
    }
}

void TestCslRomanPages::theNumeralsComeBackInWhatTheEngineRenders_data() {
    QTest::addColumn<QByteArray>("rangeFormat");
    QTest::addColumn<QString>("entry");
    QTest::newRow("no range format") << QByteArray() << "Birds w1, xii–xiv";
    // A range format that shortens the second number of a range shared
    // leading digits would leave digits behind.
    QTest::newRow("minimal") << QByteArray("minimal") << "Birds w1, xii–xiv";
    QTest::newRow("chicago") << QByteArray("chicago") << "Birds w1, xii–xiv";
}

void TestCslRomanPages::theNumeralsComeBackInWhatTheEngineRenders() {
    QFETCH(QByteArray, rangeFormat);
    QFETCH(QString, entry);
    const QList<QJsonObject> items{work("w1", "xii-xiv"), work("w2", "45-67")};
    RomanPagesCheck check(style(rangeFormat), items, {{cite("w1")}, {cite("w2")}}, CslFormat::Text);
    QCOMPARE(check.entry(0), entry);
    QCOMPARE(check.citation(0), entry);
    // A work without roman pages renders as the engine renders it.
    QCOMPARE(check.entry(1), QStringLiteral("Birds w2, 45–67"));

    // The engine itself takes the numerals for no number.
    CslEngine engine(style(rangeFormat));
    engine.setItems(items);
    engine.addCitation({cite("w1")}, 1);
    QCOMPARE(engine.renderCitation(0, CslFormat::Text), QStringLiteral("in press"));
}

void TestCslRomanPages::aDocumentWithoutRomanPagesHasNoProbe() {
    RomanPagesCheck check(style(), {work("w1", "12-14")}, {{cite("w1")}}, CslFormat::Text);
    QVERIFY(check.entry(0).isEmpty());
    QVERIFY(check.citation(0).isEmpty());
}

LARKSPAN_TEST_MAIN(TestCslRomanPages)
#include "tst_cslromanpages.moc"
