#include <QtTest>

#include "../../tools/csldiff/citeordercheck.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace larkspan;

// The differential run's check for the order the reference gives cites
// under collapse: the orders it computes from the engine's keys and names,
// and the citations it takes for that order alone.

Q_DECLARE_METATYPE(QList<CslCiteOrder>)

namespace {

CslCiteOrder cite(const QString &names, const QStringList &keys, const QList<bool> &descending = {}) {
    CslCiteOrder c;
    c.keys = keys;
    c.descending = descending.isEmpty() ? QList<bool>(keys.size(), false) : descending;
    c.names = names;
    c.printsNames = !names.isEmpty();
    return c;
}

QJsonObject work(const QString &id, const QStringList &families, int year, const QString &title = {}) {
    QJsonArray names;
    for (const QString &f : families)
        names.append(QJsonObject{{"family", f}, {"given", "Ann"}});
    QJsonObject o{{"id", id}, {"type", "book"}, {"title", title.isEmpty() ? "Birds " + id : title},
                  {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}}}};
    if (!names.isEmpty())
        o.insert("author", names);
    return o;
}

// Harvard-like: cites sorted by year alone, collapsed by names, a title
// in place of no author.
const QByteArray style =
    "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
    "<citation et-al-min=\"3\" et-al-use-first=\"1\" collapse=\"year\"><sort><key variable=\"issued\"/></sort>"
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\", \">"
    "<names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/>"
    "<substitute><text variable=\"title\"/></substitute></names>"
    "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation></style>";

} // namespace

class TestCslCiteOrder : public QObject {
    Q_OBJECT
private slots:
    void referenceOrders_data() {
        QTest::addColumn<QList<CslCiteOrder>>("cites");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<QList<int>>("excluded");
        // One year: the names decide, "Kowalski et al." before "Smith".
        QTest::newRow("names before a tied key") << QList<CslCiteOrder>{cite("Smith", {"1999"}), cite("Kowalski et al.", {"1999"})}
                                                 << QList<int>{1, 0} << QList<int>{};
        // Titles are one run of no names, placed where the first sorts:
        // the title of 1990 before the names of 1986.
        QTest::newRow("titles move to the first")
            << QList<CslCiteOrder>{cite({}, {"1981"}), cite("Smith et al.", {"1986"}), cite({}, {"1990"})} << QList<int>{0, 2, 1}
            << QList<int>{1, 0, 2};
        // Placed again, the year key is compared in the names key's
        // (ascending) direction.
        QTest::newRow("placed again, keys shifted")
            << QList<CslCiteOrder>{cite("Müller et al.", {"Müller", "2021"}, {false, true}), cite("Müller et al.", {"Müller", "1974"}, {false, true})}
            << QList<int>{1, 0} << QList<int>{};
        // A run without a first key is keyed "null": after "Andersson",
        // before "van der Berg".
        QTest::newRow("no first key")
            << QList<CslCiteOrder>{cite("Andersson et al.", {"Andersson", "1980"}), cite("van der Berg", {"van der Berg", "1979"}),
                                   cite({}, {"", "1956"})}
            << QList<int>{0, 2, 1} << QList<int>{2, 0, 1};
        // Different years stay in the order of the years either way.
        QTest::newRow("keys decide") << QList<CslCiteOrder>{cite("Smith", {"2000"}), cite("Brown", {"1990"})} << QList<int>{1, 0}
                                     << QList<int>{0, 1};
    }
    void referenceOrders() {
        QFETCH(QList<CslCiteOrder>, cites);
        QFETCH(QList<int>, expected);
        QFETCH(QList<int>, excluded);
        const QList<QList<int>> orders = CiteOrderCheck::referenceOrders(cites);
        QVERIFY2(orders.contains(expected), qPrintable(QStringLiteral("%1 orders").arg(orders.size())));
        if (!excluded.isEmpty() && excluded != expected)
            QVERIFY(!orders.contains(excluded));
    }

    void acceptsCitation_data() {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("accepted");
        // The titles together where the first sorts, then the names in
        // the order of their text, each run where its first key sorts.
        QTest::newRow("the reference's grouped order") << "(Birds w3, 1959; Birds w4, 1990; Smith et al., 1986; Kowalski, 1999; Smith, 1999)"
                                                       << true;
        // A title joined to the cite before by the cite-group delimiter;
        // names are not.
        QTest::newRow("a title joined") << "(Birds w3, 1959, Birds w4, 1990; Smith et al., 1986; Kowalski, 1999; Smith, 1999)" << true;
        QTest::newRow("names joined") << "(Birds w3, 1959; Birds w4, 1990, Smith et al., 1986; Kowalski, 1999; Smith, 1999)" << false;
        QTest::newRow("years out of order") << "(Birds w3, 1959; Birds w4, 1990; Kowalski, 1999; Smith, 1999; Smith et al., 1986)"
                                            << false;
        QTest::newRow("a cite changed besides") << "(Birds w3, 1959; Birds w4, 1990; Smith et al., 1986; Kowalski, 1999; Smith, 2000)"
                                                << false;
        QTest::newRow("a cite missing") << "(Birds w3, 1959; Birds w4, 1990; Smith et al., 1986; Kowalski, 1999)" << false;
    }
    void acceptsCitation() {
        QFETCH(QString, reference);
        QFETCH(bool, accepted);
        const QList<QJsonObject> works{work("w1", {"Smith"}, 1999), work("w2", {"Kowalski"}, 1999), work("w3", {}, 1959),
                                       work("w4", {}, 1990), work("w5", {"Smith", "Lee", "Rossi"}, 1986)};
        QList<CslCite> cites;
        for (const char *id : {"w1", "w2", "w3", "w4", "w5"}) {
            CslCite c;
            c.id = QString::fromLatin1(id);
            cites.append(c);
        }
        // Ours: by year, cited order where years tie.
        CslEngine engine(style);
        engine.setItems(works);
        QCOMPARE(engine.renderCitation(engine.addCitation(cites, 1), CslFormat::Text),
                 QStringLiteral("(Birds w3, 1959; Smith et al., 1986; Birds w4, 1990; Smith, 1999; Kowalski, 1999)"));
        CiteOrderCheck check(style, works, {cites}, CslFormat::Text);
        QCOMPARE(check.acceptsCitation(0, reference, [](const QString &a, const QString &b) { return a == b; }), accepted);
    }
};

QTEST_MAIN(TestCslCiteOrder)
#include "tst_cslciteorder.moc"
