/*
 * Exercises the life of a manuscript file through ManuscriptService: creating, listing, opening
 * with migration, deleting and closing. Each test makes a TestHome, then a DBHandler, then the
 * service, and checks three things that must agree: the file on disk, the registry kept in the
 * handler's configuration, and the connection that handler and service share. The failure tests
 * check that a refused operation leaves the previous manuscript open and usable. The deletion
 * tests move files and edit registry entries by hand to pin down which files and folders may
 * disappear.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/stderrlog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace larkspan;

namespace {

// Returns the registry as it stands on disk, before any JSON parsing, so that a test can see how
// characters are escaped. Reading it through loadConfig would decode them.
QString registryText(const DBHandler &handler) {
    QFile file(handler.configFile);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// A file as an early version wrote it: the four base tables, no stamp.
void writeLegacyFile(const QString &path, const QString &id, const QString &author) {
    // Nothing sets user_version, and SQLite reports 0 for such a file, which is the version the
    // migration test expects to be asked about. There is no manuscript_settings table either, and
    // chapters lacks chapter_anchor and special_type.
    SqliteConnection db(path);
    db.executeScript(QStringLiteral(
        "CREATE TABLE manuscript (id TEXT PRIMARY KEY, title TEXT, synopsis TEXT, content TEXT, author TEXT, "
        "created_at TEXT, updated_at TEXT);"
        "CREATE TABLE chapters (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL REFERENCES manuscript(id) "
        "ON DELETE CASCADE, title TEXT, description TEXT, content TEXT, position INTEGER);"
        "CREATE TABLE scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE, "
        "title TEXT, description TEXT, content TEXT, position INTEGER);"
        "CREATE TABLE sections (id TEXT PRIMARY KEY, scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE, "
        "title TEXT, description TEXT, content TEXT, position INTEGER);"));
    db.execute(QStringLiteral("INSERT INTO manuscript (id, title, author) VALUES (?, ?, ?)"),
               {id, QStringLiteral("Old Book"), author});
}

// A NULL value and an empty text both come out as an empty string here. A test that must tell them
// apart has to look at the QVariant itself, as createWithoutAuthorStoresEmptySetting does.
QString settingValue(SqliteConnection &db, const QString &key) {
    return db.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key}).scalar().toString();
}


// The manuscript file's layout: every table with its columns in order, the
// foreign keys with their delete rules, and the named indexes.
const std::pair<const char *, const char *> TABLE_COLUMNS[] = {
    {"manuscript", "id,title,synopsis,content,author,created_at,updated_at"},
    {"chapters", "id,manuscript_id,title,description,content,position,chapter_anchor,special_type"},
    {"scenes", "id,chapter_id,title,description,content,position"},
    {"sections", "id,scene_id,title,description,content,position"},
    {"manuscript_settings", "key,value"},
    {"index_terms", "id,manuscript_id,term,normalized_term,source_line"},
    {"index_hits", "id,manuscript_id,term_id,node_type,node_id,match_start,match_end"},
    {"entities", "id,manuscript_id,entity_type,primary_name,keywords,description,created_at,updated_at,introduction_node_id,introduction_node_type,exit_node_id,exit_node_type"},
    {"character_profiles", "entity_id,character_class,age_life_stage,pronouns,story_role,key_relationships,affiliations,manifested_form,core_motivation,primary_conflict,traits_voice,status"},
    {"location_profiles", "entity_id,location_type,parent_location,era_time_period,atmosphere_mood,key_features,status,access"},
    {"item_profiles", "entity_id,item_category,origin_maker,current_holder,physical_description,properties_abilities,status"},
    {"organisation_profiles", "entity_id,organisation_type,leader_key_figure,goals_agenda,allegiances,rivals,territory_base,scale,status"},
    {"entity_variables", "id,entity_id,variable_key,variable_value,created_at,updated_at"},
    {"compile_presets", "id,manuscript_id,preset_name,settings_json,is_default,created_at,updated_at,is_builtin"},
    {"scene_settings", "id,scene_id,key,value"},
    {"chapter_settings", "id,chapter_id,key,value"},
    {"writing_sessions", "id,manuscript_id,session_date,start_count,end_count,delta,created_at"},
    {"daily_word_baselines", "id,manuscript_id,baseline_date,word_count"},
    {"custom_dictionary", "id,manuscript_id,word"},
    {"section_settings", "id,section_id,key,value"},
    {"annotations", "id,manuscript_id,node_type,node_id,body,author,created_at,resolved,anchor_start,anchor_end,anchor_quote"},
    {"entity_signatures", "id,entity_id,label,signature,start_node_type,start_node_id,end_node_type,end_node_id"},
    {"revision_rounds", "id,manuscript_id,name,created_at"},
    {"revision_round_nodes", "id,round_id,node_type,node_id,status"},
    {"scene_timeline", "scene_id,ordinal,story_date,thread,notes"},
    {"node_timeline", "node_id,node_type,ordinal,story_date,story_time,thread,notes"},
    {"bibliography_entries", "id,manuscript_id,citation_key,csl_json,source,created_at,updated_at"},
    {"images", "id,manuscript_id,short_id,name,keywords,sha256,mime_type,byte_size,width_px,height_px,original_name,thumb_webp,data,created_at"},
    {"image_placements", "id,manuscript_id,image_id,placement_kind,node_id,node_type,entity_id,display_width_px,display_height_px,alignment,bg_opacity,bg_fit,caption,sort_order,alt_text,vertical_align,created_at,updated_at"},
    {"research_documents", "id,manuscript_id,sha256,mime_type,byte_size,original_name,data,created_at"},
    {"research_items", "id,manuscript_id,parent_id,kind,title,description,body_md,image_id,document_id,url,url_title,url_description,excerpt_text,source_citation,position,created_at,updated_at"},
    {"research_item_tags", "research_item_id,tag"},
    {"research_item_bindings", "research_item_id,target_type,target_id,created_at"},
};

// An entry reads child table, column, parent table, delete rule. The list is compared in order
// with a query sorted by table and column, so a new key must go in its sorted place; in SQLite's
// byte order chapter_settings comes before chapters, because the underscore sorts before the
// letter s. The two SET NULL keys let a research item outlive its image or document.
const char *const FOREIGN_KEYS[] = {
    "annotations.manuscript_id>manuscript CASCADE",
    "bibliography_entries.manuscript_id>manuscript CASCADE",
    "chapter_settings.chapter_id>chapters CASCADE",
    "chapters.manuscript_id>manuscript CASCADE",
    "character_profiles.entity_id>entities CASCADE",
    "compile_presets.manuscript_id>manuscript CASCADE",
    "custom_dictionary.manuscript_id>manuscript CASCADE",
    "daily_word_baselines.manuscript_id>manuscript CASCADE",
    "entities.manuscript_id>manuscript CASCADE",
    "entity_signatures.entity_id>entities CASCADE",
    "entity_variables.entity_id>entities CASCADE",
    "image_placements.entity_id>entities CASCADE",
    "image_placements.image_id>images CASCADE",
    "image_placements.manuscript_id>manuscript CASCADE",
    "images.manuscript_id>manuscript CASCADE",
    "index_hits.manuscript_id>manuscript CASCADE",
    "index_hits.term_id>index_terms CASCADE",
    "index_terms.manuscript_id>manuscript CASCADE",
    "item_profiles.entity_id>entities CASCADE",
    "location_profiles.entity_id>entities CASCADE",
    "organisation_profiles.entity_id>entities CASCADE",
    "research_documents.manuscript_id>manuscript CASCADE",
    "research_item_bindings.research_item_id>research_items CASCADE",
    "research_item_tags.research_item_id>research_items CASCADE",
    "research_items.document_id>research_documents SET NULL",
    "research_items.image_id>images SET NULL",
    "research_items.manuscript_id>manuscript CASCADE",
    "research_items.parent_id>research_items CASCADE",
    "revision_round_nodes.round_id>revision_rounds CASCADE",
    "revision_rounds.manuscript_id>manuscript CASCADE",
    "scene_settings.scene_id>scenes CASCADE",
    "scene_timeline.scene_id>scenes CASCADE",
    "scenes.chapter_id>chapters CASCADE",
    "section_settings.section_id>sections CASCADE",
    "sections.scene_id>scenes CASCADE",
    "writing_sessions.manuscript_id>manuscript CASCADE",
};

// These are looked up one by one, so their order is free and further indexes in the file do no
// harm. A new index is therefore not covered until its name is added here.
const char *const INDEXES[] = {"idx_entities_manuscript_type", "idx_entity_variables_entity", "idx_compile_presets_manuscript", "idx_compile_presets_default", "idx_scene_settings_scene", "idx_chapter_settings_chapter", "idx_writing_sessions_manuscript", "idx_writing_sessions_date", "idx_daily_baselines_manuscript", "idx_custom_dictionary_manuscript", "idx_section_settings_section", "idx_annotations_node", "idx_annotations_manuscript", "idx_entity_signatures_entity", "idx_revision_rounds_manuscript", "idx_revision_round_nodes_round", "idx_scene_timeline_ordinal", "idx_node_timeline_ordinal", "idx_bibliography_manuscript", "idx_images_manuscript", "idx_images_short_id", "idx_images_name", "idx_placements_manuscript", "idx_placements_image", "idx_placements_node", "idx_placements_entity", "uq_placements_one_background_per_node", "idx_research_documents_manuscript", "idx_research_documents_sha", "idx_research_items_manuscript", "idx_research_items_parent", "idx_research_items_image", "idx_research_items_document", "idx_research_item_tags_tag", "idx_research_item_bindings_item", "idx_research_item_bindings_target"};

} // namespace

// QtTest runs these slots in the order declared and calls a slot ending in _data first to fill the
// table for the slot of the same name. The tests share no members, so each can run alone.
class TestManuscriptService : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, and replaces the standard error sink with one that
    // drops its text. cleanup sets an empty function again so that the sink does not outlive the
    // test.
    void init() { setStderrSink([](const QString &) {}); }
    void cleanup() { setStderrSink({}); }

    void createBuildsCompleteFile();
    void newFileHasTheWholeLayout();
    void createWithoutAuthorStoresEmptySetting();
    void createFailureKeepsPreviousManuscript();
    void listsChaptersInReadingOrder();
    void listsScenesAndSectionsByPosition();
    void listingWithoutConnectionFails();
    void openMovesLegacyAuthor_data();
    void openMovesLegacyAuthor();
    void openFixesAcknowledgmentsTitle_data();
    void openFixesAcknowledgmentsTitle();
    void openLegacyFileAsksAndMigrates();
    void refusedOpenKeepsPreviousManuscript();
    void openByIdOfDeletedFile();
    void deleteOtherManuscriptKeepsConnection();
    void deleteOpenManuscriptClosesAndRemovesRestorePoints();
    void deleteNeverRemovesFoldersOutsideItsOwnRestorePoints_data();
    void deleteNeverRemovesFoldersOutsideItsOwnRestorePoints();
    void deleteLeavesFilesThatAreNotTheManuscripts_data();
    void deleteLeavesFilesThatAreNotTheManuscripts();
    void deleteOutsideTheProjectsFolderRemovesItsRestorePoints();
    void closeCommitsAndClears();
};

void TestManuscriptService::createBuildsCompleteFile() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QStringLiteral("Ünder Glass"), QStringLiteral("Ada Byron"));

    QVERIFY(isCanonicalUuid(id));
    const QString path = QDir(handler.defaultProjectDir).filePath(id + ".larkspan");
    QCOMPARE(service.manuscriptPath.value_or(QString()), path);
    QVERIFY(service.connection);
    // Handler and service must hold the very same connection object, not two connections to one
    // file; otherwise a transaction begun through the handler would not be the one the service
    // closes.
    QCOMPARE(service.connection.get(), handler.connection.get());

    SqliteConnection &db = *handler.connection;
    QCOMPARE(db.userVersion(), CURRENT_SCHEMA_VERSION);
    const QList<Row> rows = db.execute(QStringLiteral("SELECT id, title, synopsis, content, author, created_at, "
                                                      "updated_at FROM manuscript")).rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString(), id);
    QCOMPARE(rows[0][1].toString(), QStringLiteral("Ünder Glass"));
    // Synopsis, content and author are NULL in a new file. The author's name goes into
    // manuscript_settings instead, as checked below, and the author column matters only for older
    // files.
    QVERIFY(!rows[0][2].isValid() && !rows[0][3].isValid() && !rows[0][4].isValid());
    // The pattern demands whole seconds and a literal +00:00, so a fraction, a trailing Z or a
    // local offset would fail. The next check wants both times equal in a file nobody has edited
    // yet.
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00$").match(rows[0][5].toString()).hasMatch());
    QCOMPARE(rows[0][6], rows[0][5]);
    QCOMPARE(settingValue(db, "author"), QStringLiteral("Ada Byron"));
    // SQLite leaves foreign keys unenforced unless a connection turns them on, so this must hold
    // for the open connection. Without it the delete rules in the schema would do nothing.
    QCOMPARE(db.execute(QStringLiteral("PRAGMA foreign_keys")).scalar().toInt(), 1);

    SchemaInstaller installer;
    QVERIFY(installer.verifySchema(path).isEmpty());

    // The registry maps a manuscript's id to its path and title, and lastOpenedManuscript names
    // the id that was created last. Creating alone must write all of this, with no separate call
    // to open the file.
    const OrderedJson config = handler.loadConfig();
    QCOMPARE(QString::fromStdString(config["lastOpenedManuscript"].get<std::string>()), id);
    QCOMPARE(QString::fromStdString(config["manuscripts"][id.toStdString()]["path"].get<std::string>()), path);
    QCOMPARE(QString::fromStdString(config["manuscripts"][id.toStdString()]["title"].get<std::string>()),
             QStringLiteral("Ünder Glass"));
    QVERIFY(registryText(handler).contains("\\u00dcnder Glass"));
}

void TestManuscriptService::newFileHasTheWholeLayout() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    service.createManuscript(QStringLiteral("Layout"), {});
    SqliteConnection &db = *handler.connection;

    QStringList tables = db.tableNames();
    QStringList expectedTables;
    // The columns are joined into one string before they are compared, so a column that is added,
    // dropped or moved fails the test.
    for (const auto &[table, columns] : TABLE_COLUMNS) {
        expectedTables << table;
        QCOMPARE(db.columnNames(table).join(','), QString::fromUtf8(columns));
    }
    tables.sort();
    expectedTables.sort();
    // Both lists are sorted first, so only the set of tables counts. Equality works both ways: a
    // table in the file that TABLE_COLUMNS does not name fails just as a missing one does. Whoever
    // adds a table must add it there too.
    QCOMPARE(tables, expectedTables);

    QStringList keys;
    for (const Row &row : db.execute(QStringLiteral(
             "SELECT m.name || '.' || f.\"from\" || '>' || f.\"table\" || ' ' || f.on_delete FROM sqlite_master m, "
             "pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY m.name, f.\"from\"")))
        keys << row[0].toString();
    QStringList expectedKeys;
    for (const char *key : FOREIGN_KEYS)
        expectedKeys << key;
    QCOMPARE(keys, expectedKeys);

    const QList<Row> indexRows = db.execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")).rows();
    QStringList indexes;
    for (const Row &row : indexRows)
        indexes << row[0].toString();
    // SQLite makes indexes of its own for primary keys and unique columns, and they show up in
    // this query too. That is why the test looks for each expected name instead of comparing whole
    // lists.
    for (const char *index : INDEXES)
        QVERIFY2(indexes.contains(index), index);
    // Finding the name would not show whether the index is unique. The flag must be 1 for the
    // database itself to turn down a second matching row.
    QCOMPARE(db.execute(QStringLiteral("SELECT \"unique\" FROM pragma_index_list('image_placements') WHERE name = ?"),
                        {"uq_placements_one_background_per_node"}).scalar().toInt(), 1);
    QCOMPARE(db.execute(QStringLiteral("SELECT count(*) FROM manuscript")).scalar().toInt(), 1);
}

void TestManuscriptService::createWithoutAuthorStoresEmptySetting() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    service.createManuscript(QStringLiteral("Nameless"), QString());
    const ResultSet result =
        handler.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {QStringLiteral("author")});
    QCOMPARE(result.rows().size(), 1);
    // NULL would arrive as an invalid QVariant whose toString is also empty, so the last check
    // alone would pass for it. The type check proves that a real, empty text was stored for the
    // missing author.
    QCOMPARE(result.scalar().typeId(), QMetaType::QString);
    QCOMPARE(result.scalar().toString(), QString());
}

void TestManuscriptService::createFailureKeepsPreviousManuscript() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString first = service.createManuscript(QStringLiteral("First"), QStringLiteral("A"));
    // Keeping a copy of the pointer holds the old connection alive. A new connection can then
    // never get the same address, so comparing the addresses later really shows that the handler
    // kept the old one.
    const auto previous = handler.connection;
    const QString previousPath = *service.manuscriptPath;

    // The path leads to a file that does not exist, so creating the second manuscript fails for
    // want of a schema. The first manuscript is still open at this point and must stay so.
    handler.setSchemaPath(home.filePath("nowhere/schema.sql"));
    try {
        service.createManuscript(QStringLiteral("Second"), QStringLiteral("B"));
        QFAIL("creating without a schema resource must fail");
    } catch (const MissingFile &error) {
        QCOMPARE(error.message(), QStringLiteral("schema.sql not located."));
    }
    QCOMPARE(handler.connection.get(), previous.get());
    QCOMPARE(*service.manuscriptPath, previousPath);
    QCOMPARE(handler.execute(QStringLiteral("SELECT title FROM manuscript")).scalar().toString(), QStringLiteral("First"));
    // The trailing star in the pattern also catches side files that SQLite puts next to a
    // database, such as a journal. Only the first manuscript's file may be left.
    QCOMPARE(QDir(handler.defaultProjectDir).entryList({"*.larkspan*"}, QDir::Files), QStringList{first + ".larkspan"});
    QCOMPARE(handler.getManuscripts().size(), size_t(1));
    QCOMPARE(*handler.getLastOpenedManuscript(), first);

    // A resource that breaks halfway leaves no partial file either.
    QFile broken(home.filePath("broken.sql"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The first statement is valid and the second is a syntax error, so the script fails after
    // work on the new file has begun. This reaches the clean-up that the missing resource above
    // may never need.
    broken.write("CREATE TABLE IF NOT EXISTS manuscript (id TEXT PRIMARY KEY, title TEXT);\nCREATE TABLE oops (;\n");
    broken.close();
    handler.setSchemaPath(broken.fileName());
    QVERIFY_THROWS_EXCEPTION(DatabaseError, service.createManuscript(QStringLiteral("Third"), {}));
    QCOMPARE(handler.connection.get(), previous.get());
    QCOMPARE(QDir(handler.defaultProjectDir).entryList({"*.larkspan*"}, QDir::Files), QStringList{first + ".larkspan"});
}

void TestManuscriptService::listsChaptersInReadingOrder() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QStringLiteral("Order"), {});
    const auto add = [&](const QString &chapterId, const QString &anchor, int position, const QVariant &special) {
        handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, "
                                       "special_type) VALUES (?, ?, ?, ?, ?, ?)"),
                        {chapterId, id, chapterId.toUpper(), position, anchor, special});
    };
    // The rows go in out of order, and positions start again at 1 in each anchor group. The
    // expected list takes front, normal and back in turn and sorts by position within each.
    // Sorting by position alone would mix the groups, and sorting the anchors as text would put
    // back first.
    add("n2", "normal", 2, {});
    add("b1", "back", 1, "epilogue");
    add("n1", "normal", 1, {});
    add("f2", "front", 2, "dedication");
    add("f1", "front", 1, "title_page");
    QStringList order;
    for (const Row &row : service.getChapters())
        order << row[0].toString();
    QCOMPARE(order, (QStringList{"f1", "f2", "n1", "n2", "b1"}));
    const Row first = service.getChapters().first();
    // A row holds id, title, position, anchor and special type in that order. Callers pick the
    // values by number, so changing the order of the query's columns breaks them without a
    // compiler error.
    QCOMPARE(first.size(), 5);
    QCOMPARE(first[1].toString(), QStringLiteral("F1"));
    QCOMPARE(first[2].toLongLong(), 1);
    QCOMPARE(first[3].toString(), QStringLiteral("front"));
    QCOMPARE(first[4].toString(), QStringLiteral("title_page"));
    // A chapter written without an anchor is a normal one.
    handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES (?, ?, ?, ?)"),
                    {"n3", id, "N3", 3});
    // The new chapter has position 3 in the normal group, so it comes after f1, f2, n1 and n2, at
    // index 4, and pushes the epilogue to index 5.
    QCOMPARE(service.getChapters()[4][3].toString(), QStringLiteral("normal"));
}

void TestManuscriptService::listsScenesAndSectionsByPosition() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QStringLiteral("Nested"), {});
    handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c', ?, 'C', 1)"), {id});
    handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('d', ?, 'D', 2)"), {id});
    // Scene s2 goes in before s1, so the order of insertion would give the wrong result, and x
    // belongs to chapter d and must not show up under c. Only the first element names std::tuple:
    // it settles the list's type, and the other braces are converted to it.
    for (const auto &[sceneId, chapter, pos] : {std::tuple{"s2", "c", 2}, {"s1", "c", 1}, {"x", "d", 1}})
        handler.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, position) VALUES (?, ?, ?, ?)"),
                        {sceneId, chapter, QString(sceneId).toUpper(), pos});
    handler.execute(QStringLiteral("INSERT INTO sections (id, scene_id, title, position) VALUES ('t2', 's1', NULL, 2)"));
    handler.execute(QStringLiteral("INSERT INTO sections (id, scene_id, title, position) VALUES ('t1', 's1', 'T1', 1)"));

    const QList<Row> scenes = service.getScenes("c");
    QCOMPARE(scenes.size(), 2);
    QCOMPARE(scenes[0], (Row{"s1", "S1", qlonglong(1)}));
    QCOMPARE(scenes[1][0].toString(), QStringLiteral("s2"));
    const QList<Row> sections = service.getSections("s1");
    QCOMPARE(sections.size(), 2);
    QCOMPARE(sections[0][0].toString(), QStringLiteral("t1"));
    // Section t2 was stored with a NULL title, which must reach the caller as an invalid QVariant
    // and not as a made-up text.
    QVERIFY(!sections[1][1].isValid());
    // An unknown parent id gives an empty list, not an error. Having no manuscript open is a
    // different case and throws, as the next test shows.
    QVERIFY(service.getSections("nothing").isEmpty());
}

void TestManuscriptService::listingWithoutConnectionFails() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    // The lambdas have three different types, so std::function is needed to hold them in one list.
    // QFAIL is reached only if a call returns normally; it leaves the whole test at once.
    for (const auto &call : std::initializer_list<std::function<void()>>{
             [&] { service.getChapters(); }, [&] { service.getScenes("c"); }, [&] { service.getSections("s"); }}) {
        try {
            call();
            QFAIL("listing without a manuscript must fail");
        } catch (const InvalidState &error) {
            QCOMPARE(error.message(), QStringLiteral("No active database connection"));
        }
    }
}

void TestManuscriptService::openMovesLegacyAuthor_data() {
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QVariant>("legacy");
    QTest::addColumn<QString>("expected");
    // An invalid QVariant in the first column means that no setting row is written, and in the
    // second that the author column is NULL. A setting with visible text wins; if it is blank or
    // absent, the trimmed legacy name takes its place, so "  Mary Shelley \t" loses its spaces and
    // tab. If both are blank the result is empty.
    QTest::newRow("blank setting, padded legacy") << QVariant("  ") << QVariant("  Mary Shelley \t") << "Mary Shelley";
    QTest::newRow("no setting") << QVariant() << QVariant("Mary Shelley") << "Mary Shelley";
    QTest::newRow("setting kept") << QVariant("Percy") << QVariant("Mary Shelley") << "Percy";
    QTest::newRow("blank legacy") << QVariant() << QVariant("   ") << "";
    QTest::newRow("null legacy") << QVariant("") << QVariant() << "";
}

void TestManuscriptService::openMovesLegacyAuthor() {
    QFETCH(QVariant, setting);
    QFETCH(QVariant, legacy);
    QFETCH(QString, expected);
    test::TestHome home;
    DBHandler handler;
    const QString path = QDir(handler.defaultProjectDir).filePath("legacy.larkspan");
    // Installs the current layout but no manuscript row, so the test can choose the legacy author
    // itself. As the version is current, opening needs no migration: the author is moved on an
    // ordinary open as well.
    SchemaInstaller().installSchema(path);
    {
        // The inner block ends this connection's lifetime before the service opens the same file.
        SqliteConnection db(path);
        db.execute(QStringLiteral("INSERT INTO manuscript (id, title, author) VALUES (?, 'T', ?)"), {newUuid(), legacy});
        if (setting.isValid())
            db.execute(QStringLiteral("INSERT INTO manuscript_settings (key, value) VALUES ('author', ?)"), {setting});
    }
    ManuscriptService service(handler, handler.defaultProjectDir);
    service.openManuscript(path);
    QCOMPARE(settingValue(*handler.connection, "author"), expected);
    // The legacy column keeps its value.
    QCOMPARE(handler.execute(QStringLiteral("SELECT author FROM manuscript")).scalar(), legacy);
}

void TestManuscriptService::openFixesAcknowledgmentsTitle_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QVariant>("specialType");
    QTest::addColumn<QString>("expected");
    // A title changes only if two things hold: the chapter's special type is acknowledgments, and
    // the title is one of the known misspellings once case and outer spaces are ignored. The row
    // "ordinary chapter" lacks the type and "own title" lacks the misspelling, so both keep their
    // text.
    QTest::newRow("misspelt") << "Acknoeledgments" << QVariant("acknowledgments") << "Acknowledgments";
    QTest::newRow("other misspelling") << "Acknoweledegments" << QVariant("acknowledgments") << "Acknowledgments";
    QTest::newRow("mixed case padded") << "  aCKNOELEDGMENTS " << QVariant("acknowledgments") << "Acknowledgments";
    QTest::newRow("ordinary chapter") << "Acknoeledgments" << QVariant() << "Acknoeledgments";
    QTest::newRow("own title") << "Thanks" << QVariant("acknowledgments") << "Thanks";
}

void TestManuscriptService::openFixesAcknowledgmentsTitle() {
    QFETCH(QString, title);
    QFETCH(QVariant, specialType);
    QFETCH(QString, expected);
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QStringLiteral("Thanks"), {});
    handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, special_type) "
                                   "VALUES ('c', ?, ?, 1, 'back', ?)"),
                    {id, title, specialType});
    const QString path = *service.manuscriptPath;
    // The correction happens on opening, and the row was inserted while the file was already open.
    // Without closing and opening again the test would read back its own input.
    service.closeManuscript();
    service.openManuscript(path);
    QCOMPARE(handler.execute(QStringLiteral("SELECT title FROM chapters")).scalar().toString(), expected);
}

void TestManuscriptService::openLegacyFileAsksAndMigrates() {
    test::TestHome home;
    DBHandler handler;
    const QString path = QDir(handler.defaultProjectDir).filePath("old.larkspan");
    const QString id = newUuid();
    writeLegacyFile(path, id, QStringLiteral(" Old Hand "));
    {
        SqliteConnection db(path);
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c', ?, 'One', 1)"), {id});
    }
    ManuscriptService service(handler, handler.defaultProjectDir);
    QList<std::pair<int, int>> asked;
    // The service passes the version found and the version wanted, and goes on only if the
    // callback returns true. Recording the pairs shows that it asked exactly once, for 0 to 7.
    service.migrateConfirmCallback = [&](int from, int to) {
        asked.append({from, to});
        return true;
    };
    service.openManuscript(path);
    QCOMPARE(asked, (QList<std::pair<int, int>>{{0, 7}}));
    QVERIFY(service.lastCompatibilityReport);
    QVERIFY(service.lastCompatibilityReport->migrated);
    QCOMPARE(service.lastCompatibilityReport->fromVersion, 0);
    QCOMPARE(service.lastCompatibilityReport->toVersion, 7);
    const QString backup = service.lastCompatibilityReport->backupPath.value_or(QString());
    // The backup keeps the stem of the migrated file, here old, and adds a marker. Its ending
    // varies from run to run, so only the beginning is compared.
    QVERIFY(QFileInfo(backup).fileName().startsWith("old.pre-migration-legacy-"));
    QVERIFY(QFileInfo::exists(backup));
    QCOMPARE(handler.connection->userVersion(), 7);
    // The old chapters table had no anchor column, so the migration has to supply one. A chapter
    // without a usable anchor would have no place in the reading order that getChapters gives.
    QCOMPARE(service.getChapters().first()[3].toString(), QStringLiteral("normal"));
    // Moving the author needs manuscript_settings, a table this file did not have before the
    // migration. The name must therefore be moved after the migration, and its outer spaces go as
    // usual.
    QCOMPARE(settingValue(*handler.connection, "author"), QStringLiteral("Old Hand"));
    // The backup is never registered.
    const OrderedJson registry = handler.getManuscripts();
    // The file was written by hand, so this entry can only come from opening it, under the id
    // found in its manuscript row.
    QCOMPARE(registry.size(), size_t(1));
    QCOMPARE(QString::fromStdString(registry[id.toStdString()]["path"].get<std::string>()), path);
}

void TestManuscriptService::refusedOpenKeepsPreviousManuscript() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    service.createManuscript(QStringLiteral("Current"), {});
    const QString currentPath = *service.manuscriptPath;
    // Closing and opening again gives lastCompatibilityReport a value from a successful open. For
    // a current file it says 7 to 7, not migrated and no backup, and the end of the test compares
    // against it.
    service.closeManuscript();
    service.openManuscript(currentPath);
    const auto report = service.lastCompatibilityReport;
    QVERIFY(report && !report->migrated && report->fromVersion == 7 && report->toVersion == 7 && !report->backupPath);
    const auto previous = handler.connection;

    const QString newer = home.filePath("newer.larkspan");
    SchemaInstaller().installSchema(newer);
    // Version 8 is one above the current 7. Such a file is refused outright, whereas an older one
    // leads to a question, which the callback below answers with no.
    SchemaInstaller().stampSchemaVersion(newer, 8);
    QVERIFY_THROWS_EXCEPTION(NewerSchemaError, service.openManuscript(newer));
    service.migrateConfirmCallback = [](int, int) { return false; };
    const QString legacy = home.filePath("legacy.larkspan");
    writeLegacyFile(legacy, newUuid(), {});
    QVERIFY_THROWS_EXCEPTION(MigrationCancelledError, service.openManuscript(legacy));

    // Two refused opens in a row must change nothing: not the connection held by handler and
    // service, nor the path, nor the report. The query at the end shows that the connection still
    // works and is not merely still referenced.
    QCOMPARE(handler.connection.get(), previous.get());
    QCOMPARE(service.connection.get(), previous.get());
    QCOMPARE(*service.manuscriptPath, currentPath);
    QCOMPARE(service.lastCompatibilityReport->path, report->path);
    QCOMPARE(handler.execute(QStringLiteral("SELECT title FROM manuscript")).scalar().toString(), QStringLiteral("Current"));
}

void TestManuscriptService::openByIdOfDeletedFile() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QStringLiteral("Gone"), {});
    const QString path = *service.manuscriptPath;
    service.closeManuscript();
    // Opening by id returns the title and also updates the registry: the id becomes the last
    // opened one, and the entry gains a lastOpened value.
    QCOMPARE(service.openManuscriptById(id), QStringLiteral("Gone"));
    QCOMPARE(*handler.getLastOpenedManuscript(), id);
    QVERIFY(handler.loadConfig()["manuscripts"][id.toStdString()].contains("lastOpened"));
    service.closeManuscript();

    QVERIFY(QFile::remove(path));
    try {
        service.openManuscriptById(id);
        QFAIL("opening a deleted manuscript must fail");
    } catch (const InvalidValue &error) {
        QCOMPARE(error.message(), QStringLiteral("Manuscript not found"));
    }
    // A failed open also tidies the registry: the entry whose file is gone is dropped, so the same
    // id will not be offered again. Nothing is left connected.
    QVERIFY(!handler.loadConfig()["manuscripts"].contains(id.toStdString()));
    QVERIFY(!handler.hasConnection());
}

void TestManuscriptService::deleteOtherManuscriptKeepsConnection() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString other = service.createManuscript(QStringLiteral("Other"), {});
    const QString otherPath = *service.manuscriptPath;
    // Creating a manuscript makes it the open one, so from here on the first is registered but
    // closed. Deleting it must not touch the connection, which the copied pointer below helps to
    // check.
    const QString current = service.createManuscript(QStringLiteral("Current"), {});
    const auto connection = handler.connection;

    QCOMPARE(service.deleteManuscriptById(other), QStringLiteral("Other"));
    QVERIFY(!QFileInfo::exists(otherPath));
    QCOMPARE(handler.connection.get(), connection.get());
    QCOMPARE(handler.execute(QStringLiteral("SELECT id FROM manuscript")).scalar().toString(), current);
    QVERIFY(!handler.getManuscripts().contains(other.toStdString()));
    // The first deletion removed the registry entry, so the same id is now unknown and is reported
    // as an invalid value, not silently accepted.
    QVERIFY_THROWS_EXCEPTION(InvalidValue, service.deleteManuscriptById(other));
}

void TestManuscriptService::deleteOpenManuscriptClosesAndRemovesRestorePoints() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QString(), {});
    const QString path = *service.manuscriptPath;
    // Restore points live in restore_points beside the manuscript, in a folder named after the
    // file's stem. A newly created file is called by its id, so here the stem and the id are the
    // same.
    const QString restore = QDir(handler.defaultProjectDir).filePath("restore_points/" + id);
    QVERIFY(QDir().mkpath(restore + "/deep"));
    // A file inside a nested folder means that removing an empty directory would not be enough;
    // the whole tree has to go. The folder keep beside it belongs to another manuscript and must
    // survive.
    QFile(restore + "/deep/point.larkspan").open(QIODevice::WriteOnly);
    const QString neighbour = QDir(handler.defaultProjectDir).filePath("restore_points/keep");
    QVERIFY(QDir().mkpath(neighbour));

    // The manuscript was created with a null title, and the caller gets Untitled as the name to
    // show. The file is open at this moment, so the service has to close it as part of the
    // deletion.
    QCOMPARE(service.deleteManuscriptById(id), QStringLiteral("Untitled"));
    QVERIFY(!service.connection && !service.manuscriptPath && !handler.hasConnection());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(restore));
    QVERIFY(QFileInfo(neighbour).isDir());
    QVERIFY(!handler.getLastOpenedManuscript());
}

void TestManuscriptService::deleteNeverRemovesFoldersOutsideItsOwnRestorePoints_data() {
    QTest::addColumn<QString>("registeredPath");
    QTest::addColumn<QString>("guarded");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("fileDeleted");
    // A hand-edited registry entry whose file has no stem would point at the
    // whole restore_points folder.
    QTest::newRow("empty stem") << "projects/.larkspan" << "projects/restore_points" << false << true;
    // Outside the program's folders not even the file itself is removed.
    QTest::newRow("outside the projects folder") << "elsewhere/book.larkspan" << "elsewhere/restore_points/book"
                                                 << false << false;
    // Here projects/restore_points/book is a link to the folder precious. The manuscript itself
    // may be deleted, but the deletion must not follow the link and empty the folder it leads to.
    QTest::newRow("folder is a link") << "projects/book.larkspan" << "precious" << true << true;
}

void TestManuscriptService::deleteNeverRemovesFoldersOutsideItsOwnRestorePoints() {
    QFETCH(QString, registeredPath);
    QFETCH(QString, guarded);
    QFETCH(bool, linked);
    QFETCH(bool, fileDeleted);
    test::TestHome home;
    DBHandler handler;
    // The projects folder is set to a place directly below the home, so that the relative paths in
    // the data rows, such as projects/book.larkspan, fall inside or outside it as intended.
    ManuscriptService service(handler, home.filePath("projects"));
    QDir root(home.path());
    const QString id = service.createManuscript(QStringLiteral("Victim"), {});
    service.closeManuscript();
    const QString file = root.filePath(registeredPath);
    QVERIFY(root.mkpath(QFileInfo(file).absolutePath()));
    // The real manuscript file is moved, not replaced by a dummy, so its content still matches the
    // registered id. The outcome then depends on where the file lies and not on what it holds.
    QVERIFY(QFile::rename(handler.getManuscripts()[id.toStdString()]["path"].get<std::string>().c_str(), file));
    OrderedJson config = handler.loadConfig();
    config["manuscripts"][id.toStdString()]["path"] = file.toStdString();
    handler.saveConfig(config);

    // A file is placed in the guarded folder because its survival says more than that of the
    // folder: a recursive deletion that emptied the folder would be noticed.
    const QString keep = root.filePath(guarded) + "/keep.larkspan";
    QVERIFY(root.mkpath(QFileInfo(keep).absolutePath()));
    QVERIFY(QFile(keep).open(QIODevice::WriteOnly));
    if (linked) {
        QVERIFY(root.mkpath(root.filePath("projects/restore_points")));
        QVERIFY(QFile::link(root.filePath(guarded), root.filePath("projects/restore_points/book")));
    }

    if (fileDeleted)
        QCOMPARE(service.deleteManuscriptById(id), QStringLiteral("Victim"));
    else
        QVERIFY_THROWS_EXCEPTION(InvalidValue, service.deleteManuscriptById(id));
    // When the deletion is refused the manuscript file must still be there, and when it succeeds
    // it must be gone. The guarded file has to survive in both cases.
    QCOMPARE(QFileInfo::exists(file), !fileDeleted);
    QVERIFY2(QFileInfo::exists(keep), qPrintable(keep));
}

void TestManuscriptService::deleteLeavesFilesThatAreNotTheManuscripts_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("registeredPath");
    // Each row breaks a different condition for deletion. The text files are no manuscripts,
    // whatever their name or folder; the copy is a manuscript but holds another id; the last two
    // are the right file, yet it really lies in Documents, which the link in projects only hides.
    QTest::newRow("a text file in the profile folder") << "text" << ".Larkspan/notes.txt";
    QTest::newRow("a text file in the home folder") << "text" << "notes.txt";
    QTest::newRow("a text file named like a manuscript") << "text" << "projects/notes.larkspan";
    QTest::newRow("another manuscript's file") << "other" << "projects/other.larkspan";
    QTest::newRow("its own file outside the program's folders") << "own" << "Documents/book.larkspan";
    QTest::newRow("a link to its own file outside") << "link" << "projects/book.larkspan";
}

void TestManuscriptService::deleteLeavesFilesThatAreNotTheManuscripts() {
    QFETCH(QString, kind);
    QFETCH(QString, registeredPath);
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, home.filePath("projects"));
    QDir root(home.path());
    const QString id = service.createManuscript(QStringLiteral("Victim"), {});
    const QString ownPath = *service.manuscriptPath;
    const QString other = service.createManuscript(QStringLiteral("Bystander"), {});
    const QString otherPath = *service.manuscriptPath;
    service.closeManuscript();

    const QString file = root.filePath(registeredPath);
    QVERIFY(root.mkpath(QFileInfo(file).absolutePath()));
    if (kind == QStringLiteral("text")) {
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("my notes");
    } else if (kind == QStringLiteral("other")) {
        // A copy is made, not a move, so that the second manuscript stays intact at its own path
        // and can be checked at the end.
        QVERIFY(QFile::copy(otherPath, file));
    } else if (kind == QStringLiteral("own")) {
        QVERIFY(QFile::rename(ownPath, file));
    } else {
        const QString outside = root.filePath("Documents/book.larkspan");
        QVERIFY(root.mkpath(root.filePath("Documents")));
        QVERIFY(QFile::rename(ownPath, outside));
        // The registered path lies inside the projects folder while the file behind it does not. A
        // check of the path as written would accept it, so the link has to be resolved before
        // deciding.
        QVERIFY(QFile::link(outside, file));
    }
    // The canonical path leads through a link to the real file. The bytes compared before and
    // after are therefore those of the manuscript itself in the link case as well.
    QFile original(QFileInfo(file).canonicalFilePath());
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    OrderedJson config = handler.loadConfig();
    config["manuscripts"][id.toStdString()]["path"] = file.toStdString();
    handler.saveConfig(config);

    try {
        service.deleteManuscriptById(id);
        QFAIL("a file that is not the manuscript's own must not be deleted");
    } catch (const InvalidValue &error) {
        // The message has to name the file that was kept and also say that the entry is gone from
        // the list. The exception thus reports a deletion half carried out, not one without
        // effect.
        QVERIFY2(error.message().startsWith(QStringLiteral("The file was not deleted: '") + file + "'"),
                 qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral("'Victim' was removed from the list")),
                 qPrintable(error.message()));
    }
    QVERIFY(QFileInfo::exists(file));
    QFile kept(QFileInfo(file).canonicalFilePath());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), bytes);
    // The author confirmed: the entry goes, the other manuscript stays.
    QVERIFY(!handler.getManuscripts().contains(id.toStdString()));
    QVERIFY(handler.getManuscripts().contains(other.toStdString()));
    QVERIFY(QFileInfo::exists(otherPath));
}

void TestManuscriptService::deleteOutsideTheProjectsFolderRemovesItsRestorePoints() {
    // The active sample lives in the profile folder, its restore points beside it.
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QStringLiteral("Sample"), {});
    const QString created = *service.manuscriptPath;
    service.closeManuscript();
    // The file is renamed as well as moved, so its stem is now sample and no longer the id. The
    // restore points are looked up by that stem, beside the file, which is why the folder below is
    // called sample.
    const QString file = QDir(handler.configDir).filePath(QStringLiteral("samples/sample.larkspan"));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QVERIFY(QFile::rename(created, file));
    OrderedJson config = handler.loadConfig();
    config["manuscripts"][id.toStdString()]["path"] = file.toStdString();
    handler.saveConfig(config);
    const QString points = QDir(handler.configDir).filePath(QStringLiteral("samples/restore_points/sample"));
    QVERIFY(QDir().mkpath(points + QStringLiteral("/deep")));
    QVERIFY(QFile(points + QStringLiteral("/deep/point.larkspan")).open(QIODevice::WriteOnly));
    const QString neighbour = QDir(handler.configDir).filePath(QStringLiteral("samples/restore_points/other"));
    QVERIFY(QDir().mkpath(neighbour));

    // This file also lies outside the projects folder, but within the handler's configuration
    // folder, where deletion is allowed. The file and its own restore points go, and the folder
    // other beside them stays.
    QCOMPARE(service.deleteManuscriptById(id), QStringLiteral("Sample"));
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(!QFileInfo::exists(points));
    QVERIFY(QFileInfo(neighbour).isDir());
    QVERIFY(!handler.getManuscripts().contains(id.toStdString()));
}

void TestManuscriptService::closeCommitsAndClears() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    service.closeManuscript(); // nothing open: nothing happens
    const QString id = service.createManuscript(QStringLiteral("Close"), {});
    const QString path = *service.manuscriptPath;
    // The transaction is deliberately left open, so that closing has to deal with it. A rollback
    // would lose the author's last edit.
    handler.beginTransaction();
    handler.execute(QStringLiteral("UPDATE manuscript SET synopsis = 'kept' WHERE id = ?"), {id});
    service.closeManuscript();
    QVERIFY(!service.connection && !service.manuscriptPath && !handler.hasConnection());
    // A new connection sees only what was committed to the file. Had the change been dropped, the
    // synopsis would still be NULL and come back as an empty string instead of kept.
    SqliteConnection db(path);
    QCOMPARE(db.execute(QStringLiteral("SELECT synopsis FROM manuscript")).scalar().toString(), QStringLiteral("kept"));
}

LARKSPAN_TEST_MAIN(TestManuscriptService)
#include "tst_manuscriptservice.moc"
