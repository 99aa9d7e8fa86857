/*
 * Checks how saved prose and the Index chapter of a book turn into rows of index_terms and
 * index_hits. A small fixture creates a real book in its own database, inserts nodes with plain
 * SQL where the service must not notice, and saves through EditService where it should. The main
 * oracle is a full rebuild: the hits kept up step by step must equal those that rebuildIndexHits
 * makes of a copy of the same file. Other cases compare against hand-computed offsets, or read the
 * counters of IndexHitCache to see how much text a save matched or walked. Saves may leave the
 * hits of later leaves waiting, and storeIndexHits then has to bring them in line. Data-driven
 * slots take their inputs from the slot of the same name ending in _data.
 */
#include "database/dbhandler.h"
#include "services/store/editservice.h"
#include "services/store/indexhitcache.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QtTest>

using namespace larkspan;

namespace {

// A book with its own home, database and service, built fresh by the test that declares it. The
// order of the members is a rule: an initializer reads the ones above it (db needs home,
// manuscripts needs db, id comes from manuscripts, edit needs db and id), and destruction runs the
// other way, so the service goes before the database it works on.
struct Book {
    test::TestHome home;
    DBHandler db{home.path()};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    // Runs during construction, so a book already exists in the database when edit is initialized
    // with its id.
    QString id = manuscripts.createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    EditService edit{db, id};

    // Inserts the row with plain SQL and returns its new id. EditService is not told, so no terms
    // or hits come of it, even when the content holds a term. A default-constructed QVariant for
    // content or special binds as NULL. Tests that want hits save through edit afterwards.
    QString chapter(const QVariant &content, int position, const QString &anchor = QStringLiteral("normal"),
                    const QVariant &special = QVariant()) {
        const QString node = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, chapter_anchor, "
                                  "special_type) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {node, id, QStringLiteral("t"), content, position, anchor, special});
        return node;
    }
    // Adds a scene below a chapter, again past the service. From then on the chapter has a child
    // and is no longer the level that takes prose, as authorityRule shows.
    QString scene(const QString &chapterId, const QVariant &content, int position) {
        const QString node = newUuid();
        db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, content, position) VALUES (?, ?, ?, ?)"),
                   {node, chapterId, content, position});
        return node;
    }
    // The lowest of the prose levels; adding one takes the authority to hold prose away from its
    // scene.
    QString section(const QString &sceneId, const QVariant &content, int position) {
        const QString node = newUuid();
        db.execute(QStringLiteral("INSERT INTO sections (id, scene_id, content, position) VALUES (?, ?, ?, ?)"),
                   {node, sceneId, content, position});
        return node;
    }
    // Makes the Index chapter and saves its lines through the service, which is what fills
    // index_terms. Inserting the row with its content in place would leave the terms empty, a
    // state that syncFillsEmptyIndexOnly sets up on purpose.
    QString indexChapter(const QString &lines) {
        // Content starts as NULL so that the save below is the first text the service sees.
        // Position 999 with the back anchor puts the chapter behind the prose chapters used here.
        const QString node = chapter(QVariant(), 999, QStringLiteral("back"), QStringLiteral("index"));
        edit.updateContent({NodeType::CHAPTER, node}, lines);
        return node;
    }
    // Writes a setting as raw stored text, so a string value has to bring its own JSON quotes, as
    // in "\"Custom\"". An existing key is replaced. Nothing recomputes the hits at this point; a
    // later save or rebuild has to read the new value.
    void setRow(const QString &key, const QString &value) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                   {key, value});
    }
    // The statement must have exactly one placeholder, which is bound to nodeId.
    QVariant column(const QString &sql, const QString &nodeId) { return db.execute(sql, {nodeId}).scalar(); }
    // Sorted by source line, so tests can address a term by its place in the Index chapter.
    QList<Row> terms() {
        return db.execute(QStringLiteral("SELECT term, normalized_term, source_line FROM index_terms "
                                         "WHERE manuscript_id = ? ORDER BY source_line"),
                          {id})
            .rows();
    }
    // Hits without their random ids, in a stable order.
    QStringList hits(DBHandler *handler = nullptr) {
        // A null handler means the book's own database. Passing another one reads a copy of the
        // file, where the manuscript has the same id and the node ids match too, so both lists can
        // be compared as they are.
        DBHandler &h = handler ? *handler : db;
        QStringList out;
        // A hit becomes "term|node type|node id|start|end", for example "Rome|section|<id>|3|7".
        // The inner join drops a hit whose term row is gone, so such a leftover would show as a
        // missing entry when compared with a rebuild.
        for (const Row &row : h.execute(QStringLiteral(
                 "SELECT t.term, h.node_type, h.node_id, h.match_start, h.match_end FROM index_hits h "
                 "JOIN index_terms t ON t.id = h.term_id WHERE h.manuscript_id = ?"),
                                         {id}))
            out << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(row.value(0).toString(), row.value(1).toString(), row.value(2).toString(),
                            row.value(3).toString(), row.value(4).toString());
        // The query states no order, and rows written step by step may come back in another order
        // than those of a rebuild. The sort is by text, so "|10|" comes before "|9|"; lists of
        // expected hits are sorted the same way before they are compared.
        out.sort();
        return out;
    }
};

// Gives count words with single spaces between them, so words(3) is "w w w". With one-letter words
// the length is 2 * count - 1, which the hand-computed offsets below rely on. A count of 0 gives
// an empty string.
QString words(int count, const QString &word = QStringLiteral("w")) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << word;
    return list.join(QLatin1Char(' '));
}

// The hits a full rebuild makes of a copy of the book's file, opened by
// another handler.
QStringList rebuiltHits(Book &book) {
    const QString copyPath = book.home.filePath(QStringLiteral("rebuilt.larkspan"));
    // VACUUM INTO refuses a target that already has content, and several tests call this once per
    // step with the same path.
    QFile::remove(copyPath);
    // Copies the whole database, including the hits as they stand, so the rebuild has to replace
    // whatever was there. SQLite does not run VACUUM inside a transaction, so callers must have
    // ended theirs.
    book.db.execute(QStringLiteral("VACUUM INTO ?"), {copyPath});
    // The second handler gets a home of its own, which keeps it apart from the book under test.
    test::TestHome otherHome;
    DBHandler other(otherHome.path());
    other.getConnection(copyPath);
    // A separate service on a separate connection: it starts without anything the tested service
    // has kept in memory, and the tested service learns nothing from this rebuild.
    EditService(other, book.id).rebuildIndexHits();
    const QStringList result = book.hits(&other);
    // Closed before returning, so that the next call can remove the file and write a new copy.
    other.closeConnection();
    return result;
}

} // namespace

// Qt Test runs the private slots as test functions, in the order declared; a slot whose name ends
// in _data feeds rows to the slot it is named after and is not run as a test itself. A new test
// therefore has to be declared here under the exact name of its data slot. Tests share no state:
// those that need a book build one locally.
class TestEditService : public QObject {
    Q_OBJECT
private slots:
    void authorityRule_data();
    void authorityRule();
    void manuscriptWithOnlySpecialChaptersTakesContent();
    void rootFrameTableNeverStored();
    void titleAndPlanningText();
    void unsupportedNodeType();
    void indexTermsFromIndexChapterLines();
    void wordsPerPage_data();
    void wordsPerPage();
    void oneHitPerEstimatedPage();
    void hitsAtPageBoundaries_data();
    void hitsAtPageBoundaries();
    void termPatterns_data();
    void termPatterns();
    void searchTextOfMarkup_data();
    void searchTextOfMarkup();
    void unsearchedChapters();
    void hitsFollowProseSaves();
    void failedSaveRollsBackContentAndHits();
    void callerTransactionRolledBack();
    void indexWritesInsideAnOpenTransactionAreRefused_data();
    void indexWritesInsideAnOpenTransactionAreRefused();
    void syncFillsEmptyIndexOnly();
    void rebuildRunsInOneTransaction();
    void incrementalSavesEqualFullRebuild();
    void typingInOneLeafEqualsFullRebuild_data();
    void typingInOneLeafEqualsFullRebuild();
    void editsAnywhereInALongLeafEqualFullRebuild();
    void editsOfAnEditorDocumentEqualFullRebuild();
    void aLetterChangedHandsTheHitToTheNextLeaf();
    void preparingAheadLeavesTheFirstSaveOneLeafToMatch();
    void aSceneAddedBeforeTheOthersIsSavedWithoutAWalkOfTheBook();
    void aTermHoldingANulIsOneTerm();
    void changedTermsAloneAreMatchedAgain_data();
    void changedTermsAloneAreMatchedAgain();
    void anIndexSaveLeftForLaterIsStoredAtOnce();
    void proseSavesLeftForLaterKeepTheLaterLeavesUntilStored_data();
    void proseSavesLeftForLaterKeepTheLaterLeavesUntilStored();
    void keystrokesLeftForLaterEqualFullRebuildOnceStored();
    void editsMovingTheLaterHitsOfTheirSceneEqualFullRebuild_data();
    void editsMovingTheLaterHitsOfTheirSceneEqualFullRebuild();
};

// The value is used twice: as the node type given to the service and as the word expected in its
// error message.
void TestEditService::authorityRule_data() {
    QTest::addColumn<QString>("level");
    QTest::newRow("manuscript with a normal chapter") << "manuscript";
    QTest::newRow("chapter with a scene") << "chapter";
    QTest::newRow("scene with a section") << "scene";
}

void TestEditService::authorityRule() {
    // The tree goes down to a section, so manuscript, chapter and scene each have a child and must
    // refuse content. The section is the one level left that would accept it.
    QFETCH(QString, level);
    Book book;
    const QString ch = book.chapter("<p>chapter</p>", 1);
    const QString sc = book.scene(ch, "<p>scene</p>", 1);
    book.section(sc, "<p>section</p>", 1);
    // Picks the node of the level under test. The section's id is not kept because no row saves to
    // it.
    const QString nodeId = level == QLatin1String("manuscript") ? book.id : level == QLatin1String("chapter") ? ch : sc;
    // The manuscript's table has a singular name, unlike the others. The name goes into the SQL as
    // text, since a table cannot be a bound parameter.
    const QString table = level == QLatin1String("manuscript") ? "manuscript" : level == QLatin1String("chapter") ? "chapters" : "scenes";
    const QVariant before = book.column(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(table), nodeId);
    try {
        book.edit.updateContent(level, nodeId, QStringLiteral("<p>new</p>"));
        // Reached only when the save did not throw. QFAIL records the failure and leaves the
        // function.
        QFAIL("no InvalidValue");
    } catch (const InvalidValue &error) {
        QCOMPARE(error.message(), QStringLiteral("Content is not editable for %1 %2: node has children and is not "
                                                 "the authoritative prose level.")
                                      .arg(level, nodeId));
    }
    // The refusal must come before any write: the stored content has to be what it was before the
    // call.
    QCOMPARE(book.column(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(table), nodeId), before);
}

void TestEditService::manuscriptWithOnlySpecialChaptersTakesContent() {
    Book book;
    // A prologue in the front matter does not count as a child that takes over the prose, whereas
    // the normal chapter in authorityRule does. The manuscript stays the level that holds content.
    book.chapter("<p>pro</p>", 5, QStringLiteral("front"), QStringLiteral("prologue"));
    book.edit.updateContent({NodeType::MANUSCRIPT, book.id}, QStringLiteral("<p>root</p>"));
    QCOMPARE(book.column(QStringLiteral("SELECT content FROM manuscript WHERE id = ?"), book.id).toString(),
             QStringLiteral("<p>root</p>"));
}

void TestEditService::rootFrameTableNeverStored() {
    Book book;
    const QString ch = book.chapter(QVariant(), 1);
    // Markup as Qt's rich text writes it when the document's root frame has its own format: the
    // whole body sits in a table marked "-qt-table-type: root".
    const QString qtMarkup = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\"><html><head></head><body>\n"
        "<table border=\"0\" style=\"-qt-table-type: root; margin-top:40px;\">\n<tr>\n"
        "<td style=\"border: none;\">\n<p>Hello</p></td></tr></table></body></html>");
    book.edit.updateContent({NodeType::CHAPTER, ch}, qtMarkup);
    const QString stored = book.column(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), ch).toString();
    QVERIFY(!stored.contains(QLatin1String("-qt-table-type")));
    // The table, row and cell tags go, with the line breaks between them, while the content stays.
    // Two line breaks are left in front of the paragraph: the one before the table and the one
    // after the opening cell tag.
    QCOMPARE(stored, QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\"><html><head></head><body>\n"
                                    "\n<p>Hello</p></body></html>"));
    // Null content stays null.
    book.edit.updateContent({NodeType::CHAPTER, ch}, QString());
    // A null QString has to arrive as NULL in the column, not as an empty text.
    QVERIFY(book.column(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), ch).isNull());
}

void TestEditService::titleAndPlanningText() {
    Book book;
    const QString ch = book.chapter(QVariant(), 1);
    book.edit.updateTitle({NodeType::CHAPTER, ch}, QStringLiteral("Renamed"));
    book.edit.updatePlanningText({NodeType::CHAPTER, ch}, QStringLiteral("plan"));
    // Planning text goes to a different column by level: description for a chapter, synopsis for
    // the manuscript. The queries below read both, so a mix-up would show.
    book.edit.updatePlanningText({NodeType::MANUSCRIPT, book.id}, QStringLiteral("synopsis"));
    QCOMPARE(book.column(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), ch).toString(),
             QStringLiteral("Renamed"));
    QCOMPARE(book.column(QStringLiteral("SELECT description FROM chapters WHERE id = ?"), ch).toString(),
             QStringLiteral("plan"));
    QCOMPARE(book.column(QStringLiteral("SELECT synopsis FROM manuscript WHERE id = ?"), book.id).toString(),
             QStringLiteral("synopsis"));
    // An id that matches nothing is no error.
    book.edit.updateTitle({NodeType::SCENE, QStringLiteral("missing")}, QStringLiteral("x"));
}

void TestEditService::unsupportedNodeType() {
    Book book;
    try {
        // Uses the overload that takes the type as text, the one through which an unknown name can
        // come in. The id is a real one, so the error can come only from the type.
        book.edit.updateTitle(QStringLiteral("volume"), book.id, QStringLiteral("x"));
        QFAIL("no InvalidValue");
    } catch (const InvalidValue &error) {
        QCOMPARE(error.message(), QStringLiteral("Unsupported node type: volume"));
    }
}

void TestEditService::indexTermsFromIndexChapterLines() {
    Book book;
    // Counted line by line: Rome is 1, the blank paragraph 2, the empty bold one 3, "rome " 4,
    // "ROME" 5, Holy Roman Empire 6, then "line" 7, "after break" 8 and "café" 9. The style block
    // adds no line, and a break tag ends a line as a paragraph does.
    book.indexChapter(QStringLiteral("<html><head><style>p { x: y }</style></head><body>"
                                     "<p>Rome</p><p>  </p><p><b></b></p><p>rome </p><p>ROME</p>"
                                     "<p>Holy   Roman&nbsp;Empire</p>line<br/>after break<br >caf&eacute;</body>"));
    const QList<Row> terms = book.terms();
    QCOMPARE(terms.size(), 5);
    auto termAt = [&](int i) {
        return QStringLiteral("%1|%2|%3").arg(terms[i].value(0).toString(), terms[i].value(1).toString(),
                                              terms[i].value(2).toString());
    };
    // Of the three spellings the first one is kept, with its line number.
    QCOMPARE(termAt(0), QStringLiteral("Rome|rome|1"));
    // Blank and markup-only lines still count towards the numbering.
    QCOMPARE(termAt(1), QStringLiteral("Holy Roman Empire|holy roman empire|6"));
    QCOMPARE(termAt(2), QStringLiteral("line|line|7"));
    QCOMPARE(termAt(3), QStringLiteral("after break|after break|8"));
    QCOMPARE(termAt(4), QStringLiteral("caf\u00e9|caf\u00e9|9"));
}

void TestEditService::wordsPerPage_data() {
    // A dash stands for "write no row", which is different from a row holding an empty string,
    // tested further down.
    QTest::addColumn<QString>("pageSize");       // stored row, or "-" for none
    QTest::addColumn<QString>("customWords");    // stored row, or "-" for none
    QTest::addColumn<int>("words");
    QTest::newRow("no rows") << "-" << "-" << 300;
    QTest::newRow("A4") << "\"A4\"" << "-" << 300;
    QTest::newRow("Letter") << "\"Letter\"" << "-" << 275;
    QTest::newRow("A5") << "\"A5\"" << "-" << 200;
    QTest::newRow("B5") << "\"B5\"" << "-" << 225;
    // The stored text is JSON, so the inch mark inside the name is escaped once for JSON and once
    // more for C++.
    QTest::newRow("trade paperback") << "\"Trade paperback (6x9\\\")\"" << "-" << 300;
    QTest::newRow("mass-market paperback") << "\"Mass-market paperback (5x8\\\")\"" << "-" << 225;
    // Not valid JSON for lack of quotes, yet it is taken as the plain name and gives Letter's 275.
    QTest::newRow("plain text row") << "Letter" << "-" << 275;
    QTest::newRow("empty") << "\"\"" << "-" << 300;
    QTest::newRow("unknown") << "\"Folio\"" << "-" << 300;
    // The custom number counts for the "Custom" size. It is held to a range: 10 is raised to 50,
    // and 1e300 is lowered to 1,000,000,000, which still fits an int. A fraction is cut, not
    // rounded, so 120.7 gives 120.
    QTest::newRow("custom") << "\"Custom\"" << "120" << 120;
    QTest::newRow("custom floor") << "\"Custom\"" << "10" << 50;
    QTest::newRow("custom text digits") << "\"Custom\"" << "\"80\"" << 80;
    QTest::newRow("custom not a number") << "\"Custom\"" << "\"many\"" << 300;
    QTest::newRow("custom missing") << "\"Custom\"" << "-" << 300;
    QTest::newRow("custom fraction") << "\"Custom\"" << "120.7" << 120;
    QTest::newRow("custom beyond any whole number") << "\"Custom\"" << "1e300" << 1'000'000'000;
    QTest::newRow("custom far below") << "\"Custom\"" << "-1e300" << 50;
    // 1e400 does not fit a double, so it is handled like text that is no number and falls back to
    // 300, whereas 1e300 is a valid double and reaches the upper limit.
    QTest::newRow("custom number beyond a double") << "\"Custom\"" << "1e400" << 300;
}

void TestEditService::wordsPerPage() {
    QFETCH(QString, pageSize);
    QFETCH(QString, customWords);
    QFETCH(int, words);
    Book book;
    // The application-wide layer plays no part.
    SettingsService(book.db).setGlobal(QStringLiteral("index_page_size"), "A5");
    if (pageSize != QLatin1String("-"))
        book.setRow(QStringLiteral("index_page_size"), pageSize);
    if (customWords != QLatin1String("-"))
        book.setRow(QStringLiteral("index_custom_words_per_page"), customWords);
    QCOMPARE(book.edit.indexWordsPerPage(), words);
}

void TestEditService::oneHitPerEstimatedPage() {
    Book book;
    book.indexChapter(QStringLiteral("<p>Rome</p>"));
    // Occurrences at words 10, 250 and 310 of the prose, across two leaves.
    const QString first = words(9) + QStringLiteral(" Rome ") + words(190); // 200 words
    const QString second = words(49) + QStringLiteral(" Rome ") + words(59) + QStringLiteral(" Rome ") + words(10);
    const QString a = book.chapter(QVariant(), 1);
    const QString b = book.chapter(QVariant(), 2);
    book.edit.updateContent({NodeType::CHAPTER, a}, QStringLiteral("<p>") + first + QStringLiteral("</p>"));
    book.edit.updateContent({NodeType::CHAPTER, b}, QStringLiteral("<p>") + second + QStringLiteral("</p>"));
    // Finds the second "Rome" of the second chapter. It starts at 221: 97 characters for 49 words,
    // " Rome " up to 103, 117 characters for 59 words, and a space.
    const int offset = second.indexOf(QLatin1String("Rome"), second.indexOf(QLatin1String("Rome")) + 1);
    // Offsets count in the search text, without the paragraph tag: nine words take 17 characters
    // and a space follows, hence 18 to 22.
    QStringList expected{QStringLiteral("Rome|chapter|%1|18|22").arg(a),
                         QStringLiteral("Rome|chapter|%1|%2|%3").arg(b).arg(offset).arg(offset + 4)};
    expected.sort();
    QCOMPARE(book.hits(), expected);
    // Smaller pages give the middle occurrence a page of its own.
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("100"));
    // Writing the settings rows does not touch the hits, so the new size takes effect through this
    // rebuild. With 100 words a page, words 9, 249 and 309 are on pages 0, 2 and 3 and give three
    // hits.
    book.edit.rebuildIndexHits();
    QCOMPARE(book.hits().size(), 3);
}

void TestEditService::hitsAtPageBoundaries_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("written");
    // Counted from zero, so word n is on page n / 50 with the division rounded down. Of the
    // occurrences on one page the first is kept: 0 and 49 are both page 0 and leave 0, while 50
    // opens page 1.
    QTest::addColumn<QList<int>>("positions"); // word numbers in the whole prose
    QTest::addColumn<QList<int>>("kept");
    // 50 words a page; the first leaf holds words 0 to 119, the second 120 to 299.
    QTest::newRow("first word of each page, pages skipped")
        << "oak" << "oak" << QList<int>{0, 49, 50, 99, 100, 250, 251} << QList<int>{0, 50, 100, 250};
    // Page 2 runs from word 100 to 149 and the first leaf ends at 119. The hit at 119 therefore
    // uses up the page for the second leaf, whose words 120 and 149 give nothing; 150 opens page
    // 3.
    QTest::newRow("one page across two leaves")
        << "oak" << "oak" << QList<int>{119, 120, 149, 150} << QList<int>{119, 150};
    QTest::newRow("last word of a page, then the next page's last")
        << "oak" << "oak" << QList<int>{49, 99, 299} << QList<int>{49, 99, 299};
    // A term of two letters, written in another case, has to be found as well: no shortcut for
    // longer terms may lose it.
    QTest::newRow("term shorter than the prefilter's runs") << "ox" << "OX" << QList<int>{3, 60, 61, 130}
                                                          << QList<int>{3, 60, 130};
    QTest::newRow("letter case differs") << "Linden" << "LINDEN" << QList<int>{10, 20, 200} << QList<int>{10, 200};
}

void TestEditService::hitsAtPageBoundaries() {
    QFETCH(QString, term);
    QFETCH(QString, written);
    QFETCH(QList<int>, positions);
    QFETCH(QList<int>, kept);
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("50"));
    book.indexChapter(QStringLiteral("<p>") + term + QStringLiteral("</p>"));
    // Filler for the whole prose of 300 words; the given positions are overwritten, so the word
    // numbers of the others do not change.
    QStringList prose(300, QStringLiteral("w"));
    for (int at : positions)
        prose[at] = written;
    const QString a = book.chapter(QVariant(), 1);
    const QString b = book.chapter(QVariant(), 2);
    const QStringList first = prose.mid(0, 120);
    const QStringList second = prose.mid(120);
    // Saved as edits one after the other, then checked against a rebuild.
    book.edit.updateContent({NodeType::CHAPTER, a}, QStringLiteral("<p>") + words(120) + QStringLiteral("</p>"));
    book.edit.updateContent({NodeType::CHAPTER, b}, QStringLiteral("<p>") + second.join(QLatin1Char(' ')) + "</p>");
    book.edit.updateContent({NodeType::CHAPTER, a}, QStringLiteral("<p>") + first.join(QLatin1Char(' ')) + "</p>");
    QStringList expected;
    for (int at : kept) {
        const QString leaf = at < 120 ? a : b;
        // Turns a word number into a character offset by measuring the text before it. In the
        // first row word 50 starts at 104: 48 filler letters, two "oak" and 49 spaces make 103,
        // and one more space follows. The first word of a leaf has nothing before it and starts at
        // 0.
        const QStringList before = at < 120 ? first.mid(0, at) : second.mid(0, at - 120);
        const int start = int(before.join(QLatin1Char(' ')).size() + (before.isEmpty() ? 0 : 1));
        // The hit carries the term as the index spells it, while its end comes from the length of
        // the word in the prose.
        expected << QStringLiteral("%1|chapter|%2|%3|%4").arg(term, leaf).arg(start).arg(start + written.size());
    }
    expected.sort();
    QCOMPARE(book.hits(), expected);
    // The same hits have to come out of a rebuild, which ties the stepwise result and the rebuild
    // to a hand-made expectation and not just to each other.
    book.edit.rebuildIndexHits();
    QCOMPARE(book.hits(), expected);
}

void TestEditService::termPatterns_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("prose");
    QTest::addColumn<QStringList>("matches"); // "start-end" in the search text
    // The term begins with a mark, so a letter right before it does not prevent a match. A term
    // that begins or ends with a letter needs the edge of a word there: "Paris" is not found in
    // "Parisian".
    QTest::newRow("hash after a letter") << "#tag" << "<p>x#tag and #TAG</p>" << QStringList{"1-5", "10-14"};
    QTest::newRow("not inside a longer word") << "Paris" << "<p>Parisian Paris, paris.</p>"
                                              << QStringList{"9-14", "16-21"};
    // The break becomes a space and the run of four spaces shrinks to one in the search text, so
    // both occurrences have the term's own length of 8.
    QTest::newRow("two words across a break") << "New York" << "<p>New<br>York and New    York</p>"
                                              << QStringList{"0-8", "13-21"};
    QTest::newRow("references decoded") << "AT&T" << "<p>AT&amp;T</p>" << QStringList{"0-4"};
    // "é" counts as a letter: the "s" after it makes "Cafés" a longer word, and no edge is seen
    // inside it.
    QTest::newRow("letters beyond ASCII") << "caf\u00e9" << "<p>Caf\u00c9s caf\u00e9</p>" << QStringList{"6-10"};
    QTest::newRow("block ends separate words") << "one two" << "<div>one</div><div>two</div>" << QStringList{"0-7"};
}

void TestEditService::termPatterns() {
    QFETCH(QString, term);
    QFETCH(QString, prose);
    QFETCH(QStringList, matches);
    // Matching runs on the search text, not on the markup, so the expected offsets leave out tags
    // and decoded references.
    const QString text = EditService::indexSearchText(prose);
    QStringList found;
    // Lists every match the pattern finds, without the limit of one per page. capturedEnd is the
    // position after the last character, the same convention as match_end in the hits.
    auto it = IndexHitCache::termPattern(term).globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        found << QStringLiteral("%1-%2").arg(match.capturedStart()).arg(match.capturedEnd());
    }
    QCOMPARE(found, matches);
}

void TestEditService::searchTextOfMarkup_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("text");
    // Runs of white space become one space, and none is left at either end.
    QTest::newRow("blocks and runs of space") << "<p>one  two</p><p>\tthree\n</p>" << "one two three";
    // The closing tag inside the attribute value must not end a word or the tag: the whole anchor
    // tag goes as one piece.
    QTest::newRow("block end inside an attribute") << "<a title=\"x</p>y\">link</a> z" << "link z";
    // The tag name has to match in full: "<brx>" is dropped like other tags but leaves no space,
    // so "e" and "f" join. Case, a slash and white space within a real break make no difference.
    QTest::newRow("line breaks in their forms") << "a<br>b<BR/>c<br / >d<br\t>e<brx>f" << "a b c d ef";
    // Closing p, h3, tr and li separate words here; "</pre>" and "</h7>" look similar but do not,
    // which leaves "bcd" in one piece.
    QTest::newRow("block ends and look-alikes") << "a</P >b</pre>c</h7>d</H3\n>e</tr>f</li >g"
                                                << "a bcd e f g";
    // "< b <>" goes as one tag, since it runs from the first opening bracket to the next closing
    // one; "<<d>" goes the same way. The last ">" has no opening bracket and stays as text.
    QTest::newRow("a tag runs to the first closing bracket") << "a < b <> c <<d> e >" << "a c e >";
    // Style, script and head blocks lose their content too, and they leave no space behind. The
    // "</p>" within the script is part of what is dropped and separates nothing.
    QTest::newRow("hidden blocks") << "<style>p{}</style>x<SCRIPT type=a>b</p>c</script >y<head></head>z"
                                   << "xyz";
    // "<header>" and "<styles>" are ordinary tags whose text stays; the real head block loses its
    // "c", closed by a tag in another case with a space.
    QTest::newRow("names that only begin alike") << "<header>a</header><styles>b</style><head>c</HEAD >d"
                                                 << "abd";
    // Without a closing tag the block is not hidden: its opening tag is dropped as any tag is and
    // the text after it remains.
    QTest::newRow("an unclosed hidden block") << "<style>p{} x</p>y" << "p{} x y";
    // "&amp;lt;" becomes "&lt;" and stops there; decoding a second time would turn it into a
    // bracket. An unknown name and a lone ampersand stay as written.
    QTest::newRow("references decoded once") << "&amp;lt;&#65;&nbsp;&bogus; &" << "&lt;A &bogus; &";
    // The no-break, em and ideographic spaces, U+001F, U+0085 and U+2029 all count as white space,
    // but U+200B and U+180E do not and stay in the text.
    QTest::newRow("wide space set") << QString::fromUtf8("a\u00a0\u2003b\u3000c\u001fd\u0085e\u200bf\u180eg\u2029h")
                                    << QString::fromUtf8("a b c d e\u200bf\u180eg h");
    QTest::newRow("letters beyond the plane") << QString::fromUtf8("<p>\U0001F600 x</p>") << QString::fromUtf8("\U0001F600 x");
    QTest::newRow("only markup") << "<p> </p><br>" << "";
}

void TestEditService::searchTextOfMarkup() {
    QFETCH(QString, markup);
    QFETCH(QString, text);
    // Compared in full, because a single extra or missing space would shift the offsets of the
    // hits after it.
    QCOMPARE(EditService::indexSearchText(markup), text);
}

void TestEditService::unsearchedChapters() {
    Book book;
    book.indexChapter(QStringLiteral("<p>Rome</p>"));
    // These hold the term as well but must give no hits, and no words either. They are inserted
    // directly, so the later saves are the first time the service reads them.
    for (const char *type : {"contents", "front_cover", "title", "back_cover"})
        book.chapter(QStringLiteral("<p>Rome</p>"), 1, QStringLiteral("front"), QString::fromLatin1(type));
    // The prologue has the higher position but the front anchor, so it has to be read first. Its
    // "Rome" is then word 0 and the appendix's word 401, on pages 0 and 1. Read the other way
    // round, they would be words 401 and 400, both on page 1, and one hit would be lost.
    const QString prologue = book.chapter(QVariant(), 5, QStringLiteral("front"), QStringLiteral("prologue"));
    const QString appendix = book.chapter(QVariant(), 3, QStringLiteral("back"), QStringLiteral("appendix"));
    book.edit.updateContent({NodeType::CHAPTER, prologue}, QStringLiteral("<p>Rome</p>"));
    book.edit.updateContent({NodeType::CHAPTER, appendix}, QStringLiteral("<p>") + words(400) +
                                                             QStringLiteral(" Rome</p>"));
    // 400 one-letter words take 799 characters and a space follows, so the appendix's match starts
    // at 800.
    QStringList expected{QStringLiteral("Rome|chapter|%1|0|4").arg(prologue),
                         QStringLiteral("Rome|chapter|%1|800|804").arg(appendix)};
    expected.sort();
    QCOMPARE(book.hits(), expected);
}

void TestEditService::hitsFollowProseSaves() {
    Book book;
    // Both terms are present from the start, so the saves below change the hits while the terms
    // stay.
    book.indexChapter(QStringLiteral("<p>Rome</p><p>Oslo</p>"));
    const QString ch = book.chapter(QVariant(), 1);
    const QString sc = book.scene(ch, QVariant(), 1);
    const QString se = book.section(sc, QVariant(), 1);
    // In "To Rome." the match covers 3 to 7. The section is the leaf here, and the hit names it,
    // not the scene or chapter above it.
    book.edit.updateContent({NodeType::SECTION, se}, QStringLiteral("<p>To Rome.</p>"));
    QCOMPARE(book.hits(), QStringList{QStringLiteral("Rome|section|%1|3|7").arg(se)});
    book.edit.updateContent({NodeType::SECTION, se}, QStringLiteral("<p>Oslo, not there.</p>"));
    QCOMPARE(book.hits(), QStringList{QStringLiteral("Oslo|section|%1|0|4").arg(se)});
    // Emptied prose leaves no hits.
    book.edit.updateContent({NodeType::SECTION, se}, QString());
    QVERIFY(book.hits().isEmpty());
    // Rewriting the index replaces the terms and recomputes the hits.
    book.edit.updateContent({NodeType::SECTION, se}, QStringLiteral("<p>Oslo and Bergen</p>"));
    const QString index = book.db.execute(QStringLiteral("SELECT id FROM chapters WHERE special_type = 'index'")).scalar().toString();
    book.edit.updateContent({NodeType::CHAPTER, index}, QStringLiteral("<p>Bergen</p>"));
    // "Oslo and " has nine characters, so "Bergen" covers 9 to 15. The hit of "Oslo" goes with its
    // term.
    QCOMPARE(book.hits(), QStringList{QStringLiteral("Bergen|section|%1|9|15").arg(se)});
}

void TestEditService::failedSaveRollsBackContentAndHits() {
    Book book;
    book.indexChapter(QStringLiteral("<p>Rome</p>"));
    const QString a = book.chapter(QStringLiteral("<p>Rome</p>"), 1);
    const QString b = book.chapter(QVariant(), 2);
    // Brings the hit into being at 0 to 4; the direct insert above made none.
    book.edit.updateContent({NodeType::CHAPTER, a}, QStringLiteral("<p>Rome again</p>"));
    const QStringList before = book.hits();
    QCOMPARE(before.size(), 1);
    // Two triggers because a moved hit may be written as a new row or as a change to the old one.
    // They are TEMP, so they belong to this connection and are not stored in the book's file.
    // RAISE(ABORT) undoes just the failing statement; the content written before it comes back
    // only if the save rolls back its transaction.
    book.db.execute(QStringLiteral("CREATE TEMP TRIGGER refuse_hits BEFORE INSERT ON index_hits "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    book.db.execute(QStringLiteral("CREATE TEMP TRIGGER refuse_moves BEFORE UPDATE ON index_hits "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Shifting the first occurrence rewrites the hit, which the triggers refuse.
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             book.edit.updateContent({NodeType::CHAPTER, a}, QStringLiteral("<p>See Rome</p>")));
    // The content has to return with the hits. If the new text stayed while the hits did not, the
    // offsets would point into a text that is no longer there.
    QCOMPARE(book.column(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), a).toString(),
             QStringLiteral("<p>Rome again</p>"));
    QCOMPARE(book.hits(), before);
    book.db.execute(QStringLiteral("DROP TRIGGER refuse_hits"));
    book.db.execute(QStringLiteral("DROP TRIGGER refuse_moves"));
    // The next save starts from what the file holds.
    book.edit.updateContent({NodeType::CHAPTER, b}, QStringLiteral("<p>Rome</p>"));
    QStringList afterFix = book.hits();
    book.edit.rebuildIndexHits();
    QCOMPARE(afterFix, book.hits());
}

void TestEditService::callerTransactionRolledBack() {
    Book book;
    book.indexChapter(QStringLiteral("<p>Rome</p>"));
    const QString a = book.chapter(QVariant(), 1);
    const QString b = book.chapter(QVariant(), 2);
    book.edit.updateContent({NodeType::CHAPTER, a}, QStringLiteral("<p>Rome</p>"));
    // Opened by the test, as a caller with work of its own would do. The refused text would move
    // "Rome" 400 words on, to another page, so any part of it kept in memory would show in the
    // next save.
    book.db.beginTransaction();
    // A save never joins a caller's open transaction: it is refused whole.
    QVERIFY_THROWS_EXCEPTION(InvalidState, book.edit.updateContent({NodeType::CHAPTER, a}, QStringLiteral("<p>") + words(400)
                                                                                          + QStringLiteral(" Rome</p>")));
    book.db.rollbackTransaction();
    book.edit.updateContent({NodeType::CHAPTER, b}, QStringLiteral("<p>Rome</p>"));
    const QStringList incremental = book.hits();
    book.edit.rebuildIndexHits();
    QCOMPARE(incremental, book.hits());
    // The two occurrences are words 0 and 1 of the prose, both on the first page, and give one
    // hit.
    QCOMPARE(incremental.size(), 1);
}

void TestEditService::indexWritesInsideAnOpenTransactionAreRefused_data() {
    QTest::addColumn<bool>("fillFromIndexChapter");
    // In the first row the terms are there already, and the refused call is a rebuild. In the
    // second the index is still empty, and the refused call is the one that fills it.
    QTest::newRow("rebuild") << false;
    QTest::newRow("fill from the Index chapter") << true;
}

void TestEditService::indexWritesInsideAnOpenTransactionAreRefused() {
    QFETCH(bool, fillFromIndexChapter);
    Book book;
    // Inserted past the service. Its "Rome" becomes a hit when the index is saved below, so in the
    // rebuild row there is one hit before the transaction, and none in the other row.
    book.chapter(QStringLiteral("<p>Rome</p>"), 1);
    const QString b = book.chapter(QVariant(), 2);
    // Inserted directly, the Index chapter leaves index_terms empty, which the fill needs before
    // it does anything.
    if (fillFromIndexChapter)
        book.chapter(QStringLiteral("<p>Rome</p>"), 999, QStringLiteral("back"), QStringLiteral("index"));
    else
        book.indexChapter(QStringLiteral("<p>Rome</p>"));
    const QStringList before = book.hits();
    const qsizetype termsBefore = book.terms().size();

    book.db.beginTransaction();
    // A change that lives just inside the caller's transaction. If the refused call read it and
    // kept it, the second chapter would seem to hold "Rome" even after the rollback.
    book.db.execute(QStringLiteral("UPDATE chapters SET content = '<p>Rome</p>' WHERE id = ?"), {b});
    if (fillFromIndexChapter)
        QVERIFY_THROWS_EXCEPTION(InvalidState, book.edit.syncIndexTermsFromIndexChapter());
    else
        QVERIFY_THROWS_EXCEPTION(InvalidState, book.edit.rebuildIndexHits());
    // The open transaction is still the caller's to end.
    QVERIFY(book.db.connection->inTransaction());
    book.db.rollbackTransaction();
    QCOMPARE(book.hits(), before);
    QCOMPARE(book.terms().size(), termsBefore);

    // Nothing of the refused call is kept: the next writes match a rebuild.
    if (fillFromIndexChapter) {
        // The same call succeeds once no transaction is open.
        book.edit.syncIndexTermsFromIndexChapter();
        QCOMPARE(book.terms().size(), 1);
    }
    // A page later than the first chapter's, so the save adds a hit of its own.
    book.edit.updateContent({NodeType::CHAPTER, b}, QStringLiteral("<p>") + words(400) + QStringLiteral(" Rome</p>"));
    const QStringList saved = book.hits();
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved, rebuiltHits(book));
}

void TestEditService::syncFillsEmptyIndexOnly() {
    Book book;
    const QString ch = book.chapter(QStringLiteral("<p>Rome and Oslo</p>"), 1);
    Q_UNUSED(ch);
    book.edit.syncIndexTermsFromIndexChapter(); // no Index chapter: nothing
    // The call without an Index chapter must return quietly and leave the terms empty.
    QVERIFY(book.terms().isEmpty());
    book.chapter(QStringLiteral("<p>Oslo</p>"), 999, QStringLiteral("back"), QStringLiteral("index"));
    book.edit.syncIndexTermsFromIndexChapter();
    QCOMPARE(book.terms().size(), 1);
    // The fill computes the hits together with the terms, although the prose was never saved
    // through the service.
    QCOMPARE(book.hits().size(), 1);
    // With terms present the fill does nothing, even when the chapter differs.
    book.db.execute(QStringLiteral("UPDATE chapters SET content = '<p>Rome</p>' WHERE special_type = 'index'"));
    book.edit.syncIndexTermsFromIndexChapter();
    QCOMPARE(book.terms().value(0).value(0).toString(), QStringLiteral("Oslo"));
}

void TestEditService::rebuildRunsInOneTransaction() {
    Book book;
    book.indexChapter(QStringLiteral("<p>Rome</p><p>Oslo</p>"));
    const QString a = book.chapter(QStringLiteral("<p>Rome Oslo</p>"), 1);
    // Saves the text that is already stored, which brings the hits into line with the file: "Rome"
    // at 0 to 4 and "Oslo" at 5 to 9.
    book.edit.updateContent({NodeType::CHAPTER, a}, QStringLiteral("<p>Rome Oslo</p>"));
    const QStringList before = book.hits();
    QCOMPARE(before.size(), 2);
    // Refuses one of the two insertions, the one that starts at 5, which is that of "Oslo". The
    // row for "Rome" may go in, so the rebuild fails with part of its work done.
    book.db.execute(QStringLiteral("CREATE TEMP TRIGGER refuse_oslo BEFORE INSERT ON index_hits "
                                   "WHEN NEW.match_start = 5 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, book.edit.rebuildIndexHits());
    // The deletion and the first insertion were undone with the failure.
    QCOMPARE(book.hits(), before);
}

void TestEditService::incrementalSavesEqualFullRebuild() {
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("60"));
    const QString index = book.indexChapter(
        QStringLiteral("<p>Rome</p><p>Holy See</p><p>#tag</p><p>oak</p><p>river</p>"));
    // A fixed seed gives the same sequence on each run, so a failing step can be run again. An
    // added or removed draw changes what follows it.
    QRandomGenerator random(20261221);
    // Besides the terms it holds words that only look like them (oaken, rivers), a mark after a
    // letter (x#tag) and "Holy See" across a line break. "Holy" and "See" drawn one after the
    // other form the term as well. "light" becomes a term later on, when the index is rewritten.
    const QStringList vocabulary{"the", "a", "Rome", "rome", "Holy", "See", "#tag", "oak", "oaken", "river",
                                 "and",  "of", "stone", "wind", "Holy\nSee", "x#tag", "rivers", "light"};
    auto prose = [&](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << vocabulary.at(random.bounded(vocabulary.size()));
        return QStringLiteral("<p>") + list.join(QLatin1Char(' ')) + QStringLiteral("</p>");
    };
    // A book of chapter, scene and section leaves, with matter in front.
    QList<QPair<NodeType, QString>> leaves;
    leaves.append({NodeType::CHAPTER, book.chapter(prose(80), 5, QStringLiteral("front"), QStringLiteral("prologue"))});
    // Chapters 3 and 6 hold their prose themselves. In the others a scene holds prose when c + s
    // is even and has two sections otherwise. That makes 21 leaves: the prologue, two chapters,
    // six scenes and twelve sections, so the walk has to pass through all three levels in reading
    // order.
    for (int c = 1; c <= 6; ++c) {
        const QString ch = book.chapter(QVariant(), c);
        if (c % 3 == 0) {
            leaves.append({NodeType::CHAPTER, ch});
            continue;
        }
        for (int s = 1; s <= 3; ++s) {
            const QString sc = book.scene(ch, QVariant(), s);
            if ((c + s) % 2 == 0) {
                leaves.append({NodeType::SCENE, sc});
                continue;
            }
            for (int x = 1; x <= 2; ++x)
                leaves.append({NodeType::SECTION, book.section(sc, QVariant(), x)});
        }
    }
    const QString copyPath = book.home.filePath(QStringLiteral("copy.larkspan"));
    auto fullRebuildOfCopy = [&] {
        QFile::remove(copyPath);
        book.db.execute(QStringLiteral("VACUUM INTO ?"), {copyPath});
        test::TestHome otherHome;
        DBHandler other(otherHome.path());
        other.getConnection(copyPath);
        EditService(other, book.id).rebuildIndexHits();
        const QStringList result = book.hits(&other);
        other.closeConnection();
        return result;
    };
    // The first save of each leaf, with 40 to 159 words. At 60 words a page the leaves and the
    // pages do not line up, so a page often covers the end of one leaf and the start of the next.
    for (const auto &[type, id] : leaves)
        book.edit.updateContent({type, id}, prose(40 + random.bounded(120)));
    QCOMPARE(book.hits(), fullRebuildOfCopy());
    // Guards the comparisons: two empty lists would be equal too.
    QVERIFY(book.hits().size() > 20);

    for (int step = 0; step < 60; ++step) {
        const auto &[type, id] = leaves.at(random.bounded(leaves.size()));
        // The last digit of the step picks the kind of change. Digits 3, 6, 8 and 9 are the
        // special ones, met six times apiece in 60 steps; the other digits make a small edit.
        switch (step % 10) {
        case 3: // the author rewrites the index
            // Alternates between two lists: steps 3, 23 and 43 bring in "light" and drop three
            // terms, and steps 13, 33 and 53 bring those back without "oak".
            book.edit.updateContent({NodeType::CHAPTER, index},
                                    step % 20 == 3 ? QStringLiteral("<p>oak</p><p>Rome</p><p>light</p>")
                                                   : QStringLiteral("<p>Rome</p><p>Holy See</p><p>#tag</p><p>river</p>"));
            break;
        case 6: { // another writer changed a leaf behind the service's back
            const auto &other = leaves.at(random.bounded(leaves.size()));
            // Written straight into the table, so the service has to notice it while saving the
            // leaf below. Both can be the same leaf, in which case the save overwrites this text.
            book.db.execute(QStringLiteral("UPDATE %1 SET content = ? WHERE id = ?")
                                .arg(other.first == NodeType::CHAPTER ? "chapters"
                                     : other.first == NodeType::SCENE ? "scenes" : "sections"),
                            {prose(random.bounded(90)), other.second});
            book.edit.updateContent({type, id}, prose(random.bounded(30)));
            break;
        }
        case 9: // a section is deleted by the structure code; its hits go stale
            if (type == NodeType::SECTION) {
                book.db.execute(QStringLiteral("DELETE FROM sections WHERE id = ?"), {id});
                // type and id are references into the list, so after the removal they no longer
                // name the deleted section and must not be read. The save that follows uses the
                // list's first entry, the prologue.
                leaves.removeAt(leaves.indexOf(QPair<NodeType, QString>{type, id}));
                book.edit.updateContent({leaves.first().first, leaves.first().second}, prose(50));
            } else {
                book.edit.updateContent({type, id}, prose(5 + random.bounded(200)));
            }
            break;
        case 8: // the page estimate changes and the window asks for a rebuild
            // Sets 50 to 89 words a page. No rebuild is called here, so the save itself has to
            // apply the new page length to the leaves it does not touch as well.
            book.setRow(QStringLiteral("index_custom_words_per_page"), QString::number(50 + random.bounded(40)));
            book.edit.updateContent({type, id}, prose(10 + random.bounded(200)));
            break;
        default: {
            // A small edit: a few words more or fewer.
            QString current = book.column(QStringLiteral("SELECT content FROM %1 WHERE id = ?")
                                              .arg(type == NodeType::CHAPTER ? "chapters"
                                                   : type == NodeType::SCENE ? "scenes" : "sections"),
                                          id).toString();
            // Text starts at 3, after the opening tag, and the closing tag takes four characters.
            // With at least 13 characters in the text, removing up to six cannot reach the closing
            // tag. Shorter texts get a word inserted instead.
            if (random.bounded(2) == 0 && current.size() > 12)
                current.remove(3, 1 + random.bounded(6));
            else
                current.insert(3, vocabulary.at(random.bounded(vocabulary.size())) + QLatin1Char(' '));
            book.edit.updateContent({type, id}, current);
        }
        }
        // Checked after each step, so a failure points at the change that caused it and not at one
        // of many before it.
        QCOMPARE(book.hits(), fullRebuildOfCopy());
    }
}

void TestEditService::typingInOneLeafEqualsFullRebuild_data() {
    // Successive saves of the middle scene, each the text before with one
    // change: (position, characters removed, text inserted). The scene opens
    // "<p>oak ", so position 3 is the first word's start.
    QTest::addColumn<QList<int>>("at");
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<QStringList>("inserted");
    QTest::newRow("words typed at a hit") << QList<int>{3, 3, 3, 3} << QList<int>{0, 0, 0, 0}
                                          << QStringList{"x ", "river ", "y ", "oak "};
    // "oak" becomes "o ak", then "oak" again, then "okak": the hit goes, comes back and goes.
    QTest::newRow("a hit split and joined") << QList<int>{4, 4, 4} << QList<int>{0, 1, 0}
                                            << QStringList{" ", "", "k"};
    // The text opens "oak oak w w". Taking four characters removes the first "oak", taking six
    // more removes the second and a "w"; then "oak river " brings in three terms at once.
    QTest::newRow("a deletion over a hit") << QList<int>{3, 3, 3} << QList<int>{4, 6, 0}
                                           << QStringList{"", "", "oak river "};
    // One word more moves the later words along by one, across the page boundaries, and taking out
    // its two characters moves them back.
    QTest::newRow("a page boundary moved back and forth")
        << QList<int>{3, 3, 3, 3, 3} << QList<int>{0, 2, 0, 2, 0} << QStringList{"w ", "", "w w ", "", "w "};
    // Two more "oak" go in before the last "river". Then the four characters " riv" are taken out,
    // and the last "oak" joins what is left as "oaker", which is no match.
    QTest::newRow("the last word changed") << QList<int>{-10, -10, -10} << QList<int>{0, 0, 4}
                                           << QStringList{" oak", " oak", ""};
    // The scene closes "oak river</p>": a word typed inside the two-word
    // hit, then taken out again; then a deletion across its space, undone.
    QTest::newRow("a two-word hit split at its space") << QList<int>{-9, -11} << QList<int>{0, 2}
                                                       << QStringList{"w ", ""};
    // Removing "k r" turns "oak river" into "oaiver" and ends three hits at once. In the shorter
    // text -8 is the place just after "oai" minus its "i", where the same three characters go back
    // in.
    QTest::newRow("a deletion across a two-word hit") << QList<int>{-11, -8} << QList<int>{3, 0}
                                                      << QStringList{"", "k r"};
    // "oak" goes on as "oakx", then a mark is typed before it: no hit there.
    QTest::newRow("a mark typed before a word that runs on past a term") << QList<int>{6, 3} << QList<int>{0, 0}
                                                                        << QStringList{"x", "-"};
}

void TestEditService::typingInOneLeafEqualsFullRebuild() {
    QFETCH(QList<int>, at);
    QFETCH(QList<int>, removed);
    QFETCH(QStringList, inserted);
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("50"));
    book.indexChapter(QStringLiteral("<p>oak</p><p>river</p><p>oak river</p>"));
    // Pages of 50 words: the middle scene starts mid-page and spans two
    // boundaries, and each leaf has several hits per term.
    auto prose = [](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << (i % 7 == 0 ? QStringLiteral("oak") : i % 11 == 0 ? QStringLiteral("river") : QStringLiteral("w"));
        return list;
    };
    const QString chapter = book.chapter(QVariant(), 1);
    const QString before = book.scene(chapter, QVariant(), 1);
    const QString middle = book.scene(chapter, QVariant(), 2);
    const QString after = book.scene(chapter, QVariant(), 3);
    // The scenes before and after are saved first. The middle one, with 107 words, then covers
    // words 70 to 176 of the prose and pushes the last scene back by as many, across the
    // boundaries at 100 and 150.
    book.edit.updateContent({NodeType::SCENE, before}, QStringLiteral("<p>") + prose(70).join(' ') + "</p>");
    book.edit.updateContent({NodeType::SCENE, after}, QStringLiteral("<p>") + prose(130).join(' ') + "</p>");
    QString text = QStringLiteral("<p>oak ") + prose(104).join(' ') + QStringLiteral(" oak river</p>");
    book.edit.updateContent({NodeType::SCENE, middle}, text);
    QCOMPARE(book.hits(), rebuiltHits(book));
    for (int step = 0; step < at.size(); ++step) {
        // Resolved against the current text, then removal and insertion happen at the same place,
        // as an editor replaces a selection.
        const int position = at[step] < 0 ? int(text.size()) + at[step] : at[step];
        text.remove(position, removed[step]);
        text.insert(position, inserted[step]);
        book.edit.updateContent({NodeType::SCENE, middle}, text);
        QCOMPARE(book.hits(), rebuiltHits(book));
    }
    // Typing elsewhere afterwards starts from the right state too.
    book.edit.updateContent({NodeType::SCENE, after}, QStringLiteral("<p>oak ") + prose(60).join(' ') + "</p>");
    QCOMPARE(book.hits(), rebuiltHits(book));
    // Returns to the middle scene after another leaf was saved, so the service cannot count on it
    // being the one it handled last. The added paragraph also puts terms at the very end.
    book.edit.updateContent({NodeType::SCENE, middle}, text + QStringLiteral("<p>river oak</p>"));
    QCOMPARE(book.hits(), rebuiltHits(book));
}

void TestEditService::aLetterChangedHandsTheHitToTheNextLeaf() {
    // Both scenes lie on the first page. A letter changed in the first
    // scene's "oak" leaves its word count as it was, yet the page's first
    // "oak" is then the second scene's.
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("50"));
    book.indexChapter(QStringLiteral("<p>oak</p>"));
    const QString chapter = book.chapter(QVariant(), 1);
    const QString first = book.scene(chapter, QVariant(), 1);
    const QString second = book.scene(chapter, QVariant(), 2);
    // Saved in reverse order: the second scene holds the page's hit until the first one is saved
    // and takes it over.
    book.edit.updateContent({NodeType::SCENE, second}, QStringLiteral("<p>w w oak w</p>"));
    book.edit.updateContent({NodeType::SCENE, first}, QStringLiteral("<p>w oak w</p>"));
    // Shortens a hit to its scene and start. There is one term and one page, so at most one row is
    // expected, and the query needs no order.
    auto hitLeaves = [&] {
        QStringList leaves;
        for (const QVariantList &row :
             book.db.execute(QStringLiteral("SELECT node_id, match_start FROM index_hits")).rows())
            leaves << (row.at(0).toString() == first ? QStringLiteral("first@") : QStringLiteral("second@")) +
                          row.at(1).toString();
        return leaves;
    };
    QCOMPARE(hitLeaves(), QStringList{"first@2"});
    book.edit.updateContent({NodeType::SCENE, first}, QStringLiteral("<p>w oax w</p>"));
    // The unchanged second scene gets a hit although its own text was not saved. A shortcut that
    // skips later leaves when the word count stays the same must still see that the page's first
    // match is gone.
    QCOMPARE(hitLeaves(), QStringList{"second@4"});
    QCOMPARE(book.hits(), rebuiltHits(book));
    // And back again: the second scene's hit must make way, or the page would have two.
    book.edit.updateContent({NodeType::SCENE, first}, QStringLiteral("<p>w oak w</p>"));
    QCOMPARE(hitLeaves(), QStringList{"first@2"});
}

void TestEditService::preparingAheadLeavesTheFirstSaveOneLeafToMatch() {
    Book book;
    book.indexChapter(QStringLiteral("<p>oak</p><p>river</p>"));
    const QString chapter = book.chapter(QVariant(), 1);
    QStringList scenes;
    for (int i = 0; i < 5; ++i) {
        scenes << book.scene(chapter, QVariant(), i + 1);
        book.edit.updateContent({NodeType::SCENE, scenes.last()}, QStringLiteral("<p>oak w river %1</p>").arg(i));
    }
    // A new connection, as when the book is opened again: nothing is kept.
    const QString path = book.db.requireConnection().path();
    book.db.closeConnection();
    book.db.getConnection(path);
    // The counter moves when book.edit works, so this is the cache the service itself uses for
    // this connection and book. It is fetched after reopening; one fetched before would belong to
    // the closed connection.
    const std::shared_ptr<IndexHitCache> cache = IndexHitCache::forConnection(book.db, book.id);
    QCOMPARE(cache->leavesMatched(), 0);
    // In steps: two leaves, two more, the last one.
    QVERIFY(!book.edit.prepareIndexHits(2));
    QCOMPARE(cache->leavesMatched(), 2);
    QVERIFY(!book.edit.prepareIndexHits(2));
    QVERIFY(book.edit.prepareIndexHits(2));
    QCOMPARE(cache->leavesMatched(), 5);
    QVERIFY(book.edit.prepareIndexHits(2));
    QCOMPARE(cache->leavesMatched(), 5);
    const QStringList before = book.hits();
    QCOMPARE(before, rebuiltHits(book));
    // Preparing wrote nothing; the first save matches its own leaf only.
    book.edit.updateContent({NodeType::SCENE, scenes.at(0)}, QStringLiteral("<p>w oak river 0</p>"));
    QCOMPARE(cache->leavesMatched(), 6);
    QCOMPARE(book.hits(), rebuiltHits(book));
    QVERIFY(book.hits() != before);
    // A leaf changed behind the cache's back is matched again by the next
    // step, and a book without terms has nothing to prepare.
    book.db.execute(QStringLiteral("UPDATE scenes SET content = '<p>river</p>' WHERE id = ?"), {scenes.at(1)});
    QVERIFY(book.edit.prepareIndexHits(2));
    // Just the changed scene is matched again, which fits within the limit of two, so the step
    // reports that it is done.
    QCOMPARE(cache->leavesMatched(), 7);
    book.db.execute(QStringLiteral("DELETE FROM index_terms"));
    // A limit of 0 would allow no leaf at all, yet the answer is true, since without terms there
    // is no work left.
    QVERIFY(book.edit.prepareIndexHits(0));
}

void TestEditService::aSceneAddedBeforeTheOthersIsSavedWithoutAWalkOfTheBook() {
    Book book;
    book.indexChapter(QStringLiteral("<p>oak</p><p>river</p>"));
    const QString chapter = book.chapter(QVariant(), 1);
    // Positions start at 2 so that the scene added later can take position 1 without moving the
    // others.
    for (int i = 0; i < 6; ++i)
        book.edit.updateContent({NodeType::SCENE, book.scene(chapter, QVariant(), i + 2)},
                                QStringLiteral("<p>oak w river %1</p>").arg(i));
    // Written last, read first: the book's first leaf is its newest.
    const QString added = book.scene(chapter, QVariant(), 1);
    book.edit.updateContent({NodeType::SCENE, added}, QStringLiteral("<p>the oak by the rivet</p>"));
    book.edit.updateContent({NodeType::SCENE, added}, QStringLiteral("<p>the oak by the riveu</p>"));
    QCOMPARE(book.hits(), rebuiltHits(book));
    const std::shared_ptr<IndexHitCache> cache = IndexHitCache::forConnection(book.db, book.id);
    // A letter typed inside a word moves no page: the save walks its own
    // leaf and keeps the hits of the six after it.
    const qint64 walked = cache->leavesWalked();
    book.edit.updateContent({NodeType::SCENE, added}, QStringLiteral("<p>the oak by the rivez</p>"));
    QCOMPARE(cache->leavesWalked() - walked, 1);
    QCOMPARE(book.hits(), rebuiltHits(book));
    // Now the word is a term and takes the page's hit from the next scene. Then three more words
    // are added, which moves the words of the six later scenes along by three.
    book.edit.updateContent({NodeType::SCENE, added}, QStringLiteral("<p>the oak by the river</p>"));
    QCOMPARE(book.hits(), rebuiltHits(book));
    book.edit.updateContent({NodeType::SCENE, added}, QStringLiteral("<p>the oak by the river and the oak</p>"));
    QCOMPARE(book.hits(), rebuiltHits(book));
}

void TestEditService::aTermHoldingANulIsOneTerm() {
    // A line of the Index chapter may hold any character; the terms must
    // still be read as the lines they are, none split into others.
    Book book;
    // The NUL is put in as a QChar, in the middle of a line, so the string has to carry its length
    // and cannot end at a zero. A list of terms joined or split at NUL would yield four terms
    // instead of three.
    book.indexChapter(QStringLiteral("<p>oak</p><p>a") + QChar(0) + QStringLiteral("b</p><p>river</p>"));
    QCOMPARE(book.terms().size(), 3);
    const QString chapter = book.chapter(QVariant(), 1);
    const QString scene = book.scene(chapter, QVariant(), 1);
    book.edit.updateContent({NodeType::SCENE, scene}, QStringLiteral("<p>oak river</p>"));
    const QStringList hits = book.hits();
    // The hits are sorted by text, so "oak" is first. Both neighbours of the odd term have to be
    // found at their right places, 0 to 3 and 4 to 9.
    QCOMPARE(hits.size(), 2);
    QVERIFY2(hits.at(0).startsWith(QStringLiteral("oak|scene|")) && hits.at(0).endsWith(QStringLiteral("|0|3")),
             qPrintable(hits.join(QLatin1Char(' '))));
    QVERIFY2(hits.at(1).startsWith(QStringLiteral("river|scene|")) && hits.at(1).endsWith(QStringLiteral("|4|9")),
             qPrintable(hits.join(QLatin1Char(' '))));
}

void TestEditService::editsAnywhereInALongLeafEqualFullRebuild() {
    // A save matches only around its edit in a leaf it matched last. These
    // edits land at and inside the term's occurrences and anywhere else, with
    // terms that can overlap themselves ("w w"), that begin or end without a
    // word character and that hold letters beyond ASCII. The terms are rare
    // in the filler, so nearly every match is the first on its page and a
    // match found wrongly shows in the hits.
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("50"));
    const QStringList terms{"oak", "river", "oak river", "w w", "k-r", "-x", "x.", "\u00d6k", "Oak Oak"};
    QString index;
    for (const QString &term : terms)
        index += QStringLiteral("<p>") + term + QStringLiteral("</p>");
    book.indexChapter(index);
    // None of the filler words is a term or part of a match. About one word in twelve comes from
    // the rare list, and two of those next to each other can form "w w", "oak river" or "Oak Oak".
    const QStringList filler{"a", "bc", "d", "ef", "g"};
    const QStringList rare{"oak", "river", "w", "k-r", "-x", "x.", "\u00f6k", "OAK", "Oak"};
    QRandomGenerator random(20261227);
    auto proseOf = [&](int count) {
        QStringList words;
        for (int i = 0; i < count; ++i)
            words << (random.bounded(12) == 0 ? rare.at(int(random.bounded(qint64(rare.size()))))
                                              : filler.at(int(random.bounded(qint64(filler.size())))));
        return words.join(' ');
    };
    const QString chapter = book.chapter(QVariant(), 1);
    const QString before = book.scene(chapter, QVariant(), 1);
    const QString leaf = book.scene(chapter, QVariant(), 2);
    const QString after = book.scene(chapter, QVariant(), 3);
    book.edit.updateContent({NodeType::SCENE, before}, QStringLiteral("<p>") + proseOf(70) + "</p>");
    book.edit.updateContent({NodeType::SCENE, after}, QStringLiteral("<p>") + proseOf(120) + "</p>");
    // 600 words, some twelve pages in one leaf, so an edit near its start leaves many matches
    // after it that have to move along.
    QString text = QStringLiteral("<p>") + proseOf(600) + QStringLiteral("</p>");
    book.edit.updateContent({NodeType::SCENE, leaf}, text);
    QCOMPARE(book.hits(), rebuiltHits(book));
    // Pieces that make and break matches when they land in a word, and some whose markup and
    // search text differ in length: "<b>o</b>" and "&amp;" count as one character each, two spaces
    // as one or none.
    const QStringList pieces{"w ", "oak", " ", "OAK ", "river", "x", "w w ", "-", "k-r", "\u00d6", ".", "  ", "o",
                             "<b>o</b>", "&amp;", "r", "a", "b "};
    for (int step = 0; step < 200; ++step) {
        // Inside the paragraph: after "<p>", before "</p>"; mostly at, in or
        // beside an occurrence of a term's word.
        const int first = 3;
        // The index of the closing tag's bracket. Inserting there is allowed and adds to the end
        // of the prose.
        const int last = int(text.size()) - 4;
        int position = first + int(random.bounded(last - first + 1));
        if (random.bounded(10) < 7) {
            const QString &word = rare.at(int(random.bounded(qint64(rare.size()))));
            const qsizetype at = text.indexOf(word, position, Qt::CaseInsensitive);
            // Lands from two characters before the occurrence to two after it: for "oak" the
            // offset runs from -2 to 5. The clamp keeps this inside the paragraph. If the word
            // does not occur further on, the random position stays.
            if (at >= 0)
                position = std::clamp(int(at) + int(random.bounded(int(word.size()) + 5)) - 2, first, last);
        }
        // Takes out up to four characters, fewer near the end, so the closing tag is not reached.
        const int removed = int(random.bounded(std::min(4, last - position) + 1));
        const QString removedText = text.mid(position, removed);
        // Never cut a tag or a character reference in two.
        if (removedText.contains(QLatin1Char('<')) || removedText.contains(QLatin1Char('>')) ||
            removedText.contains(QLatin1Char('&')) || removedText.contains(QLatin1Char(';')) ||
            (position > 0 && text.at(position - 1) == QLatin1Char('<')))
            continue;
        text.remove(position, removed);
        // One time in three nothing is inserted, which leaves a pure deletion, or no change at all
        // when nothing was removed either.
        text.insert(position, random.bounded(3) == 0 ? QString() : pieces.at(int(random.bounded(qint64(pieces.size())))));
        book.edit.updateContent({NodeType::SCENE, leaf}, text);
        // Compared by hand so that the message can name the step; with the fixed seed that is
        // enough to find the edit.
        if (book.hits() != rebuiltHits(book))
            QFAIL(qPrintable(QStringLiteral("step %1: the hits differ from a full rebuild").arg(step)));
        // Now and then another leaf is saved between two edits of this one.
        if (step % 37 == 36) {
            // After this the long leaf is no longer the one saved last, and its words may start at
            // another place in the book. The next edit has to work from there.
            book.edit.updateContent({NodeType::SCENE, before}, QStringLiteral("<p>") + proseOf(70) + "</p>");
            QCOMPARE(book.hits(), rebuiltHits(book));
        }
    }
}

void TestEditService::editsOfAnEditorDocumentEqualFullRebuild() {
    // The editor writes a head with its style block and one paragraph a
    // line; a save of the leaf saved last derives only the paragraphs it
    // changed. Letters, terms, paragraphs split and joined, and markup that
    // reaches across paragraphs (a bracket left open, a reference cut in
    // two, a style block) land anywhere in the body.
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("50"));
    book.indexChapter(QStringLiteral("<p>oak</p><p>river</p><p>oak river</p><p>w w</p>"));
    const QString head = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n</style></head><body style=\" font-size:12pt;\">\n");
    // The opening tag of a paragraph, used to build the document and again in the piece that
    // splits a paragraph in two.
    const QString open = QStringLiteral("<p style=\" margin-top:0px;\">");
    QRandomGenerator random(20261228);
    const QStringList words{"a", "bc", "oak", "river", "w", "d", "ef"};
    QString text = head;
    for (int p = 0; p < 40; ++p) {
        QStringList line;
        for (int w = 0; w < 15; ++w)
            line << words.at(int(random.bounded(qint64(words.size()))));
        text += open + line.join(' ') + QStringLiteral("</p>\n");
    }
    text += QStringLiteral("</body></html>");
    const QString chapter = book.chapter(QVariant(), 1);
    const QString before = book.scene(chapter, QVariant(), 1);
    const QString leaf = book.scene(chapter, QVariant(), 2);
    book.edit.updateContent({NodeType::SCENE, before}, QStringLiteral("<p>") + words.join(' ') + "</p>");
    book.edit.updateContent({NodeType::SCENE, leaf}, text);
    QCOMPARE(book.hits(), rebuiltHits(book));
    // Pieces such as "&am" and "p;" or a lone bracket are harmless alone and change the meaning of
    // text further on, or when they meet. A "<style>" hides what follows as soon as a closing tag
    // comes after it, which can be many paragraphs later.
    const QStringList inserted{"x", "oak ", " river", "w w ", " ", "</p>\n" + open, "&amp;", "&am", "p;", "<", ">",
                               "<b>oak</b>", "\n", "<style>", "</style>"};
    const qsizetype body = text.indexOf(QStringLiteral("<body"));
    for (int step = 0; step < 120; ++step) {
        // The last 14 characters, "</body></html>", are left alone. The range begins at the body
        // tag itself, so an edit can also fall inside that tag.
        const int position = int(body + random.bounded(text.size() - body - 14));
        // One step in four also removes up to 39 characters, which can take away the end of a
        // paragraph or part of a tag. The text is not restored between steps, so broken markup
        // adds up and later edits happen within it.
        const int removed = random.bounded(4) == 0 ? int(random.bounded(qMin<qsizetype>(40, text.size() - 14 - position))) : 0;
        text.replace(position, removed, inserted.at(int(random.bounded(qint64(inserted.size())))));
        book.edit.updateContent({NodeType::SCENE, leaf}, text);
        if (book.hits() != rebuiltHits(book))
            QFAIL(qPrintable(QStringLiteral("step %1: the hits differ from a full rebuild").arg(step)));
    }
}

LARKSPAN_TEST_MAIN(TestEditService)
void TestEditService::changedTermsAloneAreMatchedAgain_data() {
    // The new lines of the Index chapter. It starts as "oak", "river" and "old mill", and each row
    // is one change to that list.
    QTest::addColumn<QString>("lines");
    const QString start = QStringLiteral("<p>oak</p><p>river</p><p>old mill</p>");
    QTest::newRow("a letter typed") << "<p>oaks</p><p>river</p><p>old mill</p>";
    QTest::newRow("a term added") << start + "<p>heron</p>";
    QTest::newRow("a term added between") << "<p>oak</p><p>heron</p><p>river</p><p>old mill</p>";
    QTest::newRow("a term removed") << "<p>oak</p><p>old mill</p>";
    // The terms are the same and only their source lines change, so no text would need matching.
    QTest::newRow("lines reordered") << "<p>old mill</p><p>oak</p><p>river</p>";
    QTest::newRow("other case") << "<p>Oak</p><p>river</p><p>old mill</p>";
    // "River" repeats a normalized form, so no term is added and the list stays as it was.
    QTest::newRow("a repeat added") << start + "<p>River</p>";
    // "mill" is part of the old term "old mill" but has to be matched as a term of its own.
    QTest::newRow("all replaced") << "<p>heron</p><p>mill</p>";
    QTest::newRow("emptied") << "";
}

void TestEditService::changedTermsAloneAreMatchedAgain() {
    QFETCH(QString, lines);
    Book book;
    const QString index = book.indexChapter(QStringLiteral("<p>oak</p><p>river</p><p>old mill</p>"));
    const QString chapter = book.chapter(QVariant(), 1);
    for (int i = 0; i < 4; ++i)
        book.edit.updateContent({NodeType::SCENE, book.scene(chapter, QVariant(), i + 1)},
                                QStringLiteral("<p>The oak by the river, the old mill, a heron %1. Oaks.</p>").arg(i));
    // Remembers the row id of each term before the change, keyed by its normalized form, which
    // "oak" and "Oak" share.
    const QHash<QString, QString> idsBefore = [&] {
        QHash<QString, QString> ids;
        for (const Row &row : book.db.execute(QStringLiteral("SELECT normalized_term, id FROM index_terms")).rows())
            ids.insert(row.value(0).toString(), row.value(1).toString());
        return ids;
    }();
    const std::shared_ptr<IndexHitCache> cache = IndexHitCache::forConnection(book.db, book.id);
    const qint64 matched = cache->leavesMatched();

    // No prose is saved here, so the leaf counter checked below can move only if the service
    // matches their texts again from scratch.
    book.edit.updateContent({NodeType::CHAPTER, index}, lines);
    QCOMPARE(book.hits(), rebuiltHits(book));
    // Each leaf was matched once, before: a change of the terms matches the
    // new terms alone, in the texts kept from then.
    QCOMPARE(cache->leavesMatched(), matched);
    // The terms that stay keep their rows.
    for (const Row &row : book.db.execute(QStringLiteral("SELECT normalized_term, id FROM index_terms")).rows())
        if (idsBefore.contains(row.value(0).toString()))
            QCOMPARE(row.value(1).toString(), idsBefore.value(row.value(0).toString()));
    // The list reads as a fresh one would.
    QStringList expected;
    for (const auto &[line, text] : EditService::indexChapterLines(lines))
        if (!expected.contains(text.toLower()))
            expected << text.toLower();
    QStringList stored;
    for (const Row &row : book.terms())
        stored << row.value(1).toString();
    QCOMPARE(stored, expected);
    // A prose save afterwards still agrees with a rebuild.
    book.edit.updateContent({NodeType::SCENE, book.scene(chapter, QVariant(), 9)}, QStringLiteral("<p>heron oak</p>"));
    QCOMPARE(book.hits(), rebuiltHits(book));
}

void TestEditService::anIndexSaveLeftForLaterIsStoredAtOnce() {
    Book book;
    const QString index = book.indexChapter(QStringLiteral("<p>oak</p><p>river</p>"));
    const QString chapter = book.chapter(QVariant(), 1);
    book.edit.updateContent({NodeType::SCENE, book.scene(chapter, QVariant(), 1)},
                            QStringLiteral("<p>The oak by the river, a heron.</p>"));
    const QStringList before = book.hits();
    const QList<Row> termsBefore = book.terms();
    // The chapter's text is stored; its terms and their hits wait.
    book.edit.updateContent({NodeType::CHAPTER, index}, QStringLiteral("<p>oak</p><p>heron</p>"),
                            EditService::IndexHits::Later);
    QCOMPARE(book.column(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), index).toString(),
             QStringLiteral("<p>oak</p><p>heron</p>"));
    QCOMPARE(book.terms(), termsBefore);
    QCOMPARE(book.hits(), before);
    // Does the waiting work: "river" goes, "heron" comes in, and the hits follow. The prose was
    // saved once, before either change.
    book.edit.storeIndexHits();
    QCOMPARE(book.terms().size(), 2);
    QCOMPARE(book.terms().at(1).value(0).toString(), QStringLiteral("heron"));
    QCOMPARE(book.hits(), rebuiltHits(book));
    QVERIFY(book.hits() != before);
    // Nothing left: storing again changes nothing.
    const QStringList stored = book.hits();
    book.edit.storeIndexHits();
    QCOMPARE(book.hits(), stored);
}

void TestEditService::proseSavesLeftForLaterKeepTheLaterLeavesUntilStored_data() {
    // Saves of the middle scene left for later, each the text before with
    // one change: (position, characters removed, text inserted). The scene
    // opens "<p>oak ", so position 3 is its first word's start.
    QTest::addColumn<QList<int>>("at");
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<QStringList>("inserted");
    // How the last save is made: 0 left for later as the others, 1 with
    // all hits, 2 left for later in the scene after.
    QTest::addColumn<int>("lastSave");
    QTest::newRow("a word typed") << QList<int>{3} << QList<int>{0} << QStringList{"w "} << 0;
    QTest::newRow("words typed one after the other")
        << QList<int>{3, 3, 3, 3} << QList<int>{0, 0, 0, 0} << QStringList{"w ", "oak ", "w ", "river "} << 0;
    QTest::newRow("a word typed and deleted again")
        << QList<int>{3, 3, 3} << QList<int>{0, 2, 0} << QStringList{"w ", "", "w "} << 0;
    QTest::newRow("words deleted over a hit") << QList<int>{3, 3} << QList<int>{4, 6} << QStringList{"", ""} << 0;
    // "oak" becomes "oxak" and the number of words stays, so no page boundary moves. This is the
    // row that the check on moved pages lets through because it has one step.
    QTest::newRow("a letter typed inside a word") << QList<int>{4} << QList<int>{0} << QStringList{"x"} << 0;
    QTest::newRow("then a save with all hits")
        << QList<int>{3, 3, 3} << QList<int>{0, 0, 0} << QStringList{"w ", "w ", "w "} << 1;
    // Leaves two saves waiting in the middle scene and then saves a leaf whose hits are already
    // out of date.
    QTest::newRow("then typing in a later leaf")
        << QList<int>{3, 3} << QList<int>{0, 0} << QStringList{"w ", "w "} << 2;
}

void TestEditService::proseSavesLeftForLaterKeepTheLaterLeavesUntilStored() {
    QFETCH(QList<int>, at);
    QFETCH(QList<int>, removed);
    QFETCH(QStringList, inserted);
    QFETCH(int, lastSave);
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("50"));
    book.indexChapter(QStringLiteral("<p>oak</p><p>river</p><p>oak river</p>"));
    // Pages of 50 words and a term every few words: a word typed in the
    // middle scene hands many later hits to other pages.
    auto prose = [](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << (i % 7 == 0 ? QStringLiteral("oak") : i % 11 == 0 ? QStringLiteral("river") : QStringLiteral("w"));
        return QStringLiteral("<p>") + list.join(QLatin1Char(' ')) + QStringLiteral("</p>");
    };
    const QString chapter = book.chapter(QVariant(), 1);
    const QString before = book.scene(chapter, QVariant(), 1);
    const QString middle = book.scene(chapter, QVariant(), 2);
    const QString after = book.scene(chapter, QVariant(), 3);
    const QString last = book.scene(chapter, QVariant(), 4);
    book.edit.updateContent({NodeType::SCENE, before}, prose(70));
    book.edit.updateContent({NodeType::SCENE, after}, prose(130));
    book.edit.updateContent({NodeType::SCENE, last}, prose(90));
    // mid(3) drops the paragraph tag that prose puts in front, so the text is one paragraph of 105
    // words with "oak" twice at the start. The scenes then cover words 0 to 69, 70 to 174, 175 to
    // 304 and 305 to 394.
    QString text = QStringLiteral("<p>oak ") + prose(104).mid(3);
    book.edit.updateContent({NodeType::SCENE, middle}, text);
    QCOMPARE(book.hits(), rebuiltHits(book));
    // Picks the hits of the given leaves. The node id is the third field of
    // "term|type|id|start|end", which is index 2 when counting from zero.
    auto hitsOf = [](const QStringList &hits, const QStringList &leaves) {
        QStringList kept;
        for (const QString &hit : hits)
            if (leaves.contains(hit.section(QLatin1Char('|'), 2, 2)))
                kept << hit;
        return kept;
    };
    const QStringList laterLeaves{after, last};
    // The rows as they are before any save is left for later. They are the yardstick for the loop,
    // since waiting must not change them even when they no longer fit.
    const QStringList laterBefore = hitsOf(book.hits(), laterLeaves);
    const std::shared_ptr<IndexHitCache> cache = IndexHitCache::forConnection(book.db, book.id);
    bool laterMoved = false;
    for (int step = 0; step < at.size(); ++step) {
        text.remove(at[step], removed[step]);
        text.insert(at[step], inserted[step]);
        // Only the last step of a row with lastSave 1 asks for all hits; the saves before it have
        // left work waiting, and that one has to catch up with it.
        const bool allHits = lastSave == 1 && step == at.size() - 1;
        const qint64 walked = cache->leavesWalked();
        book.edit.updateContent({NodeType::SCENE, middle}, text,
                                allHits ? EditService::IndexHits::WithSave : EditService::IndexHits::Later);
        // Left for later, the save walks its own leaf alone.
        if (!allHits)
            QCOMPARE(cache->leavesWalked() - walked, 1);
        const QStringList rebuilt = rebuiltHits(book);
        // The saved leaf and those before it are as a rebuild makes them;
        // the later leaves keep the rows they had.
        QCOMPARE(hitsOf(book.hits(), {before, middle}), hitsOf(rebuilt, {before, middle}));
        if (allHits) {
            QCOMPARE(book.hits(), rebuilt);
            break;
        }
        QCOMPARE(hitsOf(book.hits(), laterLeaves), laterBefore);
        // Remembers whether a rebuild would place the later hits elsewhere. Unless that happens at
        // some step, keeping the old rows proves nothing about waiting.
        laterMoved = laterMoved || hitsOf(rebuilt, laterLeaves) != laterBefore;
    }
    // The fixture must move later pages for the rows to mean anything.
    QVERIFY(laterMoved || at.size() == 1);
    if (lastSave == 2) {
        // A save in a later leaf walks from the book's start: all in line.
        book.edit.updateContent({NodeType::SCENE, after}, prose(131), EditService::IndexHits::Later);
        QCOMPARE(book.hits(), rebuiltHits(book));
    }
    // The store at the pause matches no text again and leaves every hit as
    // a rebuild makes it; storing again changes nothing.
    const qint64 matched = cache->leavesMatched();
    const qint64 walked = cache->leavesWalked();
    book.edit.storeIndexHits();
    QCOMPARE(cache->leavesMatched(), matched);
    // It resumes at the saved leaf: the one before is not walked again.
    QVERIFY(cache->leavesWalked() - walked <= 3);
    const QStringList stored = book.hits();
    QCOMPARE(stored, rebuiltHits(book));
    // Nothing is waiting any more, so this call has to leave the rows as they are.
    book.edit.storeIndexHits();
    QCOMPARE(book.hits(), stored);
    // Typing goes on from the stored state.
    text.insert(3, QStringLiteral("oak "));
    book.edit.updateContent({NodeType::SCENE, middle}, text, EditService::IndexHits::Later);
    book.edit.storeIndexHits();
    QCOMPARE(book.hits(), rebuiltHits(book));
}

void TestEditService::keystrokesLeftForLaterEqualFullRebuildOnceStored() {
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("50"));
    book.indexChapter(QStringLiteral("<p>oak</p><p>river</p><p>Holy See</p>"));
    QRandomGenerator random(20261227);
    // Three of the nine entries are filler, and "oaks" resembles a term. "Holy" followed by "See"
    // makes the two-word term by chance, and an edit near the start can join or part them.
    const QStringList vocabulary{"w", "w", "w", "oak", "river", "Holy", "See", "oaks", "and"};
    auto prose = [&](int count) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << vocabulary.at(random.bounded(vocabulary.size()));
        return QStringLiteral("<p>") + list.join(QLatin1Char(' ')) + QStringLiteral("</p>");
    };
    const QString chapter = book.chapter(QVariant(), 1);
    QStringList scenes; // in reading order
    QStringList texts;
    for (int i = 0; i < 8; ++i) {
        scenes << book.scene(chapter, QVariant(), i + 1);
        texts << prose(20 + random.bounded(60));
        book.edit.updateContent({NodeType::SCENE, scenes.last()}, texts.last());
    }
    // Keeps the hits of the scenes up to and including the given one in reading order. It depends
    // on scenes being listed in the order of their positions.
    auto hitsUpTo = [&](const QStringList &hits, int last) {
        QStringList kept;
        for (const QString &hit : hits)
            if (scenes.indexOf(hit.section(QLatin1Char('|'), 2, 2)) <= last)
                kept << hit;
        return kept;
    };
    int leaf = 3;
    for (int step = 0; step < 120; ++step) {
        // One roll decides the step: 0 stores and ends it, 1 changes scene, 2 lets another writer
        // in, 3 asks for all hits. After 1, 2 and 3 the step still goes on to a keystroke, as with
        // any other number.
        const int roll = int(random.bounded(20));
        if (roll == 0) {
            book.edit.storeIndexHits();
            QCOMPARE(book.hits(), rebuiltHits(book));
            continue;
        }
        if (roll == 1) // the author moves to another scene
            leaf = int(random.bounded(scenes.size()));
        if (roll == 2) { // another writer, then a keystroke
            const int other = int(random.bounded(scenes.size()));
            // The test's own copy changes with the row, so a later keystroke in that scene builds
            // on the new text and does not bring back the old one.
            texts[other] = prose(10 + random.bounded(60));
            book.db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {texts[other], scenes[other]});
        }
        // A keystroke: a word typed or taken out near the start.
        QString &text = texts[leaf];
        if (random.bounded(2) == 0 && text.size() > 12)
            text.remove(3, 1 + random.bounded(5));
        else
            text.insert(3, vocabulary.at(random.bounded(vocabulary.size())) + QLatin1Char(' '));
        const bool allHits = roll == 3;
        book.edit.updateContent({NodeType::SCENE, scenes[leaf]}, text,
                                allHits ? EditService::IndexHits::WithSave : EditService::IndexHits::Later);
        const QStringList rebuilt = rebuiltHits(book);
        if (allHits)
            QCOMPARE(book.hits(), rebuilt);
        else
            QCOMPARE(hitsUpTo(book.hits(), leaf), hitsUpTo(rebuilt, leaf));
    }
    // The loop may end with saves waiting; after this store the whole book has to agree with a
    // rebuild.
    book.edit.storeIndexHits();
    QCOMPARE(book.hits(), rebuiltHits(book));
}

void TestEditService::editsMovingTheLaterHitsOfTheirSceneEqualFullRebuild_data() {
    // Successive saves of a scene of eight pages, each page opening with
    // "oak river elm ash fir " and then 45 "w": (position, characters
    // removed, text inserted). The scene's text opens "<p>", so its first
    // page starts at 3 and each later one 112 further on.
    QTest::addColumn<QList<int>>("at");
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<QStringList>("inserted");
    QTest::addColumn<bool>("later");
    // The five terms with their spaces take 22 characters, 45 filler words take 89, and one space
    // follows: 112 in all, and 50 words, exactly one page. The second page therefore starts at 115
    // in the markup.
    const int page = 112;
    const int second = 3 + page;
    const QString block = QStringLiteral("oak river elm ash fir ") + words(45) + QLatin1Char(' ');
    // Positions, removals and insertions go step by step, so the three lists of a case need the
    // same length. The last step of each case brings back the text it began with, which the test
    // checks at its end.
    struct Case {
        const char *name;
        QList<int> at;
        QList<int> removed;
        QStringList inserted;
    };
    const QList<Case> cases{
        {"a letter typed and taken out before the hits", {second + 30, second + 30}, {0, 1}, {"x", ""}},
        {"words typed and taken out before the hits", {second + 24, second + 24}, {0, 4}, {"w w ", ""}},
        {"text deleted before the hits, then typed back", {second + 24, second + 24}, {6, 0}, {"", "w w w "}},
        {"a hit's own text changed as the later ones move", {second, second}, {3, 5}, {"OAK x", "oak"}},
        {"a word typed at a hit", {second + page, second + page}, {0, 2}, {"w ", ""}},
        {"a letter typed at a hit and just after it", {second, second, second + 3, second + 3},
         {0, 1, 0, 1}, {"x", "", "x", ""}},
        // The later hits move by a page's length: each lands where the
        // next page's hit stood.
        {"a page typed before pages alike", {3, 3}, {0, page}, {block, ""}},
        {"the first page taken out and typed back", {3, 3}, {page, 0}, {"", block}},
        {"the last hits typed over", {3 + 7 * page, 3 + 7 * page}, {22, 0}, {"", "oak river elm ash fir "}},
    };
    // The nine cases run twice, once with hits stored by the save and once with the later leaves
    // waiting, which makes 18 rows. The suffix keeps the row names distinct.
    for (const bool later : {false, true}) {
        for (const Case &c : cases) {
            const QString name = QString::fromLatin1(c.name) + (later ? QStringLiteral(", later leaves waiting") : QString());
            QTest::newRow(qPrintable(name)) << c.at << c.removed << c.inserted << later;
        }
    }
}

void TestEditService::editsMovingTheLaterHitsOfTheirSceneEqualFullRebuild() {
    QFETCH(QList<int>, at);
    QFETCH(QList<int>, removed);
    QFETCH(QStringList, inserted);
    QFETCH(bool, later);
    Book book;
    book.setRow(QStringLiteral("index_page_size"), QStringLiteral("\"Custom\""));
    book.setRow(QStringLiteral("index_custom_words_per_page"), QStringLiteral("50"));
    book.indexChapter(QStringLiteral("<p>oak</p><p>river</p><p>elm</p><p>ash</p><p>fir</p>"));
    // The same block as in the data slot. The positions there are worked out from its length, so
    // the check below stops the test if one of the two is changed alone.
    const QString block = QStringLiteral("oak river elm ash fir ") + words(45) + QLatin1Char(' ');
    QCOMPARE(block.size(), 112);
    const QString chapter = book.chapter(QVariant(), 1);
    const QString before = book.scene(chapter, QVariant(), 1);
    const QString middle = book.scene(chapter, QVariant(), 2);
    const QString after = book.scene(chapter, QVariant(), 3);
    // Exactly one page of filler, so the middle scene begins on a page boundary and its eight
    // blocks fall on eight pages.
    book.edit.updateContent({NodeType::SCENE, before}, QStringLiteral("<p>") + words(50) + "</p>");
    book.edit.updateContent({NodeType::SCENE, after}, QStringLiteral("<p>") + block + block + "</p>");
    QString text = QStringLiteral("<p>") + block.repeated(8) + QStringLiteral("</p>");
    book.edit.updateContent({NodeType::SCENE, middle}, text);
    const QStringList first = book.hits();
    QCOMPARE(first, rebuiltHits(book));
    // Five terms on ten pages, eight in the middle scene and two in the last one, give 50 hits.
    // Each occurrence is the first on its page, so a hit moved wrongly cannot hide behind another.
    QCOMPARE(first.size(), 50);
    const EditService::IndexHits mode = later ? EditService::IndexHits::Later : EditService::IndexHits::WithSave;
    for (int step = 0; step < at.size(); ++step) {
        text.remove(at[step], removed[step]);
        text.insert(at[step], inserted[step]);
        book.edit.updateContent({NodeType::SCENE, middle}, text, mode);
        if (later) {
            // The hits up to the saved scene are in line at once, the
            // later ones once stored.
            QStringList wanted = rebuiltHits(book);
            QStringList kept = book.hits();
            // The middle part of a hit's text, which picks out those of the last scene. They are
            // left out of both lists because their rows may still be the old ones before the
            // store.
            const QString of = QStringLiteral("|scene|%1|").arg(after);
            wanted.removeIf([&](const QString &hit) { return hit.contains(of); });
            kept.removeIf([&](const QString &hit) { return hit.contains(of); });
            QCOMPARE(kept, wanted);
            // Stored at each step, so the next edit starts with all rows in line and the full
            // comparison below holds for both modes.
            book.edit.storeIndexHits();
        }
        QCOMPARE(book.hits(), rebuiltHits(book));
    }
    // Every edit was undone: the hits are those the scene began with.
    QCOMPARE(book.hits(), first);
}

#include "tst_editservice.moc"
