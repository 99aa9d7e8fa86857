/*
 * Pins down which pieces of stored markup count as citation tokens and checks that scanning, chip
 * rendering, removal and unlinking agree on it. The first tests pass markup strings to free
 * functions. The later ones store markup in a FixtureBook and go through CitationUsageService,
 * whose occurrence indexes must fit the functions that rewrite content. The last test follows
 * BibliographyChapter, which remembers whether citations were present at its previous sync, so the
 * order of its calls matters.
 */
#include <QtTest>

#include "services/citations/citationprocessor.h"
#include "services/structure/bibliographychapter.h"
#include "services/citations/citationoccurrences.h"
#include "services/citations/citationusageservice.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/fixturebook.h"

using namespace larkspan;

namespace {

// Reduces the matches to their raw text in document order, so a failed comparison prints the
// tokens themselves.
QStringList raws(const QList<CitationTokenMatch> &tokens) {
    QStringList out;
    for (const CitationTokenMatch &token : tokens)
        out << token.raw;
    return out;
}

// Returns each index hit as term, node and match range, all as strings, so that two states can be
// compared as whole lists. The ordering by node and start keeps the comparison independent of the
// order in which rows were written.
QList<QStringList> hitsOf(DBHandler &db, const QString &manuscriptId) {
    QList<QStringList> out;
    for (const Row &row : db.execute(QStringLiteral("SELECT t.term, h.node_id, h.match_start, h.match_end FROM index_hits h "
                                                    "JOIN index_terms t ON t.id = h.term_id WHERE h.manuscript_id = ? "
                                                    "ORDER BY h.node_id, h.match_start"),
                                     {manuscriptId}))
        out.append({row.value(0).toString(), row.value(1).toString(), row.value(2).toString(), row.value(3).toString()});
    return out;
}

} // namespace

// The one rule by which citation tokens are counted in stored markup, shared
// by the citations panel, the chips and the rewriters.
class TestCitationOccurrences : public QObject {
    Q_OBJECT
private slots:
    void tokensNeverReachAcrossMarkup_data();
    void tokensNeverReachAcrossMarkup();
    void aStrayOpeningLeavesTheProseAlone_data();
    void aStrayOpeningLeavesTheProseAlone();
    void panelIndexesAreTheRewritersIndexes();
    void rewritesTakeTheEditServicesRoad();
    void bibliographyChapterFollowsThePresence();
};

void TestCitationOccurrences::tokensNeverReachAcrossMarkup_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QStringList>("tokens");
    QTest::newRow("two in one paragraph") << "<p>[[cite:a]] and [[cite-in:b|p. 4]]</p>"
                                          << QStringList{"[[cite:a]]", "[[cite-in:b|p. 4]]"};
    // Matching simply up to the next closing brackets would start at "[[cite: note" and swallow
    // the kept prose along with the real token.
    QTest::newRow("stray head across paragraphs")
        << "<p>Old [[cite: note</p><p>Prose <b>kept</b> here [[cite:real]]</p>" << QStringList{"[[cite:real]]"};
    // Opening and closing brackets are both present but lie in different paragraphs, so the
    // expected list is empty.
    QTest::newRow("stray tail across a tag")
        << "<p>[[cite:a|p. 1</p><p>more]] text</p>" << QStringList{};
    // Without its tags this would read [[cite:a]], so tokens must be sought in the markup as
    // stored and not in text with the tags stripped.
    QTest::newRow("split by formatting") << "<p>[[cite:<b>a</b>]]</p>" << QStringList{};
    // In plain text a line break ends the search just as a tag does in markup.
    QTest::newRow("line break in plain text") << "old [[cite:a\nb]] [[cite:c]]" << QStringList{"[[cite:c]]"};
    QTest::newRow("inside an attribute") << "<p title=\"[[cite:t]]\">x [[cite:y]]</p>" << QStringList{"[[cite:y]]"};
    QTest::newRow("inside head and comments")
        << "<html><head><title>[[cite:t]]</title><style>p{}</style></head><body><!-- [[cite:c]] --><p>[[cite:p]]</p>"
        << QStringList{"[[cite:p]]"};
    // Entities are not tags, so they do not break a token, and the raw text keeps them in escaped
    // form. A rewriter can then find the token again in the stored markup.
    QTest::newRow("escaped angle brackets stay out") << "<p>[[cite:a|&lt;x&gt;]] [[cite:b]]</p>"
                                                     << QStringList{"[[cite:a|&lt;x&gt;]]", "[[cite:b]]"};
    QTest::newRow("outside every block still counted") << "loose [[cite:a]]<p>[[cite:b]]</p>"
                                                       << QStringList{"[[cite:a]]", "[[cite:b]]"};
}

void TestCitationOccurrences::tokensNeverReachAcrossMarkup() {
    QFETCH(QString, markup);
    QFETCH(QStringList, tokens);
    QCOMPARE(raws(citationTokensInMarkup(markup)), tokens);
    // The yes-or-no test must agree with the full list on each row, including those where
    // "[[cite:" occurs but no token results.
    QCOMPARE(markupHasCitationTokens(markup), !tokens.isEmpty());
    // The chips replace exactly these tokens and leave the rest as it was.
    const QString chips = renderMarkupCitationChips(markup, OrderedJson::object(), QStringLiteral("chicago"),
                                                    QStringLiteral("chip"));
    // The entries object is empty, so the sources are unknown here, yet each token still gets its
    // chip. The last argument ends up in the style attribute, which makes the chips countable.
    QCOMPARE(int(chips.count(QStringLiteral("<span style=\"chip\">"))), int(tokens.size()));
}

void TestCitationOccurrences::aStrayOpeningLeavesTheProseAlone_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("unlinked");
    // Removal also takes the space before the token, so "kept</i> [[cite:real]]." becomes
    // "kept</i>." with no gap before the full stop. Unlinking keeps that space, since text takes
    // the token's place.
    QTest::newRow("stray then real")
        << "<p>Draft [[cite: todo</p><p>Prose <i>kept</i> [[cite:real]].</p>"
        << "<p>Draft [[cite: todo</p><p>Prose <i>kept</i>.</p>"
        << "<p>Draft [[cite: todo</p><p>Prose <i>kept</i> (Li 2001).</p>";
    QTest::newRow("stray in plain text line")
        << "Draft [[cite: todo\nthen [[cite:real]] end" << "Draft [[cite: todo\nthen end"
        << "Draft [[cite: todo\nthen (Li 2001) end";
}

void TestCitationOccurrences::aStrayOpeningLeavesTheProseAlone() {
    QFETCH(QString, markup);
    QFETCH(QString, removed);
    QFETCH(QString, unlinked);
    // The entry has just the fields the short form needs: the family name Li and the year 2001
    // give "(Li 2001)".
    const EntriesByKey entries = OrderedJson::parse(R"({"real": {"author": [{"family": "Li"}],
                                                        "issued": {"date-parts": [[2001]]}}})");
    QCOMPARE(removeOccurrenceInContent(markup, 0), removed);
    QCOMPARE(unlinkOccurrenceInContent(markup, 0, QStringLiteral("chicago"), entries), unlinked);
    // The stray opening is not counted, so the only valid index is 0. Index 1 is past the end and
    // must return the markup unchanged.
    QCOMPARE(removeOccurrenceInContent(markup, 1), markup);
}

void TestCitationOccurrences::panelIndexesAreTheRewritersIndexes() {
    test::FixtureBook book;
    CitationUsageService usage(book.db);
    // The counted tokens are zero, one, two and three, with indexes 0 to 3. The stray opening, the
    // token split by a tag and the one in the title attribute get no index.
    const QString markup = QStringLiteral("loose [[cite:zero]]<p>Draft [[cite: todo</p>"
                                          "<p>One [[cite:<b>x</b>]] [[cite:one]] and [[cite:two|p. 2]]</p>"
                                          "<p title=\"[[cite:t]]\">[[cite:three]]</p>");
    const QString chapter = book.chapter(QStringLiteral("Only"), 1, QStringLiteral("normal"), {}, markup);
    const QList<CitationOccurrence> found = usage.scan(book.id);
    QStringList keys;
    for (const CitationOccurrence &o : found)
        keys << o.key;
    // The token outside every paragraph is counted but not listed.
    QCOMPARE(keys, (QStringList{"one", "two", "three"}));
    // The split token is no citation, but its text is read like any other.
    QCOMPARE(found[0].breadcrumb, QStringLiteral("Chap 1, Para 2, Char 15"));
    // "One " has 4 characters, the split token reads as the 10 characters [[cite:x]], and a space
    // follows, so the first citation starts at 15. Adding the 12 characters of [[cite:one]] and
    // the 5 of " and " puts the second at 32.
    QCOMPARE(found[1].charOffset, 15 + 12 + 5);
    // The token stands at the very start of its paragraph, and the breadcrumb then has no Char
    // part.
    QCOMPARE(found[2].breadcrumb, QStringLiteral("Chap 1, Para 3"));
    // The first listed occurrence has index 1, not 0, because of the unlisted token before it.
    // Using the position in the list as the index would remove the wrong token.
    for (const CitationOccurrence &o : found) {
        // Removing the occurrence the panel names removes that very token.
        const QString after = removeOccurrenceInContent(markup, o.occurrenceIndex);
        // Each round starts again from the original markup, so earlier removals do not shift the
        // indexes.
        QCOMPARE(int(markup.count(o.rawToken) - after.count(o.rawToken)), 1);
        QCOMPARE(raws(citationTokensInMarkup(after)).size(), citationTokensInMarkup(markup).size() - 1);
    }
    QCOMPARE(usage.occurrenceToken(NodeRef{NodeType::CHAPTER, chapter}, found[2].occurrenceIndex),
             std::optional<QString>(QStringLiteral("[[cite:three]]")));
}

void TestCitationOccurrences::rewritesTakeTheEditServicesRoad() {
    test::FixtureBook book;
    // The usage service is given a pointer to this object, so edit is declared first and is
    // therefore destroyed last.
    EditService edit(book.db, book.id);
    CitationUsageService usage(book.db, &edit);
    const QString chapter = book.chapter(QStringLiteral("Only"), 1, QStringLiteral("normal"), {},
                                         QStringLiteral("<p>As [[cite:brown|p. 12]] says, the lighthouse.</p>"));
    // The index chapter supplies the term to look for. It must exist before refreshIndex, or there
    // would be no hits to compare.
    book.chapter(QStringLiteral("Index"), 2, QStringLiteral("back"), QStringLiteral("index"),
                 QStringLiteral("<p>lighthouse</p>"));
    book.refreshIndex();
    const QList<QStringList> before = hitsOf(book.db, book.id);
    // The one hit is the word in the first chapter; the entry in the index chapter is not counted
    // as a hit of itself.
    QCOMPARE(before.size(), 1);

    QVERIFY(usage.removeOccurrence(NodeRef{NodeType::CHAPTER, chapter}, 0));
    // The 20 characters of the token and one space disappear ahead of "lighthouse", so a hit left
    // at its old position would point past the word.
    QCOMPARE(book.content(QStringLiteral("chapters"), chapter), QStringLiteral("<p>As says, the lighthouse.</p>"));
    const QList<QStringList> after = hitsOf(book.db, book.id);
    // The hit moved with the text, exactly as a rebuild from scratch finds it.
    QVERIFY(after != before);
    // A full rebuild serves as the reference: if the removal had left the hits stale, the two
    // lists would differ.
    edit.rebuildIndexHits();
    QCOMPARE(hitsOf(book.db, book.id), after);
}

void TestCitationOccurrences::bibliographyChapterFollowsThePresence() {
    test::FixtureBook book;
    StructureService structure(book.db, book.id);
    CitationUsageService usage(book.db);
    BibliographyChapter chapter(usage, structure, *book.settings);
    // Queries the database on each call, so it sees rows that sync adds or that the test deletes
    // by hand.
    const auto bibliographyTitle = [&] {
        const ResultSet rs = book.db.execute(
            QStringLiteral("SELECT title FROM chapters WHERE manuscript_id = ? AND special_type = 'bibliography'"),
            {book.id});
        return rs.empty() ? std::optional<QString>() : std::optional<QString>(rs.scalar().toString());
    };
    // Opening and closing brackets sit in different paragraphs, so this counts as no citation and
    // must not create a chapter.
    const QString only = book.chapter(QStringLiteral("Only"), 1, QStringLiteral("normal"), {},
                                      QStringLiteral("<p>No citations [[cite: yet</p><p>here]]</p>"));
    QCOMPARE(chapter.sync(book.id), BibliographyChapter::Outcome::Unchanged);
    // The value is optional so that a known absence, false, differs from not having looked yet.
    QCOMPARE(chapter.lastPresence(), std::optional<bool>(false));
    QVERIFY(!bibliographyTitle());

    book.settings->setManuscript(QStringLiteral("bibliography_label"), std::string("References"));
    book.setContent(QStringLiteral("chapters"), only, QStringLiteral("<p>One [[cite:a]]</p>"));
    QCOMPARE(chapter.sync(book.id), BibliographyChapter::Outcome::Created);
    QCOMPARE(bibliographyTitle(), std::optional<QString>(QStringLiteral("References")));
    // Citations are still present and so is the chapter, so a repeated sync must not create a
    // second one.
    QCOMPARE(chapter.sync(book.id), BibliographyChapter::Outcome::Unchanged);

    // Removed by hand while citations remain: it stays away until the
    // manuscript is opened again.
    book.db.execute(QStringLiteral("DELETE FROM chapters WHERE special_type = 'bibliography'"));
    QCOMPARE(chapter.sync(book.id), BibliographyChapter::Outcome::Unchanged);
    QVERIFY(!bibliographyTitle());
    // Drops the remembered presence, so the next sync treats the citation as newly found and
    // creates the chapter again. Without this call the result would stay Unchanged, as it did just
    // above.
    chapter.forgetPresence();
    QCOMPARE(chapter.sync(book.id), BibliographyChapter::Outcome::Created);

    book.setContent(QStringLiteral("chapters"), only, QStringLiteral("<p>One</p>"));
    // Here presence turns from true to false, and that change is what removes the chapter.
    QCOMPARE(chapter.sync(book.id), BibliographyChapter::Outcome::Removed);
    QVERIFY(!bibliographyTitle());
    // An empty id stands for no open manuscript and has its own outcome, so a caller can tell it
    // from Unchanged.
    QCOMPARE(chapter.sync(QString()), BibliographyChapter::Outcome::NoManuscript);
}

LARKSPAN_TEST_MAIN(TestCitationOccurrences)
#include "tst_citationoccurrences.moc"
