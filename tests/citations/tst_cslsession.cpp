/*
 * Pins the exact text that CslCiteprocSession and CitationProcessor give for citations in several
 * styles. A small library of CSL-JSON items feeds the tests: most hand it straight to a fresh
 * session and call cite, while the last two store items through BibliographyService and let the
 * processor find the [[cite...]] tokens in a text. A session keeps state between calls, since year
 * suffixes, citation numbers and the reference list depend on what was cited before, so the order
 * of the cite calls is part of what is expected. The engine hook and the session cache outlive a
 * test, and cleanup resets both.
 */
#include <QtTest>

#include "database/dbhandler.h"
#include "services/citations/citationprocessor.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/cslciteprocsession.h"
#include "services/citations/cslstyles.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "utils/jsontext.h"

using namespace larkspan;

namespace {

// Builds one CSL-JSON item. A null given name leaves that member out, and a year of 0 leaves out
// "issued" altogether, which is how the undated item is made. Otherwise the year is nested twice,
// as date-parts holds a list of dates and a date is itself a list of numbers: 1859 becomes
// [[1859]].
OrderedJson book(const char *key, const QList<QPair<const char *, const char *>> &authors, int year, const char *title) {
    OrderedJson o;
    o["id"] = key;
    o["type"] = "book";
    o["title"] = title;
    o["author"] = OrderedJson::array();
    for (const auto &[family, given] : authors) {
        OrderedJson name;
        name["family"] = family;
        if (given)
            name["given"] = given;
        o["author"].push_back(name);
    }
    if (year)
        o["issued"]["date-parts"] = OrderedJson::array({OrderedJson::array({year})});
    return o;
}

// Gives the author as one literal name instead of family and given parts. The name ends in 1900
// while the issue year is 2020, so a split made at the wrong number shows in the result.
OrderedJson club() {
    OrderedJson o;
    o["id"] = "club";
    o["type"] = "book";
    o["title"] = "Minutes";
    o["author"] = OrderedJson::array({OrderedJson{{"literal", "Club 1900"}}});
    o["issued"]["date-parts"] = OrderedJson::array({OrderedJson::array({2020})});
    return o;
}

// The items are chosen to collide: sj1 and sj2 share authors and year and so need suffixes, and
// undated has the author of smith but no year. Keep smith first, since unrenderedTokensAreWarned
// stores library().first() under that key.
QList<OrderedJson> library() {
    return {book("smith", {{"Smith", "John"}}, 2020, "Things"),
            book("sj1", {{"Smith", "John"}, {"Jones", "Ann"}}, 2020, "Alpha"),
            book("sj2", {{"Smith", "John"}, {"Jones", "Ann"}}, 2020, "Beta"),
            book("undated", {{"Smith", "John"}}, 0, "Undated"),
            book("darwin", {{"Darwin", "Charles"}}, 1859, "Origin"),
            club()};
}

// An id that is not found gives an empty path here, not a failure; narrativeSplit checks for that
// before it builds a session.
QString stylePath(const char *id) { return bundledStylePath(QString::fromLatin1(id)).value_or(QString()); }

// Null means no value at all, while an empty text would still be a value.
std::optional<QString> opt(const char *text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table whose rows its
// namesake then fetches by column name, one row per run.
class TestCslSession : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function and each data row, failed or not, so the engine set by
    // processorRendersThroughTheEngine cannot reach the tests that follow.
    void cleanup() {
        setCiteprocEngine({});
        clearCiteprocSessions();
    }
    void narrativeSplit_data();
    void narrativeSplit();
    void numericStaysInEveryMode();
    void secondaryCitations();
    void oneRegistrationNumbersTextAndList();
    void locatorLabels_data();
    void locatorLabels();
    void processorRendersThroughTheEngine();
    void unrenderedTokensAreWarned_data();
    void unrenderedTokensAreWarned();
};

// Each row gives one work and the text expected for it in three modes. Where there is a year to
// split at, narrative form moves the bracket behind the name and keeps the page with the year:
// (Smith 2020, 42) turns into Smith (2020, 42), and author-only leaves just Smith.
void TestCslSession::narrativeSplit_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("locator");
    QTest::addColumn<QString>("parenthetical");
    QTest::addColumn<QString>("narrative");
    QTest::addColumn<QString>("author");
    QTest::newRow("chicago") << "chicago-author-date" << "smith" << "42" << "(Smith 2020, 42)" << "Smith (2020, 42)" << "Smith";
    // The locator brings its own p. and the style writes one too, yet the label must appear once.
    QTest::newRow("apa") << "apa" << "smith" << "p. 42" << "(Smith, 2020, p. 42)" << "Smith (2020, p. 42)" << "Smith";
    // sj1 and sj2 are both in the session by the time the row is cited, hence 2020a. The suffix
    // stays with the year in narrative form and disappears with it in author-only.
    QTest::newRow("two authors, suffix") << "chicago-author-date" << "sj1" << "" << "(Smith and Jones 2020a)"
                                         << "Smith and Jones (2020a)" << "Smith and Jones";
    // Read from the engine's parts, not from the text: a year-like name and
    // a four-digit page are no years.
    QTest::newRow("year in the name") << "chicago-author-date" << "club" << "" << "(Club 1900 2020)" << "Club 1900 (2020)"
                                      << "Club 1900";
    // With no year to split at, all three modes return the same parenthetical text. The hyphen of
    // 1204-10 comes back as an en dash.
    QTest::newRow("undated, four-digit page") << "chicago-author-date" << "undated" << "1204-10"
                                              << "(Smith, n.d., 1204\u201310)" << "(Smith, n.d., 1204\u201310)"
                                              << "(Smith, n.d., 1204\u201310)";
}

void TestCslSession::narrativeSplit() {
    QFETCH(QString, style);
    QFETCH(QString, key);
    QFETCH(QString, locator);
    QFETCH(QString, parenthetical);
    QFETCH(QString, narrative);
    QFETCH(QString, author);
    // The table has no way to hold a missing locator, so an empty column stands for one.
    const std::optional<QString> loc = locator.isEmpty() ? std::nullopt : std::optional<QString>(locator);
    const QString path = stylePath(style.toLatin1().constData());
    QVERIFY(!path.isEmpty());
    CslCiteprocSession session(path, styleLocale(path), library());
    // Two works of the same authors and year are cited, so suffixes show.
    session.cite({"sj1"});
    session.cite({"sj2"});
    // The three modes share one session, so the work is already registered when the second and
    // third calls come; citing it again must not alter its year or suffix.
    QCOMPARE(session.cite({key}, loc), parenthetical);
    QCOMPARE(session.cite({key}, loc, std::nullopt, std::nullopt, QStringLiteral("narrative")), narrative);
    QCOMPARE(session.cite({key}, loc, std::nullopt, std::nullopt, QStringLiteral("author-only")), author);
}

// Numeric styles show no author or year in the text, so the mode changes nothing. darwin is the
// first work in each fresh session and gets number 1, and citing it again in the next mode reuses
// that number. Of the three styles, ieee is the one that puts brackets round it.
void TestCslSession::numericStaysInEveryMode() {
    for (const char *style : {"ieee", "nature", "sage-vancouver"}) {
        CslCiteprocSession session(stylePath(style), styleLocale(stylePath(style)), library());
        for (const char *mode : {"parenthetical", "narrative", "author-only"})
            QCOMPARE(session.cite({"darwin"}, std::nullopt, std::nullopt, std::nullopt, QString::fromLatin1(mode)),
                     QString::fromLatin1(QByteArray(style) == "ieee" ? "[1]" : "1"));
    }
}

// Secondary mode cites an original through the source in which it was read: the first key is the
// original and the last argument the read source. The locator belongs to the read source, so 45
// lands behind Smith 2020 and not behind Darwin 1859.
void TestCslSession::secondaryCitations() {
    const QString path = stylePath("chicago-author-date");
    CslCiteprocSession session(path, styleLocale(path), library());
    // Without a read source the original renders alone and nothing is listed.
    QCOMPARE(session.cite({"darwin"}, opt("45"), std::nullopt, std::nullopt, QStringLiteral("secondary")),
             QStringLiteral("(Darwin 1859)"));
    // Has to be checked before the next call, which brings smith into the list.
    QVERIFY(session.bibliographyEntries().isEmpty());
    QCOMPARE(session.cite({"darwin"}, opt("45"), std::nullopt, std::nullopt, QStringLiteral("secondary"),
                          QStringLiteral("smith")),
             QStringLiteral("(Darwin 1859, cited in Smith 2020, 45)"));
    // The original is never listed, the read source is.
    const QStringList list = session.bibliographyEntries();
    QCOMPARE(list.size(), 1);
    QVERIFY2(list.first().startsWith(QLatin1String("Smith, John. 2020. Things.")), qPrintable(list.first()));
}

// Numbers follow the order of first citation: darwin takes 1, smith 2 and sj1 3. The list leaves
// out darwin, cited here only as an original, but does not close the gap, so its two entries start
// at [2].
void TestCslSession::oneRegistrationNumbersTextAndList() {
    const QString path = stylePath("ieee");
    CslCiteprocSession session(path, styleLocale(path), library());
    // The original is cited (and numbered) first, then the read source.
    QCOMPARE(session.cite({"darwin"}, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("secondary"),
                          QStringLiteral("smith")),
             QStringLiteral("([1], cited in [2])"));
    QCOMPARE(session.cite({"sj1"}), QStringLiteral("[3]"));
    const QStringList list = session.bibliographyEntries();
    QCOMPARE(list.size(), 2);
    // The list shows the works under the numbers the text gave them.
    QVERIFY2(list[0].startsWith(QLatin1String("[2]")), qPrintable(list[0]));
    QVERIFY2(list[1].startsWith(QLatin1String("[3]")), qPrintable(list[1]));
    // Things is the title of smith, so number 2 belongs to the read source and not to the
    // original, whose title is Origin.
    QVERIFY(list[0].contains(QLatin1String("Things")));
}

// label and value are what labelledLocator must split the locator into, and apa is the text the
// session makes of them. The label in the output is the style's own, so the same page label reads
// p. for 42 and pp. for 4-5.
void TestCslSession::locatorLabels_data() {
    QTest::addColumn<QString>("locator");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("apa");
    QTest::newRow("bare") << "42" << "page" << "42" << "(Smith, 2020, p. 42)";
    QTest::newRow("page prefix") << "pp. 4-5" << "page" << "4-5" << "(Smith, 2020, pp. 4\u20135)";
    QTest::newRow("chapter") << "chap. 3" << "chapter" << "3" << "(Smith, 2020, Chapter 3)";
    QTest::newRow("chapter word") << "Chapter 3" << "chapter" << "3" << "(Smith, 2020, Chapter 3)";
    QTest::newRow("section sign") << "\u00A7 4" << "section" << "4" << "(Smith, 2020, sec. 4)";
    QTest::newRow("paragraph") << "para. 2" << "paragraph" << "2" << "(Smith, 2020, para. 2)";
    QTest::newRow("volume") << "vol. 2" << "volume" << "2" << "(Smith, 2020, vol. 2)";
    // No blank is needed between label and number when a dot ends the label.
    QTest::newRow("figure glued") << "fig.7" << "figure" << "7" << "(Smith, 2020, fig. 7)";
    // A label counts only with a value behind it. With none, as in pages, or as the mere start of
    // a longer word, as in pageant, the whole text stays the value and the label falls back to
    // page.
    QTest::newRow("word, not label") << "pages" << "page" << "pages" << "(Smith, 2020, p. pages)";
    QTest::newRow("label inside a word") << "pageant" << "page" << "pageant" << "(Smith, 2020, p. pageant)";
}

void TestCslSession::locatorLabels() {
    QFETCH(QString, locator);
    QFETCH(QString, label);
    QFETCH(QString, value);
    QFETCH(QString, apa);
    // QCOMPARE returns on failure, so rendering is tried only for a locator that was split as
    // expected.
    QCOMPARE(labelledLocator(locator), (LabelledLocator{label, value}));
    const QString path = stylePath("apa");
    CslCiteprocSession session(path, styleLocale(path), library());
    // The raw locator goes in, so splitting it is left to cite.
    QCOMPARE(session.cite({"smith"}, locator), apa);
}

void TestCslSession::processorRendersThroughTheEngine() {
    // Declared first and so destroyed last, after the handler and the services built on it.
    test::TestHome home;
    // Installed before the processors are built, as they are handed no engine of their own.
    setCiteprocEngine(CslCiteprocSession::factory());
    DBHandler handler;
    ManuscriptService manuscripts(handler, handler.defaultProjectDir);
    const QString id = manuscripts.createManuscript(QStringLiteral("CSL"), QString());
    BibliographyService bibliography(handler);
    for (const OrderedJson &item : library())
        bibliography.upsertEntry(id, QString::fromStdString(item["id"].get<std::string>()), item);

    // Plain cite gives the parenthetical form and cite-in the narrative one; for both, the text
    // behind the bar is the locator.
    CitationProcessor apa(handler, id, QStringLiteral("apa"));
    QCOMPARE(apa.processPlain(QStringLiteral("[[cite:smith|chap. 3]] and [[cite-in:darwin|p. 7]]")),
             QStringLiteral("(Smith, 2020, Chapter 3) and Darwin (1859, p. 7)"));
    QCOMPARE(apa.referenceEntries(QStringLiteral("html")).size(), 2);

    // A second processor numbers from 1 again. In cite-sec the bar is followed by the read source,
    // not a locator, so darwin is 1 and smith 2. The next token finds smith again and keeps 2, and
    // sj1 becomes 3.
    CitationProcessor ieee(handler, id, QStringLiteral("csl:ieee"));
    QCOMPARE(ieee.processHtml(QStringLiteral("[[cite-sec:darwin|smith]] [[cite:smith]] [[cite-in:sj1]]")),
             QStringLiteral("([1], cited in [2]) [2] [3]"));
    const QStringList list = ieee.referenceEntries(QStringLiteral("plain"));
    QCOMPARE(list.size(), 2);
    QVERIFY2(list[0].startsWith(QLatin1String("[2]")), qPrintable(list[0]));

    // Chips render through the engine too, each time over a fresh map.
    const QString chips = renderCitationChips(QStringLiteral("<p>[[cite:smith]]</p>"), bibliography.entriesByKey(id),
                                              QStringLiteral("csl:harvard-cite-them-right"), QStringLiteral("x"));
    QCOMPARE(chips, QStringLiteral("<p><span style=\"x\">(Smith, 2020)</span></p>"));
}

// Each row takes away one of the two things an export needs: the flag to include the bibliography,
// or an entry in it.
void TestCslSession::unrenderedTokensAreWarned_data() {
    QTest::addColumn<bool>("include");
    QTest::addColumn<bool>("entries");
    QTest::addColumn<QString>("reason");
    QTest::newRow("bibliography off") << false << true << "the bibliography is turned off for exports";
    QTest::newRow("no entries") << true << false << "the manuscript's bibliography has no entries";
}

// Tokens that cannot be rendered stay in the text unchanged and are gathered as warnings, counted
// over all calls on one processor. smith is met once by processHtml and once by processPlain, so
// it gets a single warning with (2 times).
void TestCslSession::unrenderedTokensAreWarned() {
    QFETCH(bool, include);
    QFETCH(bool, entries);
    QFETCH(QString, reason);
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts(handler, handler.defaultProjectDir);
    const QString id = manuscripts.createManuscript(QStringLiteral("CSL"), QString());
    if (entries)
        BibliographyService(handler).upsertEntry(id, QStringLiteral("smith"), library().first());
    const auto processor = CitationProcessor::forExport(handler, id, QStringLiteral("apa"), include);
    QVERIFY(!processor->rendersCitations());
    const QString text = QStringLiteral("<p>[[cite:smith]] and [[cite-in:darwin|4]]</p>");
    QCOMPARE(processor->processHtml(text), text);
    QCOMPARE(processor->processPlain(QStringLiteral("again [[cite:smith]]")), QStringLiteral("again [[cite:smith]]"));
    // darwin comes before smith here although smith is met first in the text, so the order is not
    // that of appearance.
    QCOMPARE(processor->warnings(),
             (QStringList{"Citation left unrendered because " + reason + ": [[cite-in:darwin|4]]",
                          "Citation left unrendered because " + reason + ": [[cite:smith]] (2 times)"}));
    QVERIFY(processor->referenceEntries(QStringLiteral("html")).isEmpty());
    // With both, the export renders.
    BibliographyService(handler).upsertEntry(id, QStringLiteral("smith"), library().first());
    // In the row with the bibliography off, smith was stored from the start, so the flag, now
    // true, is what makes the difference.
    const auto rendering = CitationProcessor::forExport(handler, id, QStringLiteral("apa"), true);
    QVERIFY(rendering->rendersCitations());
    QVERIFY(rendering->warnings().isEmpty());
}

// The class is declared in a .cpp file, so the moc output has to be included below it for the
// Q_OBJECT code to be built.
LARKSPAN_TEST_MAIN(TestCslSession)
#include "tst_cslsession.moc"
