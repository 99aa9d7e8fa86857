/*
 * Feeds small inline styles and hand-built JSON works to the citation engine and compares the
 * rendered text, HTML and error messages with exact strings. A typical test builds an engine from
 * style bytes, hands it works with setItems, then cites them with addCitation or lists them with
 * registerItems, and finally renders a citation by its index or the whole bibliography. Each test
 * makes its own engines, so nothing carries over between tests. Later tests go below the engine to
 * the variable numbering, the parsed tree and the thread helpers. Where threads are involved, the
 * result on one thread is the yardstick for the result on several.
 */
#include <QtTest>

#include "csl/cslengine.h"
#include "csl/cslnode.h"
#include "csl/cslparallel.h"
#include "csl/cslvalues.h"
#include "services/citations/cslciteprocsession.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace larkspan;

namespace {

// Leaves the root element open on purpose: style() adds the body and the closing tag. It has to
// stay above the style constants below, because they are built from it during static
// initialization, which runs in order of definition within a file.
const QByteArray cslHead = "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">";

// The body goes in verbatim, so callers write their own XML escapes such as &lt;. No XML
// declaration is added, which lets a test put a prolog of its own in front of the result.
QByteArray style(const QByteArray &body) { return cslHead + body + "</style>"; }

// An author-date style small enough to read at a glance.
const QByteArray authorDate = style(
    "<macro name=\"author\"><names variable=\"author\"><name form=\"short\" and=\"symbol\"/></names></macro>"
    "<citation disambiguate-add-year-suffix=\"true\" disambiguate-add-givenname=\"true\">"
    "<layout prefix=\"(\" suffix=\")\" delimiter=\"; \">"
    "<group delimiter=\" \"><text macro=\"author\"/><date variable=\"issued\"><date-part name=\"year\"/></date></group>"
    "<group prefix=\", \"><label variable=\"locator\" form=\"short\" suffix=\" \"/><text variable=\"locator\"/></group>"
    "</layout></citation>"
    "<bibliography><sort><key macro=\"author\"/><key variable=\"issued\"/></sort>"
    "<layout suffix=\".\"><group delimiter=\". \"><names variable=\"author\"><name name-as-sort-order=\"all\"/></names>"
    "<text variable=\"title\" font-style=\"italic\"/></group></layout></bibliography>");

// The sort on citation-number matters to the collapse: works cited in the order 2, 3, 4, 1 are put
// in sequence first and can then join into one range. In the bibliography, second-field-align
// makes the number a field of its own, which HTML output wraps in a margin block.
const QByteArray numeric = style(
    "<citation collapse=\"citation-number\"><sort><key variable=\"citation-number\"/></sort><layout prefix=\"[\" suffix=\"]\" delimiter=\",\">"
    "<text variable=\"citation-number\"/></layout></citation>"
    "<bibliography second-field-align=\"flush\"><layout>"
    "<text variable=\"citation-number\" prefix=\"[\" suffix=\"]\"/><text variable=\"title\" prefix=\" \"/></layout></bibliography>");

// Builds a CSL-JSON book with one author and a date of just a year, nested as CSL-JSON wants it:
// 2000 becomes [[2000]]. Tests that need several authors, or none, overwrite or remove the field
// afterwards.
QJsonObject item(const QString &id, const QString &family, const QString &given, int year, const QString &title) {
    QJsonObject o;
    o.insert("id", id);
    o.insert("type", "book");
    o.insert("title", title);
    o.insert("author", QJsonArray{QJsonObject{{"family", family}, {"given", given}}});
    o.insert("issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}});
    return o;
}

// An omitted locator or label stays an empty string, which makes a plain cite.
CslCite cite(const QString &id, const QString &locator = {}, const QString &label = {}) {
    CslCite c;
    c.id = id;
    c.locator = locator;
    c.label = label;
    return c;
}

// Returns the message with which the constructor rejects a style, or an empty string if it accepts
// it. The engine is never asked to render, so a fault that shows at rendering counts as accepted
// here. An exception of another type passes through and fails the calling test.
QString refusal(const QByteArray &data) {
    try {
        CslEngine engine(data);
    } catch (const InvalidValue &e) {
        return e.message();
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots in the order they are declared and pairs a slot with its _data
// slot by name, so renaming one of a pair without the other leaves the test without its rows.
class TestCslEngine : public QObject {
    Q_OBJECT
private slots:
    void badStylesAreRefused_data();
    void badStylesAreRefused();
    void deepMacroNestingStopsRendering();
    void localeFallsBackAndInlineLocaleOverrides();
    void yearSuffixesAndGivenNamesTellWorksApart();
    void locatorLabelsAndOutputFormats();
    void numbersFollowFirstCitationAndCollapse();
    void sessionRendersThroughTheEngine();
    void malformedStylesAndLocalesNameTheStyle_data();
    void malformedStylesAndLocalesNameTheStyle();
    void longListsRenderAlikeOnSeveralThreads_data();
    void longListsRenderAlikeOnSeveralThreads();
    void aStyleThatFailsInALongListThrows();
    void worksJoiningTogetherTakeTheirPlacesAsOneByOne();
    void replacedWorksRenderTheirNewFields();
    void variableNumbersNameEachVariableOnce();
    void fieldsOfEveryKindAreFoundOnOneThreadAndSeveral();
    void aFileReadAgainGivesATreeOfItsOwn();
    void nameOptionsFollowEachLayout();
    void helperThreadsSortAsOneThreadDoes_data();
    void helperThreadsSortAsOneThreadDoes();
    void helperThreadsRethrowTheFirstErrorAndCarryOn();
};

// The reason column holds a fragment of the expected message, so the wording around it can change
// without breaking a row. Each row is meant to fail for one cause, which is why the rest of its
// style is kept plain.
void TestCslEngine::badStylesAreRefused_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("reason");
    // The style behind the prolog is the author-date one that other tests render, so the document
    // type is the one thing left to object to.
    QTest::newRow("doctype") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE style [<!ENTITY x \"y\">]>") + authorDate
                             << "declares a document type";
    // Expects the same reason as the row above although the style also uses the entity: the
    // declaration itself is what gets refused, before the entity's target matters.
    QTest::newRow("external entity")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE style [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>") +
               style("<citation><layout><text value=\"&x;\"/></layout></citation>")
        << "declares a document type";
    // With no document type in the way, the unknown entity has to be reported on its own account.
    QTest::newRow("undeclared entity") << style("<citation><layout><text value=\"&x;\"/></layout></citation>")
                                       << "entity";
    // The filler sits in an XML comment, so the style is well-formed and would be valid at a
    // smaller size. The filler alone is 2 * 1024 * 1024 bytes, and the markup around it takes the
    // total past the limit.
    QTest::newRow("over 2 MB") << style("<citation><layout><text value=\"a\"/></layout></citation><!--" +
                                        QByteArray(2 * 1024 * 1024, 'x') + "-->")
                               << "larger than 2 MB";
    QTest::newRow("macro calls itself")
        << style("<macro name=\"a\"><text macro=\"a\"/></macro><citation><layout><text macro=\"a\"/></layout></citation>")
        << "calls itself";
    // The cycle runs through two macros and a group, so a check that compares a macro with its
    // direct children would miss it.
    QTest::newRow("macros call each other")
        << style("<macro name=\"a\"><text macro=\"b\"/></macro><macro name=\"b\"><group><text macro=\"a\"/></group></macro>"
                 "<citation><layout><text macro=\"a\"/></layout></citation>")
        << "calls itself";
    QTest::newRow("bibliography without layout")
        << style("<citation><layout><text value=\"a\"/></layout></citation><bibliography><sort/></bibliography>")
        << "bibliography without a layout";
    // Right namespace, wrong root element. The next two rows turn this round: the root is called
    // style, but its namespace is another one or absent.
    QTest::newRow("root not style") << QByteArray("<locale xmlns=\"http://purl.org/net/xbiblio/csl\"/>") << "not <style>";
    QTest::newRow("other namespace") << QByteArray("<style xmlns=\"http://example.com/x\"><citation/></style>")
                                     << "outside the citation style namespace";
    QTest::newRow("no namespace") << QByteArray("<style><citation><layout/></citation></style>")
                                  << "outside the citation style namespace";
    QTest::newRow("not xml") << QByteArray("<style xmlns=\"http://purl.org/net/xbiblio/csl\"><citation>") << "not well-formed";
}

// A style that is accepted gives an empty message, which contains no reason, so the first check
// fails for it as well.
void TestCslEngine::badStylesAreRefused() {
    QFETCH(QByteArray, data);
    QFETCH(QString, reason);
    const QString message = refusal(data);
    QVERIFY2(message.contains(reason), qPrintable(message));
    // The author reads a sentence, not a parser code.
    QVERIFY(message.startsWith(QLatin1String("The ")));
}

// Depth is capped apart from cycles. The chain m0 to m60 has no cycle, so the constructor takes
// it, and the error comes when the citation renders. Each macro calls the next just once, so it is
// the nesting and not the number of expansions that grows too large.
void TestCslEngine::deepMacroNestingStopsRendering() {
    QByteArray macros;
    for (int i = 0; i < 60; ++i)
        macros += QByteArray("<macro name=\"m%1\"><text macro=\"m%2\"/></macro>").replace("%1", QByteArray::number(i)).replace("%2", QByteArray::number(i + 1));
    macros += "<macro name=\"m60\"><text value=\"deep\"/></macro>";
    CslEngine engine(style(macros + "<citation><layout><text macro=\"m0\"/></layout></citation>"));
    engine.setItems({item("a", "Doe", "John", 2000, "T")});
    const int index = engine.addCitation({cite("a")});
    QVERIFY_THROWS_EXCEPTION(InvalidValue, engine.renderCitation(index, CslFormat::Text));
    // Twenty levels are well within the cap.
    QByteArray shallow;
    // The same kind of chain with 21 macros, m0 to m20, has to print its innermost text. This
    // keeps the cap from being set so low that ordinary styles fail.
    for (int i = 0; i < 20; ++i)
        shallow += QByteArray("<macro name=\"m%1\"><text macro=\"m%2\"/></macro>").replace("%1", QByteArray::number(i)).replace("%2", QByteArray::number(i + 1));
    shallow += "<macro name=\"m20\"><text value=\"deep\"/></macro>";
    CslEngine ok(style(shallow + "<citation><layout><text macro=\"m0\"/></layout></citation>"));
    ok.setItems({item("a", "Doe", "John", 2000, "T")});
    QCOMPARE(ok.renderCitation(ok.addCitation({cite("a")}), CslFormat::Text), QStringLiteral("deep"));
}

// Quotation marks and the short editor term both come from the locale, so one short citation shows
// which locale was used: single quotes for British, double for American.
void TestCslEngine::localeFallsBackAndInlineLocaleOverrides() {
    const QByteArray quoted = style("<citation><layout><text variable=\"title\" quotes=\"true\"/>"
                                    "<text term=\"editor\" form=\"short\" prefix=\" \"/></layout></citation>");
    const QList<QJsonObject> items{item("a", "Doe", "John", 2000, "Title")};
    CslEngine british(quoted, QStringLiteral("en-GB"));
    british.setItems(items);
    QCOMPARE(british.renderCitation(british.addCitation({cite("a")}), CslFormat::Text), QStringLiteral("\u2018Title\u2019 ed."));
    CslEngine american(quoted, QStringLiteral("en-US"));
    american.setItems(items);
    QCOMPARE(american.renderCitation(american.addCitation({cite("a")}), CslFormat::Text), QStringLiteral("\u201CTitle\u201D ed."));
    // A dialect without a file of its own falls back to the language.
    CslEngine unknownDialect(quoted, QStringLiteral("en-ZZ"));
    unknownDialect.setItems(items);
    QCOMPARE(unknownDialect.renderCitation(unknownDialect.addCitation({cite("a")}), CslFormat::Text), QStringLiteral("\u201CTitle\u201D ed."));
    // The two inline locales reach the output by different routes. The one marked en applies to
    // en-US through its language and replaces the editor term; the one without a language applies
    // to whatever locale is in use and replaces the quotes. The escaped &lt;&lt; is read as two
    // plain characters, and text output prints them unescaped.
    const QByteArray overridden = style("<locale xml:lang=\"en\"><terms><term name=\"editor\" form=\"short\">Hrsg.</term></terms></locale>"
                                        "<locale><terms><term name=\"open-quote\">&lt;&lt;</term><term name=\"close-quote\">&gt;&gt;</term></terms></locale>"
                                        "<citation><layout><text variable=\"title\" quotes=\"true\"/>"
                                        "<text term=\"editor\" form=\"short\" prefix=\" \"/></layout></citation>");
    CslEngine custom(overridden, QStringLiteral("en-US"));
    custom.setItems(items);
    QCOMPARE(custom.renderCitation(custom.addCitation({cite("a")}), CslFormat::Text), QStringLiteral("<<Title>> Hrsg."));
}

void TestCslEngine::yearSuffixesAndGivenNamesTellWorksApart() {
    CslEngine engine(authorDate, QStringLiteral("en-US"));
    // The pairs need different remedies. The two Doe works share family name, given name and year,
    // so a given name cannot separate them and they take year suffixes. The Roe works share family
    // name and year but differ in the given name, which is enough without a suffix.
    engine.setItems({item("b", "Doe", "John", 2000, "Second"), item("a", "Doe", "John", 2000, "First"),
                     item("c", "Roe", "Jane", 2001, "Third"), item("d", "Roe", "Adam", 2001, "Fourth")});
    // Both citations are added before either is rendered, because what a cite prints depends on
    // the other works in the document: a lone Doe 2000 would have nothing to be told apart from.
    const int first = engine.addCitation({cite("b"), cite("a")});
    const int second = engine.addCitation({cite("c"), cite("d")});
    // Suffixes follow the reference list's order (by title here, through the sort on author then date).
    QCOMPARE(engine.renderCitation(first, CslFormat::Text), QStringLiteral("(Doe 2000a; Doe 2000b)"));
    // Without initialize-with, a short name expands straight to the full given name.
    QCOMPARE(engine.renderCitation(second, CslFormat::Text), QStringLiteral("(Jane Roe 2001; Adam Roe 2001)"));
    // Citing is enough to list a work; nothing is registered here. Second comes first although its
    // title sorts after First: the sort keys are author and date, which are equal for both, so the
    // work that was given and cited first keeps its place and carries the suffix a.
    const QStringList entries = engine.bibliographyEntries(CslFormat::Html);
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.first(), QStringLiteral("Doe, John. <i>Second</i>."));
}

// Typed punctuation is turned into typographic punctuation on the way out: the straight apostrophe
// in O'Brien becomes a curly one, and the hyphen in 12-15 an en dash. The label's number follows
// the locator, so a range gives pp. while the single chapter gives chap.
void TestCslEngine::locatorLabelsAndOutputFormats() {
    CslEngine engine(authorDate, QStringLiteral("en-US"));
    QJsonObject tricky = item("a", "O'Brien", "Pat", 1999, "Fish & Chips");
    engine.setItems({tricky});
    const int page = engine.addCitation({cite("a", "12-15", "page")});
    const int chapter = engine.addCitation({cite("a", "3", "chapter")});
    QCOMPARE(engine.renderCitation(page, CslFormat::Text), QStringLiteral("(O\u2019Brien 1999, pp. 12\u201315)"));
    QCOMPARE(engine.renderCitation(chapter, CslFormat::Text), QStringLiteral("(O\u2019Brien 1999, chap. 3)"));
    engine.registerItems({"a"});
    // The ampersand shows where escaping happens: HTML output writes it as a character reference
    // and the text output below leaves it bare. value(0) returns an empty string for an empty
    // list, so a missing entry fails the comparison instead of stopping the run.
    QCOMPARE(engine.bibliographyEntries(CslFormat::Html).value(0), QStringLiteral("O\u2019Brien, Pat. <i>Fish &#38; Chips</i>."));
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text).value(0), QStringLiteral("O\u2019Brien, Pat. Fish & Chips."));
}

// Numbers are handed out by first citation, not by the order of setItems. Here z is cited first
// and becomes 1, then w, x and y become 2, 3 and 4. The second citation therefore holds 2, 3, 4,
// 1, is sorted to 1, 2, 3, 4 and collapses to the range 1–4.
void TestCslEngine::numbersFollowFirstCitationAndCollapse() {
    CslEngine engine(numeric, QStringLiteral("en-US"));
    QList<QJsonObject> items;
    for (const QString &id : QStringList{"w", "x", "y", "z"})
        items.append(item(id, "Doe", "John", 2000, "Title " + id));
    engine.setItems(items);
    const int a = engine.addCitation({cite("z")});
    const int b = engine.addCitation({cite("w"), cite("x"), cite("y"), cite("z")});
    QCOMPARE(engine.renderCitation(a, CslFormat::Text), QStringLiteral("[1]"));
    QCOMPARE(engine.renderCitation(b, CslFormat::Text), QStringLiteral("[1\u20134]"));
    const QStringList html = engine.bibliographyEntries(CslFormat::Html);
    // The style has no bibliography sort, so entries stand in number order and z leads. The space
    // before the title is the style's own prefix and stays inside the right-hand block; in text
    // output the same prefix separates the number from the title.
    QCOMPARE(html.value(0), QStringLiteral("<div class=\"csl-left-margin\">[1]</div><div class=\"csl-right-inline\"> Title z</div>"));
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text).value(1), QStringLiteral("[2] Title w"));
}

void TestCslEngine::sessionRendersThroughTheEngine() {
    QTemporaryDir dir;
    const QString path = dir.filePath("numeric.csl");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(numeric);
    // Closing the file flushes it to disk. The session opens the style by path, and bytes still in
    // the write buffer would be missing from what it reads.
    f.close();
    // These works have no author or date, which is enough for the numeric style: it prints just
    // the number and the title. smith stands first in the list, yet jones gets number 1 because it
    // is cited first.
    QList<OrderedJson> items;
    for (const char *key : {"smith", "jones"}) {
        OrderedJson o;
        o["id"] = key;
        o["type"] = "book";
        o["title"] = std::string("Book of ") + key;
        items.push_back(o);
    }
    CslCiteprocSession session(path, QStringLiteral("en-GB"), items);
    QCOMPARE(session.cite({"jones"}), QStringLiteral("[1]"));
    // The original of a secondary citation is numbered but never listed.
    QCOMPARE(session.cite({"smith"}, std::nullopt, std::nullopt, std::nullopt, "secondary", QStringLiteral("jones")), QStringLiteral("([2], cited in [1])"));
    // An unknown key gives an empty string rather than an exception, and it adds nothing to the
    // list checked next.
    QCOMPARE(session.cite({"missing"}), QString());
    QCOMPARE(session.bibliographyEntries(), QStringList{"[1] Book of jones"});
    QVERIFY_THROWS_EXCEPTION(MissingFile, CslCiteprocSession(dir.filePath("none.csl"), QStringLiteral("en-GB"), items));
}

// Each string in the parts column has to occur in the message. The first one usually identifies
// the style and the others the fault, so a message that tells what is wrong but not in which style
// fails the row.
void TestCslEngine::malformedStylesAndLocalesNameTheStyle_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("localeFile"); // written as the en-US locale when not empty
    QTest::addColumn<QStringList>("parts");
    // Has a title as well as an id, so these rows show that the title is the name used. Further
    // rows cover a style with just an id and one with neither.
    const QByteArray titled = "<info><title>Broken Style</title><id>http://example.com/broken</id></info>";
    const QByteArray layout = "<citation><layout><text variable=\"title\"/></layout></citation>";
    QTest::newRow("unknown element") << style(titled + "<citation><layout><textt value=\"x\"/></layout></citation>") << QByteArray()
                                     << QStringList{QString::fromUtf8("\u201CBroken Style\u201D"), "element <textt>"};
    QTest::newRow("unknown element, untitled") << style("<citation><layout><group><foo/></group></layout></citation>") << QByteArray()
                                               << QStringList{"The style without a title", "element <foo>"};
    QTest::newRow("id when no title") << style("<info><id>http://example.com/only-id</id></info><citation><layout><bar/></layout></citation>")
                                      << QByteArray() << QStringList{QString::fromUtf8("\u201Chttp://example.com/only-id\u201D"), "<bar>"};
    QTest::newRow("missing macro") << style(titled + "<citation><layout><text macro=\"author\"/></layout></citation>") << QByteArray()
                                   << QStringList{"Broken Style", QString::fromUtf8("calls a macro \u201Cauthor\u201D that it does not define")};
    // Both layouts are fine and the missing macro is named in the sort alone, so sort keys have to
    // be checked as well as printed elements.
    QTest::newRow("missing macro in a sort key")
        << style(titled + layout + "<bibliography><sort><key macro=\"sorter\"/></sort><layout><text variable=\"title\"/></layout></bibliography>")
        << QByteArray() << QStringList{"Broken Style", QString::fromUtf8("\u201Csorter\u201D")};
    // Neither layout nor sort calls these two macros, so the cycle has to be found among the
    // definitions; rendering would never reach it.
    QTest::newRow("recursive macro")
        << style(titled + "<macro name=\"a\"><group><text macro=\"b\"/></group></macro><macro name=\"b\"><text macro=\"a\"/></macro>" + layout)
        << QByteArray() << QStringList{"Broken Style", "calls itself"};
    // Here the style is fine and the locale file is at fault. The message still has to name the
    // style, and it has to name the file too.
    QTest::newRow("locale not xml") << style(titled + layout) << QByteArray("this is not <xml")
                                    << QStringList{"Broken Style", "cannot be used", "locales-en-US.xml", "not well-formed"};
    // Well-formed XML with the wrong root: an empty style stored where a locale is expected. It
    // gets past the XML reader and has to be caught by looking at the root element.
    QTest::newRow("locale not a locale") << style(titled + layout) << cslHead + "</style>"
                                         << QStringList{"Broken Style", "not a citation style locale"};
    // Macros that each call the next four times: no cycle, but billions of
    // expansions; rendering stops instead of hanging.
    QByteArray fanOut;
    // Fourteen levels of four calls ask for 4^14 = 268,435,456 copies of the last text, while the
    // nesting is just 15 macros deep. The depth cap does not catch this, so expansions have to be
    // counted as well. Each replace call changes all four copies of %2 in the string.
    for (int i = 0; i < 14; ++i)
        fanOut += QByteArray("<macro name=\"m%1\"><group><text macro=\"m%2\"/><text macro=\"m%2\"/><text macro=\"m%2\"/>"
                             "<text macro=\"m%2\"/></group></macro>")
                      .replace("%1", QByteArray::number(i))
                      .replace("%2", QByteArray::number(i + 1));
    fanOut += "<macro name=\"m14\"><text value=\"x\"/></macro>";
    QTest::newRow("macros that multiply") << style(titled + fanOut + "<citation><layout><text macro=\"m0\"/></layout></citation>")
                                          << QByteArray() << QStringList{"Broken Style", "expands its macros more than"};
}

// The rows fail at different stages, some when the style is read and some when it renders.
// Construction, citation and bibliography therefore share one try block, and the first error met
// gives the message.
void TestCslEngine::malformedStylesAndLocalesNameTheStyle() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, localeFile);
    QFETCH(QStringList, parts);
    QTemporaryDir dir;
    // The file object goes out of scope at the end of this block, which closes and flushes it
    // before the engine reads the directory. Rows without locale content pass an empty directory
    // name below, so that the temporary directory is not searched for a locale.
    if (!localeFile.isEmpty()) {
        QFile f(dir.filePath("locales-en-US.xml"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(localeFile);
    }
    QString message;
    try {
        CslEngine engine(data, QStringLiteral("en-US"), localeFile.isEmpty() ? QString() : dir.path());
        engine.setItems({item("a", "Doe", "John", 2000, "T")});
        (void)engine.renderCitation(engine.addCitation({cite("a")}), CslFormat::Text);
        (void)engine.bibliographyHtml();
    } catch (const InvalidValue &e) {
        message = e.message();
    }
    QVERIFY2(!message.isEmpty(), "the style was taken");
    QVERIFY2(message.startsWith(QLatin1String("The style ")), qPrintable(message));
    for (const QString &part : parts)
        QVERIFY2(message.contains(part), qPrintable(message));
}

void TestCslEngine::longListsRenderAlikeOnSeveralThreads_data() {
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("dashes"); // entries whose names a dash stands for
    // Ten works under each of thirty family names, seven by Ann and three
    // by Bob: every entry but each person's first takes the dash, which
    // depends on the entry before it.
    QTest::newRow("author substitute") << style("<citation><layout><text variable=\"title\"/></layout></citation>"
                                                "<bibliography subsequent-author-substitute=\"---\"><sort><key variable=\"author\"/>"
                                                "<key variable=\"title\"/></sort><layout suffix=\".\"><group delimiter=\". \">"
                                                "<names variable=\"author\"/><text variable=\"title\"/></group></layout></bibliography>")
                                       << 240;
    QTest::newRow("numbers in the margin") << numeric << 0;
    QTest::newRow("author-date") << authorDate << 0;
}

// Renders the same 300 works on one thread and on four, and requires equal citations and equal
// lists in both formats.
void TestCslEngine::longListsRenderAlikeOnSeveralThreads() {
    QFETCH(QByteArray, xml);
    QFETCH(int, dashes);
    QList<QJsonObject> items;
    QStringList ids;
    for (int i = 0; i < 300; ++i) {
        // Years repeat within a family after 210 works: w0 and w210 are both Family00 and 1990,
        // but one is by Ann and the other by Bob, so the author-date style has to add given names.
        // The padding to fixed widths makes the order of the strings the same as the order of the
        // numbers.
        items.append(item(QStringLiteral("w%1").arg(i), QStringLiteral("Family%1").arg(i % 30, 2, 10, QLatin1Char('0')),
                          i < 210 ? QStringLiteral("Ann") : QStringLiteral("Bob"), 1990 + i % 7, QStringLiteral("Title %1").arg(i, 3, 10, QLatin1Char('0'))));
        ids.append(items.last().value("id").toString());
    }
    for (const CslFormat format : {CslFormat::Text, CslFormat::Html}) {
        QStringList lists[2];
        QStringList citations[2];
        for (const int threads : {1, 4}) {
            // A new engine for each thread count, so the run on four threads cannot reuse anything
            // the run on one thread worked out.
            CslEngine engine(xml, QStringLiteral("en-US"));
            engine.setRenderThreads(threads);
            engine.setItems(items);
            // Cited all at once, so one refresh tells them apart: the many
            // families that share a year need suffixes or given names.
            QList<int> indexes;
            for (const QString &id : ids)
                indexes.append(engine.addCitation({cite(id)}));
            for (const int index : indexes)
                citations[threads == 1 ? 0 : 1].append(engine.renderCitation(index, format));
            lists[threads == 1 ? 0 : 1] = engine.bibliographyEntries(format);
        }
        QCOMPARE(lists[0].size(), 300);
        QCOMPARE(lists[1], lists[0]);
        QCOMPARE(citations[1], citations[0]);
        // No family name or title contains three hyphens, so the filter counts just the
        // substituted names.
        QCOMPARE(int(lists[1].filter(QStringLiteral("---")).size()), dashes);
    }
}

void TestCslEngine::aStyleThatFailsInALongListThrows() {
    // Macros that each call the next twice expand past the cap for one
    // work: the error reaches the caller from whichever thread met it.
    QByteArray macros;
    // Thirty levels of two calls would print the title 2^30 = 1,073,741,824 times for a single
    // work. The macros are called from the bibliography alone, so the error belongs to the listing
    // and not to a citation.
    for (int i = 0; i < 30; ++i)
        macros += QByteArray("<macro name=\"m%1\"><text macro=\"m%2\"/><text macro=\"m%2\"/></macro>")
                      .replace("%1", QByteArray::number(i))
                      .replace("%2", QByteArray::number(i + 1));
    macros += "<macro name=\"m30\"><text variable=\"title\"/></macro>";
    CslEngine engine(style(macros + "<citation><layout><text variable=\"title\"/></layout></citation>"
                                    "<bibliography><layout><text macro=\"m0\"/></layout></bibliography>"),
                     QStringLiteral("en-US"));
    engine.setRenderThreads(4);
    QList<QJsonObject> items;
    QStringList ids;
    for (int i = 0; i < 200; ++i) {
        items.append(item(QStringLiteral("w%1").arg(i), QStringLiteral("Doe"), QStringLiteral("Jane"), 2000, QStringLiteral("T")));
        ids.append(items.last().value("id").toString());
    }
    engine.setItems(items);
    // Registering lists the works without citing them, so the bibliography has 200 entries to
    // share among the threads and each of them fails.
    engine.registerItems(ids);
    QString message;
    try {
        (void)engine.bibliographyEntries(CslFormat::Text);
    } catch (const InvalidValue &e) {
        message = e.message();
    }
    // If nothing is thrown the message stays empty and this fails too. The wording checked is that
    // of the expansion cap, not of the nesting cap.
    QVERIFY2(message.contains(QLatin1String("expands its macros")), qPrintable(message));
}

void TestCslEngine::worksJoiningTogetherTakeTheirPlacesAsOneByOne() {
    // Many works joining at once are sorted among themselves and merged
    // into the list: the order must be the one they reach when cited one
    // after another, ties in citation order and works without an author
    // last, through a descending key too.
    const QByteArray xml = style("<macro name=\"author\"><names variable=\"author\"><name name-as-sort-order=\"all\"/></names></macro>"
                                 "<citation><layout><text variable=\"title\"/></layout></citation>"
                                 "<bibliography><sort><key macro=\"author\"/><key variable=\"issued\" sort=\"descending\"/></sort>"
                                 "<layout><group delimiter=\". \"><text macro=\"author\"/><date variable=\"issued\"><date-part name=\"year\"/></date>"
                                 "<text variable=\"title\"/></group></layout></bibliography>");
    QList<QJsonObject> items;
    QStringList ids;
    for (int i = 0; i < 240; ++i) {
        // Few names and years, so most works tie with others on both keys.
        QJsonObject o = item(QStringLiteral("w%1").arg(i), QStringList{"Brown", "adams", "Ádams", "Cole"}.at(i * 7 % 4),
                             i % 3 ? QStringLiteral("Ann") : QStringLiteral("Bo"), 2000 + i * 5 % 3, QStringLiteral("Title %1").arg(i));
        // Takes the author from 22 works, w0, w11 and so on up to w231, so that there are ties
        // among the works without an author as well.
        if (i % 11 == 0)
            o.remove("author");
        items.append(o);
        ids.append(o.value("id").toString());
    }
    QStringList oneByOne;
    {
        // Builds the reference order. The list is read after each registration, so no two works
        // can join in the same refresh and each one is placed singly. The list from the last round
        // holds all 240 works and is the one kept.
        CslEngine engine(xml, QStringLiteral("en-US"));
        engine.setRenderThreads(1);
        engine.setItems(items);
        for (const QString &id : ids) {
            engine.registerItems({id});
            oneByOne = engine.bibliographyEntries(CslFormat::Text);
        }
    }
    QCOMPARE(oneByOne.size(), 240);
    // Work 7 shows the whole order. 7 * 7 % 4 = 1 picks adams, 7 % 3 = 1 gives Ann and 7 * 5 % 3 =
    // 2 gives 2002, the latest year, which leads in a descending sort. The lower-case name still
    // goes before Brown. Works 19, 31 and so on tie with it and follow in citation order.
    QCOMPARE(oneByOne.first(), QStringLiteral("adams, Ann. 2002. Title 7"));
    // Works without an author close the list, and 2000 is the last year among them. That year
    // needs an index divisible by 3, and a missing author one divisible by 11, so the candidates
    // are the multiples of 33; the highest below 240 is 231.
    QCOMPARE(oneByOne.last(), QStringLiteral("2000. Title 231"));
    // Three ways to join: all 240 works into an empty list, 239 into a list of one, and 140 into a
    // list of 100.
    for (const int first : {0, 1, 100}) {
        for (const int threads : {1, 4}) {
            CslEngine engine(xml, QStringLiteral("en-US"));
            engine.setRenderThreads(threads);
            engine.setItems(items);
            if (first > 0) {
                engine.registerItems(ids.mid(0, first));
                // The earlier works alone, in the same order among themselves.
                QStringList earlier = oneByOne;
                // The entries end in the title, and the title ends in the work's index, so the
                // number after the last space tells when the work was registered. This works
                // because the layout has no suffix: a closing full stop would make toInt return 0.
                earlier.removeIf([&](const QString &e) { return e.mid(e.lastIndexOf(QLatin1Char(' ')) + 1).toInt() >= first; });
                QCOMPARE(engine.bibliographyEntries(CslFormat::Text), earlier);
            }
            engine.registerItems(ids.mid(first));
            QCOMPARE(engine.bibliographyEntries(CslFormat::Text), oneByOne);
        }
    }
}

void TestCslEngine::replacedWorksRenderTheirNewFields() {
    // The engine keeps what it read from a work; new works under the same
    // ids are read again, on one thread and on several.
    for (const int threads : {1, 4}) {
        CslEngine engine(authorDate, QStringLiteral("en-US"));
        engine.setRenderThreads(threads);
        QList<QJsonObject> items;
        QStringList ids;
        for (int i = 0; i < 100; ++i) {
            items.append(item(QStringLiteral("w%1").arg(i), QStringLiteral("Doe"), QStringLiteral("Jane"), 2000, QStringLiteral("First %1").arg(i)));
            ids.append(items.last().value("id").toString());
        }
        engine.setItems(items);
        // w7 is cited before the rest are registered, which puts it ahead of the other works it
        // ties with. The suffix expected further down relies on this order.
        const int index = engine.addCitation({cite(QStringLiteral("w7"))});
        engine.registerItems(ids);
        QVERIFY(engine.renderCitation(index, CslFormat::Text).startsWith(QLatin1String("(Doe 2000")));
        QVERIFY(engine.bibliographyEntries(CslFormat::Text).join('\n').contains(QLatin1String("First 7")));
        for (int i = 0; i < 100; ++i)
            items[i] = item(QStringLiteral("w%1").arg(i), QStringLiteral("Roe"), QStringLiteral("John"), 2011, QStringLiteral("Second %1").arg(i));
        // Replacing the works keeps the document as it was: the citation index stays valid and the
        // works stay listed without being registered again.
        engine.setItems(items);
        // All 100 works now share author, given name and year, so each needs a suffix, and w7 gets
        // the first one. A suffix or name kept from the old fields would show here.
        QCOMPARE(engine.renderCitation(index, CslFormat::Text), QStringLiteral("(Roe 2011a)"));
        const QString list = engine.bibliographyEntries(CslFormat::Text).join('\n');
        // The full stop after Second 7 keeps the check from matching Second 70. No title may still
        // contain First, so one stale entry among the hundred is enough to fail.
        QVERIFY2(list.contains(QLatin1String("Roe, John. Second 7.")) && !list.contains(QLatin1String("First")), qPrintable(list.left(300)));
    }
}

void TestCslEngine::variableNumbersNameEachVariableOnce() {
    // Every variable of a kind the renderer tells apart has a number of its
    // own, found from any copy of its name; other names have none.
    QSet<int> seen;
    for (const QSet<QString> *kind : {&nameVariables(), &dateVariables(), &numberVariables()})
        for (const QString &v : *kind) {
            const QString copy = QString::fromUtf8(v.toUtf8()); // other storage than the table's
            const int number = variableNumber(copy);
            // Numbers run from 0 to numberedVariables() - 1, so they can serve as array indexes.
            QVERIFY2(number >= 0 && number < numberedVariables(), qPrintable(v));
            QCOMPARE(numberedVariable(number), v);
            // Meeting a number twice is fine when the same name belongs to more than one kind: the
            // three contains() results are added up, and a sum above 1 means it does. Otherwise
            // two different names would be sharing a number.
            QVERIFY2(!seen.contains(number) || nameVariables().contains(v) + dateVariables().contains(v) + numberVariables().contains(v) > 1,
                     qPrintable(v));
            seen.insert(number);
        }
    // Covers the other direction: each number leads to a name that leads back to it, so the range
    // has no gaps.
    for (int number = 0; number < numberedVariables(); ++number)
        QCOMPARE(variableNumber(numberedVariable(number)), number);
    // The lookup takes the whole name and respects case: a capital letter, an extra letter or two
    // names in one string are all unknown and give -1.
    for (const char *other : {"", "Title", "titles", "x-custom", "author editor", "page-last"})
        QCOMPARE(variableNumber(QString::fromLatin1(other)), -1);
    // An element keeps the numbers of the variables it names, in order.
    CslNode::Attributes attrs;
    // The unknown name in the middle keeps its place as -1, so positions in the number list match
    // positions in the attribute. Dropping it would shift issued to the second place.
    attrs.insert(QStringLiteral("variable"), QStringLiteral("editor x-custom issued"));
    QCOMPARE(attrs.variableNumbers(), (QList<int>{variableNumber(u"editor"), -1, variableNumber(u"issued")}));
    // The singular form is for an element that names one variable; with several names it gives -1.
    QCOMPARE(attrs.variableNumber(), -1);
    // Setting the attribute again has to replace the stored numbers as well as the text, or the
    // element would go on looking up the old variables.
    attrs.insert(QStringLiteral("variable"), QStringLiteral("title"));
    QCOMPARE(attrs.variableNumbers(), QList<int>{variableNumber(u"title")});
    QCOMPARE(attrs.variableNumber(), variableNumber(u"title"));
}

// The bar between the parts makes gaps visible: a part that prints nothing must not leave a
// doubled bar behind. The style has no sort, so entry n is work n.
void TestCslEngine::fieldsOfEveryKindAreFoundOnOneThreadAndSeveral() {
    // A work's fields are read once and then found by number (or, for a
    // field no variable names, by name): each kind prints what the record
    // holds, and a variable it lacks prints nothing.
    const QByteArray xml = style(
        "<citation><layout><text variable=\"title\"/></layout></citation>"
        "<bibliography><layout delimiter=\"|\">"
        "<names variable=\"author editor\" delimiter=\"; \"><name form=\"short\"/><label prefix=\" \" form=\"short\"/></names>"
        "<date variable=\"issued\"><date-part name=\"year\"/></date>"
        "<choose><if variable=\"translator\"><text value=\"translated\"/></if><else><text value=\"original\"/></else></choose>"
        "<choose><if is-numeric=\"volume\"><text variable=\"volume\" prefix=\"vol \"/></if></choose>"
        "<text variable=\"title\" form=\"short\"/>"
        "<text variable=\"x-custom\"/>"
        "<choose><if variable=\"x-custom\"><text value=\"custom\"/></if></choose>"
        "</layout></bibliography>");
    QList<QJsonObject> items;
    QStringList ids;
    for (int i = 0; i < 100; ++i) {
        QJsonObject o = item(QStringLiteral("w%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Doe"), QStringLiteral("Jane"), 2000 + i,
                             QStringLiteral("Long title %1").arg(i));
        // Odd works have the extra fields and even ones lack them, so neighbouring entries take
        // opposite branches of the choose elements. The volume goes in as a JSON number, not a
        // string, and has to pass the is-numeric test all the same.
        if (i % 2) {
            o.insert("editor", QJsonArray{QJsonObject{{"family", "Roe"}}});
            o.insert("translator", QJsonArray{QJsonObject{{"family", "Poe"}}});
            o.insert("title-short", QStringLiteral("Short %1").arg(i));
            o.insert("x-custom", QStringLiteral("own %1").arg(i));
            o.insert("volume", i);
        }
        items.append(o);
        ids.append(o.value("id").toString());
    }
    for (const int threads : {1, 4}) {
        CslEngine engine(xml, QStringLiteral("en-US"));
        engine.setRenderThreads(threads);
        engine.setItems(items);
        engine.registerItems(ids);
        const QStringList entries = engine.bibliographyEntries(CslFormat::Text);
        QCOMPARE(entries.size(), 100);
        // Work 0 has no editor, volume or custom field, so those parts vanish with their bars, and
        // the short form of the title falls back to the full one.
        QCOMPARE(entries.at(0), QStringLiteral("Doe|2000|original|Long title 0"));
        // Work 7 has all the fields: the year is 2000 + 7, the short title replaces the long one,
        // and the label prints after the editor but not after the author. The last two parts find
        // x-custom by its name, since it has no number.
        QCOMPARE(entries.at(7), QStringLiteral("Doe; Roe ed.|2007|translated|vol 7|Short 7|own 7|custom"));
    }
}

void TestCslEngine::aFileReadAgainGivesATreeOfItsOwn() {
    // The same bytes read twice give two trees alike that share no node:
    // what one reader sets on its tree never reaches the next.
    const QByteArray xml = style("<citation><layout><names variable=\"author\"><name/><label/></names>"
                                 "<text variable=\"title\"/></layout></citation>");
    const CslNodePtr first = parseCslXml(xml, QStringLiteral("first"));
    // Raw pointers into the tree stay valid as long as the root is held, so first has to live to
    // the end of the test.
    const CslNode *names = first->child(QStringLiteral("citation"))->child(QStringLiteral("layout"))->children.at(0).get();
    QVERIFY(names->namesChildrenRead);
    // Compares addresses, not contents: the shortcut kept on the names element has to point at the
    // very child that a search finds.
    QCOMPARE(names->namesChildren.name, names->child(QStringLiteral("name")));
    // The change has to come before the second parse. If the parser handed out the same tree
    // again, or copied one that a reader had altered, the new delimiter would turn up in the
    // second result.
    first->children.at(0)->attrs.insert(QStringLiteral("delimiter"), QStringLiteral("changed"));
    first->children.at(0)->children.at(0)->macroRef = first.get();
    const CslNodePtr second = parseCslXml(xml, QStringLiteral("second"));
    QVERIFY(second != first);
    const CslNode *citation = second->child(QStringLiteral("citation"));
    QVERIFY(citation);
    QVERIFY(!citation->has(QStringLiteral("delimiter")));
    const CslNode *layout = citation->child(QStringLiteral("layout"));
    QVERIFY(layout && layout->children.size() == 2);
    QCOMPARE(layout->children.at(0)->macroRef, nullptr);
    const CslNode *againNames = layout->children.at(0).get();
    // Both trees are alive at this point, so different addresses prove separate nodes; a freed
    // node's address could have been used again. The checks that follow make sure that the copy's
    // shortcuts lead into the copy and not back to the first tree.
    QVERIFY(againNames != names);
    // The names element's children are its own copy's.
    QCOMPARE(againNames->namesChildren.name, againNames->child(QStringLiteral("name")));
    QCOMPARE(againNames->namesChildren.label, againNames->child(QStringLiteral("label")));
    QCOMPARE(layout->children.at(1)->attrs.variableNumber(), variableNumber(u"title"));
    // Other bytes give their own tree, and a file that fails fails every time.
    const CslNodePtr other = parseCslXml(style("<citation><layout><text value=\"x\"/></layout></citation>"), QStringLiteral("other"));
    QCOMPARE(other->child(QStringLiteral("citation"))->child(QStringLiteral("layout"))->children.at(0)->attr(u"value"), QStringLiteral("x"));
    for (int i = 0; i < 2; ++i)
        QVERIFY_THROWS_EXCEPTION(InvalidValue, parseCslXml(QByteArrayLiteral("<style"), QStringLiteral("broken")));
}

void TestCslEngine::nameOptionsFollowEachLayout() {
    // One macro under two layouts: each layout's et-al options (and its
    // name delimiter) reach the names, however often either renders.
    const QByteArray xml = style(
        "<macro name=\"author\"><names variable=\"author\"><name/></names></macro>"
        "<citation et-al-min=\"2\" et-al-use-first=\"1\"><layout><text macro=\"author\"/></layout></citation>"
        "<bibliography et-al-min=\"5\" et-al-use-first=\"1\" name-delimiter=\"; \"><layout><text macro=\"author\"/></layout></bibliography>");
    QJsonObject three = item(QStringLiteral("a"), QStringLiteral("Doe"), QStringLiteral("Jane"), 2000, QStringLiteral("T"));
    // Replaces the single author from item() with three, a number between the two et-al-min values
    // in the style.
    three.insert("author", QJsonArray{QJsonObject{{"family", "Doe"}, {"given", "Jane"}}, QJsonObject{{"family", "Roe"}, {"given", "John"}},
                                      QJsonObject{{"family", "Poe"}, {"given", "Ann"}}});
    CslEngine engine(xml, QStringLiteral("en-US"));
    engine.setItems({three});
    const int first = engine.addCitation({cite(QStringLiteral("a"))});
    // Three authors reach the citation's minimum of 2, so the first is printed and et al. stands
    // for the rest. The same three stay below the bibliography's minimum of 5, so the list names
    // them all, with its own delimiter between them.
    QCOMPARE(engine.renderCitation(first, CslFormat::Text), QStringLiteral("Jane Doe et al."));
    QCOMPARE(engine.bibliographyEntries(CslFormat::Text), QStringList{QStringLiteral("Jane Doe; John Roe; Ann Poe")});
    // The citation is rendered once more after the bibliography. Options remembered on the shared
    // names element from the bibliography's layout would make this one list all three authors.
    const int second = engine.addCitation({cite(QStringLiteral("a"))});
    QCOMPARE(engine.renderCitation(second, CslFormat::Text), QStringLiteral("Jane Doe et al."));
}

void TestCslEngine::helperThreadsSortAsOneThreadDoes_data() {
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("count");
    // Runs of unequal lengths, an odd number of them left over at a merge,
    // and a list too short to split.
    QTest::newRow("eight runs") << 8 << 5000;
    // Five runs merged in pairs leave one without a partner, and so do the three that result; 1001
    // elements also do not divide evenly by five.
    QTest::newRow("five runs") << 5 << 1001;
    QTest::newRow("three runs") << 3 << 130;
    QTest::newRow("too short") << 8 << 100;
}

// Checks that the sort is stable when it is split into runs, with std::stable_sort as the
// reference.
void TestCslEngine::helperThreadsSortAsOneThreadDoes() {
    QFETCH(int, parts);
    QFETCH(int, count);
    // Few distinct keys, so most comparisons tie: a merge that took a later
    // run's element first would put tied works out of their first order.
    std::vector<std::pair<int, int>> items;
    // The second member records the starting position. Elements 7 and 20 both get key 1, for
    // example, and have to come out with 7 first.
    for (int i = 0; i < count; ++i)
        items.emplace_back(int((i * 7919L) % 13), i);
    // Leaves the position out on purpose: were it compared, no two elements would tie and
    // stability would go untested.
    const auto less = [](const std::pair<int, int> &a, const std::pair<int, int> &b) { return a.first < b.first; };
    std::vector<std::pair<int, int>> expected = items;
    std::stable_sort(expected.begin(), expected.end(), less);
    CslWorkers workers(4);
    // Several rounds on the same helpers: each round waits for all of them.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::pair<int, int>> sorted = items;
        // The sort does not start threads itself. It passes a number of tasks and the task to this
        // callable, which runs them on the shared helpers and returns when they are done, so a
        // merge can rely on finished runs.
        cslStableSort(sorted.begin(), sorted.end(), less, parts,
                      [&](qsizetype n, const auto &task) { cslForEach(n, 4, task, &workers, 2); });
        // Comparing pairs covers the positions too, so two tied elements that changed places are
        // enough to fail.
        QVERIFY(sorted == expected);
    }
}

void TestCslEngine::helperThreadsRethrowTheFirstErrorAndCarryOn() {
    CslWorkers workers(4);
    // One int per index lets the threads write without a lock, because no two of them touch the
    // same element. A std::vector<bool> would not do, since it packs several flags into one memory
    // location.
    std::vector<int> seen(500, 0);
    QString message;
    try {
        // Two indexes fail, far enough apart that different threads may meet them, and 400 may
        // well throw before 120 does. The caller must get the same error in either case.
        cslForEach(500, 4, [&](qsizetype i) {
            if (i == 120 || i == 400)
                throw InvalidValue(QStringLiteral("failed at %1").arg(i));
            seen[size_t(i)] = 1;
        }, &workers);
    } catch (const InvalidValue &e) {
        message = e.message();
    }
    // The error of the lowest index, as a loop in order meets it first.
    QCOMPARE(message, QStringLiteral("failed at 120"));
    // All indexes below the failing one have to be done, as in a plain loop. Nothing is checked
    // above 120, because how far the other threads got depends on timing.
    QVERIFY(std::all_of(seen.begin(), seen.begin() + 120, [](int s) { return s == 1; }));
    // The helpers serve the next round as before.
    std::vector<int> next(500, 0);
    // An error left over from the first round would be thrown here, and a helper that had ended or
    // was still busy would leave gaps in the result.
    cslForEach(500, 4, [&](qsizetype i) { next[size_t(i)] = int(i); }, &workers);
    for (int i = 0; i < 500; ++i)
        QCOMPARE(next[size_t(i)], i);
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included at the end, after the class is complete. Without it the meta-object
// would be undefined at link time.
LARKSPAN_TEST_MAIN(TestCslEngine)
#include "tst_cslengine.moc"
