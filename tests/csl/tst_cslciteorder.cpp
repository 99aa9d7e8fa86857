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

QJsonObject person(const QString &family, const QString &given = {}) {
    QJsonObject o{{"family", family}};
    if (!given.isEmpty())
        o.insert("given", given);
    return o;
}

QJsonObject named(const QString &id, const QString &role, const QJsonArray &names, int year) {
    return QJsonObject{{"id", id}, {"type", "book"}, {"title", "Birds " + id}, {role, names},
                       {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}}}};
}

// Collapsed by year, sorted by the short names and then the year; a later
// cite of three names shows one ("Smith et al."), and so the reference
// groups such a work with the works of four names.
const QByteArray laterStyle =
    "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
    "<macro name=\"author\"><names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/></names></macro>"
    "<macro name=\"year\"><date variable=\"issued\"><date-part name=\"year\"/></date></macro>"
    "<citation et-al-min=\"4\" et-al-use-first=\"1\" et-al-subsequent-min=\"3\" et-al-subsequent-use-first=\"1\" collapse=\"year\">"
    "<sort><key macro=\"author\"/><key macro=\"year\"/></sort>"
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\" \"><text macro=\"author\"/><text macro=\"year\"/></group>"
    "</layout></citation></style>";

// As APSA: given names tell the first names apart in every cite
// (primary-name), the keys print family names only.
const QByteArray givenStyle =
    "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
    "<macro name=\"author\"><names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/></names></macro>"
    "<macro name=\"year\"><date variable=\"issued\"><date-part name=\"year\"/></date></macro>"
    "<citation et-al-min=\"4\" et-al-use-first=\"1\" disambiguate-add-givenname=\"true\" "
    "givenname-disambiguation-rule=\"primary-name\" collapse=\"year\">"
    "<sort><key macro=\"author\"/><key macro=\"year\"/></sort>"
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\" \"><text macro=\"author\"/><text macro=\"year\"/></group>"
    "</layout></citation></style>";

// As APA 6th: the key shows six of eight names or more, the editors
// substitute for authors.
const QByteArray substituteStyle =
    "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
    "<macro name=\"author\"><names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/>"
    "<substitute><names variable=\"editor\"/></substitute></names></macro>"
    "<macro name=\"year\"><date variable=\"issued\"><date-part name=\"year\"/></date></macro>"
    "<citation et-al-min=\"6\" et-al-use-first=\"1\" collapse=\"year\">"
    "<sort><key macro=\"author\" names-min=\"8\" names-use-first=\"6\"/><key macro=\"year\"/></sort>"
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\", \"><text macro=\"author\"/><text macro=\"year\"/></group>"
    "</layout></citation></style>";

// As Harvard: the citation sorts by a macro that prints the year and its
// suffix, a title in place of no author.
const QByteArray suffixStyle =
    "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
    "<macro name=\"author\"><names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/>"
    "<substitute><text variable=\"title\"/></substitute></names></macro>"
    "<macro name=\"year\"><date variable=\"issued\"><date-part name=\"year\"/></date><text variable=\"year-suffix\"/></macro>"
    "<citation disambiguate-add-year-suffix=\"true\" collapse=\"year\">"
    "<sort><key macro=\"year\"/></sort>"
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\", \"><text macro=\"author\"/><text macro=\"year\"/></group>"
    "</layout></citation></style>";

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

    // The names and keys the reference may sort by besides ours, each
    // cite rendered in its own position.
    void acceptsReferenceKeys_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QList<QJsonObject>>("works");
        QTest::addColumn<QString>("ours");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("accepted");
        const QList<QJsonObject> later{
            named("w1", "author", {person("Smith", "J. R."), person("O'Brien", "Seán"), person("Smith", "Jane"), person("Andersson", "Erik")},
                  2003),
            named("w2", "author", {person("Smith", "Jane"), person("O'Brien", "Seán"), person("Müller", "Jürgen")}, 1952),
            named("w3", "author", {person("Smith", "J. R."), person("O'Brien", "Seán")}, 1991)};
        const QString laterOurs = "(Smith et al. 2003; Smith and O’Brien 1991; Smith, O’Brien, and Müller 1952)";
        // Grouped by "Smith et al.", the names the three-name work shows in
        // a later cite, though this first cite shows all three.
        QTest::newRow("names of a later cite") << laterStyle << later << laterOurs
                                               << "(Smith et al. 2003; Smith, O’Brien, and Müller 1952; Smith and O’Brien 1991)" << true;
        QTest::newRow("names of a later cite, years swapped")
            << laterStyle << later << laterOurs << "(Smith et al. 1952; Smith, O’Brien, and Müller 2003; Smith and O’Brien 1991)" << false;
        QTest::newRow("names of a later cite, shown") << laterStyle << later << laterOurs
                                                      << "(Smith et al. 2003, 1952; Smith and O’Brien 1991)" << false;
        const QList<QJsonObject> given{
            named("w1", "author", {person("Smith", "John"), person("Kowalski", "Piotr"), person("Lee", "Min"), person("Rossi", "Giulia")}, 2014),
            named("w2", "author", {person("Smith", "John"), person("Andersson", "Erik"), person("Martin", "Claire")}, 1987),
            named("w3", "author", {person("Smith", "J. R."), person("Müller", "Jürgen"), person("Green", "Jean")}, 1977)};
        const QString givenOurs = "(John Smith et al. 2014; John Smith, Andersson, and Martin 1987; J. R. Smith, Müller, and Green 1977)";
        // Keyed by the given names added: "Smith, J. R." first.
        QTest::newRow("keys with given names")
            << givenStyle << given << givenOurs << "(J. R. Smith, Müller, and Green 1977; John Smith et al. 2014; John Smith, Andersson, and Martin 1987)"
            << true;
        QTest::newRow("keys with given names, not by them")
            << givenStyle << given << givenOurs << "(J. R. Smith, Müller, and Green 1977; John Smith, Andersson, and Martin 1987; John Smith et al. 2014)"
            << false;
        QJsonArray eight;
        for (const char *f : {"Taylor", "Doe", "Rossi", "Martin", "Lee", "Brown", "Kim"})
            eight.append(person(QString::fromUtf8(f), "Ann"));
        eight.prepend(person("Okafor"));
        const QList<QJsonObject> substituted{
            named("w1", "author", {person("Okafor", "Chidi"), person("Green", "Jean"), person("Smith", "John"), person("Kowalski", "Piotr"),
                                   person("Lee", "Min"), person("Brown", "Anna")},
                  2015),
            named("w2", "editor", eight, 1984)};
        // The editors' key as the citation cuts it ("Okafor"), before the
        // authors' six names.
        QTest::newRow("substituted names cut by the citation")
            << substituteStyle << substituted << "(Okafor et al., 2015, 1984)" << "(Okafor et al., 1984, 2015)" << true;
        QTest::newRow("substituted names, a year changed")
            << substituteStyle << substituted << "(Okafor et al., 2015, 1984)" << "(Okafor et al., 1985, 2015)" << false;
        const QList<QJsonObject> suffixed{work("w1", {}, 1992, "Notes on method"), work("w2", {"Rossi"}, 1992), work("w3", {"Rossi"}, 1992),
                                          work("w4", {"Lee"}, 1990)};
        const QString suffixedOurs = "(Lee, 1990; Notes on method, 1992; Rossi, 1992a, 1992b)";
        // Keyed by the year without its suffix: the three works of 1992 tie,
        // and the cites that print names go before the title.
        QTest::newRow("keys without year suffixes")
            << suffixStyle << suffixed << suffixedOurs << "(Lee, 1990; Rossi, 1992a, 1992b; Notes on method, 1992)" << true;
        QTest::newRow("keys without year suffixes, another year moved")
            << suffixStyle << suffixed << suffixedOurs << "(Rossi, 1992a, 1992b; Notes on method, 1992; Lee, 1990)" << false;
    }
    void acceptsReferenceKeys() {
        QFETCH(QByteArray, xml);
        QFETCH(QList<QJsonObject>, works);
        QFETCH(QString, ours);
        QFETCH(QString, reference);
        QFETCH(bool, accepted);
        QList<CslCite> cites;
        for (const QJsonObject &w : works) {
            CslCite c;
            c.id = w.value("id").toString();
            cites.append(c);
        }
        CslEngine engine(xml);
        engine.setItems(works);
        QCOMPARE(engine.renderCitation(engine.addCitation(cites, 1), CslFormat::Text), ours);
        CiteOrderCheck check(xml, works, {cites}, CslFormat::Text);
        QCOMPARE(check.acceptsCitation(0, reference, [](const QString &a, const QString &b) { return a == b; }), accepted);
    }
};

QTEST_MAIN(TestCslCiteOrder)
#include "tst_cslciteorder.moc"
