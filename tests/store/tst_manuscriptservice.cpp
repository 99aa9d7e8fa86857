#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/manuscriptservice.h"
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

QString registryText(const DBHandler &handler) {
    QFile file(handler.configFile);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// A file as an early version wrote it: the four base tables, no stamp.
void writeLegacyFile(const QString &path, const QString &id, const QString &author) {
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

QString settingValue(SqliteConnection &db, const QString &key) {
    return db.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key}).scalar().toString();
}

} // namespace

class TestManuscriptService : public QObject {
    Q_OBJECT
private slots:
    void init() { setStderrSink([](const QString &) {}); }
    void cleanup() { setStderrSink({}); }

    void createBuildsCompleteFile();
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
    QCOMPARE(service.connection.get(), handler.connection.get());

    SqliteConnection &db = *handler.connection;
    QCOMPARE(db.userVersion(), CURRENT_SCHEMA_VERSION);
    const QList<Row> rows = db.execute(QStringLiteral("SELECT id, title, synopsis, content, author, created_at, "
                                                      "updated_at FROM manuscript")).rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString(), id);
    QCOMPARE(rows[0][1].toString(), QStringLiteral("Ünder Glass"));
    QVERIFY(!rows[0][2].isValid() && !rows[0][3].isValid() && !rows[0][4].isValid());
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00$").match(rows[0][5].toString()).hasMatch());
    QCOMPARE(rows[0][6], rows[0][5]);
    QCOMPARE(settingValue(db, "author"), QStringLiteral("Ada Byron"));
    QCOMPARE(db.execute(QStringLiteral("PRAGMA foreign_keys")).scalar().toInt(), 1);

    SchemaInstaller installer;
    QVERIFY(installer.verifySchema(path).isEmpty());

    const ordered_json config = handler.loadConfig();
    QCOMPARE(QString::fromStdString(config["lastOpenedManuscript"].get<std::string>()), id);
    QCOMPARE(QString::fromStdString(config["manuscripts"][id.toStdString()]["path"].get<std::string>()), path);
    QCOMPARE(QString::fromStdString(config["manuscripts"][id.toStdString()]["title"].get<std::string>()),
             QStringLiteral("Ünder Glass"));
    QVERIFY(registryText(handler).contains("\\u00dcnder Glass"));
}

void TestManuscriptService::createWithoutAuthorStoresEmptySetting() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    service.createManuscript(QStringLiteral("Nameless"), QString());
    const ResultSet result =
        handler.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {QStringLiteral("author")});
    QCOMPARE(result.rows().size(), 1);
    QCOMPARE(result.scalar().typeId(), QMetaType::QString);
    QCOMPARE(result.scalar().toString(), QString());
}

void TestManuscriptService::createFailureKeepsPreviousManuscript() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString first = service.createManuscript(QStringLiteral("First"), QStringLiteral("A"));
    const auto previous = handler.connection;
    const QString previousPath = *service.manuscriptPath;

    handler.setSchemaPath(home.filePath("nowhere/schema.sql"));
    try {
        service.createManuscript(QStringLiteral("Second"), QStringLiteral("B"));
        QFAIL("creating without a schema resource must fail");
    } catch (const FileNotFoundError &error) {
        QCOMPARE(error.message(), QStringLiteral("schema.sql not located."));
    }
    QCOMPARE(handler.connection.get(), previous.get());
    QCOMPARE(*service.manuscriptPath, previousPath);
    QCOMPARE(handler.execute(QStringLiteral("SELECT title FROM manuscript")).scalar().toString(), QStringLiteral("First"));
    QCOMPARE(QDir(handler.defaultProjectDir).entryList({"*.larkspan*"}, QDir::Files), QStringList{first + ".larkspan"});
    QCOMPARE(handler.getManuscripts().size(), size_t(1));
    QCOMPARE(*handler.getLastOpenedManuscript(), first);

    // A resource that breaks halfway leaves no partial file either.
    QFile broken(home.filePath("broken.sql"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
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
    QCOMPARE(first.size(), 5);
    QCOMPARE(first[1].toString(), QStringLiteral("F1"));
    QCOMPARE(first[2].toLongLong(), 1);
    QCOMPARE(first[3].toString(), QStringLiteral("front"));
    QCOMPARE(first[4].toString(), QStringLiteral("title_page"));
    // A chapter written without an anchor is a normal one.
    handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES (?, ?, ?, ?)"),
                    {"n3", id, "N3", 3});
    QCOMPARE(service.getChapters()[4][3].toString(), QStringLiteral("normal"));
}

void TestManuscriptService::listsScenesAndSectionsByPosition() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QStringLiteral("Nested"), {});
    handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c', ?, 'C', 1)"), {id});
    handler.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('d', ?, 'D', 2)"), {id});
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
    QVERIFY(!sections[1][1].isValid());
    QVERIFY(service.getSections("nothing").isEmpty());
}

void TestManuscriptService::listingWithoutConnectionFails() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    for (const auto &call : std::initializer_list<std::function<void()>>{
             [&] { service.getChapters(); }, [&] { service.getScenes("c"); }, [&] { service.getSections("s"); }}) {
        try {
            call();
            QFAIL("listing without a manuscript must fail");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.message(), QStringLiteral("No active database connection"));
        }
    }
}

void TestManuscriptService::openMovesLegacyAuthor_data() {
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QVariant>("legacy");
    QTest::addColumn<QString>("expected");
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
    SchemaInstaller().installSchema(path);
    {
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
    service.migrateConfirmCallback = [&](int from, int to) {
        asked.append({from, to});
        return true;
    };
    service.openManuscript(path);
    QCOMPARE(asked, (QList<std::pair<int, int>>{{0, 7}}));
    QVERIFY(service.lastCompatibilityReport);
    QVERIFY(service.lastCompatibilityReport->migrated);
    QCOMPARE(service.lastCompatibilityReport->from_version, 0);
    QCOMPARE(service.lastCompatibilityReport->to_version, 7);
    const QString backup = service.lastCompatibilityReport->backup_path.value_or(QString());
    QVERIFY(QFileInfo(backup).fileName().startsWith("old.pre-migration-legacy-"));
    QVERIFY(QFileInfo::exists(backup));
    QCOMPARE(handler.connection->userVersion(), 7);
    QCOMPARE(service.getChapters().first()[3].toString(), QStringLiteral("normal"));
    QCOMPARE(settingValue(*handler.connection, "author"), QStringLiteral("Old Hand"));
    // The backup is never registered.
    const ordered_json registry = handler.getManuscripts();
    QCOMPARE(registry.size(), size_t(1));
    QCOMPARE(QString::fromStdString(registry[id.toStdString()]["path"].get<std::string>()), path);
}

void TestManuscriptService::refusedOpenKeepsPreviousManuscript() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    service.createManuscript(QStringLiteral("Current"), {});
    const QString currentPath = *service.manuscriptPath;
    service.closeManuscript();
    service.openManuscript(currentPath);
    const auto report = service.lastCompatibilityReport;
    QVERIFY(report && !report->migrated && report->from_version == 7 && report->to_version == 7 && !report->backup_path);
    const auto previous = handler.connection;

    const QString newer = home.filePath("newer.larkspan");
    SchemaInstaller().installSchema(newer);
    SchemaInstaller().stampSchemaVersion(newer, 8);
    QVERIFY_THROWS_EXCEPTION(NewerSchemaError, service.openManuscript(newer));
    service.migrateConfirmCallback = [](int, int) { return false; };
    const QString legacy = home.filePath("legacy.larkspan");
    writeLegacyFile(legacy, newUuid(), {});
    QVERIFY_THROWS_EXCEPTION(MigrationCancelledError, service.openManuscript(legacy));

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
    QCOMPARE(service.openManuscriptById(id), QStringLiteral("Gone"));
    QCOMPARE(*handler.getLastOpenedManuscript(), id);
    QVERIFY(handler.loadConfig()["manuscripts"][id.toStdString()].contains("lastOpened"));
    service.closeManuscript();

    QVERIFY(QFile::remove(path));
    try {
        service.openManuscriptById(id);
        QFAIL("opening a deleted manuscript must fail");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), QStringLiteral("Manuscript not found"));
    }
    QVERIFY(!handler.loadConfig()["manuscripts"].contains(id.toStdString()));
    QVERIFY(!handler.hasConnection());
}

void TestManuscriptService::deleteOtherManuscriptKeepsConnection() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString other = service.createManuscript(QStringLiteral("Other"), {});
    const QString otherPath = *service.manuscriptPath;
    const QString current = service.createManuscript(QStringLiteral("Current"), {});
    const auto connection = handler.connection;

    QCOMPARE(service.deleteManuscriptById(other), QStringLiteral("Other"));
    QVERIFY(!QFileInfo::exists(otherPath));
    QCOMPARE(handler.connection.get(), connection.get());
    QCOMPARE(handler.execute(QStringLiteral("SELECT id FROM manuscript")).scalar().toString(), current);
    QVERIFY(!handler.getManuscripts().contains(other.toStdString()));
    QVERIFY_THROWS_EXCEPTION(ValueError, service.deleteManuscriptById(other));
}

void TestManuscriptService::deleteOpenManuscriptClosesAndRemovesRestorePoints() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    const QString id = service.createManuscript(QString(), {});
    const QString path = *service.manuscriptPath;
    const QString restore = QDir(handler.defaultProjectDir).filePath("restore_points/" + id);
    QVERIFY(QDir().mkpath(restore + "/deep"));
    QFile(restore + "/deep/point.larkspan").open(QIODevice::WriteOnly);
    const QString neighbour = QDir(handler.defaultProjectDir).filePath("restore_points/keep");
    QVERIFY(QDir().mkpath(neighbour));

    QCOMPARE(service.deleteManuscriptById(id), QStringLiteral("Untitled"));
    QVERIFY(!service.connection && !service.manuscriptPath && !handler.hasConnection());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(restore));
    QVERIFY(QFileInfo(neighbour).isDir());
    QVERIFY(!handler.getLastOpenedManuscript());
}

void TestManuscriptService::closeCommitsAndClears() {
    test::TestHome home;
    DBHandler handler;
    ManuscriptService service(handler, handler.defaultProjectDir);
    service.closeManuscript(); // nothing open: nothing happens
    const QString id = service.createManuscript(QStringLiteral("Close"), {});
    const QString path = *service.manuscriptPath;
    handler.beginTransaction();
    handler.execute(QStringLiteral("UPDATE manuscript SET synopsis = 'kept' WHERE id = ?"), {id});
    service.closeManuscript();
    QVERIFY(!service.connection && !service.manuscriptPath && !handler.hasConnection());
    SqliteConnection db(path);
    QCOMPARE(db.execute(QStringLiteral("SELECT synopsis FROM manuscript")).scalar().toString(), QStringLiteral("kept"));
}

LARKSPAN_TEST_MAIN(TestManuscriptService)
#include "tst_manuscriptservice.moc"
