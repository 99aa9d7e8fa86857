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
    void otherGivenNamesOnlyWhereOursAreCalledFor_data();
    void otherGivenNamesOnlyWhereOursAreCalledFor();
    void aCitesPartIsItsOwnCitesWhenCitesAreNotSorted();
    void aConditionsTextOnlyInACiteOfItsOwn_data();
    void aConditionsTextOnlyInACiteOfItsOwn();
    void theSubstituteForNamesOnlyWhereNamesDecideIt_data();
    void theSubstituteForNamesOnlyWhereNamesDecideIt();
    void anEntryIsOrderedByTheNamesTheStylePrintsWithoutAddedNames();
    void citePartsKeepHtmlEntitiesWhole_data();
    void citePartsKeepHtmlEntitiesWhole();
    void namesAddedInAnHtmlCiteBesideAnEntity();
    void aSuppressedAuthorTakesTheConditionOfItsWork_data();
    void aSuppressedAuthorTakesTheConditionOfItsWork();
    void namesAddedBesideAConditionsText_data();
    void namesAddedBesideAConditionsText();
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

namespace {

// MLA's cites: one name before "et al." at three, names added and given
// names expanded to tell cites apart.
QByteArray expandingStyle(const QByteArray &rule, bool initials = true) {
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
           "<citation et-al-min=\"3\" et-al-use-first=\"1\" disambiguate-add-names=\"true\" " +
           rule +
           "><layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\" \"><names variable=\"author\">"
           "<name form=\"short\" " +
           QByteArray(initials ? "initialize-with=\". \" " : "") +
           "and=\"text\" delimiter=\", \" delimiter-precedes-et-al=\"always\"/></names>"
           "<text variable=\"locator\"/></group></layout></citation></style>";
}

} // namespace

void TestCslAddedNames::otherGivenNamesOnlyWhereOursAreCalledFor_data() {
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<bool>("initials");
    QTest::addColumn<bool>("withTwin");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("accepted");
    const QByteArray byCite = "disambiguate-add-givenname=\"true\"";
    // John Smith beside Jane Smith needs his name in full; the reference
    // shows his initial, Nguyen's given name and a third name.
    QTest::newRow("initials for a name in full") << byCite << true << false << "jn" << "(John Smith, Nguyen, et al.)"
                                                 << "(J. Smith, Van Anh Nguyen, Müller, et al.)" << true;
    QTest::newRow("a name in full for initials")
        << byCite << true << false << "jn" << "(J. Smith, Nguyen, et al.)" << "(John Smith, Nguyen, et al.)" << true;
    QTest::newRow("no given name for initials")
        << byCite << true << false << "pk" << "(P. Kowalski, Martin, et al.)" << "(Kowalski, Martin, and Ivanov)" << true;
    QTest::newRow("a part of a given name kept whole")
        << byCite << true << false << "jn" << "(John Smith, Nguyen, et al.)" << "(J. Smith, V.-Anh Nguyen, et al.)" << true;
    // Adam and Piotr Kowalski are told apart by their initials: Piotr's name
    // in full is more than any cite calls for.
    QTest::newRow("in full where initials tell apart")
        << byCite << true << false << "pk" << "(Piotr Kowalski, Martin, et al.)" << "(Kowalski, Martin, and Ivanov)" << false;
    // No other Martin: her initial is called for by nothing.
    QTest::newRow("initials of a name without namesakes")
        << byCite << true << false << "pk" << "(Kowalski, C. Martin, et al.)" << "(Kowalski, Martin, and Ivanov)" << false;
    QTest::newRow("a locator changes too")
        << byCite << true << false << "jn" << "(John Smith, Nguyen, et al. 12)" << "(J. Smith, Nguyen, et al. 13)" << false;
    QTest::newRow("a name taken away") << byCite << true << false << "jn" << "(John Smith, Nguyen, et al.)" << "(J. Smith, et al.)" << false;
    QTest::newRow("another person's initials")
        << byCite << true << false << "jn" << "(John Smith, Nguyen, et al.)" << "(J. R. Smith, Nguyen, et al.)" << false;
    QTest::newRow("another work's name")
        << byCite << true << false << "jn" << "(John Smith, Nguyen, et al.)" << "(J. Smith, Nguyen, Green, et al.)" << false;
    // A second work of the same people: ours cannot tell the two apart, a
    // fault of ours other given names must not hide.
    QTest::newRow("our cite shared") << byCite << true << true << "jn" << "(John Smith, Nguyen, et al.)"
                                     << "(J. Smith, Van Anh Nguyen, Müller, et al.)" << false;
    // Rules that expand every ambiguous name expand them in unambiguous
    // cites too; no given names at all expand none.
    QTest::newRow("all names") << byCite + " givenname-disambiguation-rule=\"all-names\"" << true << false << "jn"
                               << "(John Smith, Nguyen, et al.)" << "(J. Smith, Van Anh Nguyen, Müller, et al.)" << false;
    QTest::newRow("a name with a typographic apostrophe")
        << byCite << true << false << "ob" << "(S. O’Brien, Green, et al.)" << "(O’Brien, Green, Müller, et al.)" << true;
    // Without initials a full name is the first step: Piotr beside Adam
    // Kowalski is called for.
    QTest::newRow("in full under a style without initials")
        << byCite << false << false << "pk" << "(Piotr Kowalski, Martin, et al.)" << "(Kowalski, Martin, and Ivanov)" << true;
    QTest::newRow("no given names") << QByteArray() << true << false << "jn" << "(John Smith, Nguyen, et al.)"
                                    << "(J. Smith, Van Anh Nguyen, Müller, et al.)" << false;
}

void TestCslAddedNames::otherGivenNamesOnlyWhereOursAreCalledFor() {
    QFETCH(QByteArray, rule);
    QFETCH(bool, initials);
    QFETCH(bool, withTwin);
    QFETCH(QString, id);
    QFETCH(QString, ours);
    QFETCH(QString, ref);
    QFETCH(bool, accepted);
    QList<QJsonObject> works{work("jn", {{"Smith", "John"}, {"Nguyen", "Van Anh"}, {"Müller", "Karl"}, {"Doe", "Jane"}}),
                             work("jr", {{"Smith", "J. R."}, {"Nguyen", "Van Anh"}, {"Müller", "Karl"}}),
                             work("ja", {{"Smith", "Jane"}, {"Green", "Ann"}, {"Lee", "Min"}}),
                             work("pk", {{"Kowalski", "Piotr"}, {"Martin", "Claire"}, {"Ivanov", "Sergei"}}),
                             work("ka", {{"Kowalski", "Adam"}, {"Brown", "Ivy"}}),
                             work("ob", {{"O'Brien", "Seán"}, {"Green", "Jean-Paul"}, {"Müller", "Karl"}}),
                             work("bare", {{"O'Brien", ""}, {"Kim", "Ana"}})};
    if (withTwin)
        works.append(work("twin", {{"Smith", "John"}, {"Nguyen", "Van Anh"}, {"Müller", "Karl"}, {"Doe", "Jane"}}));
    QList<QList<CslCite>> citations;
    for (const QJsonObject &w : works)
        citations.append({cite(w.value("id").toString())});
    AddedNamesCheck check(expandingStyle(rule, initials), works, citations, CslFormat::Text);
    QCOMPARE(check.acceptsGivenNames(ours, ref, {id}), accepted);
}

void TestCslAddedNames::aCitesPartIsItsOwnCitesWhenCitesAreNotSorted() {
    // Jean Green is an author of both works; the style keeps the cites in
    // the citation's order, so the initial belongs to the first cite, whose
    // work has a cite of its own, not to the second's, which another work
    // shares.
    const QList<QJsonObject> works{work("og", {{"Brien", "Sean"}, {"Green", "Jean"}, {"Müller", "Karl"}}),
                                   work("gr", {{"Green", "Jean"}, {"Lee", "Min"}}), work("gt", {{"Green", "Jean"}, {"Lee", "Min"}}),
                                   work("gx", {{"Green", "Xavier"}})};
    QList<QList<CslCite>> citations{{cite("og"), cite("gr")}, {cite("gt")}, {cite("gx")}};
    const QString ours = "(Brien, Green, et al.; Green and Lee)", ref = "(Brien, J. Green, et al.; Green and Lee)";
    const QByteArray byCite = "disambiguate-add-givenname=\"true\"";
    AddedNamesCheck inOrder(expandingStyle(byCite), works, citations, CslFormat::Text);
    QVERIFY(inOrder.acceptsGivenNames(ours, ref, {"og", "gr"}));
    // Sorted cites may stand in another order: either work may be the one.
    QByteArray sorted = expandingStyle(byCite);
    sorted.replace("<layout", "<sort><key variable=\"title\"/></sort><layout");
    AddedNamesCheck anyOrder(sorted, works, citations, CslFormat::Text);
    QVERIFY(!anyOrder.acceptsGivenNames(ours, ref, {"og", "gr"}));
}

namespace {

// Names, then the title only where the names leave cites alike.
QByteArray conditionStyle(bool condition, bool sorted) {
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
           "<citation disambiguate-add-givenname=\"true\">" +
           QByteArray(sorted ? "<sort><key variable=\"title\"/></sort>" : "") +
           "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\", \"><names variable=\"author\">"
           "<name form=\"short\" initialize-with=\". \" and=\"text\"/></names>" +
           QByteArray(condition ? "<choose><if disambiguate=\"true\"><text variable=\"title\"/></if></choose>" : "") +
           "<text variable=\"locator\"/></group></layout></citation></style>";
}

} // namespace

void TestCslAddedNames::aConditionsTextOnlyInACiteOfItsOwn_data() {
    QTest::addColumn<bool>("condition");
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<bool>("sameTitles");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("accepted");
    // John Smith's work is told from Jane Smith's two by his given name;
    // the reference also prints the title, and shortens his name.
    QTest::newRow("the title in a cite of its own")
        << true << false << false << QStringList{"jn"} << "(John Smith)" << "(J. Smith, Birds of the Coast)" << true;
    QTest::newRow("the title in quotes") << true << false << false << QStringList{"jn", "kim"} << "(John Smith; Kim)"
                                         << "(John Smith, “Birds of the Coast”; Kim)" << true;
    QTest::newRow("another word") << true << false << false << QStringList{"jn"} << "(John Smith)" << "(J. Smith, Notes)" << false;
    QTest::newRow("a locator too") << true << false << false << QStringList{"jn"} << "(John Smith)"
                                   << "(J. Smith, Birds of the Coast 12)" << false;
    QTest::newRow("another cite's title") << true << false << false << QStringList{"jn", "kim"} << "(John Smith; Kim)"
                                          << "(John Smith, Light; Kim)" << false;
    // With its author suppressed the cite shows no names: what the
    // reference prints in their place is no condition's text.
    QTest::newRow("a cite without the names") << true << false << false << QStringList{"jn"} << "(12)"
                                              << "(Birds of the Coast 12)" << false;
    QTest::newRow("no condition") << false << false << false << QStringList{"jn"} << "(John Smith)"
                                  << "(J. Smith, Birds of the Coast)" << false;
    QTest::newRow("sorted cites") << true << true << false << QStringList{"jn", "kim"} << "(John Smith; Kim)"
                                  << "(John Smith, Birds of the Coast; Kim)" << false;
    // Two works of John Smith's under one title: ours alike, a fault of
    // ours the reference's title must not hide.
    QTest::newRow("our cite shared") << true << false << true << QStringList{"jn"} << "(John Smith, Birds of the Coast)"
                                     << "(John Smith, Birds of the Coast, Birds of the Coast)" << false;
}

void TestCslAddedNames::aConditionsTextOnlyInACiteOfItsOwn() {
    QFETCH(bool, condition);
    QFETCH(bool, sorted);
    QFETCH(bool, sameTitles);
    QFETCH(QStringList, ids);
    QFETCH(QString, ours);
    QFETCH(QString, ref);
    QFETCH(bool, accepted);
    QJsonObject jn = work("jn", {{"Smith", "John"}});
    jn.insert("title", "Birds of the coast");
    QJsonObject kim = work("kim", {{"Kim", "Ana"}});
    kim.insert("title", "Light");
    QList<QJsonObject> works{jn, work("ja1", {{"Smith", "Jane"}}), work("ja2", {{"Smith", "Jane"}}), kim};
    if (sameTitles) {
        QJsonObject again = work("jn2", {{"Smith", "John"}});
        again.insert("title", "Birds of the coast");
        works.append(again);
    }
    QList<QList<CslCite>> citations;
    for (const QJsonObject &w : works)
        citations.append({cite(w.value("id").toString())});
    AddedNamesCheck check(conditionStyle(condition, sorted), works, citations, CslFormat::Text);
    QCOMPARE(check.acceptsConditionText(ours, ref, ids), accepted);
}

namespace {

// Names cut after one at three, names added to tell cites apart, and a
// dash for the names of the entry before.
QByteArray substituteStyle(bool substitute) {
    const QByteArray names = "<names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/></names>";
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
           "<citation et-al-min=\"3\" et-al-use-first=\"1\" disambiguate-add-names=\"true\"><layout prefix=\"(\" suffix=\")\" "
           "delimiter=\"; \">" +
           names + "</layout></citation><bibliography et-al-min=\"3\" et-al-use-first=\"1\"" +
           QByteArray(substitute ? " subsequent-author-substitute=\"---\"" : "") + "><layout suffix=\".\"><group delimiter=\". \">" +
           names + "<text variable=\"title\"/></group></layout></bibliography></style>";
}

} // namespace

void TestCslAddedNames::theSubstituteForNamesOnlyWhereNamesDecideIt_data() {
    QTest::addColumn<bool>("substitute");
    QTest::addColumn<bool>("withTwin");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("afterAddedNames"); // acceptsSubstitute
    QTest::addColumn<bool>("ownNames");        // acceptsOwnNamesSubstituted
    // Our dash for the names of the entry before; the reference, which gave
    // names to one of the two, prints them, with one more name.
    QTest::newRow("names for the dash")
        << true << false << "---. Birds w1." << "Smith, Green, Müller, et al. Birds w1." << true << true;
    // Ours, "Smith, Green, et al.", needs no dash from the names before.
    QTest::newRow("our own names for the dash") << true << false << "---. Birds w1." << "Smith, Green, et al. Birds w1." << true << false;
    QTest::newRow("the dash for names") << true << false << "Smith et al. Birds w1." << "---. Birds w1." << true << false;
    // The reference's names must be the work's own for its own entry.
    QTest::newRow("another work's names")
        << true << false << "---. Birds w1." << "Smith, Brown, et al. Birds w1." << true << false;
    QTest::newRow("a title word for names") << true << false << "---. Birds w1." << "Smith, Birds, et al. Birds w1." << false << false;
    QTest::newRow("another title") << true << false << "---. Birds w1." << "Smith, Green, et al. Birds w2." << false << false;
    QTest::newRow("dashes on both sides") << true << false << "---. Birds w1." << "---. Birds w1.." << false << false;
    QTest::newRow("no substitute") << false << false << "---. Birds w1." << "Smith, Green, et al. Birds w1." << false << false;
    // Ours cannot tell its cite from the twin's: names left out of ours
    // that the reference shows must stay counted.
    QTest::newRow("our cite shared")
        << true << true << "---. Birds w1." << "Smith, Green, Müller, et al. Birds w1." << true << false;
}

void TestCslAddedNames::theSubstituteForNamesOnlyWhereNamesDecideIt() {
    QFETCH(bool, substitute);
    QFETCH(bool, withTwin);
    QFETCH(QString, ours);
    QFETCH(QString, ref);
    QFETCH(bool, afterAddedNames);
    QFETCH(bool, ownNames);
    QList<QJsonObject> works{green, brown};
    if (withTwin) {
        QJsonObject again = twin;
        again.insert("title", "Birds w1");
        works.append(again);
    }
    QList<QList<CslCite>> citations;
    for (const QJsonObject &w : works)
        citations.append({cite(w.value("id").toString())});
    AddedNamesCheck check(substituteStyle(substitute), works, citations, CslFormat::Text);
    QCOMPARE(check.acceptsSubstitute(ours, ref), afterAddedNames);
    QCOMPARE(check.acceptsOwnNamesSubstituted(ours, ref, [](const QString &e) { return e.trimmed(); }), ownNames);
}

void TestCslAddedNames::anEntryIsOrderedByTheNamesTheStylePrintsWithoutAddedNames() {
    QJsonObject kimA = work("ka", {{"Kim", "Ana"}}), kimB = work("kb", {{"Kim", "Ana"}});
    const QList<QJsonObject> works{green, brown, kimA, kimB};
    QList<QList<CslCite>> citations;
    for (const QJsonObject &w : works)
        citations.append({cite(w.value("id").toString())});
    CslEngine engine(substituteStyle(true));
    engine.setItems(works);
    for (qsizetype i = 0; i < citations.size(); ++i)
        engine.addCitation(citations.at(i), int(i) + 1);
    const QStringList entries = engine.bibliographyEntries(CslFormat::Text);
    QCOMPARE(entries, QStringList({"Smith, Green, et al. Birds w1.", "Smith, Brown, et al. Birds w2.", "Kim. Birds ka.", "---. Birds kb."}));
    AddedNamesCheck check(substituteStyle(true), works, citations, CslFormat::Text);
    // Without the second names the cites gained.
    QCOMPARE(check.plainEntryOf(entries.at(0)), QStringLiteral("Smith et al. Birds w1."));
    // The work of a substituted entry is the one whose entry ends alike.
    QCOMPARE(check.plainEntryOf(entries.at(3)), QStringLiteral("Kim. Birds kb."));
    QCOMPARE(check.plainEntryOf("Lee. Birds w9."), QStringLiteral("Lee. Birds w9."));
}

void TestCslAddedNames::citePartsKeepHtmlEntitiesWhole_data() {
    QTest::addColumn<QString>("citation");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("two cites") << "Smith; Doe" << QStringList{"Smith", "Doe"};
    // "&#62;" closes the URL of HTML output, a blank after it.
    QTest::newRow("a numeric entity before a blank")
        << "Smith &#60;https://example.org&#62; [accessed 2 May]; Doe" << QStringList{"Smith &#60;https://example.org&#62; [accessed 2 May]", "Doe"};
    QTest::newRow("a named entity before a blank") << "Smith &amp; Doe; Lee" << QStringList{"Smith &amp; Doe", "Lee"};
    QTest::newRow("an entity before the delimiter") << "Smith &#62;; Doe" << QStringList{"Smith &#62;", "Doe"};
    QTest::newRow("a semicolon without a blank") << "Smith;Doe" << QStringList{"Smith;Doe"};
}

void TestCslAddedNames::citePartsKeepHtmlEntitiesWhole() {
    QFETCH(QString, citation);
    QFETCH(QStringList, parts);
    QCOMPARE(citeParts(citation), parts);
}

void TestCslAddedNames::namesAddedInAnHtmlCiteBesideAnEntity() {
    // As eachChangedCiteMustBeItsOwn, the cite of its own with a URL in HTML:
    // the entity's semicolon splits no cite, so the shared cite, unchanged,
    // is not asked to be its own.
    const QList<QList<CslCite>> citations{{cite("w3"), cite("w1")}, {cite("w4")}};
    AddedNamesCheck check(style(true), {green, twin, taylor}, citations, CslFormat::Html);
    QVERIFY(check.acceptsCitation("(Taylor et al. &#60;u&#62; [x]; Smith et al.)", "(Taylor, Rossi, et al. &#60;u&#62; [x]; Smith et al.)",
                                  {"w3", "w1"}));
    QVERIFY(!check.acceptsCitation("(Taylor et al. &#60;u&#62; [x]; Smith et al.)", "(Taylor et al. &#60;u&#62; [x]; Smith, Green, et al.)",
                                   {"w3", "w1"}));
}

void TestCslAddedNames::aSuppressedAuthorTakesTheConditionOfItsWork_data() {
    QTest::addColumn<QString>("id"); // the work cited with its author suppressed, locator 12
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("byCitation"); // the check told which citation it is
    QTest::addColumn<bool>("accepted");
    // John Smith's work is told apart by his given name, in our cite with
    // his name shown as well: the reference's title is the condition's.
    QTest::newRow("a work told apart by names") << "jn" << "(12)" << "(Birds of the Coast, 12)" << true << true;
    QTest::newRow("another word") << "jn" << "(12)" << "(Notes, 12)" << true << false;
    QTest::newRow("the locator changes too") << "jn" << "(12)" << "(Birds of the Coast, 13)" << true << false;
    // Without the citation the cite is not known to suppress its author.
    QTest::newRow("the citation unknown") << "jn" << "(12)" << "(Birds of the Coast, 12)" << false << false;
    // Our cite of Jane Smith's work with her name shown prints its title
    // (her two works are told apart by it): a suppressed cite of ours
    // without it would be a fault the reference's title must not hide.
    QTest::newRow("a work our cite tells apart by its title") << "ja1" << "(12)" << "(Birds ja1, 12)" << true << false;
}

void TestCslAddedNames::aSuppressedAuthorTakesTheConditionOfItsWork() {
    QFETCH(QString, id);
    QFETCH(QString, ours);
    QFETCH(QString, ref);
    QFETCH(bool, byCitation);
    QFETCH(bool, accepted);
    QJsonObject jn = work("jn", {{"Smith", "John"}});
    jn.insert("title", "Birds of the coast");
    const QList<QJsonObject> works{jn, work("ja1", {{"Smith", "Jane"}}), work("ja2", {{"Smith", "Jane"}})};
    QList<QList<CslCite>> citations;
    for (const QJsonObject &w : works)
        citations.append({cite(w.value("id").toString())});
    CslCite suppressed = cite(id);
    suppressed.suppressAuthor = true;
    suppressed.locator = "12";
    citations.append({suppressed});
    CslEngine engine(conditionStyle(true, false));
    engine.setItems(works);
    int at = -1;
    for (qsizetype i = 0; i < citations.size(); ++i)
        at = engine.addCitation(citations.at(i), int(i) + 1);
    // What our engine does print there.
    QCOMPARE(engine.renderCitation(at, CslFormat::Text), id == QLatin1String("jn") ? QStringLiteral("(12)") : QStringLiteral("(Birds ja1, 12)"));
    AddedNamesCheck check(conditionStyle(true, false), works, citations, CslFormat::Text);
    QCOMPARE(check.acceptsConditionText(ours, ref, {id}, byCitation ? citations.size() - 1 : -1), accepted);
}

void TestCslAddedNames::namesAddedBesideAConditionsText_data() {
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("accepted");
    // Ours: "(Smith et al.; John Smith)", Taylor's work told apart by its
    // first name, John Smith's by his given name.
    QTest::newRow("a name added beside the title") << "(Taylor, Rossi, et al.; John Smith, Birds of the Coast)" << true;
    QTest::newRow("the title alone") << "(Taylor et al.; John Smith, Birds of the Coast)" << true;
    // Names added alone are the names-added check's, not this one's.
    QTest::newRow("a name added alone") << "(Taylor, Rossi, et al.; John Smith)" << false;
    QTest::newRow("another work's name beside the title") << "(Taylor, Green, et al.; John Smith, Birds of the Coast)" << false;
    QTest::newRow("a name taken away beside the title") << "(Taylor; John Smith, Birds of the Coast)" << false;
}

void TestCslAddedNames::namesAddedBesideAConditionsText() {
    QFETCH(QString, ref);
    QFETCH(bool, accepted);
    QByteArray xml = conditionStyle(true, false);
    xml.replace("<citation disambiguate-add-givenname=\"true\">",
                "<citation disambiguate-add-givenname=\"true\" disambiguate-add-names=\"true\" et-al-min=\"3\" et-al-use-first=\"1\">");
    QJsonObject jn = work("jn", {{"Smith", "John"}});
    jn.insert("title", "Birds of the coast");
    const QList<QJsonObject> works{taylor, jn, work("ja1", {{"Smith", "Jane"}})};
    const QList<QList<CslCite>> citations{{cite("w3"), cite("jn")}, {cite("ja1")}};
    CslEngine engine(xml);
    engine.setItems(works);
    const int first = engine.addCitation(citations.at(0), 1);
    engine.addCitation(citations.at(1), 2);
    const QString ours = engine.renderCitation(first, CslFormat::Text);
    QCOMPARE(ours, QStringLiteral("(Taylor et al.; John Smith)"));
    AddedNamesCheck check(xml, works, citations, CslFormat::Text);
    QCOMPARE(check.acceptsConditionText(ours, ref, {"w3", "jn"}, 0), accepted);
}

LARKSPAN_TEST_MAIN(TestCslAddedNames)
#include "tst_csladdednames.moc"
