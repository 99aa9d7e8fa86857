/*
 * Builds an old research library by hand inside a current store, migrates the file and inspects
 * the result. The fixture's four research tables are dropped and replaced by the earlier
 * research_items with three rows, and in one of the two runs by tags and bindings as well. The
 * first connection is closed before SchemaInstaller works on the path, and a new one then checks
 * columns, moved values, indexes and foreign keys. The closing deletes show that the keys act on
 * the rebuilt tables and are not merely declared.
 */
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "images/storefixture.h"
#include "services/images/imageservice.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

// A manuscript whose research library is still in its first layout (no
// description, no documents) upgrades in place without losing a row.
class TestResearchMigration : public QObject {
    Q_OBJECT
private slots:
    void firstLayoutIsRebuilt_data();
    void firstLayoutIsRebuilt();
};

// Encodes a real 3 by 2 picture in memory, so that the image item can point at a genuine row in
// images.
static QByteArray pngBytes() {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

void TestResearchMigration::firstLayoutIsRebuilt_data() {
    // When false, the tag and binding tables are absent before the migration, which then has to
    // create them; when true, their rows have to survive the rebuild.
    QTest::addColumn<bool>("withTagsAndBindings");
    QTest::newRow("library only") << false;
    QTest::newRow("with tags and bindings") << true;
}

void TestResearchMigration::firstLayoutIsRebuilt() {
    QFETCH(bool, withTagsAndBindings);
    StoreFixture store;
    ImageService images(store.db);
    const QString imageId = images.insertImage(store.manuscriptId, pngBytes()).id;
    // Path, manuscript id and image id are taken now because they are still needed after the
    // store's connection has been closed.
    const QString path = store.db.connection->path();
    const QString ms = store.manuscriptId;
    // Tags and bindings refer to research_items, so they are dropped ahead of it.
    store.exec("DROP TABLE research_item_tags");
    store.exec("DROP TABLE research_item_bindings");
    store.exec("DROP TABLE research_items");
    store.exec("DROP TABLE research_documents");
    // Fifteen columns, without description and document_id, and a CHECK that doesn't admit
    // 'document'. SQLite has no statement to change a CHECK in place, so this table has to be
    // rebuilt and its rows copied.
    store.exec("CREATE TABLE research_items (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, parent_id TEXT, "
               "kind TEXT NOT NULL, title TEXT NOT NULL, body_md TEXT, image_id TEXT, url TEXT, url_title TEXT, "
               "url_description TEXT, excerpt_text TEXT, source_citation TEXT, position INTEGER NOT NULL DEFAULT 0, "
               "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
               "FOREIGN KEY (manuscript_id) REFERENCES manuscript(id) ON DELETE CASCADE, "
               "FOREIGN KEY (parent_id) REFERENCES research_items(id) ON DELETE CASCADE, "
               "FOREIGN KEY (image_id) REFERENCES images(id) ON DELETE SET NULL, "
               "CHECK (kind IN ('folder','note','image','link','quotation')))");
    const QString at = QStringLiteral("2025-01-01T00:00:00+00:00");
    // A folder whose summary sits in source_citation. The spaces around the text are there to show
    // whether it is carried over untouched.
    store.exec("INSERT INTO research_items (id, manuscript_id, kind, title, source_citation, position, created_at, "
               "updated_at) VALUES ('f', ?, 'folder', 'Places', ' Old summary ', 0, ?, ?)",
               {ms, at, at});
    store.exec("INSERT INTO research_items (id, manuscript_id, parent_id, kind, title, image_id, position, created_at, "
               "updated_at) VALUES ('p', ?, 'f', 'image', 'Harbour', ?, 0, ?, ?)",
               {ms, imageId, at, at});
    // A link keeps its text in url_description, the second source from which description has to be
    // filled.
    store.exec("INSERT INTO research_items (id, manuscript_id, parent_id, kind, title, url, url_description, position, "
               "created_at, updated_at) VALUES ('l', ?, 'f', 'link', 'Map', 'https://example.org', 'A map', 1, ?, ?)",
               {ms, at, at});
    if (withTagsAndBindings) {
        store.exec("CREATE TABLE research_item_tags (research_item_id TEXT NOT NULL, tag TEXT NOT NULL, "
                   "FOREIGN KEY (research_item_id) REFERENCES research_items(id) ON DELETE CASCADE, "
                   "UNIQUE (research_item_id, tag))");
        store.exec("CREATE TABLE research_item_bindings (research_item_id TEXT NOT NULL, target_type TEXT NOT NULL, "
                   "target_id TEXT NOT NULL, created_at TEXT NOT NULL, "
                   "FOREIGN KEY (research_item_id) REFERENCES research_items(id) ON DELETE CASCADE, "
                   "UNIQUE (research_item_id, target_type, target_id))");
        store.exec("INSERT INTO research_item_tags VALUES ('p', 'sea')");
        store.exec("INSERT INTO research_item_bindings VALUES ('l', 'chapter', 'c1', ?)", {at});
    }
    store.db.closeConnection();

    SchemaInstaller().migrateSchema(path);

    SqliteConnection db(path);
    // SQLite holds this setting per connection, and the deletes at the end depend on it.
    db.execute("PRAGMA foreign_keys = ON");
    const QStringList columns = db.columnNames("research_items");
    // The fifteen old columns plus the two new ones. Their places are checked too: description
    // comes right after title at 5, and document_id right after image_id at 8.
    QCOMPARE(columns.size(), 17);
    QCOMPARE(columns.indexOf("document_id"), 8);
    QCOMPARE(columns.indexOf("description"), 5);
    // The list of permitted kinds is part of a CHECK, which can be read only from the table's
    // stored SQL.
    const QString ddl = db.execute("SELECT sql FROM sqlite_master WHERE name = 'research_items'").scalar().toString();
    QVERIFY(ddl.contains("'document'"));
    QCOMPARE(db.execute("SELECT COUNT(*) FROM research_items").scalar().toInt(), 3);
    QCOMPARE(db.execute("SELECT parent_id, image_id, document_id FROM research_items WHERE id = 'p'").rows().first(),
             (Row{"f", imageId, QVariant()}));
    // For a folder the summary moves: it arrives in description with its spaces, and
    // source_citation is left null.
    QCOMPARE(db.execute("SELECT description, source_citation FROM research_items WHERE id = 'f'").rows().first(),
             (Row{" Old summary ", QVariant()}));
    QCOMPARE(db.execute("SELECT description FROM research_items WHERE id = 'l'").scalar().toString(),
             QStringLiteral("A map"));
    QCOMPARE(db.execute("PRAGMA foreign_key_check").rows().size(), 0);
    for (const char *index : {"idx_research_items_manuscript", "idx_research_items_parent", "idx_research_items_image",
                              "idx_research_items_document"})
        QVERIFY2(!db.execute("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {QString(index)}).empty(),
                 index);
    QVERIFY(db.tableNames().contains("research_documents"));
    // In the run without tags a count of 0 still proves something: the query would fail if the
    // migration had not created the table.
    QCOMPARE(db.execute("SELECT COUNT(*) FROM research_item_tags").scalar().toInt(), withTagsAndBindings ? 1 : 0);
    // The foreign keys reach the rebuilt table: the image row going empties the item's column.
    db.execute("DELETE FROM images WHERE id = ?", {imageId});
    QVERIFY(db.execute("SELECT image_id FROM research_items WHERE id = 'p'").scalar().isNull());
    // Both other items are children of this folder, so one delete must cascade to all three rows,
    // and from the link on to its binding.
    db.execute("DELETE FROM research_items WHERE id = 'f'");
    QCOMPARE(db.execute("SELECT COUNT(*) FROM research_items").scalar().toInt(), 0);
    QCOMPARE(db.execute("SELECT COUNT(*) FROM research_item_bindings").scalar().toInt(), 0);
}

QTEST_GUILESS_MAIN(TestResearchMigration)
#include "tst_researchmigration.moc"
