#include "database/dbhandler.h"
#include "database/indexhitslayout.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// index_hits as files made before the leaf-first key hold it.
const char *const TERM_FIRST_TABLE =
    "CREATE TABLE index_hits (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, term_id TEXT NOT NULL, "
    "node_type TEXT NOT NULL, node_id TEXT NOT NULL, match_start INTEGER NOT NULL, match_end INTEGER NOT NULL, "
    "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
    "FOREIGN KEY (term_id) REFERENCES index_terms(id) ON DELETE CASCADE, "
    "UNIQUE (term_id, node_type, node_id, match_start, match_end))";

// The columns of index_hits' uniqueness index, in key order.
QString uniqueKey(SqliteConnection &db) {
    const QString index = db.execute(QStringLiteral("SELECT name FROM pragma_index_list('index_hits') "
                                                    "WHERE \"unique\" = 1 AND origin = 'u'"))
                              .scalar()
                              .toString();
    QStringList columns;
    for (const Row &row : db.execute(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"), {index}))
        columns << row.value(0).toString();
    return columns.join(QLatin1Char(','));
}

const QString LEAF_FIRST = QStringLiteral("node_type,node_id,match_start,match_end,term_id");
const QString TERM_FIRST = QStringLiteral("term_id,node_type,node_id,match_start,match_end");

// A book with three terms and hits in three scenes.
struct Book {
    test::TestHome home;
    DBHandler db{home.path()};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    QString path = db.requireConnection().path();
    QString chapter;
    QStringList scenes;

    Book() {
        chapter = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES (?, ?, 't', 1)"),
                   {chapter, id});
        for (int i = 0; i < 3; ++i) {
            scenes << newUuid();
            db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, position) VALUES (?, ?, ?)"),
                       {scenes.last(), chapter, i});
        }
        db.execute(QStringLiteral("INSERT INTO manuscript_settings (key, value) VALUES ('index_page_size', "
                                  "'\"Custom\"'), ('index_custom_words_per_page', '50')"));
        const QString index = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, "
                                  "special_type) VALUES (?, ?, 'Index', 9, 'back', 'index')"),
                   {index, id});
        EditService edit(db, id);
        edit.updateContent({NodeType::CHAPTER, index}, QStringLiteral("<p>oak</p><p>river</p><p>oak river</p>"));
        for (int i = 0; i < 3; ++i)
            edit.updateContent({NodeType::SCENE, scenes[i]}, sceneText(i));
    }
    // About 60 words: with pages of 50, each scene holds hits of every term.
    static QString sceneText(int i) {
        return QStringLiteral("<p>The oak river ran by the oak. %1%2 river and oak.</p>")
            .arg(QStringLiteral("w ").repeated(50))
            .arg(i);
    }
    // Every row as stored, ids included.
    QStringList rows() {
        QStringList out;
        for (const Row &row : db.execute(QStringLiteral("SELECT id, manuscript_id, term_id, node_type, node_id, "
                                                        "match_start, match_end FROM index_hits ORDER BY id"))) {
            QStringList fields;
            for (const QVariant &value : row)
                fields << value.toString();
            out << fields.join(QLatin1Char('|'));
        }
        return out;
    }
    // The hits with their terms, what a full rebuild must give.
    QStringList hits() {
        QStringList out;
        for (const Row &row : db.execute(QStringLiteral("SELECT t.term, h.node_id, h.match_start, h.match_end "
                                                        "FROM index_hits h JOIN index_terms t ON t.id = h.term_id")))
            out << QStringLiteral("%1|%2|%3|%4").arg(row.value(0).toString(), row.value(1).toString(),
                                                      row.value(2).toString(), row.value(3).toString());
        out.sort();
        return out;
    }
    // Gives the file the term-first table of earlier builds, every row kept,
    // and opens it afresh, as a later start of the program would.
    void makeTermFirst() {
        db.execute(QStringLiteral("CREATE TEMP TABLE kept AS SELECT * FROM index_hits"));
        db.execute(QStringLiteral("DROP TABLE index_hits"));
        db.execute(QString::fromUtf8(TERM_FIRST_TABLE));
        db.execute(QStringLiteral("INSERT INTO index_hits SELECT * FROM kept"));
        db.execute(QStringLiteral("DROP TABLE temp.kept"));
        reopen();
    }
    void reopen() {
        db.closeConnection();
        db.getConnection(path);
    }
    SqliteConnection &connection() { return db.requireConnection(); }
};

} // namespace

class TestIndexHitsLayout : public QObject {
    Q_OBJECT
private slots:
    void newFilesAreKeyedByLeaf();
    void earlierFileRewrittenAtFirstSave();
    void rewriteGoesWithTheTransaction();
    void refusedRowsKeepTheEarlierLayout();
    void savesFindTheirRowsByTheKey();
};

void TestIndexHitsLayout::newFilesAreKeyedByLeaf() {
    Book book;
    QCOMPARE(uniqueKey(book.connection()), LEAF_FIRST);
    QVERIFY(!IndexHitsLayout::isTermFirst(book.connection()));
    // The installer's copy of the layout, used by sample books, agrees.
    SchemaInstaller installer;
    const QString installed = book.home.filePath(QStringLiteral("installed.larkspan"));
    installer.installSchema(installed);
    SqliteConnection db(installed);
    QCOMPARE(uniqueKey(db), LEAF_FIRST);
    // Nothing to rewrite in a current file.
    db.begin();
    QVERIFY(!IndexHitsLayout::upgrade(db));
    db.rollback();
}

void TestIndexHitsLayout::earlierFileRewrittenAtFirstSave() {
    Book book;
    const QStringList rows = book.rows();
    QVERIFY(rows.size() >= 6);
    book.makeTermFirst();
    QCOMPARE(uniqueKey(book.connection()), TERM_FIRST);
    QCOMPARE(book.rows(), rows);

    // A save that changes no hit leaves every row as it was, ids included,
    // in the leaf-first table.
    EditService edit(book.db, book.id);
    edit.updateContent({NodeType::SCENE, book.scenes[1]}, Book::sceneText(1));
    QCOMPARE(uniqueKey(book.connection()), LEAF_FIRST);
    QCOMPARE(book.rows(), rows);

    // Later saves keep the hits a full rebuild makes.
    edit.updateContent({NodeType::SCENE, book.scenes[0]}, QStringLiteral("<p>An oak. The oak river.</p>"));
    const QStringList kept = book.hits();
    edit.rebuildIndexHits();
    QCOMPARE(kept, book.hits());
    // The constraint still refuses a second copy of a hit.
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             book.db.execute(QStringLiteral("INSERT INTO index_hits SELECT ?, manuscript_id, term_id, "
                                                            "node_type, node_id, match_start, match_end FROM "
                                                            "index_hits LIMIT 1"),
                                             {newUuid()}));
}

void TestIndexHitsLayout::rewriteGoesWithTheTransaction() {
    Book book;
    const QStringList rows = book.rows();
    book.makeTermFirst();
    book.connection().begin();
    QVERIFY(IndexHitsLayout::upgrade(book.connection()));
    QCOMPARE(uniqueKey(book.connection()), LEAF_FIRST);
    book.connection().rollback();
    QCOMPARE(uniqueKey(book.connection()), TERM_FIRST);
    QCOMPARE(book.rows(), rows);
}

void TestIndexHitsLayout::refusedRowsKeepTheEarlierLayout() {
    Book book;
    book.makeTermFirst();
    // A hit whose term is gone, as a writer with foreign keys off leaves it:
    // the leaf-first table, with foreign keys on, refuses to take it over.
    book.db.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    book.db.execute(QStringLiteral("INSERT INTO index_hits (id, manuscript_id, term_id, node_type, node_id, "
                                   "match_start, match_end) VALUES (?, ?, 'gone', 'scene', ?, 0, 3)"),
                    {newUuid(), book.id, book.scenes[2]});
    book.db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));

    // The save goes through all the same, on the earlier layout.
    EditService edit(book.db, book.id);
    edit.updateContent({NodeType::SCENE, book.scenes[2]}, QStringLiteral("<p>Only an oak here.</p>"));
    QCOMPARE(book.db.execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {book.scenes[2]})
                 .scalar()
                 .toString(),
             QStringLiteral("<p>Only an oak here.</p>"));
    QCOMPARE(uniqueKey(book.connection()), TERM_FIRST);
    const QStringList kept = book.hits();
    QCOMPARE(book.db.execute(QStringLiteral("SELECT COUNT(*) FROM index_hits WHERE term_id = 'gone'")).scalar().toInt(),
             0);
    edit.rebuildIndexHits();
    QCOMPARE(kept, book.hits());

    // With the stray row gone, the next start of the program rewrites it.
    book.reopen();
    EditService(book.db, book.id).updateContent({NodeType::SCENE, book.scenes[2]}, QStringLiteral("<p>An oak river.</p>"));
    QCOMPARE(uniqueKey(book.connection()), LEAF_FIRST);
}

void TestIndexHitsLayout::savesFindTheirRowsByTheKey() {
    // A save's shift reads only the rows of its leaf from the offset on, and
    // a hit moved or deleted by its key is found by the key: none scans the
    // book's hits.
    Book book;
    const QString unique = book.db.execute(QStringLiteral("SELECT name FROM pragma_index_list('index_hits') "
                                                          "WHERE \"unique\" = 1 AND origin = 'u'"))
                               .scalar()
                               .toString();
    QVERIFY(!unique.isEmpty());
    const QString search = QStringLiteral("SEARCH index_hits USING INDEX %1 ").arg(unique);
    const QString wholeKey =
        search + QStringLiteral("(node_type=? AND node_id=? AND match_start=? AND match_end=? AND term_id=?)");
    const std::pair<const char *, QString> expected[] = {
        {IndexHitsLayout::SHIFT_STATEMENT, search + QStringLiteral("(node_type=? AND node_id=? AND match_start>?)")},
        {IndexHitsLayout::MOVE_STATEMENT, wholeKey},
        {IndexHitsLayout::REMOVE_STATEMENT, wholeKey},
    };
    for (const auto &[statement, plan] : expected) {
        const QString sql = QString::fromUtf8(statement);
        const QVariantList values(sql.count(QLatin1Char('?')), QVariant(QStringLiteral("x")));
        QStringList steps;
        for (const Row &row : book.db.execute(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, values))
            steps << row.value(3).toString();
        QCOMPARE(steps, QStringList{plan});
    }
}

LARKSPAN_TEST_MAIN(TestIndexHitsLayout)
#include "tst_indexhitslayout.moc"
