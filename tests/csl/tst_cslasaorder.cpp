#include <QtTest>

#include "../../tools/csldiff/asaordercheck.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonObject>

using namespace larkspan;

// The differential run's check for what follows from the reference ordering
// by the numbers inside titles: the stand-ins it writes for those numbers,
// and the renderings it gives with them.

namespace {

QJsonObject work(const QString &id, const QString &title, int year = 2001) {
    return QJsonObject{{"id", id},
                       {"type", "book"},
                       {"title", title},
                       {"author", QJsonArray{QJsonObject{{"family", "Smith"}, {"given", "Ann"}}}},
                       {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}}}};
}

// Year suffixes told apart by the reference list, which is sorted by name
// and then title.
QByteArray style(bool sorted = true) {
    return QByteArray("<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
                      "<macro name=\"author\"><names variable=\"author\"><name form=\"short\"/></names></macro>"
                      "<citation disambiguate-add-year-suffix=\"true\"><layout prefix=\"(\" suffix=\")\" delimiter=\"; \">"
                      "<group delimiter=\" \"><text macro=\"author\"/><date variable=\"issued\"><date-part name=\"year\"/></date>"
                      "</group></layout></citation><bibliography>") +
           (sorted ? "<sort><key macro=\"author\"/><key variable=\"title\"/></sort>" : "") +
           "<layout><group delimiter=\". \"><text macro=\"author\"/><date variable=\"issued\"><date-part name=\"year\"/></date>"
           "<text variable=\"title\"/></group></layout></bibliography></style>";
}

QList<QList<CslCite>> citing(const QStringList &ids) {
    QList<QList<CslCite>> out;
    for (const QString &id : ids) {
        CslCite c;
        c.id = id;
        out.append({c});
    }
    return out;
}

} // namespace

class TestCslAsaOrder : public QObject {
    Q_OBJECT
private slots:
    void numbersByValue_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // As values: 9 before 68, 5 before 23, 7 before 100.
        QTest::newRow("one digit and two") << "Light and Matter 9" << "Light and Matter 68";
        QTest::newRow("mid-title") << "Birds 5 of the north" << "Birds 23 of the north";
        QTest::newRow("two and three digits") << "Notes 7" << "Notes 100";
        QTest::newRow("same number, the text decides") << "Notes 7 a" << "Notes 7 b";
    }
    void numbersByValue() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QHash<QString, QString> back;
        const QString a = AsaOrderCheck::numbersByValue(first, back), b = AsaOrderCheck::numbersByValue(second, back);
        QVERIFY(a != first);
        QCollator collator(QLocale(QStringLiteral("en_US")));
        QVERIFY2(collator.compare(a, b) < 0, qPrintable(a + " / " + b));
        QCOMPARE(AsaOrderCheck::numbersBack(a, back), first);
        QCOMPARE(AsaOrderCheck::numbersBack(b, back), second);
    }

    void numbersAlone_data() {
        QTest::addColumn<QString>("title");
        // Numbers that are part of a word are no numbers of their own; a
        // title without one is left as it is.
        QTest::newRow("no number") << "Light and Matter";
        QTest::newRow("in a word") << "The 3rd Coast of B52";
    }
    void numbersAlone() {
        QFETCH(QString, title);
        QHash<QString, QString> back;
        QCOMPARE(AsaOrderCheck::numbersByValue(title, back), title);
        QVERIFY(back.isEmpty());
        // Digits that are no stand-in stay.
        QCOMPARE(AsaOrderCheck::numbersBack(QStringLiteral("p. 600000009"), back), QStringLiteral("p. 600000009"));
    }

    void renders_data() {
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<QString>("secondTitle");
        QTest::addColumn<QString>("ourCitation");
        QTest::addColumn<QString>("citation");
        QTest::addColumn<QString>("ourEntry");
        QTest::addColumn<QString>("entry");
        // Ours files "68" before "9" and gives it the "a"; by value "9"
        // comes first and takes the "a", in the cite of it too.
        QTest::newRow("suffixes follow the numbers' order")
            << true << "Light and Matter 9" << "(Smith 2001b)" << "(Smith 2001a)" << "Smith. 2001a. Light and Matter 68"
            << "Smith. 2001a. Light and Matter 9";
        // Nothing sorts by the title: no rendering to compare.
        QTest::newRow("unsorted") << false << "Light and Matter 9" << "(Smith 2001b)" << "" << "Smith. 2001a. Light and Matter 68" << "";
        // No title holds a number: the same.
        QTest::newRow("no numbers") << true << "Light and Matter" << "(Smith 2001b)" << "" << "Smith. 2001a. Birds" << "";
    }
    void renders() {
        QFETCH(bool, sorted);
        QFETCH(QString, secondTitle);
        QFETCH(QString, ourCitation);
        QFETCH(QString, citation);
        QFETCH(QString, ourEntry);
        QFETCH(QString, entry);
        const QString firstTitle = secondTitle.endsWith(QLatin1Char('9')) ? QStringLiteral("Light and Matter 68") : QStringLiteral("Birds");
        const QList<QJsonObject> works{work("w1", firstTitle), work("w2", secondTitle)};
        const QList<QList<CslCite>> citations = citing({"w1", "w2"});
        CslEngine engine(style(sorted));
        engine.setItems(works);
        engine.addCitation(citations.at(0), 1);
        const int second = engine.addCitation(citations.at(1), 2);
        QCOMPARE(engine.renderCitation(second, CslFormat::Text), ourCitation);
        const QStringList entries = engine.bibliographyEntries(CslFormat::Text);
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.first().trimmed(), ourEntry);
        AsaOrderCheck check(style(sorted), works, citations, CslFormat::Text);
        QCOMPARE(check.citation(1), citation);
        QCOMPARE(check.entry(0).trimmed(), entry);
    }
};

QTEST_MAIN(TestCslAsaOrder)
#include "tst_cslasaorder.moc"
