/*
 * Feeds small hand-written CSL styles and JSON works to the citation engine and compares the exact
 * strings it prints, down to en dashes, ellipses and curly quotes. A test places a fragment of
 * style XML in a complete style, hands the works to a CslEngine, adds a citation that names them
 * by id, and then renders that citation or reads the bibliography entries. The order setItems,
 * addCitation, render is kept throughout. Each engine is local to one test run or helper call, so
 * no state passes between rows or tests. Tests that need attributes or terms outside the citation
 * layout build their own style instead of using the helpers.
 */
#include <QtTest>

#include "support/testhome.h"

#include "csl/cslengine.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace larkspan;

// Rules of CSL the engine broke on styles written by the style generator of
// the differential run, each shown on a small style of its own.

namespace {

// Wraps body in a style for the bibliography tests. The title citation is there only to complete
// the style: those tests compare bibliography entries and don't look at its output. The body goes
// in as a sibling of the citation element, so it may hold macros as well as the bibliography
// element.
QByteArray style(const QByteArray &body) {
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
           "<citation><layout><text variable=\"title\"/></layout></citation>" +
           body + "</style>";
}

// Every person gets the given name "Ann", so works made this way differ by family name alone. The
// styles used with them print names with form="short", which leaves the given name out.
QJsonObject person(const QString &family) { return QJsonObject{{"family", family}, {"given", "Ann"}}; }

// Makes a book whose title carries its id, for example "Title a". The date holds a year and no
// month or day. The year is also what tells entries apart in the expected lists when their names
// are replaced or reordered.
QJsonObject work(const QString &id, const QStringList &families, int year) {
    QJsonArray authors;
    for (const QString &f : families)
        authors.append(person(f));
    return QJsonObject{{"id", id},
                       {"type", "book"},
                       {"title", "Title " + id},
                       {"author", authors},
                       {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}}}};
}

// Builds the one work of a citation test from full names. Each string is cut at its first space:
// "Ann Adams" gives given "Ann" and family "Adams", and further words would stay with the family
// name. A string without a space would end up as a given name with an empty family. The id is
// fixed as "a", so two works from here can't be told apart in one engine.
QJsonObject workOf(const QStringList &authors, const QStringList &editors) {
    const auto people = [](const QStringList &names) {
        QJsonArray out;
        for (const QString &n : names)
            out.append(QJsonObject{{"family", n.section(' ', 1)}, {"given", n.section(' ', 0, 0)}});
        return out;
    };
    QJsonObject o{{"id", "a"}, {"type", "book"}, {"title", "Title"}, {"author", people(authors)}};
    // With no editors the key is left out altogether, so the work has no editor variable rather
    // than one with an empty list.
    if (!editors.isEmpty())
        o.insert("editor", people(editors));
    return o;
}

// Renders one work through a citation whose layout holds the given fragment. The engine is told
// "en-US" directly, so expected strings follow American habits such as a period inside the closing
// quote. The cite takes its id from the work, because that id is the link between the citation and
// the item set just before.
QString citation(const QByteArray &layout, const QJsonObject &w, CslFormat format = CslFormat::Text) {
    CslEngine engine("<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\"><citation><layout>" + layout +
                         "</layout></citation></style>",
                     QStringLiteral("en-US"));
    engine.setItems({w});
    CslCite c;
    c.id = w.value("id").toString();
    return engine.renderCitation(engine.addCitation({c}), format);
}

// Cites the works together in one citation, in list order, and returns one plain-text string per
// entry. Since the citing order is the list order, an expected list in another order shows the
// style's own sort at work. The value addCitation returns is not needed here, as no citation is
// rendered.
QStringList bibliography(const QByteArray &xml, const QList<QJsonObject> &works) {
    CslEngine engine(xml, QStringLiteral("en-US"));
    engine.setItems(works);
    QList<CslCite> cites;
    for (const QJsonObject &w : works) {
        CslCite c;
        c.id = w.value("id").toString();
        cites.append(c);
    }
    engine.addCitation(cites);
    return engine.bibliographyEntries(CslFormat::Text);
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name plus "_data" first
// to get its rows. The two names must therefore change together: without its data slot a test runs
// once with no row, and QFETCH finds nothing to fetch. A new test must be declared under the slots
// to run at all.
class TestCslGeneratedRules : public QObject {
    Q_OBJECT
private slots:
    void subsequentAuthorSubstituteRules_data();
    void subsequentAuthorSubstituteRules();
    void nameAsSortOrderFirstTurnsTheFirstOfEachVariable_data();
    void nameAsSortOrderFirstTurnsTheFirstOfEachVariable();
    void etAlUseLastNeedsTwoNamesHeldBack_data();
    void etAlUseLastNeedsTwoNamesHeldBack();
    void thePageRangeFormatShortensPagesOnly_data();
    void thePageRangeFormatShortensPagesOnly();
    void entriesSortAsTheStylesLanguageOrdersThem_data();
    void entriesSortAsTheStylesLanguageOrdersThem();
    void etAlUseFirstZeroPrintsNoNames_data();
    void etAlUseFirstZeroPrintsNoNames();
    void lightWeightIsWrittenAsCss();
    void htmlFormattingIsWrittenAsCss_data();
    void htmlFormattingIsWrittenAsCss();
    void aTermsApostropheIsTypographic_data();
    void aTermsApostropheIsTypographic();
    void aDateRangeRepeatsOnlyThePartsThatDiffer_data();
    void aDateRangeRepeatsOnlyThePartsThatDiffer();
    void aNamesKeyLeavesOutTheAffixes_data();
    void aNamesKeyLeavesOutTheAffixes();
    void aFormTheLanguageLacksFallsBackWithinIt_data();
    void aFormTheLanguageLacksFallsBackWithinIt();
};

void TestCslGeneratedRules::subsequentAuthorSubstituteRules_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QStringList>("expected");
    // The whole list of the second entry matches, so one "---" stands for both names. The third
    // shares only "Adams", which is not a complete match, and keeps its names.
    QTest::newRow("complete-all") << "complete-all" << QStringList{"Adams, Brown. 2000", "---. 2001", "Adams, Clark. 2002"};
    // The match must again be complete, but each name gets its own substitute and the delimiter
    // between them stays.
    QTest::newRow("complete-each") << "complete-each" << QStringList{"Adams, Brown. 2000", "---, ---. 2001", "Adams, Clark. 2002"};
    // Names are replaced one by one from the start as long as they match, so the third entry loses
    // "Adams" and keeps "Clark".
    QTest::newRow("partial-each") << "partial-each" << QStringList{"Adams, Brown. 2000", "---, ---. 2001", "---, Clark. 2002"};
    // At most the first name is replaced. "Brown" stays in the second entry although it matches
    // too.
    QTest::newRow("partial-first") << "partial-first" << QStringList{"Adams, Brown. 2000", "---, Brown. 2001", "---, Clark. 2002"};
}

// Each rule decides which names of an entry the substitute replaces, given
// the names of the entry before it.
void TestCslGeneratedRules::subsequentAuthorSubstituteRules() {
    QFETCH(QString, rule);
    QFETCH(QStringList, expected);
    // Sorting by the issue date fixes which entry precedes which, and the rules depend on exactly
    // that.
    const QByteArray xml = style("<bibliography subsequent-author-substitute=\"---\" subsequent-author-substitute-rule=\"" + rule.toUtf8() +
                                 "\"><sort><key variable=\"issued\"/></sort><layout><group delimiter=\". \">"
                                 "<names variable=\"author\"><name form=\"short\" delimiter=\", \"/></names>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></bibliography>");
    // The second work repeats both names of the first, and the third repeats only the first name.
    // The third is compared with the second work's real names, not with the dashes printed for
    // them; otherwise "---, Clark" could not come out.
    const QList<QJsonObject> works{work("a", {"Adams", "Brown"}, 2000), work("b", {"Adams", "Brown"}, 2001),
                                   work("c", {"Adams", "Clark"}, 2002)};
    QCOMPARE(bibliography(xml, works), expected);
}

void TestCslGeneratedRules::nameAsSortOrderFirstTurnsTheFirstOfEachVariable_data() {
    QTest::addColumn<QByteArray>("layout");
    const QByteArray name = "<name name-as-sort-order=\"first\" delimiter=\", \"/>";
    // The "; " between authors and editors comes from the names element here and from the group in
    // the next row, so both rows share one expected string.
    QTest::newRow("two variables of one names element") << "<names variable=\"author editor\" delimiter=\"; \">" + name + "</names>";
    QTest::newRow("a names element after another") << "<group delimiter=\"; \"><names variable=\"author\">" + name +
                                                          "</names><names variable=\"editor\">" + name + "</names></group>";
}

// "first" concerns the first name of every name variable, not only of the
// first names the citation shows.
void TestCslGeneratedRules::nameAsSortOrderFirstTurnsTheFirstOfEachVariable() {
    QFETCH(QByteArray, layout);
    QCOMPARE(citation(layout, workOf({"Ann Adams", "Bob Brown"}, {"Cid Clark", "Dee Dunn"})), QString("Adams, Ann, Bob Brown; Clark, Cid, Dee Dunn"));
}

void TestCslGeneratedRules::etAlUseLastNeedsTwoNamesHeldBack_data() {
    QTest::addColumn<QByteArray>("etAl");
    QTest::addColumn<QString>("expected");
    // At the shortest list that is cut, 4 names with 2 shown, two are held back, so the last name
    // may follow the ellipsis. The QByteArray wrapper matters: Qt Test stores a bare literal as a
    // QString, which would not fit this column, while it does fit the expected column.
    QTest::newRow("use-first two below min") << QByteArray("et-al-min=\"4\" et-al-use-first=\"2\"") << "Adams, Brown, … Evans";
    // A list of exactly 3 would hold back only 3 - 2 = 1 name. That rules the ellipsis out even
    // for the five names used here, of which three are hidden.
    QTest::newRow("use-first one below min") << QByteArray("et-al-min=\"3\" et-al-use-first=\"2\"") << "Adams, Brown, et al.";
    // The difference is 1 - 1 = 0, so "et al." stays. No comma precedes it after a single name,
    // unlike after the two names of the row above.
    QTest::newRow("use-first equal to min") << QByteArray("et-al-min=\"1\" et-al-use-first=\"1\"") << "Adams et al.";
}

// The ellipsis and the last name replace "et al." only where the et-al
// settings always hold two names or more back, whatever the list's length.
void TestCslGeneratedRules::etAlUseLastNeedsTwoNamesHeldBack() {
    QFETCH(QByteArray, etAl);
    QFETCH(QString, expected);
    const QByteArray layout = "<names variable=\"author\"><name form=\"short\" delimiter=\", \" et-al-use-last=\"true\" " + etAl + "/></names>";
    QCOMPARE(citation(layout, workOf({"Ann Adams", "Bob Brown", "Cid Clark", "Dee Dunn", "Eve Evans"}, {})), expected);
}

void TestCslGeneratedRules::thePageRangeFormatShortensPagesOnly_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pages") << "page" << "pp. 101–9";
    // An empty label counts as "page", both for the printed "pp." and for shortening the range.
    QTest::newRow("no label: pages") << "" << "pp. 101–9";
    QTest::newRow("volumes") << "volume" << "vols. 101–109";
    QTest::newRow("chapters") << "chapter" << "chaps. 101–109";
}

// page-range-format concerns ranges of pages; a locator of volumes or
// chapters keeps its numbers whole, with the range's own delimiter.
void TestCslGeneratedRules::thePageRangeFormatShortensPagesOnly() {
    QFETCH(QString, label);
    QFETCH(QString, expected);
    // page-range-format is an attribute of the style element, which the citation helper does not
    // let a test change, so the style is written out here.
    CslEngine engine("<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\" page-range-format=\"minimal\">"
                     "<citation><layout><group delimiter=\" \"><label variable=\"locator\" form=\"short\"/><text variable=\"locator\"/>"
                     "</group></layout></citation></style>",
                     QStringLiteral("en-US"));
    engine.setItems({workOf({"Ann Adams"}, {})});
    CslCite c;
    c.id = "a";
    // The range is typed with a plain hyphen and printed with an en dash in each row. For pages
    // the minimal format also drops the digits the second number shares with the first, so 109
    // becomes 9.
    c.locator = "101-109";
    c.label = label;
    QCOMPARE(engine.renderCitation(engine.addCitation({c}), CslFormat::Text), expected);
}

void TestCslGeneratedRules::entriesSortAsTheStylesLanguageOrdersThem_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("en-US") << "en-US" << QStringList{"Adams", "山田"};
    QTest::newRow("zh-CN: Han first") << "zh-CN" << QStringList{"山田", "Adams"};
}

// Text keys compare as the style's language orders its letters.
void TestCslGeneratedRules::entriesSortAsTheStylesLanguageOrdersThem() {
    QFETCH(QString, locale);
    QFETCH(QStringList, expected);
    const QByteArray xml = "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\" default-locale=\"" +
                           locale.toUtf8() +
                           "\"><citation><layout><text variable=\"title\"/></layout></citation><bibliography><sort><key variable=\"author\"/>"
                           "</sort><layout><names variable=\"author\"><name form=\"short\"/></names></layout></bibliography></style>";
    // No language is passed to the engine, which leaves the style's default-locale to decide.
    // Passing one as the helpers do would take the choice away from the rows.
    CslEngine engine(xml);
    // The works go in as "Adams" first in both rows, so the zh-CN row passes only if the sort
    // really moves the Han name ahead.
    engine.setItems({work("a", {"Adams"}, 2000), work("b", {"山田"}, 2000)});
    CslCite a, b;
    a.id = "a";
    b.id = "b";
    engine.addCitation({a, b});
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), expected);
}

void TestCslGeneratedRules::etAlUseFirstZeroPrintsNoNames_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QStringList>("authors");
    QTest::addColumn<QString>("expected");
    const QByteArray cut = "et-al-min=\"2\" et-al-use-first=\"0\"";
    // Two names reach the minimum of 2 and none is kept. The group then has one part left, so its
    // space is not printed and the result starts directly with "(Title)".
    QTest::newRow("long list: nothing") << "<name " + cut + "/>" << QStringList{"Ann Adams", "Bob Brown"} << "(Title)";
    QTest::newRow("short of et-al-min: the names") << "<name " + cut + "/>" << QStringList{"Ann Adams"} << "Ann Adams (Title)";
    // A count of zero names prints nothing either, not "0".
    QTest::newRow("count: nothing") << "<name form=\"count\" " + cut + "/>" << QStringList{"Ann Adams", "Bob Brown"} << "(Title)";
    // A minimum without a use-first value cuts nothing, even though the two names reach it.
    QTest::newRow("no use-first: every name") << QByteArray("<name et-al-min=\"2\"/>") << QStringList{"Ann Adams", "Bob Brown"}
                                              << "Ann Adams, Bob Brown (Title)";
}

// et-al-use-first="0" keeps none of a list that reaches et-al-min: the names
// element prints no names and no "et al."; its variables are not empty, so
// the substitute does not stand in.
void TestCslGeneratedRules::etAlUseFirstZeroPrintsNoNames() {
    QFETCH(QByteArray, name);
    QFETCH(QStringList, authors);
    QFETCH(QString, expected);
    // The substitute makes a wrong fallback visible: if the cut list were taken for an empty
    // variable, "Anon (Title)" would appear.
    const QByteArray layout = "<group delimiter=\" \"><names variable=\"author\">" + name +
                              "<substitute><text value=\"Anon\"/></substitute></names><text variable=\"title\" prefix=\"(\" suffix=\")\"/></group>";
    QCOMPARE(citation(layout, workOf(authors, {})), expected);
}

// font-weight="light" is written with a weight CSS knows, so a browser
// shows it lighter instead of ignoring the rule.
void TestCslGeneratedRules::lightWeightIsWrittenAsCss() {
    // The weight is set on the name element here, while the rows of the next test set it on text
    // elements.
    CslEngine engine("<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\"><citation><layout>"
                     "<names variable=\"author\"><name font-weight=\"light\"/></names></layout></citation></style>",
                     QStringLiteral("en-US"));
    engine.setItems({workOf({"Ann Adams"}, {})});
    CslCite c;
    c.id = "a";
    QCOMPARE(engine.renderCitation(engine.addCitation({c}), CslFormat::Html), QString("<span style=\"font-weight:lighter;\">Ann Adams</span>"));
}

void TestCslGeneratedRules::htmlFormattingIsWrittenAsCss_data() {
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QString>("expected");
    QTest::newRow("light") << QByteArray("<text value=\"A\" font-weight=\"light\"/>") << "<span style=\"font-weight:lighter;\">A</span>";
    // From the outside in the order is vertical alignment, underline, bold, small caps, italic. It
    // is not simply the attribute order reversed: weight comes before variant in the attributes,
    // yet small caps lie inside bold.
    QTest::newRow("every kind nests in one order")
        << QByteArray("<text value=\"A\" font-style=\"italic\" font-weight=\"bold\" font-variant=\"small-caps\" "
                      "text-decoration=\"underline\" vertical-align=\"sup\"/>")
        << "<sup><span style=\"text-decoration:underline;\"><b><span style=\"font-variant:small-caps;\"><i>A</i></span></b></span></sup>";
    QTest::newRow("quotes outside the face") << QByteArray("<text value=\"A\" quotes=\"true\" font-style=\"italic\"/>") << "“<i>A</i>”";
    // The group's period is added after the closing quote and its tag are in place, so moving it
    // must pass both to reach the text.
    QTest::newRow("a period moved into the quote goes inside its face")
        << QByteArray("<group suffix=\".\"><text value=\"Title\" quotes=\"true\" font-style=\"italic\"/></group>") << "“<i>Title.</i>”";
    // The text already ends in "?", so the group's period is dropped. Finding that mark means
    // looking past both the closing quote and the bold tag.
    QTest::newRow("a mark the quote ends with, inside a tag")
        << QByteArray("<group suffix=\".\"><text value=\"Why?\" quotes=\"true\" font-weight=\"bold\"/></group>") << "“<b>Why?</b>”";
}

// Formatting is written as mark-up a browser and the rich text views read
// (CSS has no weight "light"), always in the same nesting, with the quote
// marks in the surrounding face.
void TestCslGeneratedRules::htmlFormattingIsWrittenAsCss() {
    QFETCH(QByteArray, layout);
    QFETCH(QString, expected);
    QCOMPARE(citation(layout, workOf({"Ann Adams"}, {}), CslFormat::Html), expected);
}

void TestCslGeneratedRules::aTermsApostropheIsTypographic_data() {
    QTest::addColumn<QByteArray>("terms");
    QTest::addColumn<QString>("expected");
    // The straight apostrophe inside the word becomes a curly one, and the outer marks are the
    // language's own quotes.
    QTest::newRow("a term") << QByteArray("<term name=\"in\">d'après</term>") << "“d’après”";
    // Here the quote marks are themselves terms made of a single apostrophe. They must print
    // unchanged, so the conversion may not touch quote terms.
    QTest::newRow("a quote term stays a mark")
        << QByteArray("<term name=\"in\">x</term><term name=\"open-quote\">'</term><term name=\"close-quote\">'</term>") << "'x'";
}

// Terms print their apostrophes as the work's fields do.
void TestCslGeneratedRules::aTermsApostropheIsTypographic() {
    QFETCH(QByteArray, terms);
    QFETCH(QString, expected);
    // The style's own locale block replaces terms of the language. Printing "in" with
    // quotes="true" brings the term and both quote marks into one string, which lets one layout
    // serve both rows.
    CslEngine engine("<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\"><locale><terms>" + terms +
                         "</terms></locale><citation><layout><text term=\"in\" quotes=\"true\"/></layout></citation></style>",
                     QStringLiteral("en-US"));
    engine.setItems({workOf({"Ann Adams"}, {})});
    CslCite c;
    c.id = "a";
    QCOMPARE(engine.renderCitation(engine.addCitation({c}), CslFormat::Text), expected);
}

void TestCslGeneratedRules::aDateRangeRepeatsOnlyThePartsThatDiffer_data() {
    QTest::addColumn<QByteArray>("parts");
    QTest::addColumn<QJsonArray>("dateParts");
    QTest::addColumn<QString>("expected");
    // The year is placed between day and month on purpose: whether it repeats depends on where it
    // stands among the parts that differ.
    const QByteArray dayYearMonth = "<date-part name=\"day\" suffix=\" \"/><date-part name=\"year\" form=\"short\"/>"
                                    "<date-part name=\"month\" form=\"numeric-leading-zeros\" prefix=\"/\"/>";
    // Only the month differs, so the shared "17" prints once in front. If the absent day counted
    // as a difference, the year would lie between two differing parts and be repeated, as in the
    // next row.
    QTest::newRow("months of a year, no days, the year between")
        << dayYearMonth << QJsonArray{QJsonArray{2017, 2}, QJsonArray{2017, 10}} << "17/02–10";
    // Day and month both differ and the shared year stands between them. It has to be repeated,
    // since each end is printed as one unbroken run from its first differing part to its last.
    QTest::newRow("days of a year, the year between")
        << dayYearMonth << QJsonArray{QJsonArray{2017, 2, 5}, QJsonArray{2017, 10, 8}} << "5 17/02–8 17/10";
    QTest::newRow("years with months") << QByteArray("<date-part name=\"month\" suffix=\" \"/><date-part name=\"year\"/>")
                                       << QJsonArray{QJsonArray{2016, 3}, QJsonArray{2017, 5}} << "March 2016–May 2017";
    // The shared year stands after the differing month, so it follows the range once, together
    // with the space that is the month's suffix.
    QTest::newRow("months, the year after") << QByteArray("<date-part name=\"month\" suffix=\" \"/><date-part name=\"year\"/>")
                                            << QJsonArray{QJsonArray{2017, 3}, QJsonArray{2017, 5}} << "March–May 2017";
}

// The parts both ends share print once; a part neither end has plays no part.
void TestCslGeneratedRules::aDateRangeRepeatsOnlyThePartsThatDiffer() {
    QFETCH(QByteArray, parts);
    QFETCH(QJsonArray, dateParts);
    QFETCH(QString, expected);
    QJsonObject w = workOf({"Ann Adams"}, {});
    // The two inner arrays are the start and the end of the range, each listing year, month and
    // day in that order, with trailing parts left out where unknown.
    w.insert("issued", QJsonObject{{"date-parts", dateParts}});
    QCOMPARE(citation("<date variable=\"issued\">" + parts + "</date>", w), expected);
}

void TestCslGeneratedRules::aNamesKeyLeavesOutTheAffixes_data() {
    QTest::addColumn<QByteArray>("names");
    QTest::addColumn<QStringList>("expected");
    // The 2001 entry is the work by Adams alone, given second and expected first. The ";" is the
    // name's suffix, and the period after it comes from the group's delimiter.
    QTest::newRow("suffix of the name element")
        << QByteArray("<names variable=\"author\"><name form=\"short\" and=\"symbol\" suffix=\";\"/></names>")
        << QStringList{"Adams;. 2001", "Adams & Brown;. 2000"};
    QTest::newRow("suffix of the names element")
        << QByteArray("<names variable=\"author\" suffix=\"; \"><name form=\"short\" and=\"symbol\"/></names>")
        << QStringList{"Adams; . 2001", "Adams & Brown; . 2000"};
    // Three authors reach the minimum and are cut to "Adams". That entry still files first, which
    // shows that the key uses the cut list: by full lists, Brown would come before Clark.
    QTest::newRow("et al. and affixes")
        << QByteArray("<names variable=\"author\" prefix=\"[\" suffix=\"; \"><name form=\"short\" and=\"symbol\" et-al-min=\"3\" "
                      "et-al-use-first=\"1\" suffix=\")\"/></names>")
        << QStringList{"[Adams et al.); . 2001", "[Adams & Brown); . 2000"};
}

// A key of names compares the names: "Adams" files before "Adams & Brown",
// whatever affixes the names element or the name element prints.
void TestCslGeneratedRules::aNamesKeyLeavesOutTheAffixes() {
    QFETCH(QByteArray, names);
    QFETCH(QStringList, expected);
    // One macro serves as both sort key and printed text, so the same affixes must be left out of
    // the key and kept in the entry.
    const QByteArray xml = style("<macro name=\"author\">" + names +
                                 "</macro><bibliography><sort><key macro=\"author\"/></sort><layout><group delimiter=\". \">"
                                 "<text macro=\"author\"/><date variable=\"issued\"><date-part name=\"year\"/></date></group>"
                                 "</layout></bibliography>");
    // A row that mentions et-al-min gets a second work with three authors, enough to reach its
    // minimum of 3; the other rows get Adams alone. A new row with a higher minimum would need a
    // longer list here.
    const bool etAl = names.contains("et-al-min");
    QCOMPARE(bibliography(xml, {work("a", {"Adams", "Brown"}, 2000), work("b", etAl ? QStringList{"Adams", "Clark", "Dunn"} : QStringList{"Adams"}, 2001)}),
             expected);
}

void TestCslGeneratedRules::aFormTheLanguageLacksFallsBackWithinIt_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ar: a short term, only long in Arabic") << "ar" << QByteArray("<text term=\"editor\" form=\"short\"/>") << "تحقيق";
    QTest::newRow("ar: a short month, only long in Arabic")
        << "ar" << QByteArray("<date variable=\"issued\"><date-part name=\"month\" form=\"short\"/></date>") << "مارس";
    QTest::newRow("ar: a verb-short term, a verb in Arabic") << "ar" << QByteArray("<text term=\"editor\" form=\"verb-short\"/>")
                                                             << "تحقيق";
    // The gendered form serves even though the layout asks for no gender, so edition 2 prints as a
    // Portuguese word instead of an English one.
    QTest::newRow("pt-BR: a long ordinal given only by gender")
        << "pt-BR" << QByteArray("<number variable=\"edition\" form=\"long-ordinal\"/>") << "segundo";
    // The counterpart to the rows above: where the language has the requested form, that form is
    // used and no fallback takes place.
    QTest::newRow("de-DE: its own short term") << "de-DE" << QByteArray("<text term=\"editor\" form=\"short\"/>") << "Hrsg.";
}

// The form fallback (symbol to short to long, verb-short to verb to long)
// stays in the style's language; en-US gives only what the language has in
// no form at all.
void TestCslGeneratedRules::aFormTheLanguageLacksFallsBackWithinIt() {
    QFETCH(QString, locale);
    QFETCH(QByteArray, layout);
    QFETCH(QString, expected);
    // The language comes from default-locale alone, as no second argument is passed, so each row
    // picks the terms it is tested against.
    CslEngine engine("<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\" default-locale=\"" +
                     locale.toUtf8() + "\"><citation><layout>" + layout + "</layout></citation></style>");
    QJsonObject w = workOf({"Ann Adams"}, {});
    // One work carries what the different rows read: month 3 for the date layout and edition "2"
    // for the number layout. The edition is a string, so the engine has to read the number out of
    // it before it can form an ordinal.
    w.insert("issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{2017, 3}}}});
    w.insert("edition", "2");
    engine.setItems({w});
    CslCite c;
    c.id = "a";
    QCOMPARE(engine.renderCitation(engine.addCitation({c}), CslFormat::Text), expected);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates is included below it, where the class is already complete. The included name follows
// the source file's name and must change with it.
LARKSPAN_TEST_MAIN(TestCslGeneratedRules)
#include "tst_cslgeneratedrules.moc"
