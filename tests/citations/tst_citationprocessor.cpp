/*
 * Checks how [[cite:...]] tokens in manuscript text become author-year citations, warnings,
 * reference lists and coloured chips. The tests that need a bibliography build their own fixture:
 * a temporary home, a database, one manuscript and four sources. A processor gathers state as it
 * runs, since each processed text adds to the used keys and warnings, and the reference list is
 * then built from those keys. So texts must be processed before the list is asked for. The last
 * test leaves the processor aside and reads the citations stored in chapters and scenes.
 */
#include <QtTest>

#include "database/dbhandler.h"
#include "services/citations/citationprocessor.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citationusageservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"
#include "utils/ids.h"

using namespace larkspan;

namespace {

// Members are constructed in declaration order, and the order matters: the home must exist before
// the handler is created, and id is made by calling manuscripts, which itself holds the handler.
// Moving id above manuscripts would call a method on an object not yet constructed.
struct Fixture {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Cited"), QStringLiteral("A. Writer"));
    BibliographyService bibliography{handler};

    Fixture() {
        // Each source serves an edge case: smith has two authors, brown an ampersand in the
        // publisher, orig no title, and firm a literal name with an ampersand instead of family
        // and given parts.
        add("smith", R"({"author": [{"family": "Smith", "given": "John"}, {"family": "Doe", "given": "Jane"}],
                          "issued": {"date-parts": [[2020]]}, "title": "Zeta"})");
        add("brown", R"({"author": [{"family": "Brown", "given": "Bo"}], "issued": {"date-parts": [[2001]]},
                          "title": "Alpha", "publisher": "P & Q"})");
        add("orig", R"({"author": [{"family": "Darwin", "given": "Charles"}], "issued": {"date-parts": [[1859]]}})");
        add("firm", R"({"author": [{"literal": "Smith & Sons"}], "issued": {"date-parts": [[1999]]}})");
    }
    void add(const char *key, const char *json) {
        bibliography.upsertEntry(id, QString::fromLatin1(key), jsonLoads(QString::fromUtf8(json)));
    }
    // Writes the row directly with SQL, so the content reaches the table exactly as the test
    // spells it. Tests adding a second chapter pass another position, because the default is 1.
    QString chapter(const QString &content, int position = 1) {
        const QString cid = newUuid();
        handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
                        {cid, id, QStringLiteral("C"), content, position});
        return cid;
    }
    // The position is fixed at 1 in the statement, so two scenes added to the same chapter would
    // share it.
    QString scene(const QString &chapterId, const QString &content) {
        const QString sid = newUuid();
        handler.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, ?, ?, 1)"),
                        {sid, chapterId, QStringLiteral("S"), content});
        return sid;
    }
};

} // namespace

// Qt Test runs the private slots in declaration order and feeds each row of a _data slot to the
// slot of the same name. Because the Q_OBJECT class is declared in a .cpp, the generated .moc has
// to be included at the end.
class TestCitationProcessor : public QObject {
    Q_OBJECT
private slots:
    void renders_data();
    void renders();
    void unknownKeysStayVisible_data();
    void unknownKeysStayVisible();
    void usedKeysInFirstUseOrder();
    void escaping();
    void emptyTexts();
    void styleAndHeading();
    void referenceEntries();
    void entriesReadOnceServeSeveralPasses();
    void unreadableBibliography();
    void chips();
    void usage();
};

void TestCitationProcessor::renders_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The locator is copied as typed: "p. 4" stays "p. 4", and a bare 4 gets no "p." added.
    QTest::newRow("parenthetical") << "See [[cite:brown|p. 4]]." << "See (Brown 2001, p. 4).";
    QTest::newRow("narrative") << "[[cite-in:brown|4]] says" << "Brown (2001, 4) says";
    QTest::newRow("several") << "[[cite:brown;orig]]" << "(Brown 2001; Darwin 1859)";
    QTest::newRow("author only") << "[[cite-name:smith|full]]" << "John Smith and Jane Doe";
    QTest::newRow("initials etal") << "[[cite:smith|fmt:initials|etal]]" << "(J. Smith et al. 2020)";
    // The first key is the original work and the second is the one actually read. The locator 45
    // belongs to the read work, so it follows Smith and Doe 2020.
    QTest::newRow("secondary") << "[[cite-sec:orig|smith|45]]" << "(Darwin 1859, cited in Smith and Doe 2020, 45)";
}

void TestCitationProcessor::renders() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    Fixture f;
    CitationProcessor processor(f.handler, f.id);
    QVERIFY(processor.hasEntries());
    QCOMPARE(processor.processPlain(text), expected);
    QVERIFY(processor.warnings().isEmpty());
}

void TestCitationProcessor::unknownKeysStayVisible_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("unknown twice") << "[[cite:nosuch]] and [[cite:nosuch]]" << QStringList{"Unknown citation key: nosuch"};
    // One missing key is enough to keep the whole token as typed. The warning names just nosuch,
    // and brown does not count as used although it exists.
    QTest::newRow("one of two unknown") << "[[cite:brown;nosuch]]" << QStringList{"Unknown citation key: nosuch"};
    QTest::newRow("no keys") << "[[cite: ]]" << QStringList{"Unknown citation key: ?"};
    QTest::newRow("unknown read source") << "[[cite-sec:orig|nosuch|p. 4]]" << QStringList{"Unknown citation key: nosuch"};
    // A question mark stands in for the absent key. Here orig is known, but without a read source
    // the token still cannot be rendered.
    QTest::newRow("no read source") << "[[cite-sec:orig]]" << QStringList{"Unknown citation key: ?"};
    // Keys within one warning keep their order in the token, so "b, a" is not sorted. The warnings
    // themselves do not follow the text: the secondary citation comes first there but is expected
    // last.
    QTest::newRow("all unknown") << "[[cite-sec:x|y]] [[cite:b;a]]"
                                 << QStringList{"Unknown citation key: b, a", "Unknown citation key: x, y"};
}

void TestCitationProcessor::unknownKeysStayVisible() {
    QFETCH(QString, text);
    QFETCH(QStringList, warnings);
    Fixture f;
    CitationProcessor processor(f.handler, f.id);
    // The output must equal the input exactly, so the author can still find and correct the token.
    QCOMPARE(processor.processHtml(text), text);
    QCOMPARE(processor.warnings(), warnings);
    QVERIFY(processor.usedKeys().isEmpty());
    QVERIFY(processor.referenceEntries(QStringLiteral("plain")).isEmpty());
}

void TestCitationProcessor::usedKeysInFirstUseOrder() {
    Fixture f;
    CitationProcessor processor(f.handler, f.id);
    processor.processHtml(QStringLiteral("<p>[[cite:brown]]</p>"));
    // Used keys build up over both calls. brown was recorded by the first, so its repeat adds
    // nothing, and smith comes next. The secondary citation contributes its read source smith,
    // already present, and neither orig nor the unknown nosuch appears.
    processor.processHtml(QStringLiteral("<p>[[cite:smith;brown]] [[cite-sec:orig|smith]] [[cite:nosuch]]</p>"));
    QCOMPARE(processor.usedKeys(), (QStringList{"brown", "smith"}));
}

void TestCitationProcessor::escaping() {
    Fixture f;
    CitationProcessor processor(f.handler, f.id);
    // Only the inserted citation is escaped. The &amp; already in the markup must not turn into
    // &amp;amp;, and plain output keeps the bare ampersand.
    QCOMPARE(processor.processHtml(QStringLiteral("<p>[[cite:firm]] &amp; more</p>")),
             QStringLiteral("<p>(Smith &amp; Sons 1999) &amp; more</p>"));
    QCOMPARE(processor.processPlain(QStringLiteral("[[cite:firm]]")), QStringLiteral("(Smith & Sons 1999)"));
}

void TestCitationProcessor::emptyTexts() {
    Fixture f;
    CitationProcessor processor(f.handler, f.id);
    QCOMPARE(processor.processHtml(QString()), QString());
    // Qt compares a null and an empty QString as equal, so these lines check for no text and do
    // not tell the two apart.
    QCOMPARE(processor.processPlain(QStringLiteral("")), QString());
    QCOMPARE(processor.processHtml(QStringLiteral("<p>No tokens [here]</p>")), QStringLiteral("<p>No tokens [here]</p>"));
}

void TestCitationProcessor::styleAndHeading() {
    Fixture f;
    {
        CitationProcessor apa(f.handler, f.id, QStringLiteral("apa"));
        QCOMPARE(apa.style(), QStringLiteral("csl:apa"));
        QCOMPARE(apa.heading(), QStringLiteral("References"));
        // Without a CSL processor the built-in Chicago rules serve.
        QCOMPARE(apa.processPlain(QStringLiteral("[[cite:brown|4]]")), QStringLiteral("(Brown 2001, 4)"));
    }
    // Style names are matched without regard to case, and each style brings its own heading.
    QCOMPARE(CitationProcessor(f.handler, f.id, QStringLiteral("MLA")).heading(), QStringLiteral("Works Cited"));
    QCOMPARE(CitationProcessor(f.handler, f.id, QStringLiteral("csl:mhra-notes")).heading(), QStringLiteral("Bibliography"));
    QCOMPARE(CitationProcessor(f.handler, f.id, QStringLiteral("bogus")).style(), QStringLiteral("chicago"));
    {
        // A user style that cannot be found still gives a usable heading and citations instead of
        // an error.
        CitationProcessor gone(f.handler, f.id, QStringLiteral("csl:user:deleted"));
        QCOMPARE(gone.heading(), QStringLiteral("References"));
        QCOMPARE(gone.processPlain(QStringLiteral("[[cite:brown]]")), QStringLiteral("(Brown 2001)"));
    }
    // Set last on purpose: a custom label replaces the style's heading, so the built-in headings
    // had to be checked before it was stored.
    SettingsService(f.handler).setManuscript(QStringLiteral("bibliography_label"), "Sources Consulted");
    QCOMPARE(CitationProcessor(f.handler, f.id, QStringLiteral("mla")).heading(), QStringLiteral("Sources Consulted"));
}

void TestCitationProcessor::referenceEntries() {
    Fixture f;
    CitationProcessor processor(f.handler, f.id, QStringLiteral("harvard"));
    // Nothing has been cited yet, so the list is empty even though the bibliography holds four
    // sources.
    QVERIFY(processor.referenceEntries(QStringLiteral("html")).isEmpty());
    processor.processHtml(QStringLiteral("[[cite:smith]] [[cite:brown]] [[cite-sec:orig|smith]] [[cite:nosuch]]"));
    // Sorted by family name; the original of a secondary citation is never listed.
    QCOMPARE(processor.referenceEntries(QStringLiteral("html")),
             (QStringList{"Brown, Bo. 2001. <i>Alpha</i>. P &amp; Q. ", "Smith, John, and Jane Doe. 2020. <i>Zeta</i>. "}));
    // The format decides both italics and escaping: HTML uses <i> and &amp;, Markdown uses
    // asterisks with a bare ampersand, and plain text has neither.
    QCOMPARE(processor.referenceEntries(QStringLiteral("markdown")).first(), QStringLiteral("Brown, Bo. 2001. *Alpha*. P & Q. "));
    QCOMPARE(processor.referenceEntries(QStringLiteral("plain")).first(), QStringLiteral("Brown, Bo. 2001. Alpha. P & Q. "));
}

void TestCitationProcessor::entriesReadOnceServeSeveralPasses() {
    Fixture f;
    // The entries are read once and shared as const, so no pass can change what the next one sees.
    // Used keys and warnings belong to each processor instead.
    const auto entries = std::make_shared<const EntriesByKey>(f.bibliography.entriesByKey(f.id));
    const QString text = QStringLiteral("[[cite:smith]] [[cite:brown|p. 4]] [[cite:nosuch]]");
    CitationProcessor reading(f.handler, f.id, QStringLiteral("harvard"));
    const QString expected = reading.processHtml(text);
    // Guards the comparisons below: with no warnings here, matching warning lists would prove
    // little.
    QVERIFY(!reading.warnings().isEmpty());
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass starts with nothing cited and nothing warned.
        CitationProcessor shared(f.handler, f.id, entries, QStringLiteral("harvard"));
        QVERIFY(shared.hasEntries());
        QVERIFY(shared.warnings().isEmpty());
        QCOMPARE(shared.processHtml(text), expected);
        QCOMPARE(shared.usedKeys(), reading.usedKeys());
        QCOMPARE(shared.warnings(), reading.warnings());
        QCOMPARE(shared.referenceEntries(QStringLiteral("html")), reading.referenceEntries(QStringLiteral("html")));
    }
    // An unknown style falls back as it does for the reading processor, and
    // no entries at all is an empty bibliography.
    QCOMPARE(CitationProcessor(f.handler, f.id, entries, QStringLiteral("nosuch")).style(),
             CitationProcessor(f.handler, f.id, QStringLiteral("nosuch")).style());
    QVERIFY(!CitationProcessor(f.handler, f.id, std::shared_ptr<const EntriesByKey>()).hasEntries());
}

void TestCitationProcessor::unreadableBibliography() {
    Fixture f;
    // One row with invalid JSON makes the whole bibliography count as empty. The smith row is
    // intact, yet its token also stays unrendered.
    f.handler.execute(QStringLiteral("UPDATE bibliography_entries SET csl_json = ? WHERE citation_key = 'brown'"),
                      {QStringLiteral("{broken")});
    CitationProcessor processor(f.handler, f.id);
    QVERIFY(!processor.hasEntries());
    QCOMPARE(processor.processPlain(QStringLiteral("[[cite:smith]]")), QStringLiteral("[[cite:smith]]"));

    test::TestHome other;
    // No manuscript is created through this second handler, and asking it for entries must give an
    // empty bibliography.
    DBHandler closed;
    QVERIFY(!CitationProcessor(closed, QStringLiteral("x")).hasEntries());
}

void TestCitationProcessor::chips() {
    Fixture f;
    const EntriesByKey entries = f.bibliography.entriesByKey(f.id);
    const QString span = QStringLiteral("background:#eef;");
    // A token whose source is unknown still gets a chip, showing the token itself. Its <x> is
    // escaped, as it would otherwise be taken for a tag.
    QCOMPARE(renderCitationChips(QStringLiteral("<p>A [[cite:firm]] b [[cite:nosuch|<x>]]</p>"), entries,
                                   QStringLiteral("chicago"), span),
             QStringLiteral("<p>A <span style=\"background:#eef;\">(Smith &amp; Sons 1999)</span> b "
                            "<span style=\"background:#eef;\">[[cite:nosuch|&lt;x&gt;]]</span></p>"));
    QCOMPARE(renderCitationChips(QStringLiteral("<p>plain</p>"), entries, QStringLiteral("apa"), span),
             QStringLiteral("<p>plain</p>"));
    QCOMPARE(renderCitationChips(QString(), entries, QStringLiteral("apa"), span), QString());
    // The direct renderer gives nothing for a missing source.
    const ParsedCitation missing = parseCitationToken(citationTokenRe().match(QStringLiteral("[[cite:nosuch]]")));
    QVERIFY(!renderCitationText(missing, entries, QStringLiteral("chicago")));
    // No CSL processor is available in this program, so there is no session for csl:apa even
    // though the entries are valid.
    QVERIFY(!cslSessionFor(QStringLiteral("csl:apa"), std::make_shared<const EntriesByKey>(entries)));
}

void TestCitationProcessor::usage() {
    Fixture f;
    CitationUsageService usage(f.handler);
    QVERIFY(!usage.hasAny(f.id));
    QVERIFY(usage.usedKeys(f.id).isEmpty());
    // A chapter with scenes still counts its own content.
    const QString chapterId = f.chapter(QStringLiteral("<p>[[cite-sec:orig|brown]]</p>"));
    f.scene(chapterId, QStringLiteral("<p>[[cite:smith;nosuch]] and [[cite-sec:lonely]]</p>"));
    f.chapter(QStringLiteral("<p>[not a token]</p>"), 2);
    QVERIFY(usage.hasAny(f.id));
    // brown comes from the chapter as the read source, smith and nosuch from the scene. Unlike the
    // processor, the service counts keys missing from the bibliography. orig is left out as an
    // original, and lonely because its token names no read source.
    QCOMPARE(usage.usedKeys(f.id), (QSet<QString>{"brown", "smith", "nosuch"}));
}

LARKSPAN_TEST_MAIN(TestCitationProcessor)
#include "tst_citationprocessor.moc"
