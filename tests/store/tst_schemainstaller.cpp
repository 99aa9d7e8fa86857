/*
 * Builds small SQLite files in a test home folder, runs SchemaInstaller on them and reads the
 * results back through a separate SqliteConnection. Files start in one of two ways: installSchema
 * makes a new one, or legacyFile writes an old one that migrateSchema then brings up to date. The
 * checks look at version numbers, columns, rows and constraints, and layout() turns a whole file
 * into sorted text so that two files can be compared. Connections used for preparing data end
 * before the installer opens the same path. Failing cases also check what is left on disk
 * afterwards.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QApplication>
#include <QFile>
#include <QtTest>

using namespace larkspan;

namespace {

// The oldest file shape the migration is tested with: four tables, no version stamp and no later
// columns such as chapter_anchor. The rows 'm' and 'c1' give extra scripts something to refer to,
// and 'c1' also shows which values an existing row gets in columns added later.
const char *baseTables =
    "CREATE TABLE manuscript (id TEXT PRIMARY KEY, title TEXT, synopsis TEXT, content TEXT, author TEXT, "
    "created_at TEXT, updated_at TEXT);"
    "CREATE TABLE chapters (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL REFERENCES manuscript(id) "
    "ON DELETE CASCADE, title TEXT, description TEXT, content TEXT, position INTEGER);"
    "CREATE TABLE scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE, "
    "title TEXT, description TEXT, content TEXT, position INTEGER);"
    "CREATE TABLE sections (id TEXT PRIMARY KEY, scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE, "
    "title TEXT, description TEXT, content TEXT, position INTEGER);"
    "INSERT INTO manuscript (id, title) VALUES ('m', 'Legacy');"
    "INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c1', 'm', 'One', 1);";

// The extra script runs after the base tables, so it can insert scenes under chapter 'c1' or
// create an old form of a later table before any migration has seen the file. The local connection
// ends on return, so the caller receives a path and not an open database.
QString legacyFile(const test::TestHome &home, const QString &extra = {}) {
    const QString path = home.filePath("legacy.larkspan");
    SqliteConnection db(path);
    db.executeScript(QString::fromUtf8(baseTables) + extra);
    return path;
}

// Every table, its columns (name, type, notnull, default, pk) and every
// index with its definition: the layout two files must share.
QStringList layout(const QString &path) {
    SqliteConnection db(path);
    QStringList out;
    // Names starting with sqlite_ are left out because they belong to SQLite itself, such as the
    // automatic indexes behind UNIQUE and TEXT PRIMARY KEY. Such constraints therefore do not show
    // up in the result, and neither does the text of a CHECK. The ordering puts indexes before
    // tables and sorts each group by name, so creation order does not matter.
    for (const Row &row : db.execute(QStringLiteral("SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE "
                                                    "'sqlite_%' ORDER BY type, name"))) {
        const QString name = row[1].toString();
        if (row[0].toString() == "table") {
            QStringList columns;
            for (const Row &c : db.execute(QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM "
                                                          "pragma_table_info(?)"), {name}))
                columns << QStringLiteral("%1 %2 %3 %4 %5").arg(c[0].toString(), c[1].toString(), c[2].toString(),
                                                               c[3].toString(), c[4].toString());
            // ALTER TABLE adds a column at the end, while a new file has it wherever the script
            // puts it. Sorting makes the two equal, so column position is deliberately not part of
            // the layout.
            columns.sort();
            QStringList keys;
            // The table before the dot is the referenced one. For chapters this gives
            // "manuscript.manuscript_id->id CASCADE".
            for (const Row &k : db.execute(QStringLiteral("SELECT \"table\", \"from\", \"to\", on_delete FROM "
                                                          "pragma_foreign_key_list(?)"), {name}))
                keys << QStringLiteral("%1.%2->%3 %4").arg(k[0].toString(), k[1].toString(), k[2].toString(), k[3].toString());
            keys.sort();
            out << "table " + name + ": " + columns.join(", ") + " | " + keys.join(", ");
        } else if (row[0].toString() == "index") {
            // Unlike the table columns these stay in index order, since an index on (a, b) is a
            // different index from one on (b, a).
            QStringList cols;
            for (const Row &c : db.execute(QStringLiteral("SELECT name FROM pragma_index_info(?)"), {name}))
                cols << c[0].toString();
            // Uniqueness and the partial flag are listed per table, so the query goes through the
            // owning table in row[2] and picks out this index by name. With no match, value(0)
            // gives an empty Row instead of reading past the end of the list.
            const Row unique = db.execute(QStringLiteral("SELECT \"unique\", partial FROM pragma_index_list(?) WHERE name = ?"),
                                          {row[2].toString(), name}).rows().value(0);
            out << QStringLiteral("index %1 on %2(%3) unique=%4 partial=%5")
                       .arg(name, row[2].toString(), cols.join(","), unique.value(0).toString(), unique.value(1).toString());
        }
    }
    return out;
}

} // namespace

// The class has no data members: each slot creates the home folder, installer and files it needs,
// so a slot can be run alone or moved without affecting the others.
class TestSchemaInstaller : public QObject {
    Q_OBJECT
private slots:
    void installThenVerifyIsComplete();
    void activeTablesCountOnlyIfNotExists();
    void missingResource_data();
    void missingResource();
    void commentsAreStripped();
    void legacyFileBecomesCurrent();
    void migratedLayoutMatchesNewFile();
    void migratingCurrentFileChangesNothing();
    void sceneTimelineCopiedOnce();
    void researchTextsMoveOnlyOnce();
    void researchRebuildKeepsTagsAndBindings();
    void fileWithoutChaptersFails();
    void missingFileIsNotCreated();
    void stampWritesVersion();
    void cascadesAndConstraints();
};

// A new file must satisfy the installer's own check and carry the current version straight away,
// without a migration or a separate stamp.
void TestSchemaInstaller::installThenVerifyIsComplete() {
    test::TestHome home;
    SchemaInstaller installer;
    QCOMPARE(installer.schemaPath, DBHandler::defaultSchemaPath());
    const QString path = home.filePath("fresh.larkspan");
    installer.installSchema(path);
    QVERIFY(installer.verifySchema(path).isEmpty());
    SqliteConnection db(path);
    QCOMPARE(db.userVersion(), CURRENT_SCHEMA_VERSION);
    // The literal pins the constant. Raising the schema version fails here first, and the other
    // tests that compare userVersion with 7 have to be changed along with it.
    QCOMPARE(CURRENT_SCHEMA_VERSION, 7);
}

void TestSchemaInstaller::activeTablesCountOnlyIfNotExists() {
    // Four statements, two names found. Alpha is matched in lower case and returned as "alpha",
    // and _b2 is found although tabs and newlines separate the keywords. gamma is left out because
    // it lacks IF NOT EXISTS, and 9bad because a name may not begin with a digit.
    const QSet<QString> tables = SchemaInstaller::tablesCreatedBy(QStringLiteral(
        "create table if not exists Alpha (x);\nCREATE\tTABLE  IF\nNOT EXISTS _b2 (y);\nCREATE TABLE gamma (z);"
        "CREATE TABLE IF NOT EXISTS 9bad (q);"));
    QCOMPARE(tables, (QSet<QString>{"alpha", "_b2"}));

    SchemaInstaller installer;
    const QSet<QString> active = installer.getActiveSchemaTables();
    // The list below holds 33 different names, so the size together with the contains checks
    // proves that the set is exactly this one. A table added to the schema needs both the number
    // and the list changed.
    QCOMPARE(active.size(), 33);
    for (const char *name : {"manuscript", "chapters", "scenes", "sections", "manuscript_settings", "index_terms",
                             "index_hits", "entities", "character_profiles", "location_profiles", "item_profiles",
                             "organisation_profiles", "entity_variables", "compile_presets", "scene_settings",
                             "chapter_settings", "writing_sessions", "daily_word_baselines", "custom_dictionary",
                             "section_settings", "annotations", "entity_signatures", "revision_rounds",
                             "revision_round_nodes", "node_timeline", "bibliography_entries", "images",
                             "image_placements", "research_items", "research_item_tags", "research_item_bindings",
                             "research_documents", "scene_timeline"})
        QVERIFY2(active.contains(name), name);
}

void TestSchemaInstaller::missingResource_data() {
    // The number selects the call made in missingResource: 0 installs, 1 lists the active tables
    // and 2 verifies.
    QTest::addColumn<int>("operation");
    QTest::newRow("install") << 0;
    QTest::newRow("active tables") << 1;
    QTest::newRow("verify") << 2;
}

// Each operation that reads the schema text must report a missing schema with the same exception
// type and the same message.
void TestSchemaInstaller::missingResource() {
    QFETCH(int, operation);
    test::TestHome home;
    SchemaInstaller installer;
    // The folder "missing" is not created, so the path cannot be opened.
    installer.schemaPath = home.filePath("missing/schema.sql");
    const QString target = home.filePath("target.larkspan");
    // verifySchema also fails when its target does not exist, but with DatabaseError. Giving it a
    // real file makes the schema text the only thing missing. The temporary connection ends with
    // this statement.
    if (operation == 2)
        SqliteConnection(target).execute("CREATE TABLE manuscript (id TEXT)");
    try {
        if (operation == 0)
            installer.installSchema(target);
        else if (operation == 1)
            installer.getActiveSchemaTables();
        else
            installer.verifySchema(target);
        // Reached only when the call returned normally. An exception of another type is not caught
        // here and leaves the function, so a wrong error type cannot pass for the expected one.
        QFAIL("a missing resource must fail");
    } catch (const MissingFile &error) {
        QCOMPARE(error.message(), QStringLiteral("schema.sql not located."));
    }
    if (operation == 0)
        QVERIFY(!QFileInfo::exists(target)); // failed before touching the file
}

// Comments have to be removed both when table names are collected and when the script is run, so
// the same text is checked through getActiveSchemaTables and through an installed file.
void TestSchemaInstaller::commentsAreStripped() {
    test::TestHome home;
    QFile file(home.filePath("schema.sql"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // ghost sits in a line comment and phantom in a block comment that spans two lines, so both
    // would be found by a plain search for CREATE TABLE. The other comments stand before, inside
    // and after real statements. The lone semicolon at the end makes an empty statement, which
    // must not make the install fail.
    file.write("-- CREATE TABLE IF NOT EXISTS ghost (x);\n"
               "/* CREATE TABLE IF NOT EXISTS\n phantom (y); */\n"
               "CREATE TABLE IF NOT EXISTS manuscript (id TEXT PRIMARY KEY, title TEXT); -- trailing\n"
               "/* a */ CREATE TABLE IF NOT EXISTS notes (id TEXT) /* b */;\n\n;\n");
    // Closing writes out the buffered text; the installer opens the file by its path and would
    // otherwise find it incomplete.
    file.close();
    SchemaInstaller installer;
    installer.schemaPath = file.fileName();
    QCOMPARE(installer.getActiveSchemaTables(), (QSet<QString>{"manuscript", "notes"}));
    const QString target = home.filePath("t.larkspan");
    installer.installSchema(target);
    QVERIFY(installer.verifySchema(target).isEmpty());
    SqliteConnection db(target);
    // Reading the names from the database itself shows that neither commented-out statement was
    // executed. They are sorted because the order of tableNames is not what is being tested.
    QStringList tables = db.tableNames();
    tables.sort();
    QCOMPARE(tables, (QStringList{"manuscript", "notes"}));
}

// Follows one old file through the whole upgrade: verifySchema reports something before it and
// nothing after it, and then the new columns, defaults and constraints are tried out directly.
void TestSchemaInstaller::legacyFileBecomesCurrent() {
    test::TestHome home;
    const QString path = legacyFile(home);
    SchemaInstaller installer;
    QVERIFY(!installer.verifySchema(path).isEmpty());
    installer.migrateSchema(path);
    QVERIFY(installer.verifySchema(path).isEmpty());

    SqliteConnection db(path);
    QCOMPARE(db.userVersion(), 7);
    QVERIFY(db.tableNames().contains("scene_timeline"));
    // Chapter 'c1' was inserted before these columns existed. It gets "normal" as its anchor,
    // while special_type stays NULL.
    QCOMPARE(db.execute("SELECT chapter_anchor, special_type FROM chapters").rows().first(), (Row{"normal", QVariant()}));
    QVERIFY(db.columnNames("compile_presets").contains("is_builtin"));
    QVERIFY(db.columnNames("entities").contains("exit_node_type"));
    QVERIFY(db.columnNames("node_timeline").contains("story_time"));
    QVERIFY(db.columnNames("research_items").contains("document_id"));
    // The two inserts differ in id, title and kind. As 'r2' is a new id and the title is ordinary
    // text, the second is refused for its kind: 'document' is accepted and 'video' is not.
    db.execute("INSERT INTO research_items (id, manuscript_id, kind, title, created_at, updated_at) "
               "VALUES ('r', 'm', 'document', 'Doc', 'x', 'x')");
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db.execute("INSERT INTO research_items (id, manuscript_id, kind, title, "
                                                       "created_at, updated_at) VALUES ('r2', 'm', 'video', 'V', 'x', 'x')"));
    // Foreign keys of the migrated layout hold once enforced.
    QCOMPARE(db.execute("PRAGMA foreign_key_check").rows().size(), 0);
}

// Upgrading an old file and installing a new one are two separate routes to the same schema. A
// change made to only one of them shows up here as a differing line.
void TestSchemaInstaller::migratedLayoutMatchesNewFile() {
    test::TestHome home;
    const QString legacy = legacyFile(home);
    SchemaInstaller installer;
    installer.migrateSchema(legacy);
    const QString fresh = home.filePath("fresh.larkspan");
    installer.installSchema(fresh);

    QStringList migrated = layout(legacy);
    QStringList created = layout(fresh);
    // The resource's own indexes on the base tables are the only difference
    // allowed.
    const auto dropAllowed = [](QStringList &list) {
        // Lines for indexes begin with "index " and the index name, so matching the prefix is
        // enough. The filter runs on both lists, which means an index with one of these names is
        // ignored on whichever side it appears.
        list.removeIf([](const QString &line) {
            return line.startsWith("index idx_chapters_") || line.startsWith("index idx_scenes_")
                   || line.startsWith("index idx_sections_");
        });
    };
    dropAllowed(migrated);
    dropAllowed(created);
    QCOMPARE(migrated, created);
}

// Opening a file that is already current must be harmless, so migrating it may alter neither its
// layout nor its rows.
void TestSchemaInstaller::migratingCurrentFileChangesNothing() {
    test::TestHome home;
    SchemaInstaller installer;
    const QString path = home.filePath("current.larkspan");
    installer.installSchema(path);
    {
        // The block ends this connection before migrateSchema opens the file.
        SqliteConnection db(path);
        db.execute("INSERT INTO manuscript (id, title) VALUES ('m', 'T')");
        // A folder with a citation and no description is exactly what the upgrade of an old file
        // rewrites, as researchTextsMoveOnlyOnce shows for 'f1'. In a file that is already current
        // the citation was put there on purpose and has to stay where it is.
        db.execute("INSERT INTO research_items (id, manuscript_id, kind, title, source_citation, created_at, updated_at) "
                   "VALUES ('f', 'm', 'folder', 'F', 'Kept citation', 'x', 'x')");
    }
    const QStringList before = layout(path);
    installer.migrateSchema(path);
    QCOMPARE(layout(path), before);
    SqliteConnection db(path);
    QCOMPARE(db.userVersion(), 7);
    QCOMPARE(db.execute("SELECT description, source_citation FROM research_items").rows().first(),
             (Row{QVariant(), "Kept citation"}));
}

// Old files keep story dates in scene_timeline, and the migration copies them into node_timeline,
// where a scene is one kind of node among others.
void TestSchemaInstaller::sceneTimelineCopiedOnce() {
    test::TestHome home;
    // 's1' has each field filled, while 's2' has only an ordinal, so the copy is tried with and
    // without NULLs.
    const QString path = legacyFile(home, QStringLiteral(
        "INSERT INTO scenes (id, chapter_id, title, position) VALUES ('s1', 'c1', 'S1', 1);"
        "INSERT INTO scenes (id, chapter_id, title, position) VALUES ('s2', 'c1', 'S2', 2);"
        "CREATE TABLE scene_timeline (scene_id TEXT PRIMARY KEY, ordinal INTEGER, story_date TEXT, thread TEXT, notes TEXT);"
        "INSERT INTO scene_timeline VALUES ('s1', 2, '1801-03-04', 'main', 'n1');"
        "INSERT INTO scene_timeline VALUES ('s2', 1, NULL, NULL, NULL);"));
    SchemaInstaller installer;
    installer.migrateSchema(path);
    // The second run is the point of the test: scene_timeline still exists after the first, so a
    // copy that repeated itself would fail or leave more than two rows.
    installer.migrateSchema(path);
    SqliteConnection db(path);
    const QList<Row> rows =
        db.execute("SELECT node_id, node_type, ordinal, story_date, story_time, thread, notes FROM node_timeline "
                   "ORDER BY node_id").rows();
    QCOMPARE(rows.size(), 2);
    // node_type is filled in by the copy, and story_time is NULL because the old table has no such
    // column.
    QCOMPARE(rows[0], (Row{"s1", "scene", qlonglong(2), "1801-03-04", QVariant(), "main", "n1"}));
    QCOMPARE(rows[1][0].toString(), QStringLiteral("s2"));
}

// In old files a research item had no description, and the text stood in other columns depending
// on the kind of item. The upgrade moves or copies it once; afterwards the same columns belong to
// the user and must be left alone.
void TestSchemaInstaller::researchTextsMoveOnlyOnce() {
    test::TestHome home;
    // This old table lacks description and document_id, and its CHECK does not know 'document'.
    // The rows cover a folder with a citation, a folder with a blank one, a link with text, a link
    // whose text is only a space, a tab and a newline, and a note.
    const QString path = legacyFile(home, QStringLiteral(
        "CREATE TABLE research_items (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, parent_id TEXT, kind TEXT NOT NULL, "
        "title TEXT NOT NULL, body_md TEXT, image_id TEXT, url TEXT, url_title TEXT, url_description TEXT, "
        "excerpt_text TEXT, source_citation TEXT, position INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
        "updated_at TEXT NOT NULL, CHECK (kind IN ('folder','note','image','link','quotation')));"
        "INSERT INTO research_items (id, manuscript_id, kind, title, source_citation, created_at, updated_at) "
        "VALUES ('f1', 'm', 'folder', 'F1', 'Cited', 'x', 'x');"
        "INSERT INTO research_items (id, manuscript_id, kind, title, source_citation, created_at, updated_at) "
        "VALUES ('f2', 'm', 'folder', 'F2', '  ', 'x', 'x');"
        "INSERT INTO research_items (id, manuscript_id, kind, title, url_description, source_citation, created_at, "
        "updated_at) VALUES ('l1', 'm', 'link', 'L1', 'About it', 'Src', 'x', 'x');"
        "INSERT INTO research_items (id, manuscript_id, kind, title, url_description, created_at, updated_at) "
        "VALUES ('l2', 'm', 'link', 'L2', ' ' || char(9, 10), 'x', 'x');"
        "INSERT INTO research_items (id, manuscript_id, kind, title, source_citation, created_at, updated_at) "
        "VALUES ('n1', 'm', 'note', 'N1', 'Note source', 'x', 'x');"));
    SchemaInstaller installer;
    installer.migrateSchema(path);
    {
        SqliteConnection db(path);
        const QList<Row> rows =
            db.execute("SELECT id, description, source_citation, url_description FROM research_items ORDER BY id").rows();
        QCOMPARE(rows.size(), 5);
        // For a folder the citation is moved: it becomes the description, and source_citation is
        // emptied.
        QCOMPARE(rows[0], (Row{"f1", "Cited", QVariant(), QVariant()}));
        // A citation of two blanks is cleared as well but gives no description, so the folder does
        // not end up with text that looks empty.
        QCOMPARE(rows[1], (Row{"f2", QVariant(), QVariant(), QVariant()}));
        // For a link the text is copied and not moved: url_description keeps its value, and the
        // citation is left alone.
        QCOMPARE(rows[2], (Row{"l1", "About it", "Src", "About it"}));
        // Tabs and newlines count as blank too, so nothing is copied, but the original text stays
        // as it was.
        QCOMPARE(rows[3], (Row{"l2", QVariant(), QVariant(), " \t\n"}));
        // A note keeps its citation; the move applies to folders only.
        QCOMPARE(rows[4], (Row{"n1", QVariant(), "Note source", QVariant()}));
        // Puts 'f1' back into the state it had before the upgrade, a citation and no description.
        // The second migration must still leave it alone, so the decision to move cannot rest on
        // the contents of the row.
        db.execute("UPDATE research_items SET source_citation = 'Again', description = NULL WHERE id = 'f1'");
    }
    installer.migrateSchema(path);
    SqliteConnection db(path);
    QCOMPARE(db.execute("SELECT description, source_citation FROM research_items WHERE id = 'f1'").rows().first(),
             (Row{QVariant(), "Again"}));
}

// Here the description column already exists and only the CHECK is out of date, so research_items
// is rebuilt under its old name. Tags, bindings and child items refer to it with ON DELETE
// CASCADE. In SQLite, dropping a table while foreign keys are enforced first deletes its rows,
// which would take the tags and bindings along.
void TestSchemaInstaller::researchRebuildKeepsTagsAndBindings() {
    test::TestHome home;
    const QString path = legacyFile(home, QStringLiteral(
        "CREATE TABLE research_items (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL, parent_id TEXT REFERENCES "
        "research_items(id) ON DELETE CASCADE, kind TEXT NOT NULL, title TEXT NOT NULL, description TEXT, body_md TEXT, "
        "image_id TEXT, url TEXT, url_title TEXT, url_description TEXT, excerpt_text TEXT, source_citation TEXT, "
        "position INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
        "CHECK (kind IN ('folder','note','image','link','quotation')));"
        "CREATE TABLE research_item_tags (research_item_id TEXT NOT NULL REFERENCES research_items(id) ON DELETE CASCADE, "
        "tag TEXT NOT NULL, UNIQUE (research_item_id, tag));"
        "CREATE TABLE research_item_bindings (research_item_id TEXT NOT NULL REFERENCES research_items(id) "
        "ON DELETE CASCADE, target_type TEXT NOT NULL, target_id TEXT NOT NULL, created_at TEXT NOT NULL, "
        "UNIQUE (research_item_id, target_type, target_id));"
        "INSERT INTO research_items (id, manuscript_id, kind, title, created_at, updated_at) VALUES "
        "('top', 'm', 'folder', 'Top', 'x', 'x');"
        "INSERT INTO research_items (id, manuscript_id, parent_id, kind, title, body_md, created_at, updated_at) VALUES "
        "('child', 'm', 'top', 'note', 'Child', 'body', 'x', 'x');"
        "INSERT INTO research_item_tags VALUES ('child', 'war'), ('top', 'peace');"
        "INSERT INTO research_item_bindings VALUES ('child', 'chapter', 'c1', 'x');"));
    SchemaInstaller installer;
    installer.migrateSchema(path);
    SqliteConnection db(path);
    // The stored CREATE statement is the only place where the CHECK can be read back. Finding
    // 'document' in quotes shows that the list of kinds was widened.
    QVERIFY(db.execute("SELECT sql FROM sqlite_master WHERE name = 'research_items'").scalar().toString().contains("'document'"));
    // The name used for the new table during the rebuild must not remain in the finished file.
    QVERIFY(!db.tableNames().contains("research_items_new"));
    QCOMPARE(db.execute("SELECT count(*) FROM research_item_tags").scalar().toInt(), 2);
    QCOMPARE(db.execute("SELECT count(*) FROM research_item_bindings").scalar().toInt(), 1);
    // Existing values, including the link to the parent folder, come through the rebuild, and the
    // new document_id is NULL.
    QCOMPARE(db.execute("SELECT parent_id, body_md, document_id FROM research_items WHERE id = 'child'").rows().first(),
             (Row{"top", "body", QVariant()}));
    // References now reach the rebuilt table: deleting the folder cascades.
    db.execute("DELETE FROM research_items WHERE id = 'top'");
    // The delete takes two steps: 'top' removes 'child' through parent_id, and each item then
    // removes its own tags and bindings. That accounts for both tags and the one binding.
    QCOMPARE(db.execute("SELECT count(*) FROM research_items").scalar().toInt(), 0);
    QCOMPARE(db.execute("SELECT count(*) FROM research_item_tags").scalar().toInt(), 0);
    QCOMPARE(db.execute("SELECT count(*) FROM research_item_bindings").scalar().toInt(), 0);
}

// A file with a manuscript table but no chapters is not something the migration can upgrade. It
// must fail and leave the file as it found it, not half converted.
void TestSchemaInstaller::fileWithoutChaptersFails() {
    test::TestHome home;
    const QString path = home.filePath("bare.larkspan");
    SqliteConnection(path).execute("CREATE TABLE manuscript (id TEXT PRIMARY KEY, title TEXT)");
    SchemaInstaller installer;
    QVERIFY_THROWS_EXCEPTION(DatabaseError, installer.migrateSchema(path));
    SqliteConnection db(path);
    // Zero is what SQLite reports for a file that has not been stamped. Together with the
    // unchanged table list it shows that nothing from the failed attempt was kept.
    QCOMPARE(db.userVersion(), 0);
    QCOMPARE(db.tableNames(), QStringList{"manuscript"});
}

// SQLite normally creates a file when it opens a path that does not exist. Only installSchema may
// do that; a mistyped path given to the other three calls must give an error and not an empty
// database.
void TestSchemaInstaller::missingFileIsNotCreated() {
    test::TestHome home;
    const QString path = home.filePath("absent.larkspan");
    SchemaInstaller installer;
    QVERIFY_THROWS_EXCEPTION(DatabaseError, installer.migrateSchema(path));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, installer.verifySchema(path));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, installer.stampSchemaVersion(path));
    QVERIFY(!QFileInfo::exists(path));
}

void TestSchemaInstaller::stampWritesVersion() {
    test::TestHome home;
    const QString path = legacyFile(home);
    SchemaInstaller installer;
    // The file still has its old layout here. Stamping writes the number it is given and does not
    // require the tables to match it.
    installer.stampSchemaVersion(path, 5);
    QCOMPARE(SqliteConnection(path).userVersion(), 5);
    // Without a second argument the current version is written, over the 5 from the previous call.
    installer.stampSchemaVersion(path);
    QCOMPARE(SqliteConnection(path).userVersion(), 7);
}

// Checks the rules that the schema itself enforces, by writing SQL directly with no service in
// between: what is refused on insert, and what disappears or is emptied on delete.
void TestSchemaInstaller::cascadesAndConstraints() {
    test::TestHome home;
    const QString path = home.filePath("rules.larkspan");
    SchemaInstaller().installSchema(path);
    SqliteConnection db(path); // foreign keys on, as the window's connection
    // One chain runs from chapter 'c' over scene 's' to section 't', with a setting at each level.
    // Image 'i' is used by a research item and by three placements on the same scene. 'p2' and
    // 'p3' are both inline, so the script succeeding already shows that inline images may repeat.
    db.executeScript(QStringLiteral(
        "INSERT INTO manuscript (id, title) VALUES ('m', 'T');"
        "INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c', 'm', 'C', 1);"
        "INSERT INTO scenes (id, chapter_id, title, position) VALUES ('s', 'c', 'S', 1);"
        "INSERT INTO sections (id, scene_id, title, position) VALUES ('t', 's', 'T', 1);"
        "INSERT INTO chapter_settings (id, chapter_id, key, value) VALUES ('1', 'c', 'k', 'v');"
        "INSERT INTO scene_settings (id, scene_id, key, value) VALUES ('2', 's', 'k', 'v');"
        "INSERT INTO section_settings (id, section_id, key, value) VALUES ('3', 't', 'k', 'v');"
        "INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) "
        "VALUES ('e', 'm', 'character', 'Ann', 'x', 'x');"
        "INSERT INTO entity_variables (id, entity_id, variable_key, created_at, updated_at) VALUES ('v1', 'e', 'Eyes', 'x', 'x');"
        "INSERT INTO images (id, manuscript_id, short_id, sha256, mime_type, byte_size, width_px, height_px, data, created_at) "
        "VALUES ('i', 'm', 'img1', 'abc', 'image/png', 1, 1, 1, x'00', 'x');"
        "INSERT INTO research_items (id, manuscript_id, kind, title, image_id, created_at, updated_at) "
        "VALUES ('r', 'm', 'image', 'R', 'i', 'x', 'x');"
        "INSERT INTO image_placements (id, manuscript_id, image_id, placement_kind, node_id, node_type, created_at, "
        "updated_at) VALUES ('p1', 'm', 'i', 'background', 's', 'scene', 'x', 'x');"
        "INSERT INTO image_placements (id, manuscript_id, image_id, placement_kind, node_id, node_type, created_at, "
        "updated_at) VALUES ('p2', 'm', 'i', 'inline', 's', 'scene', 'x', 'x');"
        "INSERT INTO image_placements (id, manuscript_id, image_id, placement_kind, node_id, node_type, created_at, "
        "updated_at) VALUES ('p3', 'm', 'i', 'inline', 's', 'scene', 'x', 'x');"));
    // Scene 's' already has the background 'p1', and a node may have only one.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db.execute("INSERT INTO image_placements (id, manuscript_id, image_id, "
        "placement_kind, node_id, node_type, created_at, updated_at) VALUES ('p4', 'm', 'i', 'background', 's', 'scene', 'x', 'x')"));
    // 'p5' is refused because it points to an entity and a node at once.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db.execute("INSERT INTO image_placements (id, manuscript_id, image_id, "
        "placement_kind, entity_id, node_id, node_type, created_at, updated_at) VALUES ('p5', 'm', 'i', 'entity_reference', "
        "'e', 's', 'scene', 'x', 'x')"));
    // 'p6' is built like the accepted 'p2' and 'p3' except for the opacity of 1.5, so it is that
    // value which is refused.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db.execute("INSERT INTO image_placements (id, manuscript_id, image_id, "
        "placement_kind, node_id, node_type, bg_opacity, created_at, updated_at) VALUES ('p6', 'm', 'i', 'inline', 's', "
        "'scene', 1.5, 'x', 'x')"));
    // 'EYES' differs from the existing 'Eyes' only in case, which makes it a duplicate for the
    // same entity.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, db.execute("INSERT INTO entity_variables (id, entity_id, variable_key, "
        "created_at, updated_at) VALUES ('v2', 'e', 'EYES', 'x', 'x')"));

    db.execute("DELETE FROM images WHERE id = 'i'");
    // Deleting an image treats its users differently: the research item stays and loses only its
    // reference, while placements have no meaning without the image and go with it.
    QVERIFY(!db.execute("SELECT image_id FROM research_items WHERE id = 'r'").scalar().isValid());
    QCOMPARE(db.execute("SELECT count(*) FROM image_placements").scalar().toInt(), 0);

    db.execute("DELETE FROM chapters WHERE id = 'c'");
    // A table name cannot be bound as a parameter, so it is put into the text; the names come from
    // the fixed list above. Sections and their settings are reached only by way of the deleted
    // scene.
    for (const char *table : {"scenes", "sections", "chapter_settings", "scene_settings", "section_settings"})
        QCOMPARE(db.execute(QStringLiteral("SELECT count(*) FROM %1").arg(table)).scalar().toInt(), 0);
}

// The Q_OBJECT class is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
LARKSPAN_TEST_MAIN(TestSchemaInstaller)
#include "tst_schemainstaller.moc"
