/*
 * Checks the citation formatter by comparing whole output strings, down to punctuation and
 * trailing spaces. Most tests are a table plus a short body that fetches a row, turns its JSON
 * text into an item with item(), calls one formatting function and compares the result. The
 * records at the top are constants shared by the tables, and no test changes any state, so the
 * tests can run in any order. A changed record affects each table that uses it.
 */
#include <QtTest>

#include "services/citations/citationformatter.h"
#include "support/testhome.h"

using namespace larkspan;

namespace {

// Records are kept as JSON text and parsed only where they are used, so a table row can carry one
// as a plain string.
const QString SMITH = R"({"author": [{"family": "Smith", "given": "John"}], "issued": {"date-parts": [[2020]]}, "title": "T"})";
// Two given names, so that initials, full and inverted forms all give different results.
const QString SMITH_JQ = R"({"author": [{"family": "Smith", "given": "John Quincy"}], "issued": {"date-parts": [[2020]]}})";
const QString TWO = R"({"author": [{"family": "Smith", "given": "John Quincy"}, {"family": "Jones", "given": "Ann"}], "issued": {"date-parts": [[2020]]}})";
const QString THREE = R"({"author": [{"family": "Smith", "given": "John"}, {"family": "Jones", "given": "Ann"}, {"family": "Brown", "given": "Bo"}], "issued": {"date-parts": [[2020]]}})";
const QString DARWIN = R"({"author": [{"family": "Darwin", "given": "Charles"}], "issued": {"date-parts": [[1859, 11, 24]]}})";
const QString UNDATED = R"({"author": [{"family": "Smith", "given": "John"}]})";
// Has no author, and its date is free text with spaces around it. The title has to take the
// author's place and the year has to come out as "1859".
const QString TITLE_ONLY = R"({"title": "The Origin of Species", "issued": {"raw": " 1859 "}})";
// Every member is missing, which exercises the last fallbacks for name and date.
const QString NOTHING = R"({})";
const QString WHO = R"({"author": [{"literal": "World Health Organization"}], "issued": {"date-parts": [[2021]]}})";
// Names an editor but no author, and holds its year as a string instead of a number.
const QString EDITED = R"({"editor": [{"family": "Ed", "given": "Ina"}], "issued": {"date-parts": [["1999"]]}})";

const QString BOOK = R"({"type": "book", "author": [{"family": "Smith", "given": "John"}], "issued": {"date-parts": [[2020]]},
    "title": "The Art of Things", "publisher": "Beacon Press", "publisher-place": "Boston"})";
// Volume is a number and issue is a string. Both have to print the same way, as in 12(3).
const QString ARTICLE = R"({"type": "article-journal", "author": [{"family": "Smith", "given": "John"}, {"family": "Doe", "given": "Jane"}],
    "issued": {"date-parts": [[2019]]}, "title": "On Examples", "container-title": "Journal of Tests", "volume": 12, "issue": "3", "page": "45-67"})";
// This record and the next two each leave out parts of an article, to show that the separators
// around a missing part go with it.
const QString ARTICLE_NO_VOLUME = R"({"type": "article-journal", "title": "T", "container-title": "C", "page": "45-67"})";
const QString ARTICLE_BARE = R"({"type": "article-journal", "title": "T", "container-title": "C"})";
const QString ARTICLE_NO_PAGE = R"({"author": [{"family": "Smith", "given": "John"}], "issued": {"date-parts": [[2019]]},
    "title": "On Examples", "container-title": "Journal of Tests"})";
const QString BOOK_NO_YEAR = R"({"type": "book", "author": [{"family": "Smith", "given": "John"}], "title": "The Art of Things", "publisher": "Beacon Press"})";
// The initials are written without spaces, and the address sits under "URL" in capitals. The web
// records after it use "url", so both spellings must be found.
const QString WEB = R"({"type": "webpage", "author": [{"family": "Smith", "given": "J.R.R."}], "issued": {"date-parts": [[2020]]},
    "title": "Home", "URL": "https://example.org", "accessed": {"date-parts": [[2021, 3, 4]]}})";
const QString WEB_MONTH = R"({"title": "Home", "url": "https://example.org", "accessed": {"date-parts": [[2021, 3]]}})";
// There is no month 13, and the day after it is valid only in appearance.
const QString WEB_BAD_MONTH = R"({"title": "Home", "url": "https://example.org", "accessed": {"date-parts": [[2021, 13, 2]]}})";
// Month and day far outside any whole number a date could hold.
const QString WEB_HUGE_PARTS =
    R"({"title": "Home", "url": "https://example.org", "accessed": {"date-parts": [[2021, 1e300, -1e300]]}})";
// 3.0 is a whole number and counts as March. 4.5 is not, so the day is dropped while the month
// stays.
const QString WEB_FLOAT_PARTS =
    R"({"title": "Home", "url": "https://example.org", "accessed": {"date-parts": [[2021, 3.0, 4.5]]}})";

CslItem item(const QString &json) { return jsonLoads(json); }

} // namespace

class TestCitationFormatter : public QObject {
    Q_OBJECT
private slots:
    void intext_data();
    void intext();
    void several();
    void secondary_data();
    void secondary();
    void authorName_data();
    void authorName();
    void reference_data();
    void reference();
    void runs();
    void sortKey();
    void headings_data();
    void headings();
};

void TestCitationFormatter::intext_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("locator");
    QTest::addColumn<bool>("narrative");
    QTest::addColumn<QString>("nameFormat");
    QTest::addColumn<bool>("etal");
    QTest::addColumn<QString>("expected");
    const QString last = QStringLiteral("last");
    // The same bare locator runs through all four styles: Chicago prints 42, APA and Harvard add
    // "p.", and MLA leaves out the year.
    QTest::newRow("chicago 42") << SMITH << "chicago" << "42" << false << last << false << "(Smith 2020, 42)";
    QTest::newRow("chicago 42 narrative") << SMITH << "chicago" << "42" << true << last << false << "Smith (2020, 42)";
    QTest::newRow("apa 42") << SMITH << "apa" << "42" << false << last << false << "(Smith, 2020, p. 42)";
    QTest::newRow("apa 42 narrative") << SMITH << "apa" << "42" << true << last << false << "Smith (2020, p. 42)";
    QTest::newRow("harvard 42") << SMITH << "harvard" << "42" << false << last << false << "(Smith, 2020, p. 42)";
    QTest::newRow("harvard 42 narrative") << SMITH << "harvard" << "42" << true << last << false << "Smith (2020, p. 42)";
    QTest::newRow("mla 42") << SMITH << "mla" << "42" << false << last << false << "(Smith 42)";
    QTest::newRow("mla 42 narrative") << SMITH << "mla" << "42" << true << last << false << "Smith (42)";
    // MLA has no year to show, so without a locator nothing remains to put in brackets and the
    // brackets go too.
    QTest::newRow("mla narrative no locator") << SMITH << "mla" << "" << true << last << false << "Smith";
    // When the author has typed "p." already, Chicago keeps it, APA and Harvard do not double it,
    // and MLA takes it off.
    QTest::newRow("chicago p. 42") << SMITH << "chicago" << "p. 42" << false << last << false << "(Smith 2020, p. 42)";
    QTest::newRow("apa p. 42") << SMITH << "apa" << "p. 42" << false << last << false << "(Smith, 2020, p. 42)";
    QTest::newRow("harvard p. 42") << SMITH << "harvard" << "p. 42" << false << last << false << "(Smith, 2020, p. 42)";
    QTest::newRow("mla p. 42") << SMITH << "mla" << "p. 42" << false << last << false << "(Smith 42)";
    // With three authors Chicago and Harvard name them all, differing in the comma before "and",
    // while APA and MLA shorten to the first.
    QTest::newRow("chicago three") << THREE << "chicago" << "" << false << last << false << "(Smith, Jones, and Brown 2020)";
    QTest::newRow("apa three") << THREE << "apa" << "" << false << last << false << "(Smith et al., 2020)";
    QTest::newRow("mla three") << THREE << "mla" << "" << false << last << false << "(Smith et al.)";
    QTest::newRow("harvard three") << THREE << "harvard" << "" << false << last << false << "(Smith, Jones and Brown, 2020)";
    QTest::newRow("chicago two") << TWO << "chicago" << "" << false << last << false << "(Smith and Jones 2020)";
    QTest::newRow("apa two") << TWO << "apa" << "" << false << last << false << "(Smith & Jones, 2020)";
    QTest::newRow("title label") << TITLE_ONLY << "chicago" << "" << false << last << false << "(The Origin of Species 1859)";
    // An empty record still gives a readable citation: "Anon." for the name and "n.d." for the
    // date.
    QTest::newRow("anon") << NOTHING << "chicago" << "" << false << last << false << "(Anon. n.d.)";
    QTest::newRow("chicago undated") << UNDATED << "chicago" << "" << false << last << false << "(Smith n.d.)";
    QTest::newRow("apa undated") << UNDATED << "apa" << "" << false << last << false << "(Smith, n.d.)";
    // "p." is added only to a locator that is bare numbers. "12-14" in the next row counts as bare
    // and gets "p.", while "chap. 3" is left alone.
    QTest::newRow("apa chap. 3") << SMITH << "apa" << "chap. 3" << false << last << false << "(Smith, 2020, chap. 3)";
    QTest::newRow("apa 12-14") << SMITH << "apa" << "12-14" << false << last << false << "(Smith, 2020, p. 12-14)";
    // Only page prefixes are removed for MLA. "para. 3" also begins with a p but must survive,
    // whereas "pages 4-5" and "pp.4-5", with no space, both become "4-5".
    QTest::newRow("mla para. 3") << SMITH << "mla" << "para. 3" << false << last << false << "(Smith para. 3)";
    QTest::newRow("mla pages 4-5") << SMITH << "mla" << "pages 4-5" << false << last << false << "(Smith 4-5)";
    QTest::newRow("mla pp.4-5") << SMITH << "mla" << "pp.4-5" << false << last << false << "(Smith 4-5)";
    // The et al. switch needs someone to leave out, so a single author is printed as usual. With
    // two authors it shortens even Chicago, which would otherwise name both.
    QTest::newRow("etal single") << SMITH << "chicago" << "" << false << last << true << "(Smith 2020)";
    QTest::newRow("etal two chicago") << TWO << "chicago" << "" << false << last << true << "(Smith et al. 2020)";
    QTest::newRow("etal initials") << TWO << "chicago" << "" << false << "initials" << true << "(J. Q. Smith et al. 2020)";
    // A literal name has no given part to shorten, so asking for initials changes nothing.
    QTest::newRow("literal never initials") << WHO << "chicago" << "" << false << "initials" << false << "(World Health Organization 2021)";
    // "csl:apa" is not treated as the built-in "apa": three authors are shortened, but there is no
    // comma before the year.
    QTest::newRow("csl id threshold 3") << THREE << "csl:apa" << "" << false << last << false << "(Smith et al. 2020)";
    QTest::newRow("editors when no authors") << EDITED << "apa" << "" << false << last << false << "(Ed, 1999)";
    QTest::newRow("locator stripped") << SMITH << "chicago" << "  7 " << false << last << false << "(Smith 2020, 7)";
    // An unknown name format falls back to the family name alone.
    QTest::newRow("unknown name format") << SMITH_JQ << "chicago" << "" << false << "bogus" << false << "(Smith 2020)";
}

void TestCitationFormatter::intext() {
    QFETCH(QString, json);
    QFETCH(QString, style);
    QFETCH(QString, locator);
    QFETCH(bool, narrative);
    QFETCH(QString, nameFormat);
    QFETCH(bool, etal);
    QFETCH(QString, expected);
    // An empty cell in the table stands for no locator, so these rows do not cover a locator that
    // is present but empty.
    const std::optional<QString> loc = locator.isEmpty() ? std::nullopt : std::optional<QString>(locator);
    QCOMPARE(formatIntext(item(json), style, loc, narrative, nameFormat, etal), expected);
}

void TestCitationFormatter::several() {
    QCOMPARE(formatIntextMulti({item(SMITH), item(DARWIN)}, CHICAGO), QStringLiteral("(Smith 2020; Darwin 1859)"));
    // A record with neither name nor date is left out of a group, although on its own it would
    // print as "(Anon. n.d.)". The semicolon that would have joined it goes as well.
    QCOMPARE(formatIntextMulti({item(SMITH), item(NOTHING), item(THREE)}, APA),
             QStringLiteral("(Smith, 2020; Smith et al., 2020)"));
    QCOMPARE(formatIntextMulti({item(DARWIN)}, MLA), QStringLiteral("(Darwin)"));
    // No items give empty text, not a pair of empty brackets.
    QCOMPARE(formatIntextMulti({}, CHICAGO), QString());
}

void TestCitationFormatter::secondary_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("expected");
    // The page belongs to the source that was read, so 45 follows Smith and not Darwin.
    QTest::newRow("chicago") << "chicago" << "(Darwin 1859, cited in Smith 2020, 45)";
    QTest::newRow("apa") << "apa" << "(Darwin, 1859, cited in Smith, 2020, p. 45)";
    QTest::newRow("mla") << "mla" << "(Darwin, cited in Smith 45)";
}

void TestCitationFormatter::secondary() {
    QFETCH(QString, style);
    QFETCH(QString, expected);
    // The order of the arguments matters: first the work being cited, then the one it was found
    // in.
    QCOMPARE(formatSecondary(item(DARWIN), item(SMITH), style, QStringLiteral("45")), expected);
}

void TestCitationFormatter::authorName_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("nameFormat");
    QTest::addColumn<bool>("etal");
    QTest::addColumn<QString>("expected");
    QTest::newRow("last") << SMITH_JQ << "last" << false << "Smith";
    QTest::newRow("initials") << SMITH_JQ << "initials" << false << "J. Q. Smith";
    QTest::newRow("full") << SMITH_JQ << "full" << false << "John Quincy Smith";
    QTest::newRow("last-first") << SMITH_JQ << "last-first" << false << "Smith, John Quincy";
    // Two authors in last-first form fall back to family names. With et al., in the next row, only
    // one person is left and the inverted full form is used again.
    QTest::newRow("two last-first") << TWO << "last-first" << false << "Smith and Jones";
    QTest::newRow("two last-first etal") << TWO << "last-first" << true << "Smith, John Quincy et al.";
    // "J.R.R." is split at its full stops, so each letter becomes an initial of its own.
    QTest::newRow("initials of dotted") << WEB << "initials" << false << "J. R. R. Smith";
    // A hyphenated name counts as one, giving "J." and not "J.-P.".
    QTest::newRow("initials of hyphenated")
        << R"({"author": [{"family": "Sartre", "given": "Jean-Paul"}]})" << "initials" << false << "J. Sartre";
    // A person with only a given name is printed by it, with no stray space where the family name
    // would be.
    QTest::newRow("given only") << R"({"author": [{"given": "Plato"}]})" << "full" << false << "Plato";
}

void TestCitationFormatter::authorName() {
    QFETCH(QString, json);
    QFETCH(QString, nameFormat);
    QFETCH(bool, etal);
    QFETCH(QString, expected);
    QCOMPARE(formatAuthorname(item(json), CHICAGO, nameFormat, etal), expected);
}

void TestCitationFormatter::reference_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("markdown");
    // The same book in four styles. Chicago and APA end in a space and Harvard and MLA do not, and
    // the comparison is exact, so those spaces count.
    QTest::newRow("book chicago") << BOOK << "chicago" << "Smith, John. 2020. *The Art of Things*. Boston: Beacon Press. ";
    QTest::newRow("book apa") << BOOK << "apa" << "Smith, J. (2020). *The Art of Things*. Beacon Press. ";
    QTest::newRow("book harvard") << BOOK << "harvard" << "Smith, J. (2020) *The Art of Things*. Boston: Beacon Press.";
    QTest::newRow("book mla") << BOOK << "mla" << "Smith, John. *The Art of Things*. Beacon Press, 2020.";
    // Only the first author is inverted in Chicago and MLA: "Smith, John, and Jane Doe". APA and
    // Harvard invert both.
    QTest::newRow("article chicago") << ARTICLE << "chicago"
                                     << "Smith, John, and Jane Doe. 2019. \u201COn Examples.\u201D *Journal of Tests* 12 (3): 45-67. ";
    QTest::newRow("article apa") << ARTICLE << "apa"
                                 << "Smith, J., & Doe, J. (2019). On Examples. *Journal of Tests*, 12(3), 45-67. ";
    QTest::newRow("article harvard") << ARTICLE << "harvard"
                                     << "Smith, J. and Doe, J. (2019) 'On Examples', *Journal of Tests*, 12(3), pp. 45-67.";
    QTest::newRow("article mla") << ARTICLE << "mla"
                                 << "Smith, John, and Jane Doe. \u201COn Examples.\u201D *Journal of Tests*, vol. 12, no. 3, 2019, pp. 45-67.";
    // Without a volume the pages follow the journal after a comma, with no empty brackets. With
    // the pages gone too, the entry closes right after the journal.
    QTest::newRow("harvard no volume") << ARTICLE_NO_VOLUME << "harvard" << "'T', *C*, pp. 45-67.";
    QTest::newRow("harvard no volume no page") << ARTICLE_BARE << "harvard" << "'T', *C*.";
    QTest::newRow("mla article no page") << ARTICLE_NO_PAGE << "mla"
                                         << "Smith, John. \u201COn Examples.\u201D *Journal of Tests*, 2019.";
    QTest::newRow("mla book no year") << BOOK_NO_YEAR << "mla" << "Smith, John. *The Art of Things*. Beacon Press.";
    // A reference leaves a missing date out, whereas the in-text form for the same record prints
    // "n.d.".
    QTest::newRow("apa undated") << UNDATED << "apa" << "Smith, J. ";
    QTest::newRow("harvard undated") << BOOK_NO_YEAR << "harvard" << "Smith, J. *The Art of Things*. Beacon Press.";
    // With no author the year leads and the title is printed once, in its own place, not also as
    // the name.
    QTest::newRow("no author piece") << TITLE_ONLY << "chicago" << "1859. *The Origin of Species*. ";
    // The last initial already ends in a full stop, so no second one is added before the year.
    QTest::newRow("apa initials no doubled stop") << WEB << "apa"
                                                  << "Smith, J. R. R. (2020). *Home*. https://example.org";
    QTest::newRow("harvard accessed") << WEB << "harvard"
                                      << "Smith, J. R. R. (2020) *Home*.  Available at: https://example.org (Accessed: 4 March 2021).";
    QTest::newRow("harvard accessed month") << WEB_MONTH << "harvard"
                                            << "*Home*.  Available at: https://example.org (Accessed: March 2021).";
    // A bad month takes the day with it. The 2 would be a valid day, but only 2021 is printed.
    QTest::newRow("harvard accessed bad month") << WEB_BAD_MONTH << "harvard"
                                                << "*Home*.  Available at: https://example.org (Accessed: 2021).";
    // Values like 1e300 do not fit an integer, so they have to be ruled out before any conversion.
    // The outcome is the same as for a month of 13.
    QTest::newRow("harvard accessed out-of-range parts") << WEB_HUGE_PARTS << "harvard"
                                                        << "*Home*.  Available at: https://example.org (Accessed: 2021).";
    QTest::newRow("harvard accessed float parts") << WEB_FLOAT_PARTS << "harvard"
                                                  << "*Home*.  Available at: https://example.org (Accessed: March 2021).";
    // A style that is not one of the four built-in names gets the Chicago layout here, even when
    // its id mentions apa.
    QTest::newRow("other style as chicago") << BOOK << "csl:apa" << "Smith, John. 2020. *The Art of Things*. Boston: Beacon Press. ";
    QTest::newRow("three authors never et al") << THREE << "chicago" << "Smith, John, Ann Jones, and Bo Brown. 2020. ";
    // For a book the container is ignored: "Series" is not printed and the title stays in italics
    // without quotation marks.
    QTest::newRow("book type with container") << R"({"type": "book", "title": "B", "container-title": "Series", "publisher": "P"})"
                                              << "chicago" << "*B*. P. ";
}

void TestCitationFormatter::reference() {
    QFETCH(QString, json);
    QFETCH(QString, style);
    QFETCH(QString, markdown);
    // Markdown is the output form used because its asterisks make the italic parts visible in the
    // expected text.
    QCOMPARE(renderRuns(formatReference(item(json), style), QStringLiteral("markdown")), markdown);
}

void TestCitationFormatter::runs() {
    // A run is a piece of text and an italic flag. The last run is italic but only a space, a case
    // the output forms treat differently.
    const CitationRuns runs{{QStringLiteral("O'Brien & <Co> \"x\" "), false}, {QStringLiteral("Title"), true},
                            {QStringLiteral(" "), true}};
    // HTML escapes both kinds of quotation mark as well as the ampersand and angle brackets, and
    // keeps the tags around the lone space.
    QCOMPARE(renderRuns(runs, QStringLiteral("html")),
             QStringLiteral("O&#x27;Brien &amp; &lt;Co&gt; &quot;x&quot; <i>Title</i><i> </i>"));
    // Markdown writes the italic space without asterisks, since a space between two asterisks is
    // not emphasis. Nothing is escaped in this form.
    QCOMPARE(renderRuns(runs, QStringLiteral("markdown")), QStringLiteral("O'Brien & <Co> \"x\" *Title* "));
    QCOMPARE(renderRuns(runs, QStringLiteral("plain")), QStringLiteral("O'Brien & <Co> \"x\" Title "));
}

void TestCitationFormatter::sortKey() {
    // The key is name, year and title, in lower case, so capital letters do not affect the order
    // of the references.
    QCOMPARE(referenceSortKey(item(SMITH)), (ReferenceSortKey{"smith", "2020", "t"}));
    // With no name the title fills the first place too, so the work is sorted among the authors by
    // its title.
    QCOMPARE(referenceSortKey(item(TITLE_ONLY)),
             (ReferenceSortKey{"the origin of species", "1859", "the origin of species"}));
    QCOMPARE(referenceSortKey(item(WHO)).name, QStringLiteral("world health organization"));
    QCOMPARE(referenceSortKey(item(EDITED)).name, QStringLiteral("ed"));
    QVERIFY(referenceSortKey(item(DARWIN)) < referenceSortKey(item(SMITH)));
    // "Smith" and "smith" are equal as names, so the years decide: 2020 comes before 2021, and the
    // missing title is never reached.
    QVERIFY(referenceSortKey(item(SMITH)) < referenceSortKey(item(R"({"author": [{"family": "smith"}], "issued": {"date-parts": [[2021]]}})")));
}

void TestCitationFormatter::headings_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("heading");
    // The id serves as both row name and input, so a failure names the style directly.
    for (const char *id : {"chicago", "apa", "csl:chicago-author-date", "csl:apa", "csl:ieee", "csl:nature", "csl:sage-vancouver"})
        QTest::newRow(id) << id << "References";
    QTest::newRow("mla") << "mla" << "Works Cited";
    QTest::newRow("csl mla") << "csl:modern-language-association" << "Works Cited";
    QTest::newRow("harvard") << "harvard" << "Reference list";
    QTest::newRow("csl harvard") << "csl:harvard-cite-them-right" << "Reference list";
    // These ids get a third heading, so a csl: prefix alone does not lead to "References".
    for (const char *id : {"csl:chicago-notes-bibliography", "csl:oscola", "csl:mhra-notes"})
        QTest::newRow(id) << id << "Bibliography";
    QTest::newRow("user style") << "csl:user:mine" << "References";
    // Ids are matched exactly. "MLA" is therefore an unknown style and gets the default heading,
    // as the user's own style does.
    QTest::newRow("letter case matters") << "MLA" << "References";
}

void TestCitationFormatter::headings() {
    QFETCH(QString, style);
    QFETCH(QString, heading);
    QCOMPARE(headingForStyle(style), heading);
}

LARKSPAN_TEST_MAIN(TestCitationFormatter)
#include "tst_citationformatter.moc"
