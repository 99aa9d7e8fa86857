/*
 * The tests hand CslEngine small CSL styles written as XML strings and a few made-up works as CSL
 * JSON, then compare the cites or bibliography entries it renders with expected text. The helpers
 * below build the style, the works and the cites, and an engine is created afresh inside the test,
 * so no state passes from row to row. Items are set before they are registered or cited, and the
 * citations of a test are added before one is rendered, because a later work can change how an
 * earlier cite reads. An expected string makes sense only beside the attributes of its style.
 */
#include <QtTest>

#include "support/testhome.h"

#include "csl/cslengine.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace larkspan;

// Faults the differential run against the reference processor found on
// generated works: how names order the reference list, which names
// given-name disambiguation compares, names without initials, and groups
// that hold only a group of terms, which cites a range of numbers holds,
// and when a page range is plural.

namespace {

// Wraps the body in the root element of an in-text style. The body is pasted in as it is, so it
// has to be well-formed XML with its special characters already escaped. editorAfterTitle replaces
// the text of the class attribute, so that attribute's spelling here matters; tests that need
// another root attribute write the whole element themselves.
QByteArray style(const QByteArray &body) {
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">" + body + "</style>";
}

// Builds a CSL JSON item whose title is "Title " and the id, so an entry that prints the title
// shows which work it belongs to: id "two" gives "Title two". An empty author list still puts an
// empty "author" array in the item; tests that want the variable absent remove it afterwards.
QJsonObject work(const QString &id, const QString &type, const QList<QPair<QString, QString>> &authors, int year) {
    QJsonArray names;
    for (const auto &[family, given] : authors) {
        QJsonObject n{{"family", family}};
        // An empty given name leaves the key out rather than storing an empty string, so {"Lee",
        // ""} is a person known by family name alone. Several disambiguation tests depend on that
        // difference.
        if (!given.isEmpty())
            n.insert("given", given);
        names.append(n);
    }
    // The date is a year alone, nested as CSL JSON wants it: 2001 becomes [[2001]], a list of
    // dates that are lists of parts. Tests for ranges, months, seasons or literal dates replace
    // "issued" as a whole.
    return QJsonObject{{"id", id},
                       {"type", type},
                       {"title", "Title " + id},
                       {"author", names},
                       {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}}}};
}

// A bare cite with just its id. Locator, prefix, suffix and suppressed author keep their defaults
// until a test sets them on the returned copy.
CslCite cite(const QString &id) {
    CslCite c;
    c.id = id;
    return c;
}

// The bibliography of the given works, all registered in their order.
QStringList entriesOf(const QByteArray &xml, const QList<QJsonObject> &works, CslFormat format) {
    // A new engine for each call, so rendering the same works once as text and once as HTML does
    // not let the first run influence the second.
    CslEngine engine(xml);
    engine.setItems(works);
    QStringList ids;
    for (const QJsonObject &w : works)
        ids.append(w.value("id").toString());
    // The ids follow the order of the works, and that is the order the entries come out in when
    // the style has no sort. Tests with a sort pass the works in another order than the one they
    // expect, so that keeping the input order would fail.
    engine.registerItems(ids);
    return engine.bibliographyEntries(format);
}

// A citation whose first names element belongs to interviews only, so the
// names of other works come from the second.
const QByteArray interviewFirst = style(
    "<macro name=\"who\"><choose>"
    "<if type=\"interview\"><names variable=\"interviewer\"><name form=\"short\" initialize-with=\". \"/></names></if>"
    "<else><names variable=\"author\"><name form=\"short\" initialize-with=\". \" and=\"symbol\"/></names></else>"
    "</choose></macro>"
    "<citation disambiguate-add-givenname=\"true\" givenname-disambiguation-rule=\"primary-name-with-initials\">"
    "<layout delimiter=\"; \"><group delimiter=\" \"><text macro=\"who\"/>"
    "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation>");

// One names element and a rule that covers all names with initials. The year is printed too, so
// two works of different years already read differently, and an initial can only come from the
// rule telling people apart.
const QByteArray authorsOnly = style(
    "<citation disambiguate-add-givenname=\"true\" givenname-disambiguation-rule=\"all-names-with-initials\">"
    "<layout delimiter=\"; \"><group delimiter=\" \"><names variable=\"author\"><name form=\"short\" initialize-with=\". \"/></names>"
    "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation>");


// The second of two entries by the given authors, 2001 and 2002, under
// subsequent-author-substitute "---" with et-al from three names, the first
// `etAlUseFirst` shown; a note of how many there were when they are not two.
QString secondEntryUnderADash(int etAlUseFirst, const QJsonArray &firstAuthors, const QJsonArray &secondAuthors) {
    // With an empty initialize-with and a blank as sort separator, Jane Doe prints as "Doe J", so
    // two people with the same initial look alike. The connector is the word "and", and the et-al
    // term is "and others", which makes a cut list easy to tell from a full one in the expected
    // strings.
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography subsequent-author-substitute=\"---\" et-al-min=\"3\" et-al-use-first=\"" +
                                 QByteArray::number(etAlUseFirst) +
                                 "\">"
                                 "<layout suffix=\".\"><group delimiter=\". \"><names variable=\"author\">"
                                 "<name name-as-sort-order=\"all\" sort-separator=\" \" initialize-with=\"\" and=\"text\"/>"
                                 "<et-al term=\"and others\"/></names>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></bibliography>");
    // The works start without authors and get the raw JSON arrays afterwards, so callers can pass
    // names that work() cannot build, such as one with a "literal" field.
    QJsonObject a = work("a", "book", {}, 2001), b = work("b", "book", {}, 2002);
    a.insert("author", firstAuthors);
    b.insert("author", secondAuthors);
    const QStringList entries = entriesOf(xml, {a, b}, CslFormat::Text);
    // Returning a note for a wrong count lets the caller's comparison fail with a readable text
    // such as "1 entries", and keeps last() from being called on an empty list, which Qt does not
    // allow.
    return entries.size() == 2 ? entries.last() : QStringLiteral("%1 entries").arg(entries.size());
}

} // namespace

// QtTest runs the private slots in the order declared here. A slot whose name ends in _data is not
// a test of its own: it fills the table for the slot of the same name, which then runs once for
// each row. The two names must match exactly, and each QFETCH must use the name and type given to
// addColumn, or the row fails at run time.
class TestCslDifferentialFaults : public QObject {
    Q_OBJECT
private slots:
    void sortKeysOrderByTheNamesAlone_data();
    void sortKeysOrderByTheNamesAlone();
    void sortKeysLeaveOutEtAl();
    void sortKeysLeaveOutNamesAddedToTellCitesApart();
    void sortKeysLeaveOutBrackets();
    void givenNamesTellApartThePeopleTheCitationShows();
    void aNameWithoutGivenNamesIsLeftShort();
    void expandedGivenNamesStayAsNamesAreAdded_data();
    void expandedGivenNamesStayAsNamesAreAdded();
    void laterCitesAlikeAreAmbiguous();
    void entriesWithTheirOwnEtAlKeepTheirNames();
    void namesInScriptsWithoutInitialsStayWhole();
    void aGroupOfTermsKeepsItsEnclosingGroup_data();
    void aGroupOfTermsKeepsItsEnclosingGroup();
    void anAlignedEntryEndsWithoutABlank();
    void aCiteGroupKeepsItsDelimiterBesideOneLocator_data();
    void aCiteGroupKeepsItsDelimiterBesideOneLocator();
    void aRangeOfPartsTheDateDoesNotShowIsEmpty_data();
    void aRangeOfPartsTheDateDoesNotShowIsEmpty();
    void aSubstitutedTitleKeepsItsFormattingUnderTheSubstitute_data();
    void aSubstitutedTitleKeepsItsFormattingUnderTheSubstitute();
    void theYearSuffixFollowsARenderedYearNotTheNoDateTerm_data();
    void theYearSuffixFollowsARenderedYearNotTheNoDateTerm();
    void theStylesFormattingInsideTheSameFormattingStays_data();
    void theStylesFormattingInsideTheSameFormattingStays();
    void keysAlikeButForCaseLeaveTheOrderToTheNextKey_data();
    void keysAlikeButForCaseLeaveTheOrderToTheNextKey();
    void aDateGivenAsTextStandsWhereTheYearWould_data();
    void aDateGivenAsTextStandsWhereTheYearWould();
    void namesCutByEtAlMatchTheSameNamesShownInFull_data();
    void namesCutByEtAlMatchTheSameNamesShownInFull();
    void aConditionSeesAVariablePrintedInPlaceOfTheNames_data();
    void aConditionSeesAVariablePrintedInPlaceOfTheNames();
    void anEscapedCharacterIsNoPunctuation_data();
    void anEscapedCharacterIsNoPunctuation();
    void numberRangesHoldBareNumbers_data();
    void numberRangesHoldBareNumbers();
    void romanPageRangesArePlural_data();
    void romanPageRangesArePlural();
    void namesTellWorksApart_data();
    void namesTellWorksApart();
    void namesAreAddedOnlyWhileTheyTellCitesApart_data();
    void namesAreAddedOnlyWhileTheyTellCitesApart();
    void namesPrintedAlikeStandForTheSamePeopleOnly_data();
    void namesPrintedAlikeStandForTheSamePeopleOnly();
    void addedNamesStayWithTheCitedNames_data();
    void addedNamesStayWithTheCitedNames();
    void namesAddedDoNotDependOnTheOrderOfCiting_data();
    void namesAddedDoNotDependOnTheOrderOfCiting();
    void givenNamesUnderPersonRulesTellPeopleApart_data();
    void givenNamesUnderPersonRulesTellPeopleApart();
    void entriesKeepTheirOwnNamesWhenCitesExpandGivenNames_data();
    void entriesKeepTheirOwnNamesWhenCitesExpandGivenNames();
    void aMacroKeyWhoseVariablesAreAllEmptyIsEmpty_data();
    void aMacroKeyWhoseVariablesAreAllEmptyIsEmpty();
    void aTitleInPlaceOfTheNamesIsTheSameTitleInAnyCase_data();
    void aTitleInPlaceOfTheNamesIsTheSameTitleInAnyCase();
    void aSeasonIsNoMonthToTheSort_data();
    void aSeasonIsNoMonthToTheSort();
    void aTermOpeningANoteStartsItsSentence_data();
    void aTermOpeningANoteStartsItsSentence();
    void aDateGivenAsTextSortsWithTheUndated_data();
    void aDateGivenAsTextSortsWithTheUndated();
    void aDelimiterAfterASuffixKeepsItsMark_data();
    void aDelimiterAfterASuffixKeepsItsMark();
    void theYearSuffixFollowsTheFirstYearADatePrints_data();
    void theYearSuffixFollowsTheFirstYearADatePrints();
    void anEntryOfItsNumberAloneHasNoRestBlock_data();
    void anEntryOfItsNumberAloneHasNoRestBlock();
    void shortNamesBeingSortedFileUnderTheFamilyName_data();
    void shortNamesBeingSortedFileUnderTheFamilyName();
    void aSuppressedAuthorDropsOnlyWhatStandsInForTheNames_data();
    void aSuppressedAuthorDropsOnlyWhatStandsInForTheNames();
    void aListCutShortNamesTheSameAuthorsAsTheSameNamesInFull_data();
    void aListCutShortNamesTheSameAuthorsAsTheSameNamesInFull();
    void aRangeSortsAfterASingleDateOfItsStart_data();
    void aRangeSortsAfterASingleDateOfItsStart();
};

// Both connectors are tried because either one would spoil the order if it were part of the key:
// "&" and "and" both come ahead of "Green", so the work by Brown and Okafor would move up before
// the one by three authors.
void TestCslDifferentialFaults::sortKeysOrderByTheNamesAlone_data() {
    QTest::addColumn<QByteArray>("andAttr");
    QTest::newRow("symbol") << QByteArray("symbol");
    QTest::newRow("text") << QByteArray("text");
}

// Brown alone is the start of both other lists and so comes first. Then the second names decide,
// Green before Okafor. The result is one, three, two.
void TestCslDifferentialFaults::sortKeysOrderByTheNamesAlone() {
    // "Brown & Okafor" must not sort ahead of "Brown, Green & Rossi" because
    // of the word before the last name: the second names differ first.
    QFETCH(QByteArray, andAttr);
    const QByteArray xml = style(
        "<macro name=\"authors\"><names variable=\"author\"><name name-as-sort-order=\"all\" and=\"" + andAttr +
        "\" delimiter=\", \" initialize-with=\". \"/></names></macro>"
        "<citation><layout><text variable=\"title\"/></layout></citation>"
        "<bibliography><sort><key macro=\"authors\"/></sort><layout><text variable=\"title\"/></layout></bibliography>");
    CslEngine engine(xml);
    // Neither the input order (two, three, one) nor the years (2001, 2012, 1990 in the expected
    // order) would give the expected list, so a pass shows that the names did the sorting.
    engine.setItems({work("two", "book", {{"Brown", "Anna"}, {"Okafor", "Chidi"}}, 1990),
                     work("three", "book", {{"Brown", "Anna"}, {"Green", "Jean"}, {"Rossi", "Giulia"}}, 2012),
                     work("one", "book", {{"Brown", "Anna"}}, 2001)});
    engine.registerItems({"two", "three", "one"});
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList({"Title one", "Title three", "Title two"}));
}

// Four authors reach et-al-min and are cut to Andersson, while the pair stays in full. If the
// words "et al." were part of the key, they would be compared with "Brown" and come after it, and
// the pair would be listed first.
void TestCslDifferentialFaults::sortKeysLeaveOutEtAl() {
    // "Andersson et al." is Andersson alone to the sort, ahead of
    // "Andersson, Brown".
    const QByteArray xml = style(
        "<macro name=\"authors\"><names variable=\"author\"><name name-as-sort-order=\"all\" and=\"text\" "
        "delimiter=\", \" initialize-with=\". \"/></names></macro>"
        "<citation><layout><text variable=\"title\"/></layout></citation>"
        "<bibliography et-al-min=\"4\" et-al-use-first=\"1\"><sort><key macro=\"authors\"/></sort>"
        "<layout><text variable=\"title\"/></layout></bibliography>");
    CslEngine engine(xml);
    // The pair is registered first, so the expected order cannot come from the order of
    // registration.
    engine.setItems({work("pair", "book", {{"Andersson", "Erik"}, {"Brown", "Anna"}}, 1990),
                     work("many", "book", {{"Andersson", "Erik"}, {"Green", "Jean"}, {"Rossi", "Giulia"}, {"Doe", "Jane"}}, 2012)});
    engine.registerItems({"pair", "many"});
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList({"Title many", "Title pair"}));
}

// Checks that the key macro and the cites use different name lists from the same works. Adding
// names for disambiguation changes what the cite shows, but the sort key is built with the et-al
// settings of the bibliography alone.
void TestCslDifferentialFaults::sortKeysLeaveOutNamesAddedToTellCitesApart() {
    // Both cite as "Andersson et al." until a second name tells them apart;
    // the list still sorts them as "Andersson et al.", then by title.
    const QByteArray xml = style(
        "<macro name=\"authors\"><names variable=\"author\"><name name-as-sort-order=\"first\" and=\"text\" "
        "delimiter=\", \"/></names></macro>"
        "<citation et-al-min=\"3\" et-al-use-first=\"1\" disambiguate-add-names=\"true\"><layout delimiter=\"; \">"
        "<names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/></names></layout></citation>"
        "<bibliography et-al-min=\"3\" et-al-use-first=\"1\"><sort><key macro=\"authors\"/><key variable=\"title\"/></sort>"
        "<layout><text variable=\"title\"/></layout></bibliography>");
    // The titles are chosen against the second authors. Sorted by the added names, Brown would
    // come before Ivanova and put Zeta first; sorted by the cut list, the first keys tie and the
    // title puts Alpha first.
    QJsonObject zeta = work("zeta", "book", {{"Andersson", "Erik"}, {"Brown", "Anna"}, {"Smith", "Jane"}}, 2001);
    zeta.insert("title", "Zeta");
    QJsonObject alpha = work("alpha", "book", {{"Andersson", "Erik"}, {"Ivanova", "Olga"}, {"Smith", "Jane"}}, 2001);
    alpha.insert("title", "Alpha");
    CslEngine engine(xml);
    engine.setItems({zeta, alpha});
    const int a = engine.addCitation({cite("zeta")}, 1);
    engine.addCitation({cite("alpha")}, 2);
    // Rendered after both citations are in, since the cite is ambiguous only once the second work
    // is known. One shown name becomes two, and the third author is still covered by "et al.".
    QCOMPARE(engine.renderCitation(a, CslFormat::Text), QStringLiteral("Andersson, Brown, et al."));
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList({"Alpha", "Zeta"}));
}

// Covers round brackets that come from the prefix and suffix of the style, and square ones typed
// in the title itself. If brackets counted, "(No. 871)" and "[Zed]" would not file under N and Z.
// "No. 871" goes before "Notes" because the two part after "No", where a point stands against a
// "t".
void TestCslDifferentialFaults::sortKeysLeaveOutBrackets() {
    // "(No. 871)" files under N, between "Apple" and "Notes"; "(Zed)" under Z.
    const QByteArray xml = style(
        "<macro name=\"key\"><choose><if variable=\"title\"><text variable=\"title\"/></if>"
        "<else><text variable=\"number\" prefix=\"(No. \" suffix=\")\"/></else></choose></macro>"
        "<citation><layout><text macro=\"key\"/></layout></citation>"
        "<bibliography><sort><key macro=\"key\"/></sort><layout><text macro=\"key\"/></layout></bibliography>");
    // Written out by hand because work() gives an item a title, and this one must have none to
    // reach the else branch, which prints the number.
    QJsonObject numbered{{"id", "numbered"}, {"type", "report"}, {"number", "871"}};
    CslEngine engine(xml);
    engine.setItems({numbered, QJsonObject{{"id", "notes"}, {"type", "book"}, {"title", "Notes"}},
                     QJsonObject{{"id", "zed"}, {"type", "book"}, {"title", "[Zed]"}},
                     QJsonObject{{"id", "apple"}, {"type", "book"}, {"title", "Apple"}}});
    engine.registerItems({"numbered", "notes", "zed", "apple"});
    // The printed entries keep their brackets; leaving them out concerns the sort key alone.
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList({"Apple", "(No. 871)", "Notes", "[Zed]"}));
}

// The works are books, so their names come from the else branch of the macro, the second names
// element of the style. Jane and J. R. Smith are two people and get "J." and "J. R.", while Kim
// has no namesake and stays short.
void TestCslDifferentialFaults::givenNamesTellApartThePeopleTheCitationShows() {
    CslEngine engine(interviewFirst);
    // The years 1965 and 2007 already keep the two Smith cites apart. The initials appear all the
    // same because the primary-name rule is about telling people apart, not cites.
    engine.setItems({work("jane", "book", {{"Smith", "Jane"}}, 1965), work("jr", "book", {{"Smith", "J. R."}}, 2007),
                     work("kim", "book", {{"Kim", "Ana"}}, 2001)});
    const int a = engine.addCitation({cite("jane")}, 1);
    const int b = engine.addCitation({cite("jr")}, 2);
    const int c = engine.addCitation({cite("kim")}, 3);
    QCOMPARE(engine.renderCitation(a, CslFormat::Text), QStringLiteral("J. Smith 1965"));
    QCOMPARE(engine.renderCitation(b, CslFormat::Text), QStringLiteral("J. R. Smith 2007"));
    QCOMPARE(engine.renderCitation(c, CslFormat::Text), QStringLiteral("Kim 2001"));
}

// The counterpart of the Smith case above: Lee without given names cannot be shown to be someone
// other than Min-jun Lee, so neither name is expanded, although the rule covers all names.
void TestCslDifferentialFaults::aNameWithoutGivenNamesIsLeftShort() {
    // "Lee" alone may be Min-jun Lee: adding given names tells nothing apart.
    CslEngine engine(authorsOnly);
    engine.setItems({work("bare", "book", {{"Lee", ""}}, 2010), work("full", "book", {{"Lee", "Min-jun"}}, 1997)});
    const int a = engine.addCitation({cite("bare")}, 1);
    const int b = engine.addCitation({cite("full")}, 2);
    QCOMPARE(engine.renderCitation(a, CslFormat::Text), QStringLiteral("Lee 2010"));
    QCOMPARE(engine.renderCitation(b, CslFormat::Text), QStringLiteral("Lee 1997"));
}

// The expected strings follow the order of citing: first Erik Andersson's two works, then the one
// by the Andersson without given names, which the test appends last.
void TestCslDifferentialFaults::expandedGivenNamesStayAsNamesAreAdded_data() {
    QTest::addColumn<bool>("withBareName");
    QTest::addColumn<QStringList>("expected");
    // "Andersson et al." three times: the initial tells Erik Andersson from
    // the Andersson known by family alone, and stays while a second name
    // tells Erik's two works apart.
    QTest::newRow("bare name among them") << true
                                          << QStringList{"E. Andersson, Martin, et al.", "E. Andersson, Ivanova, et al.",
                                                         "Andersson et al."};
    // With one Erik Andersson only, the initial tells nothing apart.
    QTest::newRow("one person") << false << QStringList{"Andersson, Martin, et al.", "Andersson, Ivanova, et al."};
}

// The style turns on both added names and given names but prints no year, so the works can be told
// apart by their names alone. The initial is settled first and has to survive the later step that
// raises the number of names from one to two.
void TestCslDifferentialFaults::expandedGivenNamesStayAsNamesAreAdded() {
    QFETCH(bool, withBareName);
    QFETCH(QStringList, expected);
    const QByteArray xml =
        style("<citation et-al-min=\"3\" et-al-use-first=\"1\" disambiguate-add-names=\"true\" disambiguate-add-givenname=\"true\">"
              "<layout delimiter=\"; \"><names variable=\"author\"><name form=\"short\" initialize-with=\". \" and=\"text\" "
              "delimiter=\", \"/></names></layout></citation>");
    // Both works start with the same person and end with the same John Smith. Only the second
    // names, Martin and Ivanova, differ, so two names are enough and the third stays under "et
    // al.".
    QList<QJsonObject> works{work("a", "book", {{"Andersson", "Erik"}, {"Martin", "Claire"}, {"Smith", "John"}}, 2001),
                             work("c", "book", {{"Andersson", "Erik"}, {"Ivanova", "Olga"}, {"Smith", "John"}}, 2001)};
    if (withBareName)
        works.append(work("b", "book", {{"Andersson", ""}, {"Green", "Jean"}, {"Brown", "Anna"}}, 2001));
    CslEngine engine(xml);
    engine.setItems(works);
    // Holds the handles addCitation returns, in citing order. The size of the list before the new
    // one is appended, plus one, gives the running number: 1, 2, 3.
    QList<int> cites;
    for (const QJsonObject &w : works)
        cites.append(engine.addCitation({cite(w.value("id").toString())}, int(cites.size()) + 1));
    // Rendering waits for a second loop because the disambiguation depends on the whole set of
    // cited works. Rendered inside the first loop, the first cite would be seen before anything
    // was ambiguous with it.
    QStringList shown;
    for (const int c : cites)
        shown.append(engine.renderCitation(c, CslFormat::Text));
    QCOMPARE(shown, expected);
}

namespace {

// Three names in full the first time, one name and "et al." later; four
// names always shorten to one.
QByteArray shorterLaterCites(const QByteArray &bibliographyEtAl) {
    // The bibliography's et-al attributes are passed in, so a test can give the entries other
    // settings than the cites. In the cites themselves a list of three names is full at first and
    // cut to one later, while a list of four is cut from the start.
    return style("<citation et-al-min=\"4\" et-al-use-first=\"1\" et-al-subsequent-min=\"3\" et-al-subsequent-use-first=\"1\" "
                 "disambiguate-add-names=\"true\"><layout delimiter=\"; \"><group delimiter=\" \">"
                 "<names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/></names>"
                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation>"
                 "<bibliography " +
                 bibliographyEtAl +
                 "><layout><names variable=\"author\"><name form=\"short\" and=\"text\" delimiter=\", \"/></names>"
                 "</layout></bibliography>");
}

// One list has three names and the other four, on either side of et-al-min="4". Both begin with
// Ivanova and share the year 1950, so once both are cut they read "Ivanova et al. 1950".
QList<QJsonObject> ivanovaWorks() {
    return {work("three", "book", {{"Ivanova", "Olga"}, {"Smith", "Jane"}, {"Smith", "John"}}, 1950),
            work("four", "book", {{"Ivanova", "Olga"}, {"Lee", "Min"}, {"Smith", "John"}, {"Müller", "Jürgen"}}, 1950)};
}

} // namespace

// Shows that ambiguity has to be judged for the form a cite takes at its place. The first cite of
// the three-name work is full and clashes with nothing; its later short form does clash, and that
// also makes the four-name cite gain a name.
void TestCslDifferentialFaults::laterCitesAlikeAreAmbiguous() {
    // The later "Ivanova et al. 1950" of the three-name work reads like the
    // four-name work's: a second name tells them apart.
    CslEngine engine(shorterLaterCites("et-al-min=\"3\" et-al-use-first=\"1\""));
    engine.setItems(ivanovaWorks());
    // The order matters: citing "three" a second time is what makes the last cite a subsequent
    // one, with a limit of three names instead of four. The first cite stays below its limit of
    // four and prints all three names even after the clash is found.
    const int first = engine.addCitation({cite("three")}, 1);
    const int other = engine.addCitation({cite("four")}, 2);
    const int later = engine.addCitation({cite("three")}, 3);
    QCOMPARE(engine.renderCitation(first, CslFormat::Text), QStringLiteral("Ivanova, Smith, and Smith 1950"));
    QCOMPARE(engine.renderCitation(other, CslFormat::Text), QStringLiteral("Ivanova, Lee, et al. 1950"));
    QCOMPARE(engine.renderCitation(later, CslFormat::Text), QStringLiteral("Ivanova, Smith, et al. 1950"));
}

// The cites use limits of four and then three names, the entries a limit of three throughout.
// Compare addedNamesStayWithTheCitedNames, where cites and entries have the same settings and the
// entry does take the added name.
void TestCslDifferentialFaults::entriesWithTheirOwnEtAlKeepTheirNames() {
    // The cites gained a name; the entries shorten by other settings, so
    // they show the names those settings give.
    CslEngine engine(shorterLaterCites("et-al-min=\"3\" et-al-use-first=\"1\""));
    engine.setItems(ivanovaWorks());
    engine.addCitation({cite("three")}, 1);
    engine.addCitation({cite("four")}, 2);
    engine.addCitation({cite("three")}, 3);
    // The cites of these two works differ by now, as "Ivanova, Smith, et al." and "Ivanova, Lee,
    // et al.", yet the entries stay alike. The bibliography has no means of its own to tell them
    // apart, and none is expected.
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList({"Ivanova et al.", "Ivanova et al."}));
}

// One list mixes both kinds of name, so the choice has to be made name by name and not for the
// whole list. The name in Japanese script keeps family and given name together, with no comma,
// blank or initial; Jane Smith becomes "Smith, J." under the same name element.
void TestCslDifferentialFaults::namesInScriptsWithoutInitialsStayWhole() {
    const QByteArray xml = style(
        "<citation><layout><text variable=\"title\"/></layout></citation>"
        "<bibliography><layout><names variable=\"author\"><name name-as-sort-order=\"all\" initialize-with=\". \" "
        "delimiter=\", \" and=\"symbol\"/></names></layout></bibliography>");
    CslEngine engine(xml);
    engine.setItems({work("w", "book", {{"山田", "太郎"}, {"Smith", "Jane"}}, 2001)});
    engine.registerItems({"w"});
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList({"山田太郎 & Smith, J."}));
}

void TestCslDifferentialFaults::aGroupOfTermsKeepsItsEnclosingGroup_data() {
    QTest::addColumn<QByteArray>("inner");
    QTest::addColumn<QString>("expected");
    // Beside a group of empty variables, a group that renders terms still
    // shows; a group whose variables are all empty still hides its terms.
    QTest::newRow("terms") << QByteArray("<group prefix=\"[\" suffix=\"]\"><text term=\"online\"/></group>")
                           << QStringLiteral("Title w. [online]");
    QTest::newRow("empty variables")
        << QByteArray("<group delimiter=\" \"><text term=\"online\"/><text variable=\"medium\"/></group>")
        << QStringLiteral("Title w");
}

// The work has no accessed date, so the first inner group disappears with its term "accessed".
// Whether the enclosing group survives then depends on the inner group handed in by the row.
void TestCslDifferentialFaults::aGroupOfTermsKeepsItsEnclosingGroup() {
    QFETCH(QByteArray, inner);
    QFETCH(QString, expected);
    // The enclosing group carries the prefix ". ", so its presence can be read from the text. With
    // the terms group it prints ". [online]" after the title; when both inner groups are empty the
    // prefix must go too, leaving "Title w" without a trailing point.
    const QByteArray xml = style(
        "<citation><layout><text variable=\"title\"/></layout></citation>"
        "<bibliography><layout><text variable=\"title\"/><group delimiter=\". \" prefix=\". \">"
        "<group delimiter=\": \"><text term=\"accessed\"/><date variable=\"accessed\" form=\"text\"/></group>" +
        inner + "</group></layout></bibliography>");
    CslEngine engine(xml);
    engine.setItems({work("w", "webpage", {{"Smith", "Jane"}}, 2001)});
    engine.registerItems({"w"});
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList({expected}));
}

// The title's suffix is a point and a blank, and the title is the last thing in the entry. The
// blank has to be dropped before the block is closed, while the point stays.
void TestCslDifferentialFaults::anAlignedEntryEndsWithoutABlank() {
    const QByteArray xml = style(
        "<citation><layout><text variable=\"citation-number\"/></layout></citation>"
        "<bibliography second-field-align=\"flush\"><layout>"
        "<text variable=\"citation-number\" suffix=\".\"/><text variable=\"title\" suffix=\". \"/></layout></bibliography>");
    CslEngine engine(xml);
    engine.setItems({work("w", "book", {{"Smith", "Jane"}}, 2001)});
    engine.registerItems({"w"});
    const QStringList entries = engine.bibliographyEntries(CslFormat::Html);
    // Checking the size first matters because QCOMPARE leaves the test on failure, so first()
    // below is not reached with an empty list.
    QCOMPARE(entries.size(), 1);
    QVERIFY2(entries.first().endsWith(QStringLiteral("Title w.</div>")), qPrintable(entries.first()));
}

void TestCslDifferentialFaults::aCiteGroupKeepsItsDelimiterBesideOneLocator_data() {
    QTest::addColumn<QString>("firstLocator");
    QTest::addColumn<QString>("secondLocator");
    QTest::addColumn<QString>("expected");
    // Works of one author sit in one group joined by the cite-group
    // delimiter; only two pointed cites in a row take the stronger one.
    QTest::newRow("none") << QString() << QString() << QStringLiteral("(Smith 2000, 2001; Doe 1999)");
    QTest::newRow("first") << QStringLiteral("5") << QString() << QStringLiteral("(Smith 2000, 5, 2001; Doe 1999)");
    QTest::newRow("second") << QString() << QStringLiteral("7") << QStringLiteral("(Smith 2000, 2001, 7; Doe 1999)");
    QTest::newRow("both") << QStringLiteral("5") << QStringLiteral("7") << QStringLiteral("(Smith 2000, 5; 2001, 7; Doe 1999)");
}

// Two works by Smith are collapsed to one name with their years, and the cite of Doe follows as a
// group of its own. With the locators 5 and 7 the text becomes "Smith 2000, 5; 2001, 7": the
// semicolon shows which number is a page and which a year.
void TestCslDifferentialFaults::aCiteGroupKeepsItsDelimiterBesideOneLocator() {
    QFETCH(QString, firstLocator);
    QFETCH(QString, secondLocator);
    QFETCH(QString, expected);
    // The years 2000 and 2001 differ, so no year suffix is in play, and both ways of collapsing
    // must give the same string. One expected column therefore serves both.
    for (const QByteArray &collapse : {QByteArray("year"), QByteArray("year-suffix")}) {
        const QByteArray xml = style("<citation collapse=\"" + collapse +
                                     "\" cite-group-delimiter=\", \"><layout prefix=\"(\" suffix=\")\" delimiter=\"; \">"
                                     "<group delimiter=\", \"><group delimiter=\" \"><names variable=\"author\"><name form=\"short\"/></names>"
                                     "<date variable=\"issued\"><date-part name=\"year\"/></date></group>"
                                     "<text variable=\"locator\"/></group></layout></citation>");
        CslEngine engine(xml);
        engine.setItems({work("a", "book", {{"Smith", "Jane"}}, 2000), work("b", "book", {{"Smith", "Jane"}}, 2001),
                         work("c", "book", {{"Doe", "Ann"}}, 1999)});
        // An empty string from the row leaves the cite without a locator, and the group around it
        // then prints no comma for it.
        CslCite a = cite("a"), b = cite("b");
        a.locator = firstLocator;
        b.locator = secondLocator;
        const int c = engine.addCitation({a, b, cite("c")}, 1);
        QCOMPARE(engine.renderCitation(c, CslFormat::Text), expected);
    }
}

// The style prints month and day but no year. A range that differs only in its years, such as 2022
// to 2024, has nothing to print, and its dash must not be left behind. When months are given they
// print even though the years they belong to stay hidden, as in November to February.
void TestCslDifferentialFaults::aRangeOfPartsTheDateDoesNotShowIsEmpty_data() {
    QTest::addColumn<QJsonArray>("dateParts");
    QTest::addColumn<QString>("expected");
    QTest::newRow("years only") << QJsonArray{QJsonArray{2022}, QJsonArray{2024}} << QStringLiteral("Title w");
    QTest::newRow("one year") << QJsonArray{QJsonArray{2022}} << QStringLiteral("Title w");
    QTest::newRow("months") << QJsonArray{QJsonArray{2022, 3}, QJsonArray{2022, 5}} << QStringLiteral("Title w, March–May");
    QTest::newRow("months across years") << QJsonArray{QJsonArray{2022, 11}, QJsonArray{2023, 2}}
                                         << QStringLiteral("Title w, November–February");
}

// The date sits in a group with a comma as delimiter. An empty date must count as empty to the
// group, or "Title w" would be followed by a stray comma.
void TestCslDifferentialFaults::aRangeOfPartsTheDateDoesNotShowIsEmpty() {
    QFETCH(QJsonArray, dateParts);
    QFETCH(QString, expected);
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><layout><group delimiter=\", \"><text variable=\"title\"/>"
                                 "<date variable=\"issued\"><date-part name=\"month\"/><date-part name=\"day\" prefix=\" \"/></date>"
                                 "</group></layout></bibliography>");
    QJsonObject w = work("w", "article-magazine", {{"Smith", "Jane"}}, 2001);
    // Replaces the plain year that work() stored, so the year 2001 passed above has no effect on
    // the result.
    w.insert("issued", QJsonObject{{"date-parts", dateParts}});
    QCOMPARE(entriesOf(xml, {w}, CslFormat::Text), QStringList({expected}));
}

// The dash takes the place of the title's text but not of its markup. In the quoted row the point
// of the group delimiter moves inside the closing quotation mark; in the italic row it stays
// outside the tag.
void TestCslDifferentialFaults::aSubstitutedTitleKeepsItsFormattingUnderTheSubstitute_data() {
    QTest::addColumn<QByteArray>("titleAttrs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("quoted") << QByteArray("quotes=\"true\"") << QStringLiteral("“---.” 2002.");
    QTest::newRow("italic") << QByteArray("font-style=\"italic\"") << QStringLiteral("<i>---</i>. 2002.");
    QTest::newRow("plain") << QByteArray() << QStringLiteral("---. 2002.");
}

void TestCslDifferentialFaults::aSubstitutedTitleKeepsItsFormattingUnderTheSubstitute() {
    // A work without authors shows its title in their place; the next work
    // of the same title replaces that run, keeping the title's quotes or font.
    QFETCH(QByteArray, titleAttrs);
    QFETCH(QString, expected);
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography subsequent-author-substitute=\"---\"><layout suffix=\".\"><group delimiter=\". \">"
                                 "<names variable=\"author\"><name/><substitute><text variable=\"title\" " +
                                 titleAttrs +
                                 "/></substitute></names>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></bibliography>");
    // The author list is empty, which sends the names element to its substitute, the title. Both
    // works are then given the same title, so the second entry repeats what the first printed in
    // the author's place.
    QJsonObject a = work("a", "article-journal", {}, 2001), b = work("b", "article-journal", {}, 2002);
    a.insert("title", "Same Title");
    b.insert("title", "Same Title");
    const QStringList entries = entriesOf(xml, {a, b}, CslFormat::Html);
    QCOMPARE(entries.size(), 2);
    // HTML is rendered because the italic row can be seen only through its tags. The failure
    // message shows both entries, since the second depends on what the first one printed.
    QVERIFY2(entries.last().contains(expected), qPrintable(entries.join(QLatin1Char('|'))));
}

// The two works are alike in author and date, so they do get suffixes a and b. The rows differ in
// where these can be printed: after a real year, nowhere, or at the spot where the style asks for
// them.
void TestCslDifferentialFaults::theYearSuffixFollowsARenderedYearNotTheNoDateTerm_data() {
    QTest::addColumn<bool>("dated");
    QTest::addColumn<QByteArray>("explicitSuffix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("dated") << true << QByteArray() << QStringLiteral("(Smith 2000a; Smith 2000b)");
    // Without a rendered year the suffix has no place of its own.
    QTest::newRow("undated") << false << QByteArray() << QStringLiteral("(Smith n.d.; Smith n.d.)");
    QTest::newRow("undated, suffix in the style") << false << QByteArray("<text variable=\"year-suffix\" prefix=\"-\"/>")
                                                 << QStringLiteral("(Smith n.d.-a; Smith n.d.-b)");
}

// In the undated case without an explicit suffix the two cites stay identical on purpose. The term
// "n.d." is text from the else branch, not a year, and no letter may be attached to it.
void TestCslDifferentialFaults::theYearSuffixFollowsARenderedYearNotTheNoDateTerm() {
    QFETCH(bool, dated);
    QFETCH(QByteArray, explicitSuffix);
    QFETCH(QString, expected);
    // The inner group has no delimiter, so the explicit suffix follows the term directly with its
    // own prefix: "n.d." and "-a" join to "n.d.-a".
    const QByteArray xml = style("<citation disambiguate-add-year-suffix=\"true\"><layout prefix=\"(\" suffix=\")\" delimiter=\"; \">"
                                 "<group delimiter=\" \"><names variable=\"author\"><name form=\"short\"/></names>"
                                 "<choose><if variable=\"issued\"><date variable=\"issued\"><date-part name=\"year\"/></date></if>"
                                 "<else><group><text term=\"no date\" form=\"short\"/>" +
                                 explicitSuffix +
                                 "</group></else></choose></group></layout></citation>");
    QJsonObject a = work("a", "book", {{"Smith", "Jane"}}, 2000), b = work("b", "book", {{"Smith", "Jane"}}, 2000);
    // Without "issued" the condition on that variable fails and the else branch prints the term.
    if (!dated) {
        a.remove("issued");
        b.remove("issued");
    }
    CslEngine engine(xml);
    engine.setItems({a, b});
    const int c = engine.addCitation({cite("a"), cite("b")}, 1);
    QCOMPARE(engine.renderCitation(c, CslFormat::Text), expected);
}

// Two sources of formatting are kept apart. Formatting set by the style is nested as written, even
// when it repeats itself; a tag inside the field's own text is read against its surroundings, so
// italics typed within italics turn upright.
void TestCslDifferentialFaults::theStylesFormattingInsideTheSameFormattingStays_data() {
    QTest::addColumn<QByteArray>("attr");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    // A macro that sets italics used where the caller sets them too.
    QTest::newRow("italic in italic") << QByteArray("font-style=\"italic\"") << QStringLiteral("Light")
                                      << QStringLiteral("<i><i>Light</i></i>");
    QTest::newRow("bold in bold") << QByteArray("font-weight=\"bold\"") << QStringLiteral("Light") << QStringLiteral("<b><b>Light</b></b>");
    // Tags typed in the field still flip.
    QTest::newRow("field tag in italic") << QByteArray("font-style=\"italic\"") << QStringLiteral("On <i>Light</i>")
                                         << QStringLiteral("<i><i>On <span style=\"font-style:normal;\">Light</span></i></i>");
}

// The same attribute goes on the text inside the macro and on the call of the macro, which gives
// the two nested tags. The whole entry is compared, so a tag merged or lost at either level would
// show.
void TestCslDifferentialFaults::theStylesFormattingInsideTheSameFormattingStays() {
    QFETCH(QByteArray, attr);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    const QByteArray xml = style("<macro name=\"title\"><text variable=\"title\" " + attr +
                                 "/></macro>"
                                 "<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><layout><text macro=\"title\" " +
                                 attr + "/></layout></bibliography>");
    QJsonObject w = work("w", "book", {{"Smith", "Jane"}}, 2001);
    w.insert("title", title);
    QCOMPARE(entriesOf(xml, {w}, CslFormat::Html), QStringList({expected}));
}

void TestCslDifferentialFaults::keysAlikeButForCaseLeaveTheOrderToTheNextKey_data() {
    QTest::addColumn<QString>("firstTitle");
    QTest::addColumn<QString>("secondTitle");
    QTest::addColumn<QStringList>("expected");
    // The later work has the capitals; the year orders them.
    QTest::newRow("capitals later") << QStringLiteral("A history of the river") << QStringLiteral("A History of the River")
                                    << QStringList{"1975", "2003"};
    QTest::newRow("capitals earlier") << QStringLiteral("A History of the River") << QStringLiteral("a history of the river")
                                      << QStringList{"1975", "2003"};
    // The control row: here the titles differ in more than their capitals, so the title decides
    // and the later year 2003 comes first.
    QTest::newRow("titles differ") << QStringLiteral("B history") << QStringLiteral("A history") << QStringList{"2003", "1975"};
}

// The two titles of the first rows are equal to the sort once case is ignored. The title key must
// then report a tie, or the year key would not be asked at all. The same two keys sort the entries
// and the cites within one citation.
void TestCslDifferentialFaults::keysAlikeButForCaseLeaveTheOrderToTheNextKey() {
    QFETCH(QString, firstTitle);
    QFETCH(QString, secondTitle);
    QFETCH(QStringList, expected);
    const QByteArray xml = style("<citation><sort><key variable=\"title\"/><key variable=\"issued\"/></sort>"
                                 "<layout delimiter=\"; \"><date variable=\"issued\"><date-part name=\"year\"/></date></layout></citation>"
                                 "<bibliography><sort><key variable=\"title\"/><key variable=\"issued\"/></sort>"
                                 "<layout><date variable=\"issued\"><date-part name=\"year\"/></date></layout></bibliography>");
    QJsonObject early = work("early", "book", {{"Smith", "Jane"}}, 1975), late = work("late", "book", {{"Smith", "Jane"}}, 2003);
    early.insert("title", firstTitle);
    late.insert("title", secondTitle);
    CslEngine engine(xml);
    // The later work goes in first both as an item and as a cite, so a tie that simply kept the
    // input order would give 2003 before 1975.
    engine.setItems({late, early});
    const int c = engine.addCitation({cite("late"), cite("early")}, 1);
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), expected);
    // The citation prints the same years in the same order with "; " between them, so its text can
    // be built from the expected entries.
    QCOMPARE(engine.renderCitation(c, CslFormat::Text), expected.join(QStringLiteral("; ")));
}

// A date given as text has no parts. It is printed once, at the place of the year part and with
// that part's prefix and suffix, and the other parts print nothing.
void TestCslDifferentialFaults::aDateGivenAsTextStandsWhereTheYearWould_data() {
    QTest::addColumn<QByteArray>("parts");
    QTest::addColumn<QString>("expected");
    QTest::newRow("year with affixes") << QByteArray("<date-part name=\"year\" prefix=\"(\" suffix=\")\"/>")
                                       << QStringLiteral("Title w (forthcoming)");
    // Without a year part there is no place for the text, and the date is empty. The group then
    // drops its blank after the title as well.
    QTest::newRow("month and day only") << QByteArray("<date-part name=\"month\"/><date-part name=\"day\" prefix=\" \"/>")
                                        << QStringLiteral("Title w");
    // The suffixes of day and month go away with their empty parts. Otherwise the text would be
    // preceded by extra blanks.
    QTest::newRow("day month year") << QByteArray("<date-part name=\"day\" suffix=\" \"/><date-part name=\"month\" suffix=\" \"/>"
                                                  "<date-part name=\"year\"/>")
                                    << QStringLiteral("Title w forthcoming");
}

// The literal replaces the whole "issued" object, so the date has no numeric parts to fall back
// on.
void TestCslDifferentialFaults::aDateGivenAsTextStandsWhereTheYearWould() {
    QFETCH(QByteArray, parts);
    QFETCH(QString, expected);
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><layout><group delimiter=\" \"><text variable=\"title\"/>"
                                 "<date variable=\"issued\">" +
                                 parts + "</date></group></layout></bibliography>");
    QJsonObject w = work("w", "chapter", {{"Smith", "Jane"}}, 2001);
    w.insert("issued", QJsonObject{{"literal", "forthcoming"}});
    QCOMPARE(entriesOf(xml, {w}, CslFormat::Text), QStringList({expected}));
}

// The rows go through both orders of a cut and a full list, then two cut lists, then a real change
// of author. Each entry is compared with the one before it by the names it shows.
void TestCslDifferentialFaults::namesCutByEtAlMatchTheSameNamesShownInFull_data() {
    QTest::addColumn<QList<QPair<QString, QString>>>("firstAuthors");
    QTest::addColumn<QList<QPair<QString, QString>>>("secondAuthors");
    QTest::addColumn<QString>("expected");
    // The two longer lists have three names and so reach et-al-min. Both are cut to Jane Doe, and
    // their hidden names, Kim and Lee against Roe and Poe, have nothing in common.
    const QList<QPair<QString, QString>> doe{{"Doe", "Jane"}}, doeAndMore{{"Doe", "Jane"}, {"Kim", "Ana"}, {"Lee", "Min"}},
        doeAndOthers{{"Doe", "Jane"}, {"Roe", "Ann"}, {"Poe", "Edgar"}}, roe{{"Roe", "Ann"}};
    // The shown names are Doe's alone either way: the whole list, "et al."
    // with it, gives way to the substitute.
    QTest::newRow("full then cut") << doe << doeAndMore << QStringLiteral("---. 2002.");
    QTest::newRow("cut then full") << doeAndMore << doe << QStringLiteral("---. 2002.");
    // Even with different hidden authors the second entry gets the dash, because both entries show
    // Doe and "et al.". What the cut leaves out does not take part in the comparison.
    QTest::newRow("both cut") << doeAndMore << doeAndOthers << QStringLiteral("---. 2002.");
    QTest::newRow("other names") << doe << roe << QStringLiteral("Roe, Ann. 2002.");
}

void TestCslDifferentialFaults::namesCutByEtAlMatchTheSameNamesShownInFull() {
    using Authors = QList<QPair<QString, QString>>;
    // QFETCH is a macro, and the comma inside the pair type would split it into separate macro
    // arguments. The alias gives the type a name without a comma; addColumn takes the type as a
    // template argument and does not need this.
    QFETCH(Authors, firstAuthors);
    QFETCH(Authors, secondAuthors);
    QFETCH(QString, expected);
    // With name-as-sort-order="first" a single author prints as "Roe, Ann", which is what the last
    // row expects when the names are not replaced.
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography subsequent-author-substitute=\"---\" et-al-min=\"3\" et-al-use-first=\"1\">"
                                 "<layout suffix=\".\"><group delimiter=\". \"><names variable=\"author\">"
                                 "<name name-as-sort-order=\"first\" delimiter=\", \"/></names>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></bibliography>");
    CslEngine engine(xml);
    engine.setItems({work("a", "book", firstAuthors, 2001), work("b", "book", secondAuthors, 2002)});
    engine.registerItems({"a", "b"});
    const QStringList entries = engine.bibliographyEntries(CslFormat::Text);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.last(), expected);
}

void TestCslDifferentialFaults::aConditionSeesAVariablePrintedInPlaceOfTheNames_data() {
    QTest::addColumn<bool>("withAuthor");
    QTest::addColumn<QString>("expected");
    // The editor stands in for the missing author; the translator shown
    // when there is an author or an editor still shows.
    QTest::newRow("editor in the author's place") << false << QStringLiteral("Roe, trans. by Poe");
    QTest::newRow("author") << true << QStringLiteral("Doe, trans. by Poe");
}

// A variable printed by a substitute is not printed a second time later in the entry. That must
// hold for output only: if the condition also took the editor for empty, the work without authors
// would lose its translator.
void TestCslDifferentialFaults::aConditionSeesAVariablePrintedInPlaceOfTheNames() {
    QFETCH(bool, withAuthor);
    QFETCH(QString, expected);
    // The condition asks for author or editor, with match="any". In the row without authors the
    // editor alone satisfies it, after being used up in the author's place.
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><layout><group delimiter=\", \">"
                                 "<names variable=\"author\"><name form=\"short\"/><substitute><names variable=\"editor\"/></substitute></names>"
                                 "<choose><if variable=\"author editor\" match=\"any\"><names variable=\"translator\">"
                                 "<label form=\"verb-short\" suffix=\" \"/><name form=\"short\"/></names></if></choose>"
                                 "</group></layout></bibliography>");
    QJsonObject w = work("w", "book", withAuthor ? QList<QPair<QString, QString>>{{"Doe", "Jane"}} : QList<QPair<QString, QString>>{}, 2001);
    // The author key is removed outright so that the variable is absent and not just an empty
    // list.
    if (!withAuthor)
        w.remove("author");
    // The editor is there in both rows. With an author present the substitute is not used, so Roe
    // does not appear in "Doe, trans. by Poe".
    w.insert("editor", QJsonArray{QJsonObject{{"family", "Roe"}, {"given", "Ann"}}});
    w.insert("translator", QJsonArray{QJsonObject{{"family", "Poe"}, {"given", "Edgar"}}});
    QCOMPARE(entriesOf(xml, {w}, CslFormat::Text), QStringList({expected}));
}

void TestCslDifferentialFaults::anEscapedCharacterIsNoPunctuation_data() {
    QTest::addColumn<QByteArray>("urlAffixes");
    QTest::addColumn<QString>("expected");
    // "&#62;" ends in a semicolon in HTML, but what the reader sees is ">",
    // which takes the entry's closing period.
    QTest::newRow("angle brackets") << QByteArray("prefix=\"&lt;\" suffix=\"&gt;\"")
                                    << QStringLiteral("Title w. &#60;https://example.org/w&#62;.");
    // A real semicolon still gives way to the period.
    QTest::newRow("semicolon") << QByteArray("suffix=\";\"") << QStringLiteral("Title w. https://example.org/w;");
}

void TestCslDifferentialFaults::anEscapedCharacterIsNoPunctuation() {
    QFETCH(QByteArray, urlAffixes);
    QFETCH(QString, expected);
    // The layout closes the entry with a point, and the URL stands last. Whether the point is
    // printed depends on the character before it, so the affix of the URL decides. In the first
    // row that character is ">", written in HTML as "&#62;", and the semicolon of the escape must
    // not count as punctuation of the text.
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><layout suffix=\".\"><group delimiter=\". \"><text variable=\"title\"/>"
                                 "<text variable=\"URL\" " +
                                 urlAffixes + "/></group></layout></bibliography>");
    QJsonObject w = work("w", "webpage", {{"Smith", "Jane"}}, 2001);
    w.insert("URL", "https://example.org/w");
    const QStringList entries = entriesOf(xml, {w}, CslFormat::Html);
    QCOMPARE(entries.size(), 1);
    QVERIFY2(entries.first().contains(expected), qPrintable(entries.first()));
}

// A number may be inside a range only if nothing is printed with it. The rows add a suffix, a
// prefix or a locator to one cite and show where the run breaks. Two neighbours left over, such as
// 1 and 2 or 3 and 4, are listed singly; the ranges expected here span at least three numbers.
void TestCslDifferentialFaults::numberRangesHoldBareNumbers_data() {
    QTest::addColumn<bool>("showsLocator");
    QTest::addColumn<QList<CslCite>>("cites");
    QTest::addColumn<QString>("expected");
    // A cite with extras, where an empty string stands for an extra that is not wanted.
    auto with = [](const QString &id, const QString &locator, const QString &prefix, const QString &suffix) {
        CslCite c = cite(id);
        c.locator = locator;
        c.prefix = prefix;
        c.suffix = suffix;
        return c;
    };
    const CslCite one = cite("w1"), two = cite("w2"), three = cite("w3"), four = cite("w4");
    // The suffix belongs to its own number, so that number cannot end a range.
    QTest::newRow("suffix") << true << QList<CslCite>{one, two, with("w3", {}, {}, " x")} << QStringLiteral("[1, 2, 3 x]");
    QTest::newRow("suffix between") << true << QList<CslCite>{one, with("w2", {}, {}, " x"), three, four}
                                    << QStringLiteral("[1, 2 x, 3, 4]");
    // A prefix stands before the range it opens, never inside one.
    QTest::newRow("prefix opens") << true << QList<CslCite>{one, with("w2", {}, "see ", {}), three, four}
                                  << QStringLiteral("[1, see 2–4]");
    QTest::newRow("shown locator") << true << QList<CslCite>{one, with("w2", "3", {}, {}), three, four}
                                   << QStringLiteral("[1, 2 p. 3, 3, 4]");
    // A locator the style never prints leaves the number bare.
    QTest::newRow("unprinted locator") << false << QList<CslCite>{one, with("w2", "3", {}, {}), three, four}
                                       << QStringLiteral("[1–4]");
}

// The same cites with a locator give "[1, 2 p. 3, 3, 4]" or "[1–4]", depending on the style alone.
// The engine has to look at what the cite prints, not at whether the cite carries a locator.
void TestCslDifferentialFaults::numberRangesHoldBareNumbers() {
    QFETCH(bool, showsLocator);
    QFETCH(QList<CslCite>, cites);
    QFETCH(QString, expected);
    // The whole locator group is left out of the style when the row does not want it, so there is
    // no element that could print it.
    const QByteArray locator = showsLocator ? "<group delimiter=\" \"><label variable=\"locator\" form=\"short\"/>"
                                              "<text variable=\"locator\"/></group>"
                                            : "";
    const QByteArray xml = style("<citation collapse=\"citation-number\"><layout prefix=\"[\" suffix=\"]\" delimiter=\", \">"
                                 "<group delimiter=\" \"><text variable=\"citation-number\"/>" +
                                 locator +
                                 "</group></layout></citation>"
                                 "<bibliography><layout><text variable=\"citation-number\"/></layout></bibliography>");
    CslEngine engine(xml);
    engine.setItems({work("w1", "book", {{"Smith", "Jane"}}, 2001), work("w2", "book", {{"Doe", "Jane"}}, 2002),
                     work("w3", "book", {{"Kim", "Ana"}}, 2003), work("w4", "book", {{"Lee", "Min"}}, 2004)});
    // Registering the works first fixes their numbers: the bibliography has no sort, so w1 to w4
    // are numbered 1 to 4 before the citation is added, and the numbers do not depend on which
    // cites a row uses.
    engine.registerItems({"w1", "w2", "w3", "w4"});
    const int c = engine.addCitation(cites, 1);
    QCOMPARE(engine.renderCitation(c, CslFormat::Text), expected);
}

// The label is plural when the page field holds a range, whatever kind of number it uses. The rows
// also check that a typed hyphen becomes an en dash, that capitals are kept, and that a single
// Roman number of several letters is still one page.
void TestCslDifferentialFaults::romanPageRangesArePlural_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("expected");
    QTest::newRow("roman range") << QStringLiteral("xii-xiv") << QStringLiteral("pp. xii–xiv");
    QTest::newRow("capital roman range") << QStringLiteral("XII–XIV") << QStringLiteral("pp. XII–XIV");
    QTest::newRow("one roman page") << QStringLiteral("iv") << QStringLiteral("p. iv");
    QTest::newRow("arabic range") << QStringLiteral("45-67") << QStringLiteral("pp. 45–67");
}

// Label and number come from the same variable, so "xii-xiv" must be understood as a range twice:
// once to choose "pp." and once to print the dash.
void TestCslDifferentialFaults::romanPageRangesArePlural() {
    QFETCH(QString, page);
    QFETCH(QString, expected);
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><layout><group delimiter=\" \"><label variable=\"page\" form=\"short\"/>"
                                 "<text variable=\"page\"/></group></layout></bibliography>");
    QJsonObject w = work("w", "chapter", {{"Smith", "Jane"}}, 2001);
    w.insert("page", page);
    QCOMPARE(entriesOf(xml, {w}, CslFormat::Text), QStringList({expected}));
}

namespace {

// A note style whose first note starts with the title when a work has no
// author, naming its editor after the title; later notes give the author or
// editor short, and the title only where names tell nothing apart.
const QByteArray editorAfterTitle = [] {
    // A lambda builds the style because it needs a change after style() has returned it, while the
    // constant itself stays const.
    QByteArray xml = style(
        "<citation disambiguate-add-givenname=\"true\"><layout><choose><if position=\"subsequent\"><group delimiter=\", \">"
        "<names variable=\"author\"><name form=\"short\"/><substitute><names variable=\"editor\"/></substitute></names>"
        "<choose><if disambiguate=\"true\"><text variable=\"title\"/></if></choose></group></if>"
        "<else><group delimiter=\", \"><names variable=\"author\"><name/><substitute><text variable=\"title\"/></substitute></names>"
        "<text variable=\"title\"/><names variable=\"editor\" prefix=\"ed. by \"><name/></names></group></else>"
        "</choose></layout></citation>");
    // Turns the style into a note style. The replacement depends on the exact text style() writes
    // for the class; if the two drift apart nothing is replaced, no error is raised, and the style
    // stays in-text.
    return xml.replace("class=\"in-text\"", "class=\"note\"");
}();

// A name list with one person, ready to be inserted as author or editor. Without a given name the
// key is left out, as in work().
QJsonArray person(const QString &family, const QString &given = {}) {
    QJsonObject n{{"family", family}};
    if (!given.isEmpty())
        n.insert("given", given);
    return QJsonArray{n};
}

} // namespace

void TestCslDifferentialFaults::namesTellWorksApart_data() {
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QList<QJsonObject>>("works");
    QTest::addColumn<QStringList>("cited");
    QTest::addColumn<QStringList>("expected");
    // Later notes compare the names they show themselves: Giulia Rossi,
    // editor of one work and author of another, is told from the Rossi known
    // by family alone by her given name, though the first note of her edited
    // book names her after its title.
    QJsonObject bare{{"id", "bare"}, {"type", "book"}, {"title", "Birds"}, {"author", person("Rossi")}};
    QJsonObject edited{{"id", "edited"}, {"type", "book"}, {"title", "Economics"}, {"editor", person("Rossi", "Giulia")}};
    // Giulia Rossi's two works both read "Giulia Rossi" in later notes, so her given name sets
    // them apart from the bare Rossi but not from each other. That is why their titles, printed
    // under the disambiguate condition, come back, while the later note for "Birds" is just
    // "Rossi".
    QJsonObject written{{"id", "written"}, {"type", "book"}, {"title", "Light"}, {"author", person("Rossi", "Giulia")}};
    QTest::newRow("later notes take the names they show") << editorAfterTitle << QList<QJsonObject>{edited, bare, written}
                                                          << QStringList{"edited", "bare", "written", "edited", "bare", "written"}
                                                          << QStringList{"Economics, ed. by Giulia Rossi", "Rossi, Birds",
                                                                         "Giulia Rossi, Light", "Giulia Rossi, Economics",
                                                                         "Rossi", "Giulia Rossi, Light"};
}

// The works are cited by id, so a work can be cited twice. In the table each of the three is cited
// once in full and then again, in the same order, as a later note.
void TestCslDifferentialFaults::namesTellWorksApart() {
    QFETCH(QByteArray, xml);
    QFETCH(QList<QJsonObject>, works);
    QFETCH(QStringList, cited);
    QFETCH(QStringList, expected);
    CslEngine engine(xml);
    engine.setItems(works);
    QList<int> cites;
    for (const QString &id : cited)
        cites.append(engine.addCitation({cite(id)}, int(cites.size()) + 1));
    QStringList shown;
    for (const int c : cites)
        shown.append(engine.renderCitation(c, CslFormat::Text));
    QCOMPARE(shown, expected);
}

namespace {

// The style prints no year, so works can be told apart only by their names. Because of
// delimiter-precedes-et-al="always" there is a comma even after one name, as in "(Jane Smith, et
// al.)". No given-name rule is named, and the expected cites expand a name just where it helps to
// separate cites.
const QByteArray oneNameThenEtAl = style(
    "<citation et-al-min=\"3\" et-al-use-first=\"1\" disambiguate-add-names=\"true\" disambiguate-add-givenname=\"true\">"
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><names variable=\"author\">"
    "<name form=\"short\" initialize-with=\". \" and=\"text\" delimiter-precedes-et-al=\"always\"/></names></layout></citation>");

} // namespace

// The rows are small sets of works that read alike at first. Names and initials are added in
// steps, and a step is kept only for the cites it helps: what one pair needs must not spill over
// to the others.
void TestCslDifferentialFaults::namesAreAddedOnlyWhileTheyTellCitesApart_data() {
    QTest::addColumn<QList<QJsonObject>>("works");
    QTest::addColumn<QStringList>("expected");
    // Four works read "Garcia et al."; two are told apart only by Smith's
    // given names, the other two by their second names alone: those keep
    // two names and their second names stay short.
    QTest::newRow("given names of one pair stay with the pair")
        << QList<QJsonObject>{work("g1", "book", {{"Garcia", "María"}, {"Smith", "J. R."}, {"Rossi", "Giulia"}}, 2000),
                              work("g2", "book", {{"Garcia", "María"}, {"Lee", "Min"}, {"Berg", "Anne"}}, 2000),
                              work("g3", "book", {{"Garcia", "María"}, {"Smith", "Jane"}, {"Green", "Jean"}}, 2000),
                              work("g4", "book", {{"Garcia", "María"}, {"Kowalski", "Piotr"}, {"Müller", "Jürgen"}, {"Rossi", "Giulia"}}, 2000)}
        << QStringList{"(Garcia, J. R. Smith, et al.)", "(Garcia, Lee, et al.)", "(Garcia, J. Smith, et al.)", "(Garcia, Kowalski, et al.)"};
    // Given names split "And et al." in two; each part is told apart by its
    // second names, and neither gets a third.
    QTest::newRow("both parts of a split set take the names they need")
        << QList<QJsonObject>{work("p1", "book", {{"And", ""}, {"Green", "J"}, {"Smith", "J"}}, 2000),
                              work("p2", "book", {{"And", ""}, {"Mul", "J"}, {"Smith", "J"}}, 2000),
                              work("q1", "book", {{"And", "Erik"}, {"Brown", "A"}, {"Smith", "J"}}, 2000),
                              work("q2", "book", {{"And", "Erik"}, {"Who", "A"}, {"Smith", "J"}}, 2000)}
        << QStringList{"(And, Green, et al.)", "(And, Mul, et al.)", "(E. And, Brown, et al.)", "(E. And, Who, et al.)"};
    // Given names are expanded from the first name on and no further than
    // the cites need: once Lee's initial tells them apart, Smith stays short.
    QTest::newRow("the first name that tells cites apart is the only one expanded")
        << QList<QJsonObject>{work("l1", "book", {{"Lee", "Min"}, {"Smith", "J. R."}}, 2000),
                              work("l2", "book", {{"Lee", "Ana"}, {"Smith", "Jane"}}, 2000)}
        << QStringList{"(M. Lee and Smith)", "(A. Lee and Smith)"};
    // Comparing cites is looser than comparing people. "Lee" and "M. Lee" are two different texts,
    // which is enough here, although under the person rules of
    // givenNamesUnderPersonRulesTellPeopleApart a bare name is not told from a fuller one.
    QTest::newRow("a name without given names tells cites apart unexpanded")
        << QList<QJsonObject>{work("l1", "book", {{"Lee", ""}, {"Smith", "J. R."}}, 2000),
                              work("l2", "book", {{"Lee", "Min"}, {"Smith", "Jane"}}, 2000)}
        << QStringList{"(Lee and Smith)", "(M. Lee and Smith)"};
    // Both first authors are Min Lee, so an initial would change both cites in the same way. It is
    // not kept, and the search moves on to Smith, whose initials "J. R." and "J." do differ.
    QTest::newRow("a later name is expanded when the earlier are alike")
        << QList<QJsonObject>{work("l1", "book", {{"Lee", "Min"}, {"Smith", "J. R."}}, 2000),
                              work("l2", "book", {{"Lee", "Min"}, {"Smith", "Jane"}}, 2000)}
        << QStringList{"(Lee and J. R. Smith)", "(Lee and J. Smith)"};
}

// The expected strings stand in the order of the works. The number of works differs from row to
// row, so whole lists are compared, and a mismatch in one cite fails the row.
void TestCslDifferentialFaults::namesAreAddedOnlyWhileTheyTellCitesApart() {
    QFETCH(QList<QJsonObject>, works);
    QFETCH(QStringList, expected);
    CslEngine engine(oneNameThenEtAl);
    engine.setItems(works);
    QList<int> cites;
    for (const QJsonObject &w : works)
        cites.append(engine.addCitation({cite(w.value("id").toString())}, int(cites.size()) + 1));
    QStringList shown;
    for (const int c : cites)
        shown.append(engine.renderCitation(c, CslFormat::Text));
    QCOMPARE(shown, expected);
}

// The dash says "the same authors as above", so equal print is not enough: the people behind the
// names have to match as well. With et-al-use-first at 1 the comparison covers the first author,
// the one name a cut list shows.
void TestCslDifferentialFaults::namesPrintedAlikeStandForTheSamePeopleOnly_data() {
    QTest::addColumn<QJsonArray>("firstAuthors");
    QTest::addColumn<QJsonArray>("secondAuthors");
    QTest::addColumn<QString>("expected");
    const QJsonObject jane{{"family", "Doe"}, {"given", "Jane"}}, john{{"family", "Doe"}, {"given", "John"}},
        kim{{"family", "Kim"}, {"given", "Ana"}}, lee{{"family", "Lee"}, {"given", "Min"}};
    // Jane and John Doe both print "Doe J": the dash would give Jane's
    // work to John.
    QTest::newRow("other person, same print") << QJsonArray{jane} << QJsonArray{john} << QStringLiteral("Doe J. 2002.");
    // The control for the row above: the same John Doe in both entries prints the same "Doe J" and
    // is replaced.
    QTest::newRow("same person") << QJsonArray{john} << QJsonArray{john} << QStringLiteral("---. 2002.");
    QTest::newRow("cut lists, other first person")
        << QJsonArray{jane, kim, lee} << QJsonArray{john, kim, lee} << QStringLiteral("Doe J and others. 2002.");
    // One author in full against three cut to one: both show John Doe, so the names and the words
    // "and others" give way together.
    QTest::newRow("cut list after the same person") << QJsonArray{john} << QJsonArray{john, kim, lee} << QStringLiteral("---. 2002.");
    // The same organisation entered in two ways. A family name without any given name and a
    // literal name print the same text and count as one author.
    QTest::newRow("whole name as family or literal")
        << QJsonArray{QJsonObject{{"family", "City Zoo"}}} << QJsonArray{QJsonObject{{"literal", "City Zoo"}}}
        << QStringLiteral("---. 2002.");
}

void TestCslDifferentialFaults::namesPrintedAlikeStandForTheSamePeopleOnly() {
    QFETCH(QJsonArray, firstAuthors);
    QFETCH(QJsonArray, secondAuthors);
    QFETCH(QString, expected);
    QCOMPARE(secondEntryUnderADash(1, firstAuthors, secondAuthors), expected);
}

namespace {

// Authors and then editors, each list cut after one name at three; two works
// by Garcia read "Garcia et al." until their second authors are shown.
const QByteArray authorsThenEditors = style(
    "<macro name=\"people\"><group delimiter=\", \"><names variable=\"author\"><name form=\"short\" delimiter=\", \"/></names>"
    "<names variable=\"editor\" prefix=\"ed. \"><name form=\"short\" delimiter=\", \"/></names></group></macro>"
    "<citation et-al-min=\"3\" et-al-use-first=\"1\" disambiguate-add-names=\"true\" disambiguate-add-givenname=\"true\">"
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><text macro=\"people\"/></layout></citation>"
    "<bibliography et-al-min=\"3\" et-al-use-first=\"1\"><layout><group delimiter=\". \"><text macro=\"people\"/><text variable=\"title\"/></group></layout></bibliography>");

// Two works made by this function differ in their id, their title and the family name of the
// second author. The given name "Min" is the same for all, so it cannot help to tell them apart.
QJsonObject editedWork(const QString &id, const QString &secondAuthor) {
    QJsonObject w = work(id, "chapter", {{"Garcia", "María"}, {secondAuthor, "Min"}, {"Berg", "Anne"}}, 2000);
    // Three editors reach et-al-min just as the three authors do. Both lists are cut to one name,
    // which lets the test see which of the two gains a second one.
    w.insert("editor", QJsonArray{QJsonObject{{"family", "Kim"}, {"given", "Ana"}}, QJsonObject{{"family", "Park"}, {"given", "Jin"}},
                                  QJsonObject{{"family", "Cho"}, {"given", "Hana"}}});
    return w;
}

} // namespace

// One style prints two name lists through the same macro, and only the first of them may grow when
// the cites are ambiguous.
void TestCslDifferentialFaults::addedNamesStayWithTheCitedNames_data() {
    QTest::addColumn<bool>("inBibliography");
    QTest::addColumn<bool>("suppressAuthor");
    QTest::addColumn<QString>("expected");
    // The authors are the names the cite is told apart by: they gain a name,
    // in the cite and in the entry; the editors keep the style's et-al.
    QTest::newRow("cite") << false << false << QStringLiteral("(Garcia, Lee, et al., ed. Kim et al.)");
    // The entry takes the added name because cites and entries share the same et-al settings,
    // three names cut to one. The point of the last "et al." also serves as the point of the group
    // delimiter before the title.
    QTest::newRow("entry") << true << false << QStringLiteral("Garcia, Lee, et al., ed. Kim et al. Title a");
    // Left out of the cite, the authors take their added names with them.
    QTest::newRow("cite without its author") << false << true << QStringLiteral("(ed. Kim et al.)");
}

// The expected text belongs to work "a" alone. Work "b" is cited only to make "Garcia et al."
// ambiguous.
void TestCslDifferentialFaults::addedNamesStayWithTheCitedNames() {
    QFETCH(bool, inBibliography);
    QFETCH(bool, suppressAuthor);
    QFETCH(QString, expected);
    const QList<QJsonObject> works{editedWork("a", "Lee"), editedWork("b", "Smith")};
    CslEngine engine(authorsThenEditors);
    engine.setItems(works);
    CslCite first = cite("a");
    // Just the first cite leaves its author out. The names added for its sake must not be passed
    // on to the editors, who now open the cite.
    first.suppressAuthor = suppressAuthor;
    const int c = engine.addCitation({first}, 1);
    // Added before anything is rendered. Without this second work the first cite would have no
    // rival and would keep one author.
    engine.addCitation({cite("b")}, 2);
    // The bibliography has no sort and "a" is cited first, so its entry is the first in the list.
    if (inBibliography)
        QCOMPARE(engine.bibliographyEntries(CslFormat::Text).first(), expected);
    else
        QCOMPARE(engine.renderCitation(c, CslFormat::Text), expected);
}

// The table holds citing orders alone, because the expected cite of a work is the same in all of
// them.
void TestCslDifferentialFaults::namesAddedDoNotDependOnTheOrderOfCiting_data() {
    QTest::addColumn<QStringList>("order");
    // Five works read "Smith, et al.". Given names tell Jane's and John's
    // works from each other and from J. R. Smith's at one name; J. R.
    // Smith's three need their second and third names. How the set is told
    // apart is a matter of which works are in it, whichever is cited first.
    QTest::newRow("J. R. Smith first") << QStringList{"a", "b", "c", "d", "e"};
    QTest::newRow("Jane Smith first") << QStringList{"c", "d", "e", "a", "b"};
    QTest::newRow("John Smith first") << QStringList{"e", "d", "c", "b", "a"};
    QTest::newRow("interleaved") << QStringList{"d", "c", "a", "e", "b"};
}

// Fails if the set is worked through in citing order and a decision made for an early work is left
// standing when a later one changes the picture.
void TestCslDifferentialFaults::namesAddedDoNotDependOnTheOrderOfCiting() {
    QFETCH(QStringList, order);
    const QHash<QString, QJsonObject> works{
        {"a", work("a", "book", {{"Smith", "J. R."}, {"Brown", "Anna"}, {"Garcia", "María"}}, 2000)},
        {"b", work("b", "book", {{"Smith", "J. R."}, {"Brown", "Anna"}, {"Gates", "Henry"}}, 2000)},
        {"c", work("c", "book", {{"Smith", "Jane"}, {"Green", "Jean"}, {"Müller", "Jürgen"}}, 2000)},
        {"d", work("d", "book", {{"Smith", "J. R."}, {"Okafor", "Chidi"}, {"Fontaine", "Jean"}}, 2000)},
        {"e", work("e", "book", {{"Smith", "John"}, {"Brown", "Anna"}, {"Kim", "Ana"}}, 2000)}};
    // Jane and John share the initial "J.", so whole given names are needed, while J. R. Smith is
    // set apart by his initials. Works a and b both go on with Brown, so the third name is needed.
    // All three are then shown, nothing is left to cut, and the list ends in "and Garcia" instead
    // of "et al.". Work d is already clear at Okafor.
    const QHash<QString, QString> expected{{"a", "(J. R. Smith, Brown, and Garcia)"},
                                           {"b", "(J. R. Smith, Brown, and Gates)"},
                                           {"c", "(Jane Smith, et al.)"},
                                           {"d", "(J. R. Smith, Okafor, et al.)"},
                                           {"e", "(John Smith, et al.)"}};
    // The items are set in the same order as they are cited, so neither order stays fixed while
    // the other changes.
    CslEngine engine(oneNameThenEtAl);
    QList<QJsonObject> items;
    for (const QString &id : order)
        items.append(works.value(id));
    engine.setItems(items);
    // The handles are kept by id, so a cite can be compared with the text expected for its work
    // whatever its place in the order. The number passed is taken before the new handle goes in,
    // so it starts at 1.
    QHash<QString, int> cites;
    for (const QString &id : order)
        cites.insert(id, engine.addCitation({cite(id)}, int(cites.size()) + 1));
    for (const QString &id : order)
        QCOMPARE(engine.renderCitation(cites.value(id), CslFormat::Text), expected.value(id));
}

// These rules ask whether two names belong to different people, not whether two cites read alike.
// That makes a difference for names without given names and for names that appear only after the
// list has been lengthened.
void TestCslDifferentialFaults::givenNamesUnderPersonRulesTellPeopleApart_data() {
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<QList<QJsonObject>>("works");
    QTest::addColumn<QStringList>("expected");
    // A Kowalski known by family alone may be Piotr: under rules that tell
    // people apart, his initial does not tell the works apart, their second
    // names do.
    const QList<QJsonObject> kowalski{work("k1", "book", {{"Kowalski", ""}, {"Taylor", "Tom"}, {"Rossi", "Giulia"}}, 2000),
                                      work("k2", "book", {{"Kowalski", "Piotr"}, {"Green", "Jean"}, {"Rossi", "Giulia"}}, 2000)};
    // Both cites start as "(Kowalski, et al. 2000)". The initial is ruled out, so the second
    // names, Taylor and Green, have to do the work, and the first names stay short in both cites.
    const QStringList bySecondNames{"(Kowalski, Taylor, et al. 2000)", "(Kowalski, Green, et al. 2000)"};
    QTest::newRow("primary name, a name by family alone") << QByteArray("primary-name") << kowalski << bySecondNames;
    QTest::newRow("all names, a name by family alone") << QByteArray("all-names") << kowalski << bySecondNames;
    // John and Arthur Jones are two people wherever they show, also as names
    // added to tell cites apart; the primary name rule expands the first only.
    const QList<QJsonObject> jones{work("j1", "book", {{"Smith", "Jo"}, {"Brown", "Anna"}, {"Jones", "John"}}, 2000),
                                   work("j2", "book", {{"Smith", "Jo"}, {"Brown", "Anna"}, {"Jones", "Arthur"}}, 2000)};
    QTest::newRow("all names, an added name")
        << QByteArray("all-names") << jones << QStringList{"(Smith, Brown, and J. Jones 2000)", "(Smith, Brown, and A. Jones 2000)"};
    // Under this rule Jones is not expanded, so even all three names would read alike: Smith,
    // Brown and Jones in both works. Names that tell nothing apart are taken back, and the cites
    // return to one name although they remain ambiguous.
    QTest::newRow("primary name, an added name") << QByteArray("primary-name") << jones
                                                 << QStringList{"(Smith, et al. 2000)", "(Smith, et al. 2000)"};
}

// The rule is the one part of the style that changes between rows. The year is printed, but it is
// 2000 for all the works and so does not separate them.
void TestCslDifferentialFaults::givenNamesUnderPersonRulesTellPeopleApart() {
    QFETCH(QByteArray, rule);
    QFETCH(QList<QJsonObject>, works);
    QFETCH(QStringList, expected);
    CslEngine engine(style("<citation et-al-min=\"3\" et-al-use-first=\"1\" disambiguate-add-names=\"true\" "
                           "disambiguate-add-givenname=\"true\" givenname-disambiguation-rule=\"" + rule + "\">"
                           "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\" \"><names variable=\"author\">"
                           "<name form=\"short\" initialize-with=\". \" and=\"text\" delimiter-precedes-et-al=\"always\"/></names>"
                           "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation>"));
    engine.setItems(works);
    QList<int> cites;
    for (const QJsonObject &w : works)
        cites.append(engine.addCitation({cite(w.value("id").toString())}, int(cites.size()) + 1));
    QStringList shown;
    for (const int c : cites)
        shown.append(engine.renderCitation(c, CslFormat::Text));
    QCOMPARE(shown, expected);
}

// A class with Q_OBJECT that is declared in a .cpp file needs the output of moc included in that
// same file, after the class. Slots defined further down are still members of the class declared
// above and run with the rest, as long as they are declared there.
LARKSPAN_TEST_MAIN(TestCslDifferentialFaults)
#include "tst_csldifferentialfaults.moc"
void TestCslDifferentialFaults::entriesKeepTheirOwnNamesWhenCitesExpandGivenNames_data() {
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<QStringList>("cites");
    QTest::addColumn<QStringList>("entries");
    // John and Jane Smith of 2012 cite by their whole given names; the list
    // still initializes them as its own names say, and sorts them as it
    // prints them: the two alike keep the order they were cited in, ahead of
    // "Smith, J.R.", then by the next key.
    const QStringList entries{"Smith, J., 2012. Title john", "Smith, J., 2012. Title jane", "Smith, J.R., 1990. Title jr",
                              "Smith, J.R., 1980. Title jr2"};
    // The two J. R. Smith works differ by year, so cite by cite nothing is ambiguous and they stay
    // "Smith". John and Jane share both the year and the initial, and so need their whole given
    // names.
    QTest::newRow("by-cite") << QByteArray("by-cite")
                             << QStringList{"(John Smith, 2012)", "(Jane Smith, 2012)", "(Smith, 1990)", "(Smith, 1980)"} << entries;
    // Here the rule is about people. J. R. Smith is neither John nor Jane, so the initials show in
    // both of that person's cites, even though the years already differ. The entries are the same
    // under all three rules.
    QTest::newRow("all-names") << QByteArray("all-names")
                               << QStringList{"(John Smith, 2012)", "(Jane Smith, 2012)", "(J. R. Smith, 1990)", "(J. R. Smith, 1980)"}
                               << entries;
    QTest::newRow("primary-name") << QByteArray("primary-name")
                                  << QStringList{"(John Smith, 2012)", "(Jane Smith, 2012)", "(J. R. Smith, 1990)", "(J. R. Smith, 1980)"}
                                  << entries;
}

// The author macro is used twice in the bibliography, as sort key and as printed text, and has its
// own initialize-with. Neither use may pick up the expanded names that the cites need.
void TestCslDifferentialFaults::entriesKeepTheirOwnNamesWhenCitesExpandGivenNames() {
    QFETCH(QByteArray, rule);
    QFETCH(QStringList, cites);
    QFETCH(QStringList, entries);
    const QByteArray xml = style(
        "<macro name=\"author\"><names variable=\"author\"><name name-as-sort-order=\"all\" sort-separator=\", \" "
        "initialize-with=\".\" delimiter=\", \"/></names></macro>"
        "<macro name=\"year\"><date variable=\"issued\"><date-part name=\"year\"/></date></macro>"
        "<citation disambiguate-add-givenname=\"true\" givenname-disambiguation-rule=\"" + rule + "\">"
        "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\", \"><names variable=\"author\">"
        "<name form=\"short\" initialize-with=\". \"/></names><text macro=\"year\"/></group></layout></citation>"
        "<bibliography><sort><key macro=\"author\"/><key macro=\"year\" sort=\"descending\"/></sort>"
        "<layout><group delimiter=\". \"><group delimiter=\", \"><text macro=\"author\"/><text macro=\"year\"/></group>"
        "<text variable=\"title\"/></group></layout></bibliography>");
    // Title jr2 is first among the items but last in the expected entries, after the sort by
    // author and then by descending year. John and Jane have equal keys, "Smith, J." and 2012, and
    // keep their order.
    const QList<QJsonObject> works{work("jr2", "book", {{"Smith", "J. R."}}, 1980), work("john", "book", {{"Smith", "John"}}, 2012),
                                   work("jane", "book", {{"Smith", "Jane"}}, 2012), work("jr", "book", {{"Smith", "J. R."}}, 1990)};
    CslEngine engine(xml);
    engine.setItems(works);
    QList<int> placed;
    for (const char *id : {"john", "jane", "jr", "jr2"})
        placed.append(engine.addCitation({cite(id)}, int(placed.size()) + 1));
    QStringList shown;
    for (const int c : placed)
        shown.append(engine.renderCitation(c, CslFormat::Text));
    // Cites and entries are checked in the same run, so the expansion is known to be in force when
    // the entries are compared.
    QCOMPARE(shown, cites);
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), entries);
}

void TestCslDifferentialFaults::aSeasonIsNoMonthToTheSort_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QJsonObject>("winter");
    // Winter 1989 has no month: it sorts as 1989 alone, beside the work of
    // 1989 without a month and ahead of July 1989, and takes its year suffix
    // in that order.
    const QJsonObject seasonField{{"date-parts", QJsonArray{QJsonArray{1989}}}, {"season", 4}};
    // The same winter with the season in the place of the month. The number 24 is not a calendar
    // month; read as one it would come after July, which is 7, and move the work to the end.
    const QJsonObject seasonAsMonth{{"date-parts", QJsonArray{QJsonArray{1989, 24}}}};
    QTest::newRow("date variable, season field") << QByteArray("<key variable=\"issued\"/>") << seasonField;
    QTest::newRow("date variable, season as month") << QByteArray("<key variable=\"issued\"/>") << seasonAsMonth;
    QTest::newRow("macro of year and month") << QByteArray("<key macro=\"date\"/>") << seasonField;
}

// The entries print the year alone, so their order can be seen only through the titles and the
// suffixes. Winter and the plain year tie as 1989 and keep the order in which they were cited;
// July, which has a real month, follows them.
void TestCslDifferentialFaults::aSeasonIsNoMonthToTheSort() {
    QFETCH(QByteArray, key);
    QFETCH(QJsonObject, winter);
    const QByteArray xml = style(
        "<macro name=\"date\"><date variable=\"issued\"><date-part name=\"year\"/><date-part name=\"month\" prefix=\" \"/></date></macro>"
        "<citation disambiguate-add-year-suffix=\"true\"><layout delimiter=\"; \"><group delimiter=\" \"><names variable=\"author\">"
        "<name form=\"short\"/></names><date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation>"
        "<bibliography><sort>" + key + "</sort><layout><group delimiter=\" \"><text variable=\"title\"/>"
        "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></bibliography>");
    QJsonObject july = work("july", "book", {{"Nguyen", "Van Anh"}}, 1989);
    july.insert("issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{1989, 7, 26}}}});
    QJsonObject season = work("winter", "book", {{"Nguyen", "Van Anh"}}, 1989);
    season.insert("issued", winter);
    const QJsonObject year = work("year", "book", {{"Nguyen", "Van Anh"}}, 1989);
    CslEngine engine(xml);
    engine.setItems({july, season, year});
    // July is cited first and still ends up with the suffix c. The letters follow the sorted
    // bibliography and not the order of the cites.
    engine.addCitation({cite("july"), cite("winter"), cite("year")}, 1);
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList({"Title winter 1989a", "Title year 1989b", "Title july 1989c"}));
}

// The issue is text that the style writes into the macro itself. Kept alone, the "2" would give
// the untitled work a key, and in ascending order "2" would come before "2" followed by a title
// and put that work first.
void TestCslDifferentialFaults::aMacroKeyWhoseVariablesAreAllEmptyIsEmpty_data() {
    QTest::addColumn<QByteArray>("direction");
    QTest::addColumn<QByteArray>("macro");
    QTest::addColumn<QStringList>("expected");
    // "2" then the title, as a style files one kind of work: a work without
    // a title prints nothing for the macro, so its key is empty and goes
    // last whichever way the list runs.
    const QByteArray fixedThenTitle = "<text value=\"2\"/><text variable=\"title\"/>";
    QTest::newRow("ascending") << QByteArray("ascending") << fixedThenTitle
                               << QStringList{"Alpha", "Beta", "(1990)"};
    QTest::newRow("descending") << QByteArray("descending") << fixedThenTitle
                                << QStringList{"Beta", "Alpha", "(1990)"};
    // Inside a group the fixed text goes with the empty title just the same.
    QTest::newRow("in a group") << QByteArray("ascending")
                                << QByteArray("<group><text value=\"2\"/><text variable=\"title\"/></group>")
                                << QStringList{"Alpha", "Beta", "(1990)"};
    // A macro of fixed text alone asks for no variable and keeps its text:
    // every key is "2", and the next key (the year) orders.
    QTest::newRow("fixed text only") << QByteArray("ascending") << QByteArray("<text value=\"2\"/>")
                                     << QStringList{"(1990)", "Alpha", "Beta"};
}

// The year is the second key and tends the other way on purpose: the untitled work is the oldest,
// so an empty key wrongly treated as a tie would put it at the top.
void TestCslDifferentialFaults::aMacroKeyWhoseVariablesAreAllEmptyIsEmpty() {
    QFETCH(QByteArray, direction);
    QFETCH(QByteArray, macro);
    QFETCH(QStringList, expected);
    // The layout prints the year in brackets for a work without a title, so "(1990)" in the
    // expected lists stands for the untitled one.
    const QByteArray xml = style("<macro name=\"kind\">" + macro +
                                 "</macro>"
                                 "<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><sort><key macro=\"kind\" sort=\"" +
                                 direction +
                                 "\"/><key variable=\"issued\"/></sort>"
                                 "<layout><choose><if variable=\"title\"><text variable=\"title\"/></if>"
                                 "<else><date variable=\"issued\" prefix=\"(\" suffix=\")\"><date-part name=\"year\"/></date></else>"
                                 "</choose></layout></bibliography>");
    // work() supplies a title, so it has to be taken out again to leave the macro's only variable
    // empty.
    QJsonObject untitled = work("untitled", "legal_case", {}, 1990);
    untitled.remove("title");
    QJsonObject alpha = work("alpha", "legal_case", {}, 1995), beta = work("beta", "legal_case", {}, 2001);
    alpha.insert("title", "Alpha");
    beta.insert("title", "Beta");
    QCOMPARE(entriesOf(xml, {untitled, beta, alpha}, CslFormat::Text), expected);
}

// The first two rows differ in how the earlier entry printed the title, and yet both end in the
// dash. The last row shows that a real difference, river against sea, still prints the second
// title in full.
void TestCslDifferentialFaults::aTitleInPlaceOfTheNamesIsTheSameTitleInAnyCase_data() {
    QTest::addColumn<QString>("firstType");
    QTest::addColumn<QString>("firstTitle");
    QTest::addColumn<QString>("expected");
    // A case prints its title as given, a book in title case: the book's
    // entry after the case of the same title has the same "author".
    QTest::newRow("case, then book") << QStringLiteral("legal_case") << QStringLiteral("A history of the river")
                                     << QStringLiteral("---. 2003.");
    QTest::newRow("book, then book") << QStringLiteral("book") << QStringLiteral("A history of the river")
                                     << QStringLiteral("---. 2003.");
    QTest::newRow("another title") << QStringLiteral("legal_case") << QStringLiteral("A history of the sea")
                                   << QStringLiteral("A History of the River. 2003.");
}

// Both fields hold the title in the same form, "A history of the river". It is text-case="title"
// that makes the book print "A History of the River", so a comparison of the printed texts has to
// ignore case.
void TestCslDifferentialFaults::aTitleInPlaceOfTheNamesIsTheSameTitleInAnyCase() {
    QFETCH(QString, firstType);
    QFETCH(QString, firstTitle);
    QFETCH(QString, expected);
    const QByteArray xml = style("<macro name=\"title\"><choose><if type=\"legal_case\"><text variable=\"title\"/></if>"
                                 "<else><text variable=\"title\" text-case=\"title\"/></else></choose></macro>"
                                 "<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography subsequent-author-substitute=\"---\">"
                                 "<layout suffix=\".\"><group delimiter=\". \"><names variable=\"author\"><name/>"
                                 "<substitute><text macro=\"title\"/></substitute></names>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></bibliography>");
    QJsonObject first = work("a", firstType, {}, 1975), second = work("b", "book", {}, 2003);
    // Without an author the names element falls back to the title macro, and the printed title
    // then plays the part of the author.
    first.remove("author");
    second.remove("author");
    first.insert("title", firstTitle);
    second.insert("title", "A history of the river");
    const QStringList entries = entriesOf(xml, {first, second}, CslFormat::Text);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.last(), expected);
}

// What stands before the term decides about its capital: nothing, or a prefix that ends a
// sentence, gives "Ibid."; a prefix such as "see " leaves the term inside a running sentence, and
// it stays small.
void TestCslDifferentialFaults::aTermOpeningANoteStartsItsSentence_data() {
    QTest::addColumn<bool>("suppressAuthor");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole cite") << false << QString() << QStringLiteral("Ibid., 12.");
    // The author the cite leaves out is not before the term: it still opens the note.
    QTest::newRow("author suppressed") << true << QString() << QStringLiteral("Ibid., 12.");
    QTest::newRow("author suppressed after a sentence") << true << QStringLiteral("As said before. ")
                                                        << QStringLiteral("As said before. Ibid., 12.");
    QTest::newRow("author suppressed after one word") << true << QStringLiteral("see ") << QStringLiteral("see ibid., 12.");
}

void TestCslDifferentialFaults::aTermOpeningANoteStartsItsSentence() {
    QFETCH(bool, suppressAuthor);
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    // Written out in full because style() would make it an in-text style. The ibid branch prints
    // no names at all, so leaving out the author changes nothing in the text.
    const QByteArray xml = "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"note\" version=\"1.0\">"
                           "<citation><layout suffix=\".\" delimiter=\"; \"><choose>"
                           "<if position=\"ibid-with-locator\"><group delimiter=\", \"><text term=\"ibid\"/>"
                           "<text variable=\"locator\"/></group></if>"
                           "<else><group delimiter=\", \"><names variable=\"author\"/><text variable=\"title\"/></group></else>"
                           "</choose></layout></citation></style>";
    CslEngine engine(xml);
    engine.setItems({work("w", "book", {{"Smith", "Jane"}}, 2001)});
    // A plain first cite of the same work. The second one, directly after it and with a locator,
    // then has the position ibid-with-locator and reaches the first branch.
    engine.addCitation({cite("w")}, 1);
    CslCite again = cite("w");
    again.locator = QStringLiteral("12");
    again.suppressAuthor = suppressAuthor;
    again.prefix = prefix;
    const int c = engine.addCitation({again}, 2);
    QCOMPARE(engine.renderCitation(c, CslFormat::Text), expected);
}

void TestCslDifferentialFaults::aDateGivenAsTextSortsWithTheUndated_data() {
    QTest::addColumn<QByteArray>("dateKey");
    QTest::addColumn<QStringList>("expected");
    // "forthcoming" has no year to order by: the title decides between it
    // and the undated work, as between two undated works.
    QTest::newRow("date variable") << QByteArray("<key variable=\"issued\"/>")
                                   << QStringList{"Gamma (1990)", "Alpha", "Beta (forthcoming)"};
    // Works without a year go last in both directions: descending order does not bring them to the
    // top. Between Alpha and Beta the title key decides, and it is ascending in either row.
    QTest::newRow("date variable, descending") << QByteArray("<key variable=\"issued\" sort=\"descending\"/>")
                                               << QStringList{"Gamma (1990)", "Alpha", "Beta (forthcoming)"};
    // A macro's key is what it prints: the text of the date is printed.
    QTest::newRow("macro printing the date") << QByteArray("<key macro=\"year\"/>")
                                             << QStringList{"Gamma (1990)", "Beta (forthcoming)", "Alpha"};
}

// Beta is passed in ahead of Alpha, so "Alpha, Beta" can come only from the title. With the macro
// key Beta has the text "forthcoming", which sorts after "1990", while Alpha prints nothing and
// its empty key goes last.
void TestCslDifferentialFaults::aDateGivenAsTextSortsWithTheUndated() {
    QFETCH(QByteArray, dateKey);
    QFETCH(QStringList, expected);
    const QByteArray xml = style("<macro name=\"year\"><date variable=\"issued\"><date-part name=\"year\"/></date></macro>"
                                 "<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><sort>" +
                                 dateKey +
                                 "<key variable=\"title\"/></sort><layout><group delimiter=\" \"><text variable=\"title\"/>"
                                 "<text macro=\"year\" prefix=\"(\" suffix=\")\"/></group></layout></bibliography>");
    QJsonObject beta = work("b", "book", {{"Smith", "Jane"}}, 2001), alpha = work("a", "book", {{"Smith", "Jane"}}, 2001),
                gamma = work("g", "book", {{"Smith", "Jane"}}, 1990);
    beta.insert("title", "Beta");
    beta.insert("issued", QJsonObject{{"literal", "forthcoming"}});
    alpha.insert("title", "Alpha");
    // With no date at all the year macro is empty, and its brackets go with it. Alpha's entry is
    // therefore the bare title.
    alpha.remove("issued");
    gamma.insert("title", "Gamma");
    QCOMPARE(entriesOf(xml, {beta, alpha, gamma}, CslFormat::Text), expected);
}

void TestCslDifferentialFaults::aDelimiterAfterASuffixKeepsItsMark_data() {
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QString>("expected");
    // The work has no page, so the colon that delimits the inner group is not used, and the colon
    // after 42 comes from the volume's suffix alone. The outer delimiter then adds its point:
    // "42:" and ". " give "42:. ".
    const QByteArray volumeAndPage = "<group delimiter=\". \"><group delimiter=\" \"><text variable=\"container-title\"/>"
                                     "<group delimiter=\":\"><text variable=\"volume\" suffix=\":\"/><text variable=\"page\"/></group>"
                                     "</group><text variable=\"DOI\"/></group>";
    // The page is missing: the volume's suffix and the delimiter after it
    // are both printed, as the style writes them.
    QTest::newRow("suffix then another mark") << volumeAndPage << QStringLiteral("Review 42:. 10.1/x");
    // Two equal marks merge into one: the suffix "," and the delimiter ", " print as "42, " with a
    // single comma.
    QTest::newRow("suffix then the same mark")
        << QByteArray("<group delimiter=\", \"><text variable=\"volume\" suffix=\",\"/><text variable=\"DOI\"/></group>")
        << QStringLiteral("42, 10.1/x");
    QTest::newRow("suffix inside a group then another mark")
        << QByteArray("<group delimiter=\". \"><group><text variable=\"volume\" suffix=\";\"/></group><text variable=\"DOI\"/></group>")
        << QStringLiteral("42;. 10.1/x");
    // A mark the text itself ends with is no suffix: the delimiter's gives way.
    QTest::newRow("text ending in a mark")
        << QByteArray("<group delimiter=\". \"><text variable=\"title\"/><text variable=\"DOI\"/></group>")
        << QStringLiteral("Why: 10.1/x");
}

// One work serves all rows. It has a title that ends in a colon, a container, a volume and a DOI,
// and the layout of the row picks what is printed.
void TestCslDifferentialFaults::aDelimiterAfterASuffixKeepsItsMark() {
    QFETCH(QByteArray, layout);
    QFETCH(QString, expected);
    const QByteArray xml = style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><layout>" +
                                 layout + "</layout></bibliography>");
    QJsonObject w = work("w", "article-journal", {{"Smith", "Jane"}}, 2001);
    w.insert("title", "Why:");
    w.insert("container-title", "Review");
    w.insert("volume", "42");
    w.insert("DOI", "10.1/x");
    QCOMPARE(entriesOf(xml, {w}, CslFormat::Text), QStringList({expected}));
    // In HTML the same marks are printed.
    QCOMPARE(entriesOf(xml, {w}, CslFormat::Html), QStringList({expected}));
}

// The letter is attached to the first year that is printed in the entry, whichever date it belongs
// to. When the work is dated, the accessed year comes second and stays without one.
void TestCslDifferentialFaults::theYearSuffixFollowsTheFirstYearADatePrints_data() {
    QTest::addColumn<bool>("dated");
    QTest::addColumn<QStringList>("expected");
    // Undated works cited alike: the first year printed is the year they
    // were accessed, and the suffix follows it.
    QTest::newRow("undated") << false
                             << QStringList{"Smith. Title a. Accessed 2023a", "Smith. Title b. Accessed 2023b"};
    QTest::newRow("dated") << true
                           << QStringList{"Smith. Title a. 2000a. Accessed 2023", "Smith. Title b. 2000b. Accessed 2023"};
}

// The cites print no more than the author and the issued year. Without that date both read
// "(Smith)", and with it both read "(Smith 2000)", so a suffix is due in either case.
void TestCslDifferentialFaults::theYearSuffixFollowsTheFirstYearADatePrints() {
    QFETCH(bool, dated);
    QFETCH(QStringList, expected);
    const QByteArray xml = style("<citation disambiguate-add-year-suffix=\"true\"><layout prefix=\"(\" suffix=\")\">"
                                 "<group delimiter=\" \"><names variable=\"author\"><name form=\"short\"/></names>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation>"
                                 "<bibliography><sort><key variable=\"title\"/></sort><layout><group delimiter=\". \">"
                                 "<names variable=\"author\"><name form=\"short\"/></names><text variable=\"title\"/>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date>"
                                 "<date variable=\"accessed\" prefix=\"Accessed \"><date-part name=\"year\"/></date>"
                                 "</group></layout></bibliography>");
    QJsonObject a = work("a", "webpage", {{"Smith", "Jane"}}, 2000), b = work("b", "webpage", {{"Smith", "Jane"}}, 2000);
    // The loop goes over pointers so that the two objects themselves are changed and not copies.
    // The accessed date has a month and a day, but the style prints its year alone.
    for (QJsonObject *w : {&a, &b}) {
        w->insert("accessed", QJsonObject{{"date-parts", QJsonArray{QJsonArray{2023, 5, 9}}}});
        if (!dated)
            w->remove("issued");
    }
    CslEngine engine(xml);
    engine.setItems({a, b});
    engine.addCitation({cite("a")}, 0);
    engine.addCitation({cite("b")}, 0);
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), expected);
}

// With second-field-align the entry is split into a margin block for the first field and a block
// for the rest. When nothing follows the number, the second block is left out and not printed
// empty, and a blank at the end of the suffix is dropped as well.
void TestCslDifferentialFaults::anEntryOfItsNumberAloneHasNoRestBlock_data() {
    QTest::addColumn<bool>("titled");
    QTest::addColumn<QString>("blank");
    QTest::addColumn<QString>("expected");
    QTest::newRow("number and title")
        << true << QString() << QStringLiteral("<div class=\"csl-left-margin\">1.</div><div class=\"csl-right-inline\">Title w</div>");
    QTest::newRow("number alone") << false << QString() << QStringLiteral("<div class=\"csl-left-margin\">1.</div>");
    QTest::newRow("number with a blank, alone") << false << QStringLiteral(" ") << QStringLiteral("<div class=\"csl-left-margin\">1.</div>");
}

// The blank becomes part of the suffix in the style, which is then either "." or ". ". The whole
// entry is compared, so an empty second block would fail the row.
void TestCslDifferentialFaults::anEntryOfItsNumberAloneHasNoRestBlock() {
    QFETCH(bool, titled);
    QFETCH(QString, blank);
    QFETCH(QString, expected);
    const QByteArray xml = style("<citation><layout><text variable=\"citation-number\"/></layout></citation>"
                                 "<bibliography second-field-align=\"flush\"><layout>"
                                 "<text variable=\"citation-number\" suffix=\"." +
                                 blank.toUtf8() + "\"/><text variable=\"title\"/></layout></bibliography>");
    QJsonObject w = work("w", "book", {{"Smith", "Jane"}}, 2001);
    // The title is the one field after the number. Removing it leaves the entry with its number
    // alone.
    if (!titled)
        w.remove("title");
    CslEngine engine(xml);
    engine.setItems({w});
    engine.registerItems({"w"});
    QCOMPARE(engine.bibliographyEntries(CslFormat::Html), QStringList({expected}));
}

void TestCslDifferentialFaults::shortNamesBeingSortedFileUnderTheFamilyName_data() {
    QTest::addColumn<QByteArray>("demote");
    QTest::addColumn<QString>("expected");
    // A particle the style demotes when sorting follows the family name in
    // the key, so "van Beethoven" files under B, after a plain "Beethoven";
    // a style that never demotes it files it under V.
    QTest::newRow("sort-only") << QByteArray("sort-only") << QStringLiteral("Andersson 2001; Beethoven 2010; van Beethoven 2000; Carter 1999");
    QTest::newRow("display-and-sort") << QByteArray("display-and-sort")
                                      << QStringLiteral("Andersson 2001; Beethoven 2010; van Beethoven 2000; Carter 1999");
    QTest::newRow("never") << QByteArray("never") << QStringLiteral("Andersson 2001; Beethoven 2010; Carter 1999; van Beethoven 2000");
}

// The year is the second key, and van Beethoven's work (2000) is older than Anna Beethoven's
// (2010). It still comes after hers, which shows that the particle counts in the key after the
// family name and that the two names are not simply a tie.
void TestCslDifferentialFaults::shortNamesBeingSortedFileUnderTheFamilyName() {
    QFETCH(QByteArray, demote);
    QFETCH(QString, expected);
    // The attribute under test belongs to the root element, which style() does not let a caller
    // change, so the whole style is written here.
    const QByteArray xml = "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\" "
                           "demote-non-dropping-particle=\"" + demote + "\">"
                           "<macro name=\"who\"><names variable=\"author\"><name form=\"short\"/></names></macro>"
                           "<macro name=\"year\"><date variable=\"issued\"><date-part name=\"year\"/></date></macro>"
                           "<citation><sort><key macro=\"who\"/><key macro=\"year\"/></sort>"
                           "<layout delimiter=\"; \"><group delimiter=\" \"><text macro=\"who\"/><text macro=\"year\"/></group>"
                           "</layout></citation></style>";
    // The particle goes in as a field of its own, which work() has no argument for. All three rows
    // print "van Beethoven" in the cite; only its place in the order changes.
    QJsonObject particled = work("vb", "book", {}, 2000);
    particled.insert("author", QJsonArray{QJsonObject{{"family", "Beethoven"}, {"given", "Ludwig"}, {"non-dropping-particle", "van"}}});
    CslEngine engine(xml);
    engine.setItems({work("ca", "book", {{"Carter", "Erik"}}, 1999), particled, work("pb", "book", {{"Beethoven", "Anna"}}, 2010),
                     work("an", "book", {{"Andersson", "Erik"}}, 2001)});
    const int c = engine.addCitation({cite("ca"), cite("vb"), cite("pb"), cite("an")}, 1);
    // The cites are added as Carter, van Beethoven, Beethoven, Andersson, so the sort of the
    // citation has to reorder them in each row.
    QCOMPARE(engine.renderCitation(c, CslFormat::Text), expected);
}

void TestCslDifferentialFaults::aSuppressedAuthorDropsOnlyWhatStandsInForTheNames_data() {
    QTest::addColumn<QString>("creators"); // the work's one name variable, if any
    QTest::addColumn<bool>("suppressed");
    QTest::addColumn<QString>("expected");
    // Without authors the editors stand in for them; left out, they take
    // only themselves away, and the title prints where the style has it.
    QTest::newRow("editors, suppressed") << QStringLiteral("editor") << true << QStringLiteral("Title w, 2001");
    QTest::newRow("editors") << QStringLiteral("editor") << false << QStringLiteral("Doe, Title w, 2001");
    QTest::newRow("translators, suppressed") << QStringLiteral("translator") << true << QStringLiteral("Title w, 2001");
    QTest::newRow("authors, suppressed") << QStringLiteral("author") << true << QStringLiteral("Title w, 2001");
    // Where the title itself stands in for the names, leaving them out
    // leaves it out, and it is not printed again.
    QTest::newRow("no names, suppressed") << QString() << true << QStringLiteral("2001");
    QTest::newRow("no names") << QString() << false << QStringLiteral("Title w, 2001");
}

void TestCslDifferentialFaults::aSuppressedAuthorDropsOnlyWhatStandsInForTheNames() {
    QFETCH(QString, creators);
    QFETCH(bool, suppressed);
    QFETCH(QString, expected);
    const QByteArray xml = style("<citation><layout><group delimiter=\", \">"
                                 "<names variable=\"author\"><name form=\"short\"/><substitute><names variable=\"editor\"/>"
                                 "<names variable=\"translator\"/><text variable=\"title\"/></substitute></names>"
                                 "<text variable=\"title\"/><date variable=\"issued\"><date-part name=\"year\"/></date>"
                                 "</group></layout></citation>");
    QJsonObject w = work("w", "book", {}, 2001);
    w.remove("author");
    // The row names the variable to fill, so one line serves authors, editors and translators. An
    // empty name leaves the work without any creator, and the title takes over.
    if (!creators.isEmpty())
        w.insert(creators, QJsonArray{QJsonObject{{"family", "Doe"}, {"given", "Jane"}}});
    CslCite c = cite("w");
    c.suppressAuthor = suppressed;
    CslEngine engine(xml);
    engine.setItems({w});
    const int at = engine.addCitation({c}, 1);
    QCOMPARE(engine.renderCitation(at, CslFormat::Text), expected);
}
// Complements namesPrintedAlikeStandForTheSamePeopleOnly with two shown names instead of one. A
// difference in the second name, Lee against Kim, now keeps the names in place.
void TestCslDifferentialFaults::aListCutShortNamesTheSameAuthorsAsTheSameNamesInFull_data() {
    QTest::addColumn<QJsonArray>("firstAuthors");
    QTest::addColumn<QJsonArray>("secondAuthors");
    QTest::addColumn<QString>("expected");
    // "Doe J, Kim A, and others" and "Doe J and Kim A" render the same two
    // names: the later entry's are replaced, whichever list was cut.
    const QJsonObject john{{"family", "Doe"}, {"given", "John"}}, kim{{"family", "Kim"}, {"given", "Ana"}},
        lee{{"family", "Lee"}, {"given", "Min"}};
    QTest::newRow("in full after cut short") << QJsonArray{john, kim, lee} << QJsonArray{john, kim} << QStringLiteral("---. 2002.");
    QTest::newRow("cut short after in full") << QJsonArray{john, kim} << QJsonArray{john, kim, lee} << QStringLiteral("---. 2002.");
    QTest::newRow("other names") << QJsonArray{john, lee, kim} << QJsonArray{john, kim} << QStringLiteral("Doe J and Kim A. 2002.");
}

// The 2 is the number of names a cut list shows. Three authors are cut to Doe and Kim, the same
// two people the shorter list prints in full, although one line joins them with a comma and adds
// "and others" while the other joins them with "and".
void TestCslDifferentialFaults::aListCutShortNamesTheSameAuthorsAsTheSameNamesInFull() {
    QFETCH(QJsonArray, firstAuthors);
    QFETCH(QJsonArray, secondAuthors);
    QFETCH(QString, expected);
    QCOMPARE(secondEntryUnderADash(2, firstAuthors, secondAuthors), expected);
}

void TestCslDifferentialFaults::aRangeSortsAfterASingleDateOfItsStart_data() {
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QJsonArray>("alphaIssued");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("citation");
    // A range sorts after a single date of the same start, also where the
    // key shows only the year and so makes March to September 1981 one
    // year: the title decides only between dates alike, and the year
    // suffixes follow the entries.
    const QJsonArray range{QJsonArray{1981, 3}, QJsonArray{1981, 9}};
    const QStringList rangeLast{"Title beta 1981a", "Title alpha 1981b"};
    const QString citedRangeLast = QStringLiteral("Nguyen 1981b");
    // The key is just the year here, so March to September 1981 and the plain 1981 look the same
    // in print. Being a range still puts alpha behind beta, against the order of their titles.
    QTest::newRow("year of a numeric form") << QByteArray("<date variable=\"issued\" form=\"numeric\" date-parts=\"year\"/>") << range
                                            << rangeLast << citedRangeLast;
    QTest::newRow("year part alone") << QByteArray("<date variable=\"issued\"><date-part name=\"year\"/></date>") << range << rangeLast
                                     << citedRangeLast;
    // Both dates start in January 1981 in this row, alpha as a range and beta as a single month.
    // The start does not separate them even with months in the key, so the range again goes last.
    QTest::newRow("year and month") << QByteArray("<date variable=\"issued\"><date-part name=\"year\"/><date-part name=\"month\"/></date>")
                                    << QJsonArray{QJsonArray{1981, 1}, QJsonArray{1981, 9}} << rangeLast << citedRangeLast;
    // Two ranges of one year alike under the key: the title decides.
    QTest::newRow("two ranges") << QByteArray("<date variable=\"issued\" form=\"numeric\" date-parts=\"year\"/>") << QJsonArray{QJsonArray{1981, 3}, QJsonArray{1981, 9}}
                                << QStringList{"Title alpha 1981a", "Title beta 1981b"} << QStringLiteral("Nguyen 1981a");
}

void TestCslDifferentialFaults::aRangeSortsAfterASingleDateOfItsStart() {
    QFETCH(QByteArray, date);
    QFETCH(QJsonArray, alphaIssued);
    QFETCH(QStringList, entries);
    QFETCH(QString, citation); // of the range alone
    // The same sort goes into the citation and the bibliography, so the two cannot drift apart.
    // The title is the second key and is asked only when the dates count as alike.
    const QByteArray sort = "<sort><key macro=\"year\"/><key variable=\"title\"/></sort>";
    const QByteArray xml = style("<macro name=\"year\">" + date + "</macro>"
                                 "<citation disambiguate-add-year-suffix=\"true\">" + sort + "<layout delimiter=\"; \"><group delimiter=\" \">"
                                 "<names variable=\"author\"><name form=\"short\"/></names><date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></citation>"
                                 "<bibliography>" + sort + "<layout><group delimiter=\" \"><text variable=\"title\"/>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></bibliography>");
    QJsonObject alpha = work("alpha", "book", {{"Nguyen", "Van Anh"}}, 1981);
    alpha.insert("issued", QJsonObject{{"date-parts", alphaIssued}});
    QJsonObject beta = work("beta", "book", {{"Nguyen", "Van Anh"}}, 1981);
    // Beta's date is chosen by the tag of the row, so renaming a row in the table would silently
    // give beta the plain year instead. The tags here and in the table have to be changed
    // together. For the remaining rows beta keeps the year 1981 that work() set.
    if (QTest::currentDataTag() == QLatin1String("two ranges"))
        beta.insert("issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{1981, 1}, QJsonArray{1981, 12}}}});
    else if (QTest::currentDataTag() == QLatin1String("year and month"))
        beta.insert("issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{1981, 1}}}});
    CslEngine engine(xml);
    engine.setItems({alpha, beta});
    // Alpha is cited first, yet its suffix is b wherever its range sorts behind beta. The letter
    // comes from the place of the entry, as in aSeasonIsNoMonthToTheSort.
    const int at = engine.addCitation({cite("alpha")}, 1);
    engine.addCitation({cite("beta")}, 2);
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), entries);
    // The range lies within one year, so the cite prints 1981 once, with the suffix after it.
    QCOMPARE(engine.renderCitation(at, CslFormat::Text), citation);
}
