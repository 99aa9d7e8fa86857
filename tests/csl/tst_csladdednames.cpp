#include <QtTest>

#include "support/testhome.h"

#include "../../tools/csldiff/addednamescheck.h"
#include "../../tools/csldiff/wholenamesordercheck.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace larkspan;

// The differential run's check for the reference's extra names under
// disambiguate-add-names: it takes a difference only when the reference
// adds names of the cited works and nothing else, and our cites are still
// each their own.

namespace {

QJsonObject work(const QString &id, const QList<QPair<QString, QString>> &authors) {
    QJsonArray names;
    for (const auto &[family, given] : authors)
        names.append(QJsonObject{{"family", family}, {"given", given}});
    return QJsonObject{{"id", id}, {"type", "book"}, {"title", "Birds " + id}, {"author", names},
                       {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{2001}}}}}};
}

const QJsonObject green = work("w1", {{"Smith", "Jane"}, {"Green", "Ann"}, {"Müller", "Karl"}, {"de la Fontaine", "Jean"}, {"山田", "太郎"}});
const QJsonObject brown = work("w2", {{"Smith", "John"}, {"Brown", "Ivy"}, {"Lee", "Min"}});
// The same people as `green`: no name tells their cites apart.
const QJsonObject twin = work("w4", {{"Smith", "Jane"}, {"Green", "Ann"}, {"Müller", "Karl"}, {"de la Fontaine", "Jean"}, {"山田", "太郎"}});
const QJsonObject taylor = work("w3", {{"Taylor", "Tom"}, {"Rossi", "Giulia"}, {"Okafor", "Chidi"}});

// Names cut after the first of three or more, in cites and entries alike;
// with or without names added to tell cites apart.
QByteArray style(bool addNames) {
    const QByteArray names = "<names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \" et-al-min=\"3\" "
                             "et-al-use-first=\"1\" delimiter-precedes-et-al=\"contextual\"/></names>";
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
           "<citation disambiguate-add-names=\"" +
           QByteArray(addNames ? "true" : "false") + "\"><layout prefix=\"(\" suffix=\")\" delimiter=\"; \">" + names +
           "</layout></citation><bibliography><layout suffix=\".\"><group delimiter=\". \">" + names +
           "<text variable=\"title\"/></group></layout></bibliography></style>";
}

CslCite cite(const QString &id) {
    CslCite c;
    c.id = id;
    return c;
}

} // namespace

class TestCslAddedNames : public QObject {
    Q_OBJECT
private slots:
    void onlyNamesOfTheWorkMayBeInserted_data();
    void onlyNamesOfTheWorkMayBeInserted();
    void ourCitesMustTellTheWorksApart_data();
    void ourCitesMustTellTheWorksApart();
    void eachChangedCiteMustBeItsOwn_data();
    void eachChangedCiteMustBeItsOwn();
    void citesReorderedByWholeNamesAndNamelessWorks_data();
    void citesReorderedByWholeNamesAndNamelessWorks();
};

void TestCslAddedNames::onlyNamesOfTheWorkMayBeInserted_data() {
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one name more") << "(Smith, Green, et al.)" << "(Smith, Green, Müller, et al.)" << true;
    QTest::newRow("the last name for et al.") << "(Smith, Green, et al.)" << "(Smith, Green, and Müller)" << true;
    QTest::newRow("a particle and family") << "(Smith, Green, et al. 12)" << "(Smith, Green, de la Fontaine, et al. 12)" << true;
    QTest::newRow("an initial and a name") << "(Green, et al.)" << "(A. Green, and Müller)" << true;
    QTest::newRow("a given name in full") << "(Smith et al.)" << "(Jane Smith et al.)" << true;
    QTest::newRow("a name written without spaces") << "(Smith, Green, et al.)" << "(Smith, Green, Müller, 山田太郎, et al.)" << true;
    QTest::newRow("another work's name") << "(Smith, Green, et al.)" << "(Smith, Green, Brown, et al.)" << false;
    QTest::newRow("a name taken away") << "(J. Smith, Green, et al.)" << "(Smith, Green, Müller, et al.)" << false;
    QTest::newRow("a name for another") << "(Smith, Green, et al.)" << "(Smith, Müller, et al.)" << false;
    QTest::newRow("the locator changes too") << "(Smith, Green, et al. 12)" << "(Smith, Green, Müller, et al. 13)" << false;
    QTest::newRow("a title word") << "(Smith et al.)" << "(Smith et al., Birds)" << false;
    QTest::newRow("only a delimiter") << "(Smith et al.)" << "(Smith, et al.)" << false;
    QTest::newRow("a year suffix like an initial") << "(Smith et al., n.d.)" << "(Smith, Green, et al., n.d.-a)" << false;
    QTest::newRow("a label like an initial") << "(Smith et al. 4)" << "(Smith, Green, et al., p. 4)" << false;
    QTest::newRow("names fewer") << "(Smith, Green, and Müller)" << "(Smith, Green, et al.)" << false;
}

void TestCslAddedNames::onlyNamesOfTheWorkMayBeInserted() {
    QFETCH(QString, ours);
    QFETCH(QString, ref);
    QFETCH(bool, accepted);
    QCOMPARE(AddedNamesCheck::namesInsertedOnly(ours, ref, AddedNamesCheck::nameWords(green)), accepted);
}

void TestCslAddedNames::ourCitesMustTellTheWorksApart_data() {
    QTest::addColumn<bool>("addNames");
    QTest::addColumn<QJsonObject>("other");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<bool>("accepted");
    // Ours tells both works apart by their second names; the reference
    // shows a third.
    QTest::newRow("told apart") << true << brown << "(Smith, Green, et al.)" << true;
    // Ours shows "Smith et al." for both works: too few names to tell them
    // apart, a fault of ours the reference's names must not hide.
    QTest::newRow("too few names to tell two works apart") << true << twin << "(Smith et al.)" << false;
    // Names are never added to tell cites apart.
    QTest::newRow("a style that adds no names") << false << taylor << "(Smith et al.)" << false;
}

void TestCslAddedNames::ourCitesMustTellTheWorksApart() {
    QFETCH(bool, addNames);
    QFETCH(QJsonObject, other);
    QFETCH(QString, ours);
    QFETCH(bool, accepted);
    const QList<QList<CslCite>> citations{{cite("w1")}, {cite(other.value("id").toString())}};
    CslEngine engine(style(addNames));
    engine.setItems({green, other});
    const int first = engine.addCitation(citations.at(0), 1);
    engine.addCitation(citations.at(1), 2);
    QCOMPARE(engine.renderCitation(first, CslFormat::Text), ours);
    const QStringList entries = engine.bibliographyEntries(CslFormat::Text);
    QCOMPARE(entries.size(), 2);

    AddedNamesCheck check(style(addNames), {green, other}, citations, CslFormat::Text);
    QCOMPARE(check.acceptsCitation(ours, "(Smith, Green, and Müller)", {"w1"}), accepted);
    // The same for the work's entry, found by our text of it.
    const QString entry = entries.at(0);
    QVERIFY2(entry.endsWith("Birds w1."), qPrintable(entry));
    QString ref = entry;
    ref.replace(QRegularExpression("^Smith.*et al\\."), "Smith, Green, Müller, and de la Fontaine");
    QVERIFY(ref != entry);
    QCOMPARE(check.acceptsEntry(entry, entry, ref), accepted);
    // Never a difference of another kind.
    QVERIFY(!check.acceptsCitation(ours, "(Smith, Green, Müller, et al., Birds)", {"w1"}));
    QVERIFY(!check.acceptsEntry(entry, entry, "Smith, Green, Müller, and de la Fontaine. Birds of w1."));
}

void TestCslAddedNames::eachChangedCiteMustBeItsOwn_data() {
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("accepted");
    // Ours: "(Taylor et al.; Smith et al.)", the second cite shared by two
    // works of the same people.
    QTest::newRow("names added to the cite of its own") << "(Taylor, Rossi, et al.; Smith et al.)" << true;
    QTest::newRow("names added to the shared cite") << "(Taylor et al.; Smith, Green, et al.)" << false;
    QTest::newRow("names added to both") << "(Taylor, Rossi, et al.; Smith, Green, et al.)" << false;
    QTest::newRow("another work's names") << "(Taylor, Green, et al.; Smith et al.)" << false;
}

void TestCslAddedNames::eachChangedCiteMustBeItsOwn() {
    QFETCH(QString, ref);
    QFETCH(bool, accepted);
    const QList<QList<CslCite>> citations{{cite("w3"), cite("w1")}, {cite("w4")}};
    CslEngine engine(style(true));
    engine.setItems({green, twin, taylor});
    const int first = engine.addCitation(citations.at(0), 1);
    engine.addCitation(citations.at(1), 2);
    const QString ours = engine.renderCitation(first, CslFormat::Text);
    QCOMPARE(ours, QStringLiteral("(Taylor et al.; Smith et al.)"));
    AddedNamesCheck check(style(true), {green, twin, taylor}, citations, CslFormat::Text);
    QCOMPARE(check.acceptsCitation(ours, ref, {"w3", "w1"}), accepted);
}

// The check for the reference's order of cites under collapse: the cites
// sorted by their whole name lists, and the cites of works without names
// beside the first of them; any other order stays ours.
void TestCslAddedNames::citesReorderedByWholeNamesAndNamelessWorks_data() {
    QTest::addColumn<int>("citation");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one name before the same name with more") << 0 << "(Doe et al. 1959; Doe 1977)" << "(Doe 1977; Doe et al. 1959)" << true;
    QTest::newRow("names in another order") << 1 << "(Doe 1977; Kowalski 1952)" << "(Kowalski 1952; Doe 1977)" << false;
    QTest::newRow("titles beside the first title") << 2 << "(Alpha 1980; Kowalski 1952; Zeta 1990)" << "(Alpha 1980; Zeta 1990; Kowalski 1952)"
                                                   << true;
    QTest::newRow("titles moved elsewhere") << 2 << "(Alpha 1980; Kowalski 1952; Zeta 1990)" << "(Kowalski 1952; Alpha 1980; Zeta 1990)"
                                            << false;
    QTest::newRow("a cite that reads otherwise") << 0 << "(Doe et al. 1959; Doe 1977)" << "(Doe 1977; Doe, Roe, and Poe 1959)" << false;
    QTest::newRow("given names in full") << 3 << "(Smith and Poe 1990; Smith and Roe 1995)" << "(Smith and Roe 1995; Smith and Poe 1990)" << true;
    QTest::newRow("given names in full, reversed") << 3 << "(Smith and Poe 1990; Smith and Roe 1995)" << "(Smith and Poe 1990; Smith and Roe 1995)"
                                                   << false;
}

void TestCslAddedNames::citesReorderedByWholeNamesAndNamelessWorks() {
    QFETCH(int, citation);
    QFETCH(QString, ours);
    QFETCH(QString, ref);
    QFETCH(bool, accepted);
    const QByteArray xml =
        "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
        "<macro name=\"author\"><names variable=\"author\"><name form=\"short\" and=\"text\"/>"
        "<substitute><text variable=\"title\"/></substitute></names></macro>"
        "<citation et-al-min=\"3\" et-al-use-first=\"1\" collapse=\"year\"><sort><key macro=\"author\"/><key variable=\"issued\"/></sort>"
        "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\" \"><text macro=\"author\"/>"
        "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation></style>";
    const auto dated = [](const QString &id, const QString &title, const QStringList &families, int year) {
        QJsonArray names;
        for (const QString &f : families)
            names.append(QJsonObject{{"family", f.section('|', 0, 0)}, {"given", f.contains('|') ? f.section('|', 1) : QStringLiteral("Ann")}});
        QJsonObject w{{"id", id}, {"type", "book"}, {"title", title}, {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}}}};
        if (!names.isEmpty())
            w.insert("author", names);
        return w;
    };
    const QList<QJsonObject> works{dated("d1", "One", {"Doe"}, 1977), dated("d3", "Three", {"Doe", "Roe", "Poe"}, 1959),
                                   dated("k", "Kay", {"Kowalski"}, 1952), dated("t1", "Zeta", {}, 1990), dated("t2", "Alpha", {}, 1980),
                                   dated("s1", "Smith One", {"Smith|John", "Poe"}, 1990), dated("s2", "Smith Two", {"Smith|Jane", "Roe"}, 1995)};
    const QList<QList<CslCite>> citations{{cite("d1"), cite("d3")}, {cite("k"), cite("d1")}, {cite("t1"), cite("k"), cite("t2")},
                                          {cite("s2"), cite("s1")}};
    CslEngine engine(xml);
    engine.setItems(works);
    QList<int> indexes;
    for (qsizetype i = 0; i < citations.size(); ++i)
        indexes.append(engine.addCitation(citations.at(i), int(i) + 1));
    QCOMPARE(engine.renderCitation(indexes.at(citation), CslFormat::Text), ours);
    WholeNamesOrderCheck check(xml, works, citations, CslFormat::Text);
    QCOMPARE(check.acceptsCitation(citation, ours, ref), accepted);
}

LARKSPAN_TEST_MAIN(TestCslAddedNames)
#include "tst_csladdednames.moc"
