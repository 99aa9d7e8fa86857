/*
 * Builds small books with FixtureBook, opens an ExportRun on their sources and compares what it
 * hands back: chapter order, walk events, prepared fragments, settings, names, index hits and
 * warnings. Prose goes from chapters() through walkChapterProse() to the handler's leafProse(),
 * which passes the leaf's content to prepareFragment(). Warnings pile up inside the run during
 * these calls, and finishWarnings() collects them, so the tests read it after the work they check.
 * Where rendered citations are expected, enableCitations() comes before the first fragment. The
 * index checks give ExportIndex the finished text together with the stored markup, because hit
 * positions must count in the former.
 */
#include <QtTest>

#include "services/citations/citationprocessor.h"
#include "export/exportindex.h"
#include "export/exportrun.h"
#include "support/fixturebook.h"

using namespace larkspan;
using test::FixtureBook;
using test::RichFixtureBook;
using test::qtRichText;

namespace {

// The shape every exporter has: chapters in order, the walk, each leaf's
// fragment prepared; here written out as one line per event.
class OutlineWriter : public ExportWalkHandler {
public:
    // Only a reference to the run is kept, so the run has to outlive the writer.
    explicit OutlineWriter(ExportRun &run) : m_run(run) {}
    QStringList lines;

    // The chapter line is added here, and the rest arrives through the overrides below while
    // walkChapterProse() runs. That keeps `lines` in the exact order of events.
    void writeBook() {
        for (const ExportNode &chapter : m_run.chapters()) {
            lines << QStringLiteral("chapter %1").arg(chapter.title);
            m_run.walkChapterProse(chapter, *this);
        }
    }
    void beforeChildren(const ExportNode &parent) override { lines << QStringLiteral("children of %1").arg(parent.title); }
    // A scene that has sections is marked with " +", so a test can tell from the line alone
    // whether section events or the scene's own prose should follow.
    void enterScene(const ExportNode &scene, bool hasSections) override {
        lines << QStringLiteral("scene %1%2").arg(scene.title, hasSections ? QStringLiteral(" +") : QString());
    }
    void enterSection(const ExportNode &section) override { lines << QStringLiteral("section %1").arg(section.title); }
    // An empty optional means the leaf had nothing to write, and it is recorded as "(none)"
    // instead of being skipped. A test can then tell a blank leaf from one that was never reached.
    void leafProse(const ExportNode &leaf) override {
        const std::optional<PreparedFragment> fragment = m_run.prepareFragment(leaf.content);
        lines << QStringLiteral("prose %1: %2").arg(leaf.title, fragment ? fragment->html : QStringLiteral("(none)"));
    }

private:
    ExportRun &m_run;
};

} // namespace

// Because this Q_OBJECT class is defined in a .cpp file, the moc output has to be included at the
// end of that same file.
class TestExportPipeline : public QObject {
    Q_OBJECT
private slots:
    void readingOrder();
    void walkReachesOnlyLeaves();
    void chapterSelection();
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // per row. Renaming one of the two without the other breaks the pairing.
    void fragmentSteps_data();
    void fragmentSteps();
    void warningsSortedAndDistinct();
    void citationWarningsAfterTheWalk();
    void citationProcessorChoice();
    void settingsFallbacks();
    void xmlSafeText_data();
    void xmlSafeText();
    void namesFromIds();
    void authorNoteStyles_data();
    void authorNoteStyles();
    void properCase_data();
    void properCase();
    void indexHitsOnWrittenText();
    void richFixtureBook();
};

// The chapters are created in a scrambled order, so neither insertion order nor position alone
// could give the expected list. The anchor decides first, in the order front, normal, back, and
// the position decides within each group.
void TestExportPipeline::readingOrder() {
    FixtureBook book;
    book.chapter(QStringLiteral("Back one"), 1, QStringLiteral("back"));
    book.chapter(QStringLiteral("Normal two"), 2);
    book.chapter(QStringLiteral("Normal one"), 1);
    book.chapter(QStringLiteral("Front two"), 2, QStringLiteral("front"));
    book.chapter(QStringLiteral("Front one"), 1, QStringLiteral("front"));
    // An anchor that is none of the known ones sorts ahead of the front matter, and its position
    // of 9 does not push it back.
    book.chapter(QStringLiteral("Unknown anchor"), 9, QStringLiteral("sidebar"));
    ExportRun run(book.sources());
    QStringList titles;
    for (const ExportNode &chapter : run.chapters())
        titles << chapter.title;
    QCOMPARE(titles, (QStringList{"Unknown anchor", "Front one", "Front two", "Normal one", "Normal two", "Back one"}));
}

// Prose comes from the lowest level that exists: a chapter without scenes, a scene without
// sections, or a section. Text stored on a node that has children is never handed to leafProse().
void TestExportPipeline::walkReachesOnlyLeaves() {
    FixtureBook book;
    const QString plain = book.chapter(QStringLiteral("Plain"), 1, QStringLiteral("normal"), {},
                                       QStringLiteral("<p>chapter prose</p>"));
    const QString withScenes = book.chapter(QStringLiteral("Scenes"), 2, QStringLiteral("normal"), {},
                                            QStringLiteral("<p>never exported</p>"));
    // Scene "Two" is created before "One", and section "B" before "A" below, so the expected order
    // can come only from the positions.
    book.scene(withScenes, QStringLiteral("Two"), 2, QStringLiteral("<p>second scene</p>"));
    const QString first = book.scene(withScenes, QStringLiteral("One"), 1, QStringLiteral("<p>not exported either</p>"));
    book.section(first, QStringLiteral("B"), 2, QStringLiteral("<p>section b</p>"));
    book.section(first, QStringLiteral("A"), 1, QStringLiteral("<p>section a</p>"));
    // White space counts as no prose. The chapter is still a leaf and is still announced, but
    // prepareFragment() returns nothing for it, hence "prose Blank: (none)".
    book.chapter(QStringLiteral("Blank"), 3, QStringLiteral("normal"), {}, QStringLiteral("  \n\t "));
    ExportRun run(book.sources());
    OutlineWriter writer(run);
    writer.writeBook();
    QCOMPARE(writer.lines, (QStringList{"chapter Plain", "prose Plain: <p>chapter prose</p>", "chapter Scenes",
                                        "children of Scenes", "scene One +", "children of One", "section A",
                                        "prose A: <p>section a</p>", "section B", "prose B: <p>section b</p>",
                                        "scene Two", "prose Two: <p>second scene</p>", "chapter Blank",
                                        "prose Blank: (none)"}));
    Q_UNUSED(plain);
}

void TestExportPipeline::chapterSelection() {
    FixtureBook book;
    book.chapter(QStringLiteral("One"), 1);
    const QString two = book.chapter(QStringLiteral("Two"), 2);
    const QString front = book.chapter(QStringLiteral("Front"), 1, QStringLiteral("front"));
    ExportRun run(book.sources());
    QStringList titles;
    // A QSet has no order of its own, so the result shows that the selection merely filters the
    // reading order: "Front" comes before "Two", and "One" is left out.
    for (const ExportNode &chapter : run.chapters(QSet<QString>{two, front}))
        titles << chapter.title;
    QCOMPARE(titles, (QStringList{"Front", "Two"}));
}

void TestExportPipeline::fragmentSteps_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("plainRule");
    QTest::addColumn<bool>("promote");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("wasPlain");
    // The rules travel through the table as plain ints, matching the int column, and
    // fragmentSteps() casts them back to the enum.
    const int none = int(FragmentRules::PlainText::NotRecognised);
    const int noLess = int(FragmentRules::PlainText::NoLessThan);
    const int noBrackets = int(FragmentRules::PlainText::NoAngleBrackets);
    const QString heading = QStringLiteral("<span style=\"font-size:22pt; font-weight:700\">Top</span>");
    // Three steps meet in one fragment. The paragraph holding only the large bold span becomes an
    // h1 with the span still inside, the token is found although its brackets are stored as
    // entities, and the citation's locator "p. 4" ends up inside the rendered parentheses.
    QTest::newRow("token, citation, promotion")
        << QStringLiteral("<p>%1</p><p>&lt;&lt;author&gt;&gt; cites [[cite:brown|p. 4]]</p>").arg(heading) << none << true
        << QStringLiteral("<h1>%1</h1><p>Jane Doe cites (Brown 2001, p. 4)</p>").arg(heading) << false;
    // The same heading paragraph as in the first row comes back unchanged once promotion is off,
    // so the h1 there is due to that rule alone.
    QTest::newRow("promotion off") << QStringLiteral("<p>%1</p>").arg(heading) << none << false
                                   << QStringLiteral("<p>%1</p>").arg(heading) << false;
    // This rule takes the content as plain even though it holds a lone '<' and a bracketed token.
    // Each line becomes its own paragraph and '<' and '&' are escaped, yet the token and the
    // citation are still replaced: escaping must not hide them from the later steps.
    QTest::newRow("plain text wrapped and escaped") << QStringLiteral("a < b & c\n<<author>> [[cite:brown]]") << noBrackets
                                                     << true
                                                     << QStringLiteral("<p>a &lt; b &amp; c</p><p>Jane Doe (Brown 2001)</p>")
                                                     << true;
    // Under NoLessThan a single '<' is enough to treat the content as markup, so it comes back
    // without wrapping or escaping and wasPlainText is false.
    QTest::newRow("one bracket is markup for the strict rule") << QStringLiteral("a < b") << noLess << true
                                                                << QStringLiteral("a < b") << false;
    // A '>' does not count as markup under this rule. The text is wrapped in a paragraph and the
    // '>' becomes an entity.
    QTest::newRow("no '<' is plain") << QStringLiteral("x > y") << noLess << true << QStringLiteral("<p>x &gt; y</p>")
                                     << true;
}

void TestExportPipeline::fragmentSteps() {
    QFETCH(QString, content);
    QFETCH(int, plainRule);
    QFETCH(bool, promote);
    QFETCH(QString, expected);
    QFETCH(bool, wasPlain);
    FixtureBook book;
    // This manuscript setting is what the author token resolves to in the rows.
    book.settings->setManuscript(QStringLiteral("author"), "Jane Doe");
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown", "given": "Bo"}],
        "issued": {"date-parts": [[2001]]}, "title": "Alpha"})"));
    ExportRun run(book.sources());
    // The rows expect rendered citations, so the processor has to be in place before
    // prepareFragment() runs. It can be, because a source was added to the book first.
    QVERIFY(run.enableCitations());
    FragmentRules rules;
    rules.plainText = FragmentRules::PlainText(plainRule);
    rules.promoteHeadings = promote;
    const std::optional<PreparedFragment> fragment = run.prepareFragment(content, rules);
    // A failed QVERIFY returns from the slot, which keeps the dereferences below from touching an
    // empty optional.
    QVERIFY(fragment);
    QCOMPARE(fragment->html, expected);
    QCOMPARE(fragment->wasPlainText, wasPlain);
    // Each token and citation key used in the rows can be resolved, so a warning here would mean
    // that a step misread its input.
    QVERIFY(run.finishWarnings().isEmpty());
}

void TestExportPipeline::warningsSortedAndDistinct() {
    FixtureBook book;
    ExportRun run(book.sources());
    // The token written with entities and the one written with raw brackets are the same token,
    // and both are reported in the raw form.
    run.prepareFragment(QStringLiteral("<p>&lt;&lt;nobody:name&gt;&gt; and <<chapter_title>> and <<nobody:name>></p>"));
    // Token names are folded to lower case for the report, so this adds no second entry beside
    // chapter_title.
    run.prepareFragment(QStringLiteral("<p><<CHAPTER_TITLE>></p>"));
    // resolve() gives an unknown token back untouched and records a warning just as
    // prepareFragment() does. In all, five tokens are met here and three distinct warnings remain,
    // sorted by their text.
    QCOMPARE(run.resolve(QStringLiteral("<<scene_title>>")), QStringLiteral("<<scene_title>>"));
    QCOMPARE(run.finishWarnings(), (QStringList{"Unresolved merge token: <<chapter_title>>",
                                                "Unresolved merge token: <<nobody:name>>",
                                                "Unresolved merge token: <<scene_title>>"}));
}

void TestExportPipeline::citationWarningsAfterTheWalk() {
    FixtureBook book;
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown"}], "issued": {"date-parts": [[2001]]}})"));
    ExportRun run(book.sources());
    CitationProcessor *processor = run.enableCitations();
    QVERIFY(processor);
    run.prepareFragment(QStringLiteral("<p>[[cite:brown]]</p>"));
    // The reference list would be written here, at the bibliography chapter;
    // a later chapter cites a key the bibliography lacks.
    const std::optional<PreparedFragment> late = run.prepareFragment(QStringLiteral("<p>[[cite:ghost]]</p>"));
    // An unknown key leaves its token in the text as written, so the reader of the export can
    // still find the place.
    QCOMPARE(late->html, QStringLiteral("<p>[[cite:ghost]]</p>"));
    QCOMPARE(run.finishWarnings(), QStringList{"Unknown citation key: ghost"});
}

// Each block has its own book and run, because warnings and the choice of processor belong to the
// run. The first two cover the reasons for which enableCitations() returns null, each with its own
// wording in the warning, and the third covers the default style.
void TestExportPipeline::citationProcessorChoice() {
    {
        FixtureBook book;
        ExportRun run(book.sources());
        QVERIFY(!run.enableCitations()); // no sources in the bibliography
        // The token stays as written, and the run says so once per token.
        QCOMPARE(run.prepareFragment(QStringLiteral("<p>[[cite:x]]</p>"))->html, QStringLiteral("<p>[[cite:x]]</p>"));
        // The same token in a second fragment raises a count instead of adding a line, which gives
        // the "(2 times)" below. A token met once is reported without a count, as the next block
        // shows.
        QCOMPARE(run.prepareFragment(QStringLiteral("<p>again [[cite:x]]</p>"))->html,
                 QStringLiteral("<p>again [[cite:x]]</p>"));
        QCOMPARE(run.finishWarnings(),
                 QStringList{QStringLiteral("Citation left unrendered because the manuscript's bibliography has no "
                                            "entries: [[cite:x]] (2 times)")});
    }
    {
        FixtureBook book;
        book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown"}]})"));
        // The book does have a source here, so the null result comes from the setting and the
        // warning has to name that reason.
        book.settings->setManuscript(QStringLiteral("include_bibliography_in_export"), false);
        ExportRun run(book.sources());
        QVERIFY(!run.enableCitations());
        // Without explicit rules, content that has no tags is not wrapped in a paragraph.
        QCOMPARE(run.prepareFragment(QStringLiteral("Plain [[cite:brown|p. 4]]"))->html,
                 QStringLiteral("Plain [[cite:brown|p. 4]]"));
        QCOMPARE(run.finishWarnings(),
                 QStringList{QStringLiteral("Citation left unrendered because the bibliography is turned off for "
                                            "exports: [[cite:brown|p. 4]]")});
    }
    {
        FixtureBook book;
        book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown"}]})"));
        // An empty stored style is treated like a missing one, so the run falls back to "chicago".
        book.settings->setManuscript(QStringLiteral("citation_style"), "");
        ExportRun run(book.sources());
        QCOMPARE(run.settings().citationStyle, QStringLiteral("chicago"));
        QVERIFY(run.enableCitations());
        // Compared with a processor built directly for "chicago", so the test does not depend on
        // how style() spells its result.
        QCOMPARE(run.citations()->style(), CitationProcessor(book.db, book.id, QStringLiteral("chicago")).style());
    }
}

void TestExportPipeline::settingsFallbacks() {
    FixtureBook book;
    // Both values are the opposite of what a run without settings reports at the end of this test,
    // so the checks can pass only if the stored values were really read.
    book.settings->setManuscript(QStringLiteral("show_scene_titles_in_derived"), true);
    book.settings->setManuscript(QStringLiteral("show_chapter_titles_in_derived"), false);
    ExportRun run(book.sources());
    QVERIFY(!run.settings().showChapterTitles);
    QVERIFY(run.settings().showSceneTitles);
    QVERIFY(!run.settings().showSectionTitles);
    QVERIFY(!run.settings().includeAuthorNotes);
    QVERIFY(run.settings().includeBibliography);
    // A key the settings table does not know gives the fallback.
    QCOMPARE(run.boolSetting(QStringLiteral("no_such_key"), true), true);
    QCOMPARE(run.textSetting(QStringLiteral("no_such_key"), QStringLiteral("fb")), QStringLiteral("fb"));
    // No usable value is an empty optional, not zero, so a caller can tell "not set" from a
    // number.
    QVERIFY(!run.positiveNumberSetting(QStringLiteral("docx_font_size_pt")));
    // The value is stored as a string and after the run was built. That the next line gets 12.5
    // shows that the number is parsed from text and that this accessor reads the setting when it
    // is called.
    book.settings->setManuscript(QStringLiteral("docx_font_size_pt"), "12.5");
    QCOMPARE(run.positiveNumberSetting(QStringLiteral("docx_font_size_pt")), std::optional<double>(12.5));
    // Zero is stored but is not positive, so it gives the same empty result as a missing value.
    book.settings->setManuscript(QStringLiteral("docx_font_size_pt"), 0);
    QVERIFY(!run.positiveNumberSetting(QStringLiteral("docx_font_size_pt")));

    ExportSources withoutSettings = book.sources();
    // A run must also work with no settings service at all. It then uses the built-in defaults:
    // chapter titles shown, scene titles hidden, "chicago" for citations.
    withoutSettings.settingsService = nullptr;
    ExportRun bare(withoutSettings);
    QVERIFY(bare.settings().showChapterTitles);
    QVERIFY(!bare.settings().showSceneTitles);
    QCOMPARE(bare.settings().citationStyle, QStringLiteral("chicago"));
}

void TestExportPipeline::xmlSafeText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Tab, line feed and carriage return are the only C0 controls that XML 1.0 allows, so this
    // text must pass unchanged and without a warning.
    QTest::newRow("clean") << QStringLiteral("tab\there\nline\r") << QStringLiteral("tab\there\nline\r");
    // The length is needed because the second character is U+0000, where fromUtf16() would
    // otherwise stop. Seven letters and six controls make 13 code units, and only the letters
    // remain.
    QTest::newRow("C0 controls") << QString::fromUtf16(u"a\u0000b\u0008c\u000Bd\u000Ce\u000Ef\u001Fg", 13)
                                 << QStringLiteral("abcdefg");
    QTest::newRow("non-characters") << QString::fromUtf16(u"x\uFFFEy\uFFFFz") << QStringLiteral("xyz");
    const QChar lone[] = {QChar(u'a'), QChar(0xD800), QChar(u'b'), QChar(0xDC00), QChar(u'c')};
    QTest::newRow("lone surrogates") << QString(lone, 5) << QStringLiteral("abc");
    // A character outside the basic plane is two surrogates in a QString. The filter has to look
    // at the pair as a whole, or it would strip both halves as it does in the row above.
    QTest::newRow("pairs stay") << QString::fromUtf16(u"\U0001F600 ok") << QString::fromUtf16(u"\U0001F600 ok");
}

void TestExportPipeline::xmlSafeText() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    FixtureBook book;
    ExportRun run(book.sources());
    QCOMPARE(run.xmlSafe(text), expected);
    // The second call is deliberate: the same removal happens twice, but the list below expects a
    // single warning. Unchanged text must leave no warning at all.
    QCOMPARE(run.xmlSafe(text), expected);
    QCOMPARE(run.finishWarnings(),
             text == expected ? QStringList() : QStringList{ExportRun::XML_CHARACTERS_WARNING});
}

void TestExportPipeline::namesFromIds() {
    FixtureBook book;
    ExportRun run(book.sources());
    const QString uuid = QStringLiteral("A1B2C3D4-0000-4000-8000-00000000000F");
    // A well-formed UUID is kept as the name, only in lower case.
    QCOMPARE(run.nameFor(uuid), uuid.toLower());
    // Any other id is replaced by a numbered name, so nothing of its text, such as slashes or
    // spaces, gets into the name. Numbers are given in order of first use and remembered: asking
    // for the first id again after item2 still gives item1.
    QCOMPARE(run.nameFor(QStringLiteral("../../etc/passwd")), QStringLiteral("item1"));
    QCOMPARE(run.nameFor(QStringLiteral("chapter one")), QStringLiteral("item2"));
    QCOMPARE(run.nameFor(QStringLiteral("../../etc/passwd")), QStringLiteral("item1"));
}

// Strict matching wants the note colour as a background, while loose matching accepts it for the
// text colour too. Neither accepts another colour.
void TestExportPipeline::authorNoteStyles_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("loose");
    QTest::newRow("background-color") << " background-color:#fff3cd;" << true << true;
    // Letter case and the spaces around the colon do not matter, nor does a missing final
    // semicolon.
    QTest::newRow("background, spaced, upper") << "BACKGROUND : #FFF3CD" << true << true;
    QTest::newRow("text colour only") << "color:#fff3cd" << false << true;
    QTest::newRow("other background") << "background-color:#ffffff" << false << false;
}

void TestExportPipeline::authorNoteStyles() {
    QFETCH(QString, style);
    QFETCH(bool, strict);
    QFETCH(bool, loose);
    QCOMPARE(ExportRun::isAuthorNoteStyle(style, true), strict);
    QCOMPARE(ExportRun::isAuthorNoteStyle(style, false), loose);
}

void TestExportPipeline::properCase_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("expected");
    // Small words stay in lower case inside the term, but the first word is capitalised even when
    // it is one of them: the leading "the" becomes "The" while the later one stays.
    QTest::newRow("small words") << "the art of the possible" << "The Art of the Possible";
    // Capitals already in a word are kept, so the term is not simply lowered first and then
    // capitalised.
    QTest::newRow("acronym kept") << "HTML basics" << "HTML Basics";
    QTest::newRow("apostrophe") << "o'brien" << "O'Brien";
    QTest::newRow("hyphen") << "mary-jane smith" << "Mary-Jane Smith";
    QTest::newRow("small word inside") << "tea for two" << "Tea for Two";
    QTest::newRow("first word capitalised") << "of mice and men" << "Of Mice and Men";
    QTest::newRow("last word capitalised") << "what it's for" << "What It'S For";
    QTest::newRow("letter outside A-Z") << QString::fromUtf16(u"\u00e9mile") << QString::fromUtf16(u"\u00e9Mile");
    // White space at the ends is dropped and each inner run shrinks to one space, so a term of
    // nothing but spaces becomes empty.
    QTest::newRow("white space") << "  harbour \t light " << "Harbour Light";
    QTest::newRow("empty") << "   " << "";
}

void TestExportPipeline::properCase() {
    QFETCH(QString, term);
    QFETCH(QString, expected);
    QCOMPARE(ExportIndex::toProperCase(term), expected);
}

void TestExportPipeline::indexHitsOnWrittenText() {
    RichFixtureBook book;
    const QString arrival = book.nodes[QStringLiteral("arrival")];
    // This is the raw content from the database, with tokens and markup still in it. hitsIn()
    // needs it beside the written text, because the stored hits refer to this form.
    const QString stored = book.content(QStringLiteral("chapters"), arrival);
    ExportRun run(book.sources());
    ExportIndex &index = run.index();
    QCOMPARE(index.terms().size(), 3);
    QCOMPARE(index.terms().first().term, QStringLiteral("harbour light"));
    // What the document shows: the token is "Mara" by now, the citation is
    // rendered and the author's note is gone.
    const QString written = QStringLiteral("The First Night Mara came to the harbour light at dusk, as (Brown 2001, "
                                           "p. 4) tells it. The keeper's bold and quiet log & chart were kept by the "
                                           "lantern. \uFFFC");
    const QList<ExportIndexHit> hits = index.hitsIn(written, QStringLiteral("chapter"), arrival, stored);
    QCOMPARE(hits.size(), 2);
    // Positions count in the written text: "The First Night Mara came to the " is 33 characters
    // long, so this hit starts at 33. The term comes back in proper case although the index stores
    // it in lower case.
    QCOMPARE(hits[0].start, written.indexOf(QStringLiteral("harbour light")));
    QCOMPARE(hits[0].term, QStringLiteral("Harbour Light"));
    QCOMPARE(hits[1].start, written.indexOf(QStringLiteral("lantern")));
    QCOMPARE(hits[1].term, QStringLiteral("Lantern"));
    // The rows are read in the order of their stored positions, which is also the order of the
    // hits in the written text, so they can be compared one to one.
    const auto storedHits = book.db.execute(
        QStringLiteral("SELECT h.id, h.match_start FROM index_hits h JOIN index_terms t ON t.id = h.term_id WHERE "
                       "h.node_id = ? ORDER BY h.match_start"),
        {arrival}).rows();
    QCOMPARE(storedHits.size(), 2);
    QCOMPARE(hits[0].hitId, storedHits[0][0].toString());
    QCOMPARE(hits[1].hitId, storedHits[1][0].toString());
    // The stored positions count the raw token and the markup's own text.
    QVERIFY(storedHits[0][1].toInt() != hits[0].start);

    // A hit whose match is not in the written text is dropped; an id that
    // is no UUID is replaced by a number of the run.
    book.db.execute(QStringLiteral("UPDATE index_hits SET id = 'not/a uuid' WHERE id = ?"), {storedHits[0][0]});
    // A new run is made after the update so that its index reads the changed id.
    ExportRun again(book.sources());
    const QList<ExportIndexHit> renamed = again.index().hitsIn(written, QStringLiteral("chapter"), arrival, stored);
    QCOMPARE(renamed.size(), 2);
    QCOMPARE(renamed[0].hitId, QStringLiteral("n1"));
    // Only "harbour light" occurs in this shorter text. The lantern hit finds no match and is
    // dropped, which leaves one.
    QCOMPARE(again.index().hitsIn(QStringLiteral("The harbour light"), QStringLiteral("chapter"), arrival, stored).size(), 1);
    // The same texts with another node's id give nothing: hits are looked up by node, not by
    // searching for every term.
    QVERIFY(again.index().hitsIn(written, QStringLiteral("chapter"), book.nodes[QStringLiteral("epilogue")], stored).isEmpty());
    // The key trims the term, turns each run of white space into one space and lowers the case, so
    // different spellings of a term meet under one key.
    QCOMPARE(ExportIndex::termKey(QStringLiteral("  Harbour\tLIGHT ")), QStringLiteral("harbour light"));
}

void TestExportPipeline::richFixtureBook() {
    RichFixtureBook book;
    ExportRun run(book.sources());
    QVERIFY(run.enableCitations());
    QStringList titles;
    for (const ExportNode &chapter : run.chapters())
        titles << chapter.title;
    QCOMPARE(titles, (QStringList{"Title Page", "Dedication", "Contents", "Prologue", "Arrival", "The Lantern Room",
                                  "The Storm", "Epilogue", "Bibliography", "Index"}));
    // The whole book is walked into one string, and the checks below only look for pieces of it,
    // so the fixture can grow without breaking them.
    OutlineWriter writer(run);
    writer.writeBook();
    const QString all = writer.lines.join(QLatin1Char('\n'));
    QVERIFY(all.contains(QStringLiteral("by Jane Doe")));
    QVERIFY(all.contains(QStringLiteral("Mara came to the harbour light")));
    QVERIFY(all.contains(QStringLiteral("(Brown 2001, p. 4)")));
    QVERIFY(all.contains(QStringLiteral("Darwin (1859)")));
    QVERIFY(all.contains(QStringLiteral("<h1>")));
    // An image token survives prepareFragment(). Only its opening part with the placement's id is
    // compared, so whatever follows the id is left open.
    QVERIFY(all.contains(QStringLiteral("[[img:") + book.placements[QStringLiteral("png")]));
    QVERIFY(all.contains(QStringLiteral("<hr />")));
    // The author's note is still present after this step; fragment preparation does not take it
    // out.
    QVERIFY(all.contains(RichFixtureBook::NOTE_TEXT));
    QVERIFY(run.resolvedBackground(QStringLiteral("chapter"), book.nodes[QStringLiteral("arrival")]));
    QCOMPARE(run.citations()->referenceEntries(QStringLiteral("html")).size(), 2);
    QVERIFY2(run.finishWarnings().isEmpty(), qPrintable(run.finishWarnings().join(QLatin1Char('\n'))));
    // The count is for the whole book. Two of the three belong to the "arrival" chapter, as
    // indexHitsOnWrittenText() shows.
    QCOMPARE(book.db.execute(QStringLiteral("SELECT COUNT(*) FROM index_hits")).scalar().toInt(), 3);
}

LARKSPAN_TEST_MAIN(TestExportPipeline)
#include "tst_exportpipeline.moc"
