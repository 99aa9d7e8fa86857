/*
 * Renders tiny styles written as inline XML through CslEngine and compares the output with an
 * exact string, one rule of citation formatting to a test. style() wraps a fragment into a whole
 * style, work() makes an item and cites() turns ids into cites. A test gives the engine its items
 * first, then adds a citation and renders it by the index addCitation returned; the particle test
 * registers items and reads the bibliography instead. Engines are built inside the test functions,
 * so no citation or year suffix carries over from one row to the next.
 */
#include <QtTest>

#include "support/testhome.h"

#include "csl/cslengine.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace larkspan;

// Rules of citation styles the engine once broke: cite collapsing and its
// delimiters, page labels and ranges, name particles, variables kept in the
// note, raised letters, spaces inside guillemets, punctuation moved into
// quotes, initials of names with markup, locale terms, disambiguate
// conditions, groups around macros.

namespace {

// The body is spliced in as it stands, so it must be well-formed XML with its special characters
// already escaped. No default locale is set here, which is why the tests name en-US when they
// build an engine.
QByteArray style(const QByteArray &body) {
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">" + body + "</style>";
}

// The given name is fixed, so two works with one family name have the same author, and with one
// year as well they need disambiguating. Titles follow the ids, so sorting by title gives the
// order a, b, c.
QJsonObject work(const QString &id, const QString &family, int year) {
    QJsonObject o{{"id", id}, {"type", "book"}, {"title", "Title " + id},
                  {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}}}};
    // Without a family name the author key is left out altogether, so the work has no author
    // rather than one with an empty name.
    if (!family.isEmpty())
        o.insert("author", QJsonArray{QJsonObject{{"family", family}, {"given", "Ann"}}});
    return o;
}

// Order and repeats are kept, since several tests depend on where a cite stands. Fields other than
// the id keep their defaults.
QList<CslCite> cites(const QStringList &ids) {
    QList<CslCite> out;
    for (const QString &id : ids) {
        CslCite c;
        c.id = id;
        out.append(c);
    }
    return out;
}

// The semicolon stands between cites and the space between name and year, so an expected string
// shows which of the two a collapse has replaced.
const QByteArray authorYearLayout =
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><group delimiter=\" \">"
    "<names variable=\"author\"><name form=\"short\"/></names>"
    "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout>";

} // namespace

// Qt Test runs the private slots as tests, and a slot named with _data fills the rows for the test
// of the same name. Because Q_OBJECT stands in a source file, its .moc has to be included at the
// end.
class TestCslRules : public QObject {
    Q_OBJECT
private slots:
    void citesCollapse_data();
    void citesCollapse();
    void pageLabelsAndRanges_data();
    void pageLabelsAndRanges();
    void aHyphenatedParticleSortsAfterTheName();
    void theNoteGivesMissingVariables();
    void raisedLettersPrintAsSuperscript_data();
    void raisedLettersPrintAsSuperscript();
    void guillemetsHoldTheirWordsWithANarrowSpace();
    void punctuationMovesIntoQuotes_data();
    void punctuationMovesIntoQuotes();
    void initialsKeepTheMarkupOfTheirNames_data();
    void initialsKeepTheMarkupOfTheirNames();
    void anAmpersandBetweenNumbersIsTheLocaleSymbol();
    void aTermLeftOpenAcrossLinesIsEmpty();
    void disambiguateConditionsHoldOneAtATime();
    void aMacroOfFixedTextKeepsItsGroup_data();
    void aMacroOfFixedTextKeepsItsGroup();
};

// Columns are filled in the order they are added. In the row of six cites, a and b are neighbours
// and give "2015a,b"; Bartleby breaks the run, and d, e and f form a new one whose three letters
// shorten to "c–e". The letters go on from the first run, as they belong to the works and not to
// the run.
void TestCslRules::citesCollapse_data() {
    QTest::addColumn<QByteArray>("citation");
    QTest::addColumn<QList<QJsonObject>>("works");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("expected");
    const QList<QJsonObject> threeSmith{work("a", "Smith", 2000), work("b", "Smith", 2000), work("c", "Smith", 2000)};
    // Without a sort the grouped years take the citation's own delimiter.
    QTest::newRow("unsorted year collapse")
        << "<citation disambiguate-add-year-suffix=\"true\" collapse=\"year\">" + authorYearLayout + "</citation>" << threeSmith
        << QStringList{"a", "b", "c"} << "(Smith 2000a; 2000b; 2000c)";
    // The works and cites are those of the row before; only the sort is new. The years are then
    // joined by a comma, though the layout's delimiter is still the semicolon.
    QTest::newRow("sorted year collapse")
        << "<citation disambiguate-add-year-suffix=\"true\" collapse=\"year\"><sort><key variable=\"title\"/></sort>" + authorYearLayout +
               "</citation>"
        << threeSmith << QStringList{"a", "b", "c"} << "(Smith 2000a, 2000b, 2000c)";
    // Without a sort, cites keep the author's order: only neighbours collapse.
    QTest::newRow("unsorted cites stay in place")
        << "<citation disambiguate-add-year-suffix=\"true\" collapse=\"year-suffix-ranged\" cite-group-delimiter=\",\">" + authorYearLayout +
               "</citation>"
        << QList<QJsonObject>{work("a", "Aalto", 2015), work("b", "Aalto", 2015), work("c", "Bartleby", 2010), work("d", "Aalto", 2015),
                              work("e", "Aalto", 2015), work("f", "Aalto", 2015)}
        << QStringList{"a", "b", "c", "d", "e", "f"} << QString::fromUtf8("(Aalto 2015a,b; Bartleby 2010; Aalto 2015c\u2013e)");
    // A layout that prints no names collapses every cite.
    QTest::newRow("layout without names")
        << QByteArray("<citation disambiguate-add-year-suffix=\"true\" collapse=\"year-suffix\" year-suffix-delimiter=\",\">"
                      "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \"><date variable=\"issued\"><date-part name=\"year\"/></date>"
                      "</layout></citation>")
        << QList<QJsonObject>{work("a", "Doe", 1965), work("b", "Doe", 1965)} << QStringList{"a", "b"} << "(1965a,b)";
    // Works without names, where names could print, collapse with nothing.
    QTest::newRow("works without names")
        << "<citation collapse=\"year\">" + authorYearLayout + "</citation>"
        << QList<QJsonObject>{work("a", QString(), 1990), work("b", QString(), 2010)} << QStringList{"a", "b"} << "(1990; 2010)";
}

// QFETCH looks a column up by its name and needs the exact type it was added with, so a change to
// a column above has to be made here too.
void TestCslRules::citesCollapse() {
    QFETCH(QByteArray, citation);
    QFETCH(QList<QJsonObject>, works);
    QFETCH(QStringList, ids);
    QFETCH(QString, expected);
    CslEngine engine(style(citation), QStringLiteral("en-US"));
    engine.setItems(works);
    // addCitation runs first, as its index is the argument of renderCitation, so the whole cite
    // list is known before any of it is rendered.
    QCOMPARE(engine.renderCitation(engine.addCitation(cites(ids)), CslFormat::Text), expected);
}

// The label shows how the value was read: "pages" for a range, "page" for a single value. A real
// range also gets an en dash, so "1-2" becomes "pages 1–2", and roman numerals count as numbers
// here.
void TestCslRules::pageLabelsAndRanges_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits") << "1-2" << QString::fromUtf8("pages 1\u20132");
    QTest::newRow("roman numerals") << "i-ix" << QString::fromUtf8("pages i\u2013ix");
    // A hyphen typed with a backslash joins, it makes no range.
    QTest::newRow("escaped hyphen") << "327\\-30" << "page 327-30";
    // The C++ literal holds one backslash, so the item's page is 3\-B. The backslash is dropped in
    // print and the hyphen stays a hyphen.
    QTest::newRow("escaped hyphen before a letter") << "3\\-B" << "page 3-B";
    // Neither side is a number, so a bare hyphen between words makes no range and the label stays
    // singular.
    QTest::newRow("words") << "Michaelson-Morely" << "page Michaelson-Morely";
}

// Each page value takes three ways through the engine, as a text element, as a number element and
// as a cite's locator, and must come out the same from all of them.
void TestCslRules::pageLabelsAndRanges() {
    QFETCH(QString, page);
    QFETCH(QString, expected);
    QJsonObject w = work("a", "Doe", 2000);
    w.insert("page", page);
    for (const QByteArray &element : {QByteArray("text"), QByteArray("number")}) {
        CslEngine engine(style("<citation><layout><group delimiter=\" \"><label variable=\"page\"/><" + element +
                               " variable=\"page\"/></group></layout></citation>"),
                         QStringLiteral("en-US"));
        engine.setItems({w});
        QCOMPARE(engine.renderCitation(engine.addCitation(cites({"a"})), CslFormat::Text), expected);
    }
    // The locator comes from the cite and not from the item. The item still has its page, but this
    // layout doesn't ask for it.
    CslEngine engine(style("<citation><layout><group delimiter=\" \"><label variable=\"locator\"/><text variable=\"locator\"/>"
                           "</group></layout></citation>"),
                     QStringLiteral("en-US"));
    engine.setItems({w});
    CslCite located;
    located.id = "a";
    // The cite's own label picks the term that the label element prints, so it has to be "page"
    // for the rows' expected strings to hold.
    located.label = "page";
    located.locator = page;
    QCOMPARE(engine.renderCitation(engine.addCitation({located}), CslFormat::Text), expected);
}

void TestCslRules::aHyphenatedParticleSortsAfterTheName() {
    // The citation layout is only filler, as the test reads nothing but the bibliography.
    CslEngine engine(style("<citation><layout><text value=\"x\"/></layout></citation>"
                           "<bibliography><sort><key variable=\"author\"/></sort><layout><names variable=\"author\"><name/></names>"
                           "</layout></bibliography>"),
                     QStringLiteral("en-US"));
    // The particle is part of the family field. Sorted as written, "al-One" would come first,
    // before Marple; without the particle it falls between Marple and Participle.
    QJsonObject arabic = work("a", "al-One", 2000);
    QJsonObject marple = work("b", "Marple", 2000);
    QJsonObject participle = work("c", "Participle", 2000);
    engine.setItems({arabic, marple, participle});
    // No citation is added in this test, so the works are registered by id for the bibliography to
    // list them.
    engine.registerItems({"a", "b", "c"});
    // "al-" is demoted in the sort, so the name files under O, and prints joined.
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), (QStringList{"Ann Marple", "Ann al-One", "Ann Participle"}));
}

// The note is read line by line, a variable's name before the first colon and its value after it.
// "Journal: of Things" therefore keeps its own colon, and "Roe || Jane" gives family and given
// name, printed as "Jane Roe".
void TestCslRules::theNoteGivesMissingVariables() {
    CslEngine engine(style("<citation><layout delimiter=\" | \"><group delimiter=\"; \">"
                           "<text variable=\"container-title\"/><text variable=\"container-title\" form=\"short\"/>"
                           "<date variable=\"event-date\"><date-part name=\"month\" suffix=\" \"/><date-part name=\"year\"/></date>"
                           "<names variable=\"editor\"><name/></names><text variable=\"title\"/></group></layout></citation>"),
                     QStringLiteral("en-US"));
    // This work already has a title, so the note's "title: Another" must not replace it. The event
    // date is a range across a slash; its days are left out because the layout asks only for month
    // and year.
    QJsonObject noted = work("a", "Doe", 2000);
    noted.insert("note", "container-title: Journal: of Things\ncontainer-title-short: J Things\nevent-date: 2004-10-01/2004-11-14\n"
                         "editor: Roe || Jane\nThe title: is not replaced\ntitle: Another");
    // A colon alone doesn't make a variable. The text before this one names none, so the cite
    // prints its title and the empty parts of the group leave no delimiters behind.
    QJsonObject plain = work("b", "Doe", 2000);
    plain.insert("note", "Read in 2004: a remark, not a variable");
    engine.setItems({noted, plain});
    QCOMPARE(engine.renderCitation(engine.addCitation(cites({"a", "b"})), CslFormat::Text),
             QString::fromUtf8("Journal: of Things; J Things; October\u2013November 2004; Jane Roe; Title a | Title b"));
}

// Each raised letter gets a sup element of its own, even next to another: the two after the 1 give
// two elements, not one. Inside it stands the ordinary letter, such as U+0294 for U+02C0.
void TestCslRules::raisedLettersPrintAsSuperscript_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("html");
    QTest::newRow("ordinal letter") << QString::fromUtf8("1\u1D49\u02B3") << "1<sup>e</sup><sup>r</sup>";
    QTest::newRow("glottal stop") << QString::fromUtf8("\u02C0a") << QString::fromUtf8("<sup>\u0294</sup>a");
    QTest::newRow("reversed glottal stop") << QString::fromUtf8("\u02C1") << QString::fromUtf8("<sup>\u0295</sup>");
    QTest::newRow("Arabic small waw") << QString::fromUtf8("\u06E5") << QString::fromUtf8("<sup>\u0648</sup>");
    QTest::newRow("Arabic small yeh") << QString::fromUtf8("\u06E6") << QString::fromUtf8("<sup>\u064A</sup>");
}

void TestCslRules::raisedLettersPrintAsSuperscript() {
    QFETCH(QString, title);
    QFETCH(QString, html);
    CslEngine engine(style("<citation><layout><text variable=\"title\"/></layout></citation>"), QStringLiteral("en-US"));
    QJsonObject w = work("a", "Doe", 2000);
    w.insert("title", title);
    engine.setItems({w});
    // Rendered as HTML, since the expected strings contain the sup tags.
    QCOMPARE(engine.renderCitation(engine.addCitation(cites({"a"})), CslFormat::Html), html);
}

void TestCslRules::guillemetsHoldTheirWordsWithANarrowSpace() {
    CslEngine engine(style("<citation><layout><text variable=\"title\"/></layout></citation>"), QStringLiteral("en-US"));
    QJsonObject w = work("a", "Doe", 2000);
    // Three spellings in one title: plain spaces and no-break spaces inside the marks both become
    // U+202F, while marks typed without a space get none. The spaces outside the marks are
    // untouched.
    w.insert("title", QString::fromUtf8("His \u00AB Anonymous \u00BB Life, \u00AB\u00A0Two\u00A0\u00BB, \u00ABThree\u00BB"));
    engine.setItems({w});
    QCOMPARE(engine.renderCitation(engine.addCitation(cites({"a"})), CslFormat::Text),
             QString::fromUtf8("His \u00AB\u202FAnonymous\u202F\u00BB Life, \u00AB\u202FTwo\u202F\u00BB, \u00ABThree\u00BB"));
}

// The suffix of the quoted x meets the prefix of y after the closing quote. A colon or period
// after "!" or "?" is dropped, and a doubled period prints once, while ",.", ".!" and "?!" keep
// both marks. The prefix's space stays outside the quote.
void TestCslRules::punctuationMovesIntoQuotes_data() {
    QTest::addColumn<QByteArray>("quotedSuffix");
    QTest::addColumn<QByteArray>("nextPrefix");
    QTest::addColumn<QString>("expected");
    QTest::newRow("exclamation before a colon") << QByteArray("!") << QByteArray(": ") << QString::fromUtf8("\u201Cx!\u201D y");
    QTest::newRow("question before a period") << QByteArray("?") << QByteArray(". ") << QString::fromUtf8("\u201Cx?\u201D y");
    QTest::newRow("comma then period") << QByteArray(",") << QByteArray(". ") << QString::fromUtf8("\u201Cx,.\u201D y");
    QTest::newRow("period then exclamation") << QByteArray(".") << QByteArray("! ") << QString::fromUtf8("\u201Cx.!\u201D y");
    QTest::newRow("question then exclamation") << QByteArray("?") << QByteArray("! ") << QString::fromUtf8("\u201Cx?!\u201D y");
    QTest::newRow("period twice") << QByteArray(".") << QByteArray(". ") << QString::fromUtf8("\u201Cx.\u201D y");
    // A semicolon isn't moved, so it prints after the closing quote even with punctuation-in-quote
    // on.
    QTest::newRow("semicolon stays out") << QByteArray(";") << QByteArray(" ") << QString::fromUtf8("\u201Cx\u201D; y");
}

void TestCslRules::punctuationMovesIntoQuotes() {
    QFETCH(QByteArray, quotedSuffix);
    QFETCH(QByteArray, nextPrefix);
    QFETCH(QString, expected);
    // The option is set in the style's own locale element, so the rows don't depend on what en-US
    // has by default. The group has no delimiter, which leaves suffix and prefix side by side.
    CslEngine engine(style("<locale><style-options punctuation-in-quote=\"true\"/></locale><citation><layout><group>"
                           "<text quotes=\"true\" value=\"x\" suffix=\"" + quotedSuffix + "\"/><text value=\"y\" prefix=\"" + nextPrefix +
                           "\"/></group></layout></citation>"),
                     QStringLiteral("en-US"));
    engine.setItems({work("a", "Doe", 2000)});
    QCOMPARE(engine.renderCitation(engine.addCitation(cites({"a"})), CslFormat::Text), expected);
}

// The initial and its period stay inside the tag and the space of ". " falls outside it. Before a
// hyphen that space is dropped, so "John" in bold and "-Quiggly" give a bold "J." followed by
// "-Q.".
void TestCslRules::initialsKeepTheMarkupOfTheirNames_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bold first name") << "<b>John</b> Quiggly" << "<b>J.</b> Q. Doe";
    QTest::newRow("bold before a hyphen") << "<b>John</b>-Quiggly" << "<b>J.</b>-Q. Doe";
    QTest::newRow("italic second name") << "John <i>Quiggly</i>" << "J. <i>Q.</i> Doe";
    QTest::newRow("no markup") << "John Quiggly" << "J. Q. Doe";
}

void TestCslRules::initialsKeepTheMarkupOfTheirNames() {
    QFETCH(QString, given);
    QFETCH(QString, expected);
    CslEngine engine(style("<citation><layout><names variable=\"author\"><name initialize-with=\". \"/></names></layout></citation>"),
                     QStringLiteral("en-US"));
    QJsonObject w = work("a", "Doe", 2000);
    // Replaces the author work() set, as its given name is fixed and these rows need their own.
    w.insert("author", QJsonArray{QJsonObject{{"family", "Doe"}, {"given", given}}});
    engine.setItems({w});
    QCOMPARE(engine.renderCitation(engine.addCitation(cites({"a"})), CslFormat::Html), expected);
}

// The two numbers joined by an ampersand also make the label plural, both for a text and for a
// number element.
void TestCslRules::anAmpersandBetweenNumbersIsTheLocaleSymbol() {
    QJsonObject w = work("a", "Doe", 2000);
    w.insert("page", "213 & 235");
    for (const QByteArray &element : {QByteArray("text"), QByteArray("number")}) {
        const QByteArray layout = "<citation><layout><group delimiter=\" \"><label variable=\"page\"/><" + element +
                                  " variable=\"page\"/></group></layout></citation>";
        // Only the symbol form of "and" is given, with a word no English locale would print, so
        // "und" in the result can only come from this term.
        CslEngine own(style("<locale><terms><term name=\"and\" form=\"symbol\">und</term></terms></locale>" + layout),
                      QStringLiteral("en-US"));
        own.setItems({w});
        QCOMPARE(own.renderCitation(own.addCitation(cites({"a"})), CslFormat::Text), QStringLiteral("pages 213 und 235"));
        // Without a symbol of its own the locale keeps the ampersand, not its word.
        CslEngine plain(style(layout), QStringLiteral("en-US"));
        plain.setItems({w});
        QCOMPARE(plain.renderCitation(plain.addCitation(cites({"a"})), CslFormat::Text), QStringLiteral("pages 213 & 235"));
    }
}

void TestCslRules::aTermLeftOpenAcrossLinesIsEmpty() {
    // The "and others" term holds a line break and indentation and counts as empty, so nothing
    // follows "Ann Doe". The brackets around the second term make its single space visible in the
    // result.
    CslEngine engine(style("<locale><terms><term name=\"and others\">\n      </term><term name=\"et-al\"> </term></terms></locale>"
                           "<citation><layout delimiter=\"|\"><group delimiter=\"|\"><names variable=\"author\">"
                           "<name et-al-min=\"2\" et-al-use-first=\"1\"/><et-al term=\"and others\"/></names>"
                           "<text term=\"et-al\" prefix=\"[\" suffix=\"]\"/></group></layout></citation>"),
                     QStringLiteral("en-US"));
    QJsonObject w = work("a", "Doe", 2000);
    // Two authors are needed to reach et-al-min; one is then printed and the other gives way to
    // the et-al term.
    w.insert("author", QJsonArray{QJsonObject{{"family", "Doe"}, {"given", "Ann"}}, QJsonObject{{"family", "Roe"}, {"given", "Bo"}}});
    engine.setItems({w});
    // A term of one space on one line is kept as written.
    QCOMPARE(engine.renderCitation(engine.addCitation(cites({"a"})), CslFormat::Text), QStringLiteral("Ann Doe|[ ]"));
}

// The year isn't printed, so all four Smith cites begin alike. Turning on the first condition adds
// the titles and settles One and Two; the two called Works are still equal, and only they go on to
// the second condition.
void TestCslRules::disambiguateConditionsHoldOneAtATime() {
    CslEngine engine(style("<citation><layout delimiter=\"; \"><group delimiter=\", \"><names variable=\"author\"><name/></names>"
                           "<choose><if disambiguate=\"true\"><text variable=\"title\"/></if></choose>"
                           "<choose><if disambiguate=\"true\"><number variable=\"edition\" prefix=\"ed. \"/></if></choose>"
                           "</group></layout></citation>"),
                     QStringLiteral("en-US"));
    QList<QJsonObject> works;
    const QList<QPair<QString, QString>> titles{{"One", "3"}, {"Two", "4"}, {"Works", "5"}, {"Works", "6"}};
    for (int i = 0; i < titles.size(); ++i) {
        QJsonObject w = work(QString::number(i), "Smith", 2000);
        w.insert("title", titles[i].first);
        w.insert("edition", titles[i].second);
        works.append(w);
    }
    // Trisk shares its name with no other work, so neither condition holds for it and it prints
    // the name alone.
    works.append(work("x", "Trisk", 2000));
    engine.setItems(works);
    // The title tells the first two apart; only the last two need the edition as well.
    QCOMPARE(engine.renderCitation(engine.addCitation(cites({"x", "0", "1", "2", "3"})), CslFormat::Text),
             QStringLiteral("Ann Trisk; Ann Smith, One; Ann Smith, Two; Ann Smith, Works, ed. 5; Ann Smith, Works, ed. 6"));
}

// A group vanishes, brackets included, when the variables it asks for are all empty. Testing a
// variable in a condition isn't asking for it: the first row tests the missing issued date, prints
// "s.d." and keeps its group.
void TestCslRules::aMacroOfFixedTextKeepsItsGroup_data() {
    QTest::addColumn<QByteArray>("macro");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fixed text in a branch")
        << QByteArray("<choose><if variable=\"issued\"><date variable=\"issued\"><date-part name=\"year\"/></date></if>"
                      "<else><text value=\"s.d.\"/></else></choose>")
        << "[s.d.]";
    QTest::newRow("a term") << QByteArray("<text term=\"anonymous\"/>") << "[anonymous]";
    // A macro that asks for a variable and finds it empty still empties the group.
    QTest::newRow("an empty variable") << QByteArray("<text variable=\"issued\"/><text value=\"x\"/>") << "";
}

// The group also asks for the page, which work() never sets. The macro alone thus decides whether
// the group prints, and no delimiter appears after it.
void TestCslRules::aMacroOfFixedTextKeepsItsGroup() {
    QFETCH(QByteArray, macro);
    QFETCH(QString, expected);
    CslEngine engine(style("<macro name=\"m\">" + macro + "</macro><citation><layout><group prefix=\"[\" suffix=\"]\" delimiter=\", \">"
                           "<text macro=\"m\"/><text variable=\"page\"/></group></layout></citation>"),
                     QStringLiteral("en-US"));
    QJsonObject w = work("a", "Doe", 2000);
    // work() always sets a date, so it has to be removed for the first row to reach its else
    // branch and the last to find its variable empty.
    w.remove("issued");
    engine.setItems({w});
    QCOMPARE(engine.renderCitation(engine.addCitation(cites({"a"})), CslFormat::Text), expected);
}

LARKSPAN_TEST_MAIN(TestCslRules)
#include "tst_cslrules.moc"
