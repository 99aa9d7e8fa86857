/*
 * Exercises IndexService on a real manuscript file: which terms it lists, in what order, with how
 * many hits, and what it returns when there is no index or the file cannot be read. Each test
 * builds a Book, puts chapter and scene rows in by SQL, and compares the result as "term=hits"
 * strings. Text that should pass through the program's own saving goes through EditService, while
 * plain SQL leaves the stored terms untouched, and the tests rely on that difference.
 */
#include "database/dbhandler.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/indexservice.h"
#include "support/testhome.h"
#include "utils/ids.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// The order of the members matters, since C++ initialises them as declared: the home must exist
// before the handler takes its path, the manuscript is created while id is initialised, and the
// edit service needs that id. Moving a line up would use a member before it is built.
struct Book {
    test::TestHome home;
    DBHandler db{home.path()};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    EditService edit{db, id};
    IndexService index{db, edit};

    // Writes the row straight into the table, so no index terms are stored on the way. An empty
    // QVariant becomes NULL, which is how an ordinary chapter gets no special type.
    QString chapter(const QVariant &content, int position, const QString &anchor = QStringLiteral("normal"),
                    const QVariant &special = QVariant()) {
        const QString node = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, chapter_anchor, "
                                  "special_type) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {node, id, QStringLiteral("t"), content, position, anchor, special});
        return node;
    }
    QString scene(const QString &chapterId, const QString &content, int position) {
        const QString node = newUuid();
        db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, content, position) VALUES (?, ?, ?, ?)"),
                   {node, chapterId, content, position});
        return node;
    }
    QStringList shown() {
        QStringList rows;
        for (const IndexTermHits &row : index.termHits(id))
            rows.append(row.term + QLatin1Char('=') + QString::number(row.hits));
        return rows;
    }
};

// The blank third paragraph must yield no term, so four paragraphs give three terms. The words are
// out of alphabetical order to show that nothing sorts them.
const QString kLines = QStringLiteral("<p>Orchard</p><p>Zebra</p><p></p><p>Marmalade</p>");

} // namespace

class TestIndexService : public QObject {
    Q_OBJECT
private slots:
    void termsInLineOrderWithHits_data();
    void termsInLineOrderWithHits();
    void hitsFollowTheProse();
    void noIndexChapter();
    void unreadableFileShowsNoIndex_data();
    void unreadableFileShowsNoIndex();
};

void TestIndexService::termsInLineOrderWithHits_data() {
    // Saved: the terms were stored when the chapter was saved. Unsynced: the
    // chapter holds lines but no terms were stored yet (an older file).
    QTest::addColumn<bool>("savedThroughEditor");
    QTest::newRow("saved") << true;
    QTest::newRow("unsynced") << false;
}

void TestIndexService::termsInLineOrderWithHits() {
    QFETCH(bool, savedThroughEditor);
    Book book;
    // This chapter has no content of its own; the text to search lies in its two scenes. The
    // filler adds 3000 words, or 21,000 characters, after the first match.
    const QString prose = book.chapter(QVariant(), 1);
    // Hits count once per estimated page, so the second Zebra sits pages later
    // and the third shares its page.
    book.scene(prose, QStringLiteral("<p>Zebra met the lantern. %1</p>").arg(QStringLiteral("filler ").repeated(3000)),
               1);
    book.scene(prose, QStringLiteral("<p>Another Zebra here, and a zebra.</p>"), 2);
    const QString index = book.chapter(QVariant(), 999, QStringLiteral("back"), QStringLiteral("index"));
    if (savedThroughEditor) {
        book.edit.updateContent({NodeType::CHAPTER, index}, kLines);
    } else {
        // A plain UPDATE goes round EditService, so the lines are there without stored terms. The
        // count below proves that the service starts from an empty index_terms table in this case.
        book.db.execute(QStringLiteral("UPDATE chapters SET content = ? WHERE id = ?"), {kLines, index});
        QCOMPARE(book.db.execute(QStringLiteral("SELECT COUNT(*) FROM index_terms")).scalar().toInt(), 0);
    }
    QVERIFY(book.index.hasIndexChapter(book.id));
    QCOMPARE(book.shown(), (QStringList{QStringLiteral("Orchard=0"), QStringLiteral("Zebra=2"),
                                        QStringLiteral("Marmalade=0")}));
}

void TestIndexService::hitsFollowTheProse() {
    Book book;
    const QString prose = book.chapter(QStringLiteral("<p>Nothing yet.</p>"), 1);
    const QString index = book.chapter(QVariant(), 999, QStringLiteral("back"), QStringLiteral("index"));
    book.edit.updateContent({NodeType::CHAPTER, index}, QStringLiteral("<p>lantern</p><p>harbour</p>"));
    QCOMPARE(book.shown(), (QStringList{QStringLiteral("lantern=0"), QStringLiteral("harbour=0")}));
    // Only the prose is saved here, yet both counts must rise from 0 to 1. The sentence names
    // harbour first, but the result still follows the lines of the index chapter.
    book.edit.updateContent({NodeType::CHAPTER, prose}, QStringLiteral("<p>The harbour by lantern light.</p>"));
    QCOMPARE(book.shown(), (QStringList{QStringLiteral("lantern=1"), QStringLiteral("harbour=1")}));
    // Reordering the chapter's lines reorders the terms.
    book.edit.updateContent({NodeType::CHAPTER, index}, QStringLiteral("<p>harbour</p><p>lantern</p>"));
    QCOMPARE(book.shown(), (QStringList{QStringLiteral("harbour=1"), QStringLiteral("lantern=1")}));
}

void TestIndexService::noIndexChapter() {
    Book book;
    book.chapter(QStringLiteral("<p>Stale is in the prose.</p>"), 1);
    // Terms left behind by a removed Index chapter are not the book's index.
    book.db.execute(QStringLiteral("INSERT INTO index_terms (id, manuscript_id, term, normalized_term, source_line) "
                                   "VALUES (?, ?, 'Stale', 'stale', 1)"),
                    {newUuid(), book.id});
    QVERIFY(!book.index.hasIndexChapter(book.id));
    QVERIFY(book.index.termHits(book.id).isEmpty());
    QVERIFY(!book.index.hasIndexChapter(QString()));
    QVERIFY(book.index.termHits(QString()).isEmpty());
    // Another manuscript's id finds nothing here either.
    QVERIFY(!book.index.hasIndexChapter(newUuid()));
}

void TestIndexService::unreadableFileShowsNoIndex_data() {
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<bool>("chapterStillFound");
    // The first column holds either the word close or a statement to run. Without the hits table
    // the chapters can still be read, so the Index chapter is found although its terms cannot be
    // listed.
    QTest::newRow("connection closed") << "close" << false;
    QTest::newRow("hits table missing") << "DROP TABLE index_hits" << true;
    QTest::newRow("chapters unreadable") << "ALTER TABLE chapters RENAME TO chapters_gone" << false;
}

void TestIndexService::unreadableFileShowsNoIndex() {
    QFETCH(QString, breakage);
    QFETCH(bool, chapterStillFound);
    Book book;
    const QString index = book.chapter(QVariant(), 999, QStringLiteral("back"), QStringLiteral("index"));
    book.edit.updateContent({NodeType::CHAPTER, index}, QStringLiteral("<p>harbour</p>"));
    // Proves that the term was listed before the damage, so the empty list at the end can only
    // come from the breakage.
    QCOMPARE(book.shown(), QStringList{QStringLiteral("harbour=0")});
    if (breakage == QLatin1String("close"))
        book.db.closeConnection();
    else
        book.db.execute(breakage);
    QCOMPARE(book.index.hasIndexChapter(book.id), chapterStillFound);
    QVERIFY(book.index.termHits(book.id).isEmpty());
}

LARKSPAN_TEST_MAIN(TestIndexService)
#include "tst_indexservice.moc"
