/*
 * Checks how DBHandler keeps config.json and the registry of manuscripts in it: seeding, saving,
 * recovery from content it cannot read, and discovery of files in the project folder. Each test
 * works in a temporary home, prepares files on disk, calls the handler and then compares the
 * bytes, the registry and the log lines. The clock is pinned and the stderr log is captured before
 * each test, so stamps, backup names and messages can be compared exactly. Where a test must show
 * that nothing was written, it compares the file's inode or its bytes, because a save puts a new
 * file in place of the old one.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "support/testhome.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/stderrlog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>
#include <sys/stat.h>

using namespace larkspan;

namespace {

// The 250 milliseconds matter: the last opened stamp keeps them as .250000, while the ignored_at
// stamp ends at whole seconds.
const QDateTime PINNED(QDate(2026, 3, 4), QTime(5, 6, 7, 250), QTimeZone::utc());

// A file that cannot be opened reads as empty bytes, so compare with non-empty content where the
// file has to exist.
QByteArray bytesOf(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Writes straight into the file, past the handler, as an outside editor would. It returns void
// because QVERIFY leaves the function with a bare return.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Tells a replaced file from one left alone: a save renames a new file over the old one and so
// changes the inode. If stat fails the result is 0, as the struct starts zeroed.
ino_t inodeOf(const QString &path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

// A complete manuscript file with one manuscript row.
void writeManuscript(const QString &path, const QString &id, const QVariant &title) {
    // Each of the two temporaries ends with its own statement, so no connection made here is left
    // on the file when the handler looks at it.
    SchemaInstaller().installSchema(path);
    SqliteConnection(path).execute(QStringLiteral("INSERT INTO manuscript (id, title) VALUES (?, ?)"), {id, title});
}

// Throws if the value is not a string, so a missing or null entry ends the test as an error and is
// not read as an empty text.
QString text(const OrderedJson &value) { return QString::fromStdString(value.get<std::string>()); }

} // namespace

class TestDBHandler : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void seedIsWrittenByteForByte();
    void existingConfigNeverRewritten_data();
    void existingConfigNeverRewritten();
    void writesKeepOrderAndReplaceTheFile();
    void invalidJsonIsKeptAndReported();
    void invalidJsonBackupFailure();
    void nonObjectConfigIsRefused();
    void unreadableConfigIsRecoveredOnce_data();
    void unreadableConfigIsRecoveredOnce();
    void recoveryWithoutCopyLeavesTheFile();
    void readableConfigIsNotRecovered();
    void registerAndUnregister();
    void lastOpenedPointer();
    void ignoredList();
    void discoveryRegistersCopiedFile();
    void discoverySkips_data();
    void discoverySkips();
    void ignoredIdIsSilent();
    void pendingDiscoveryRegistersNothing();
    void missingFileDropsEntryAndPointer();
    void renamedFileMovesOverTwoRefreshes();
    void peekIsReadOnly();

private:
    // The lines the handler logged during the current test, in order. Tests clear it midway when
    // they want only the lines of a later call.
    QStringList m_lines;
};

// Qt Test runs this before each test and again before each data row. The sink is set before a test
// builds its handler, so lines logged by the constructor are caught too.
void TestDBHandler::init() {
    m_lines.clear();
    setStderrSink([this](const QString &line) { m_lines << line; });
    Clock::setOverride([] { return PINNED; });
}

// The sink holds a pointer to this object and both overrides are global, so they are taken back
// after each test.
void TestDBHandler::cleanup() {
    setStderrSink({});
    Clock::clearOverride();
}

void TestDBHandler::seedIsWrittenByteForByte() {
    test::TestHome home;
    DBHandler handler;
    // Constructing the handler is enough to write the file; nothing has been loaded or saved yet.
    QFile file(handler.configFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Spelled out in full because key order, the indent of four spaces and the missing newline at
    // the end are all part of what is checked. Only the project folder depends on the temporary
    // home.
    const QByteArray expected = QByteArray("{\n    \"projectDir\": \"") + (home.path() + "/LarkspanProjects").toUtf8()
                                + "\",\n    \"defaults\": {\n"
                                  "        \"show_chapter_titles_in_derived\": true,\n"
                                  "        \"show_scene_titles_in_derived\": false,\n"
                                  "        \"show_section_titles_in_derived\": false,\n"
                                  "        \"keep_chapter_titles_on_rollup\": true,\n"
                                  "        \"keep_scene_titles_on_rollup\": false,\n"
                                  "        \"keep_section_titles_on_rollup\": false,\n"
                                  "        \"default_font_family\": \"Liberation Sans\",\n"
                                  "        \"default_font_size\": 11,\n"
                                  "        \"default_text_color\": \"#000000\",\n"
                                  "        \"default_background_color\": \"#ffffff\",\n"
                                  "        \"default_paragraph_style\": \"normal\"\n"
                                  "    }\n}";
    QCOMPARE(file.readAll(), expected);
    QVERIFY(QFileInfo(home.filePath("LarkspanProjects")).isDir());
}

// Three of the four contents could not be loaded as a config. They must still survive
// construction, since replacing them would lose what the user had.
void TestDBHandler::existingConfigNeverRewritten_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("object") << QByteArray("{\"manuscripts\": {}, \"extra\": [1, 2]}\n");
    QTest::newRow("invalid") << QByteArray("{not json");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray("[]");
}

void TestDBHandler::existingConfigNeverRewritten() {
    QFETCH(QByteArray, content);
    test::TestHome home;
    QVERIFY(QDir().mkpath(home.filePath(".Larkspan")));
    const QString config = home.filePath(".Larkspan/config.json");
    // The file has to be there before the handler is constructed, as construction is the step that
    // seeds a missing one.
    writeBytes(config, content);
    DBHandler handler;
    QCOMPARE(handler.configFile, config);
    QCOMPARE(bytesOf(config), content);
    QVERIFY(QFileInfo(home.filePath("LarkspanProjects")).isDir());
    // No warning appears even for broken content: the constructor leaves an existing file unread
    // or at least unreported, and the report comes with the first load.
    QVERIFY(m_lines.isEmpty());
}

void TestDBHandler::writesKeepOrderAndReplaceTheFile() {
    test::TestHome home;
    DBHandler handler;
    const ino_t before = inodeOf(handler.configFile);
    OrderedJson config = handler.loadConfig();
    // A key that exists keeps its place when it gets a new value, so the size must still stand
    // directly before default_text_color further down.
    config["defaults"]["default_font_size"] = 14;
    config["zeta"] = "Café — “quoted”";
    config["alpha"] = OrderedJson::object({{"b", 1}, {"a", nullptr}});
    handler.saveConfig(config);

    const QByteArray written = bytesOf(handler.configFile);
    QCOMPARE(written, QByteArray::fromStdString(config.dump(4, ' ', true)));
    for (char c : written)
        QVERIFY(static_cast<unsigned char>(c) < 0x80);
    QVERIFY(!written.endsWith('\n'));
    QVERIFY(written.contains("\"zeta\": \"Caf\\u00e9 \\u2014 \\u201cquoted\\u201d\""));
    QVERIFY(written.contains("\"default_font_size\": 14,\n        \"default_text_color\""));
    const qsizetype projectAt = written.indexOf("\"projectDir\"");
    const qsizetype defaultsAt = written.indexOf("\"defaults\"");
    const qsizetype zetaAt = written.indexOf("\"zeta\"");
    const qsizetype alphaAt = written.indexOf("\"alpha\"");
    // New keys go to the end in the order they were added: zeta stays before alpha, and inside
    // alpha b stays before a. Sorted keys would turn both pairs round.
    QVERIFY(projectAt < defaultsAt && defaultsAt < zetaAt && zetaAt < alphaAt);
    QVERIFY(written.indexOf("\"b\": 1") < written.indexOf("\"a\": null"));
    // Written beside and renamed over: a new file, no temporary left behind.
    QVERIFY(inodeOf(handler.configFile) != before);
    QCOMPARE(QDir(handler.configDir).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
    // Reading takes UTF-8 as well as escapes.
    writeBytes(handler.configFile, "{\"t\": \"Caf\xc3\xa9\"}");
    QCOMPARE(text(handler.loadConfig()["t"]), QStringLiteral("Café"));
}

void TestDBHandler::invalidJsonIsKeptAndReported() {
    test::TestHome home;
    DBHandler handler;
    const QByteArray broken("{\"manuscripts\": {,}}");
    writeBytes(handler.configFile, broken);
    // The backup's name carries local time to the second, so the pinned UTC moment is converted
    // first. On a machine set to UTC the ending is .corrupt-20260304T050607.
    const QString backup = handler.configFile + ".corrupt-" + PINNED.toLocalTime().toString("yyyyMMddTHHmmss");

    QString parserError;
    try {
        handler.loadConfig();
        QFAIL("a broken config must not load");
    } catch (const JsonParseError &error) {
        parserError = error.message();
    }
    QVERIFY(!parserError.isEmpty());
    // The logged line must quote the same parser message that the exception carries, and name both
    // the config and its backup.
    QCOMPARE(m_lines, QStringList{QStringLiteral("WARNING: %1 is not valid JSON (%2). Backup written to %3 before re-raising.")
                                      .arg(handler.configFile, parserError, backup)});
    QCOMPARE(bytesOf(backup), broken);
    QCOMPARE(bytesOf(handler.configFile), broken);

    // Every later load fails the same way and nothing replaces the file.
    QVERIFY_THROWS_EXCEPTION(JsonParseError, handler.registerManuscript(newUuid(), "T", "/x.larkspan"));
    QVERIFY_THROWS_EXCEPTION(JsonParseError, handler.getManuscripts());
    QCOMPARE(bytesOf(handler.configFile), broken);
    // One line for each of the three failed loads: loadConfig, registerManuscript and
    // getManuscripts.
    QCOMPARE(m_lines.size(), 3);
}

void TestDBHandler::nonObjectConfigIsRefused() {
    test::TestHome home;
    DBHandler handler;
    // This is valid JSON, but the handler looks settings up by key, so an array is treated like a
    // file that does not parse: backup, one warning, and the original left as it was.
    writeBytes(handler.configFile, "[1, 2]");
    try {
        handler.getManuscripts();
        QFAIL("a config that is not an object must not load");
    } catch (const JsonParseError &error) {
        QCOMPARE(error.message(), QStringLiteral("the top-level value is not an object"));
    }
    const QString backup = handler.configFile + ".corrupt-" + PINNED.toLocalTime().toString("yyyyMMddTHHmmss");
    QCOMPARE(bytesOf(backup), QByteArray("[1, 2]"));
    QCOMPARE(bytesOf(handler.configFile), QByteArray("[1, 2]"));
    QCOMPARE(m_lines.size(), 1);
}

void TestDBHandler::invalidJsonBackupFailure() {
    test::TestHome home;
    DBHandler handler;
    writeBytes(handler.configFile, "nope");
    const QString backup = handler.configFile + ".corrupt-" + PINNED.toLocalTime().toString("yyyyMMddTHHmmss");
    // The pinned clock makes the backup's name known beforehand, so a folder can be put exactly
    // there and the copy has to fail.
    QVERIFY(QDir().mkpath(backup)); // a folder in the way of the copy
    QVERIFY_THROWS_EXCEPTION(JsonParseError, handler.loadConfig());
    // The copy's own failure is logged with the system's words first; the warning closes the report.
    QCOMPARE(m_lines.size(), 2);
    QVERIFY2(m_lines[0].startsWith(QStringLiteral("Larkspan: writing ")), qPrintable(m_lines[0]));
    const QString prefix = QStringLiteral("WARNING: %1 is not valid JSON (").arg(handler.configFile);
    QVERIFY2(m_lines[1].startsWith(prefix), qPrintable(m_lines[1]));
    QVERIFY2(m_lines[1].contains(QStringLiteral("). Backup attempt also failed (")), qPrintable(m_lines[1]));
    QVERIFY(m_lines[1].endsWith(QStringLiteral(").")));
    // A failed backup changes neither the exception nor the file: the parse error is still what
    // the caller gets.
    QCOMPARE(bytesOf(handler.configFile), QByteArray("nope"));
}

void TestDBHandler::unreadableConfigIsRecoveredOnce_data() {
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<QString>("problem");
    // An empty problem means that the wording comes from the parser, so the test asks only that
    // there is some. The array row has the handler's own fixed text.
    QTest::newRow("not JSON") << QByteArray("{\"manuscripts\": {,}}") << QString();
    QTest::newRow("array") << QByteArray("[1, 2]") << QStringLiteral("the top-level value is not an object");
    QTest::newRow("empty") << QByteArray() << QString();
    // 1e400 is well-formed JSON, but the largest double is about 1.8e308, so the value cannot be
    // held and the config counts as unreadable.
    QTest::newRow("number beyond a double") << QByteArray("{\"defaults\": {\"default_font_size\": 1e400}}") << QString();
}

void TestDBHandler::unreadableConfigIsRecoveredOnce() {
    QFETCH(QByteArray, broken);
    QFETCH(QString, problem);
    test::TestHome home;
    DBHandler handler;
    // Taken before the file is broken, to show later that recovery writes the very same defaults
    // as the first start.
    const QByteArray seeded = bytesOf(handler.configFile);
    writeBytes(handler.configFile, broken);
    QVERIFY(!handler.configRecovery());

    // Unlike loadConfig, which only reports, this replaces the broken file once its copy exists,
    // and hands back where the copy is and what was wrong.
    const auto recovery = handler.recoverUnreadableConfig();
    QVERIFY(recovery);
    const QString backup = handler.configFile + ".corrupt-" + PINNED.toLocalTime().toString("yyyyMMddTHHmmss");
    QCOMPARE(recovery->backupPath, backup);
    if (!problem.isEmpty())
        QCOMPARE(recovery->problem, problem);
    QVERIFY(!recovery->problem.isEmpty());
    QCOMPARE(bytesOf(backup), broken);
    // The program goes on with the seeded defaults, and every later read works.
    QCOMPARE(bytesOf(handler.configFile), seeded);
    QVERIFY(handler.getManuscripts().empty());
    // The handler also remembers the recovery, so the message can be shown later than the moment
    // it happened.
    QCOMPARE(handler.configRecovery()->backupPath, backup);
    const QString message = DBHandler::configRecoveryMessage(*recovery);
    QVERIFY2(message.contains(backup) && message.contains(recovery->problem), qPrintable(message));
    QVERIFY(message.startsWith(QStringLiteral("Larkspan could not read its settings file")));
    // A menu name ending in an ellipsis never takes a full stop straight after it.
    QVERIFY2(!message.contains(QStringLiteral("\u2026.")), qPrintable(message));
    QVERIFY2(message.endsWith(QStringLiteral("Import Larkspan File\u2026 in the File menu.")), qPrintable(message));

    // The same bytes met again a minute later are not copied a second time.
    Clock::setOverride([] { return PINNED.addSecs(60); });
    writeBytes(handler.configFile, broken);
    // A new handler after a minute: a second copy would be named 050707 in place of 050607, so the
    // old path shows that the existing copy was found by its content.
    DBHandler later;
    QCOMPARE(later.recoverUnreadableConfig()->backupPath, backup);
    QCOMPARE(QDir(handler.configDir).entryList({"config.json.corrupt-*"}, QDir::Files | QDir::Hidden).size(), 1);
    // Nor when an ordinary load meets them.
    writeBytes(handler.configFile, broken);
    QVERIFY_THROWS_EXCEPTION(JsonParseError, later.loadConfig());
    QCOMPARE(QDir(handler.configDir).entryList({"config.json.corrupt-*"}, QDir::Files | QDir::Hidden).size(), 1);
    // Other broken bytes are kept beside the first copy.
    writeBytes(handler.configFile, broken + "x");
    // One more byte makes the content different, so it gets a copy of its own. The clock moved on
    // by a minute, which keeps the two names apart.
    const QString second = later.recoverUnreadableConfig()->backupPath;
    QVERIFY(second != backup);
    QCOMPARE(bytesOf(second), broken + "x");
    QCOMPARE(bytesOf(backup), broken);
}

void TestDBHandler::recoveryWithoutCopyLeavesTheFile() {
    test::TestHome home;
    DBHandler handler;
    writeBytes(handler.configFile, "nope");
    const QString backup = handler.configFile + ".corrupt-" + PINNED.toLocalTime().toString("yyyyMMddTHHmmss");
    QVERIFY(QDir().mkpath(backup)); // a folder in the way of the copy
    try {
        // The copy comes first and is a condition for the rest: without it the broken file is the
        // only trace of the user's settings, so recovery throws and seeds nothing.
        handler.recoverUnreadableConfig();
        QFAIL("without a copy the file must not be replaced");
    } catch (const FileSystemError &error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Larkspan cannot read its settings file %1 (")
                                                .arg(handler.configFile)),
                 qPrintable(error.message()));
        QVERIFY(error.message().endsWith(QStringLiteral("Move the file aside and start Larkspan again.")));
    }
    QCOMPARE(bytesOf(handler.configFile), QByteArray("nope"));
    // No recovery is recorded, so a caller cannot take the failed attempt for a finished one.
    QVERIFY(!handler.configRecovery());
}

void TestDBHandler::readableConfigIsNotRecovered() {
    test::TestHome home;
    DBHandler handler;
    const QByteArray content("{\"manuscripts\": {}, \"extra\": [1, 2]}\n");
    writeBytes(handler.configFile, content);
    // The file lacks the seeded keys, but it parses to an object and that is enough. Recovery must
    // not add defaults, write a copy or log a line.
    QVERIFY(!handler.recoverUnreadableConfig());
    QVERIFY(!handler.configRecovery());
    QCOMPARE(bytesOf(handler.configFile), content);
    QVERIFY(m_lines.isEmpty());
    QCOMPARE(QDir(handler.configDir).entryList({"config.json.corrupt-*"}, QDir::Files | QDir::Hidden).size(), 0);
}

void TestDBHandler::registerAndUnregister() {
    test::TestHome home;
    DBHandler handler;
    const QString a = newUuid(), b = newUuid();
    const QString pathA = home.filePath("a.larkspan"), pathB = home.filePath("b.larkspan");
    writeManuscript(pathA, a, "A");
    writeManuscript(pathB, b, "B");
    handler.registerManuscript(a, "A", pathA);
    // Stamps the entry of a and points lastOpenedManuscript at it. Registering a again below drops
    // the stamp but must leave the pointer.
    handler.setLastOpenedManuscript(a);
    QVERIFY(handler.loadConfig()["manuscripts"][a.toStdString()].contains("lastOpened"));
    handler.registerManuscript(b, "B", pathB);
    handler.registerManuscript(a, "A again", pathA); // replaces the entry, drops lastOpened
    OrderedJson config = handler.loadConfig();
    QCOMPARE(config["manuscripts"][a.toStdString()], OrderedJson({{"title", "A again"}, {"path", pathA.toStdString()}}));
    QCOMPARE(text(config["lastOpenedManuscript"]), a);
    std::vector<std::string> keys;
    for (const auto &[key, value] : config.items())
        keys.push_back(key);
    // The order follows the calls: the seeded keys, then manuscripts from the first registration,
    // then the pointer.
    QCOMPARE(keys, (std::vector<std::string>{"projectDir", "defaults", "manuscripts", "lastOpenedManuscript"}));

    // The pointer names a, so removing b leaves it; removing a takes the whole key away and does
    // not set it to null.
    handler.unregisterManuscript(b);
    QCOMPARE(text(handler.loadConfig()["lastOpenedManuscript"]), a);
    handler.unregisterManuscript(a);
    QVERIFY(!handler.loadConfig().contains("lastOpenedManuscript"));
    // An id that is not registered changes nothing and writes nothing.
    const ino_t before = inodeOf(handler.configFile);
    handler.unregisterManuscript(newUuid());
    // The same inode shows that no save happened at all, not merely that the content is equal.
    QCOMPARE(inodeOf(handler.configFile), before);
    QVERIFY(m_lines.isEmpty());
}

void TestDBHandler::lastOpenedPointer() {
    test::TestHome home;
    DBHandler handler;
    // A seeded config has no such key. The absent key here and the null written by clearing below
    // both read as no manuscript.
    QVERIFY(!handler.getLastOpenedManuscript());
    const QString id = newUuid();
    const QString path = home.filePath("m.larkspan");
    writeManuscript(path, id, "M");
    handler.registerManuscript(id, "M", path);
    handler.setLastOpenedManuscript(id);
    QCOMPARE(text(handler.loadConfig()["manuscripts"][id.toStdString()]["lastOpened"]),
             QStringLiteral("2026-03-04T05:06:07.250000+00:00"));
    handler.clearLastOpenedManuscript();
    QVERIFY(bytesOf(handler.configFile).contains("\"lastOpenedManuscript\": null"));
    QVERIFY(!handler.getLastOpenedManuscript());
    // An unregistered id is pointed at but nothing is stamped.
    const QString stranger = newUuid();
    // The pointer is set without asking whether the id is registered, and no entry is made up for
    // it. Code that follows the pointer must expect an id that has no entry.
    handler.setLastOpenedManuscript(stranger);
    QCOMPARE(*handler.getLastOpenedManuscript(), stranger);
    QVERIFY(!handler.loadConfig()["manuscripts"].contains(stranger.toStdString()));
}

void TestDBHandler::ignoredList() {
    test::TestHome home;
    DBHandler handler;
    QCOMPARE(handler.getIgnoredManuscripts(), OrderedJson::object());
    // An empty id is passed over before anything is written, so the ignored_manuscripts key is not
    // even created.
    handler.addIgnoredManuscript(QString());
    QVERIFY(!handler.loadConfig().contains("ignored_manuscripts"));
    QVERIFY(!handler.removeIgnoredManuscript(QString()));

    OrderedJson config = handler.loadConfig();
    config["ignored_manuscripts"] = "not an object";
    handler.saveConfig(config);
    // A value of the wrong type reads as an empty list, and the next add puts an object in its
    // place, so one bad value does not block the feature.
    QCOMPARE(handler.getIgnoredManuscripts(), OrderedJson::object());
    handler.addIgnoredManuscript("x1");
    handler.addIgnoredManuscript("x2", "/p.larkspan", "Title", "moved");
    const OrderedJson ignored = handler.getIgnoredManuscripts();
    // With only an id given, path and title are empty strings and the reason is user_declined. The
    // stamp ends in whole seconds, without the .250000 of lastOpened.
    QCOMPARE(ignored["x1"], OrderedJson({{"path", ""}, {"title", ""}, {"ignored_at", "2026-03-04T05:06:07+00:00"},
                                          {"reason", "user_declined"}}));
    QCOMPARE(text(ignored["x2"]["reason"]), QStringLiteral("moved"));
    // True means that an entry was removed, so the second call for the same id gives false.
    QVERIFY(handler.removeIgnoredManuscript("x1"));
    QVERIFY(!handler.removeIgnoredManuscript("x1"));
    QCOMPARE(handler.getIgnoredManuscripts().size(), size_t(1));
}

void TestDBHandler::discoveryRegistersCopiedFile() {
    test::TestHome home;
    DBHandler handler;
    const QString id = newUuid();
    const QString path = QDir(handler.defaultProjectDir).filePath("copied.larkspan");
    writeManuscript(path, id, "Copied Tale");
    // Asking for the registry is what starts discovery: the project folder is scanned, the file's
    // id and title are read from its manuscript row, and the entry is saved.
    const OrderedJson registry = handler.getManuscripts();
    QCOMPARE(registry.size(), size_t(1));
    QCOMPARE(registry[id.toStdString()], OrderedJson({{"title", "Copied Tale"}, {"path", path.toStdString()}}));
    QCOMPARE(m_lines, QStringList{QStringLiteral("Larkspan: auto-registered manuscript 'Copied Tale' from '%1'.").arg(path)});
    QCOMPARE(handler.loadConfig()["manuscripts"], registry);

    m_lines.clear();
    const ino_t before = inodeOf(handler.configFile);
    QCOMPARE(handler.getManuscripts(), registry);
    QVERIFY(m_lines.isEmpty());
    QCOMPARE(inodeOf(handler.configFile), before); // nothing changed, nothing written
    // The info is the same entry by id; an unknown id gives an empty result and does not throw.
    QCOMPARE(*handler.getManuscriptInfo(id), registry[id.toStdString()]);
    QVERIFY(!handler.getManuscriptInfo(newUuid()));
}

void TestDBHandler::discoverySkips_data() {
    QTest::addColumn<QString>("name");
    // The kind picks how the test prepares the file. Names of kind 0 hold a valid manuscript, so
    // there only the name can be the reason for skipping, and it is skipped without a line.
    QTest::addColumn<int>("kind"); // 0 manuscript, 1 zero bytes, 2 text, 3 no row, 4 empty title, 5 odd id
    QTest::addColumn<QString>("line");
    QTest::newRow("sample copy") << "active_sample.larkspan" << 0 << QString();
    QTest::newRow("undo copy") << "undo_restore.larkspan" << 0 << QString();
    QTest::newRow("backup") << "book.pre-migration-v5-2026-03-04-050607.larkspan" << 0 << QString();
    // The extension is compared with its case, so a capital L is enough to leave the file out.
    QTest::newRow("other extension") << "book.Larkspan" << 0 << QString();
    // SQLite takes a file of zero bytes for an empty database, so it opens and only the missing
    // table is reported. Plain text fails earlier, as no database at all.
    QTest::newRow("zero bytes") << "empty.larkspan" << 1
                                << "Larkspan: cannot read '%1' as a manuscript: no such table: manuscript";
    QTest::newRow("text file") << "notes.larkspan" << 2
                               << "Larkspan: cannot read '%1' as a manuscript: file is not a database";
    QTest::newRow("no row") << "blank.larkspan" << 3 << "Larkspan: '%1' has no manuscript row — not registering.";
    QTest::newRow("empty title") << "untitled.larkspan" << 4 << "Larkspan: '%1' has no manuscript row — not registering.";
    // The id becomes a key of the registry, so anything that is not a UUID is refused, such as the
    // path-like id that kind 5 writes.
    QTest::newRow("id not a uuid") << "odd.larkspan" << 5
                                   << "Larkspan: '%1' has a manuscript id that is not a UUID — not registering.";
}

void TestDBHandler::discoverySkips() {
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QString, line);
    test::TestHome home;
    DBHandler handler;
    const QString path = QDir(handler.defaultProjectDir).filePath(name);
    switch (kind) {
    case 0: writeManuscript(path, newUuid(), "Hidden"); break;
    case 1: writeBytes(path, {}); break;
    case 2: writeBytes(path, "Once upon a time.\n"); break;
    case 3: SchemaInstaller().installSchema(path); break;
    case 4: writeManuscript(path, newUuid(), ""); break;
    case 5: writeManuscript(path, "../../elsewhere", "Odd"); break;
    }
    QVERIFY(QDir().mkpath(QDir(handler.defaultProjectDir).filePath("sub")));
    // A valid manuscript one folder down: it must be neither registered nor logged, as the scan
    // stays in the top folder.
    writeManuscript(QDir(handler.defaultProjectDir).filePath("sub/deeper.larkspan"), newUuid(), "Deeper");

    QCOMPARE(handler.getManuscripts(), OrderedJson::object());
    QCOMPARE(m_lines, line.isEmpty() ? QStringList() : QStringList{line.arg(path)});
    // A refresh that finds nothing does not create an empty manuscripts key either.
    QVERIFY(!handler.loadConfig().contains("manuscripts"));
}

void TestDBHandler::ignoredIdIsSilent() {
    test::TestHome home;
    DBHandler handler;
    const QString id = newUuid();
    writeManuscript(QDir(handler.defaultProjectDir).filePath("ignored.larkspan"), id, "Ignored");
    // Ignoring goes by id and not by path: the path given here is empty and the file is skipped
    // all the same.
    handler.addIgnoredManuscript(id, {}, "Ignored");
    QCOMPARE(handler.getManuscripts(), OrderedJson::object());
    QCOMPARE(handler.getPendingDiscoveredManuscripts(), OrderedJson::object());
    QVERIFY(m_lines.isEmpty());
    handler.removeIgnoredManuscript(id);
    // Once the id is off the list, the next refresh registers the file; no other step is needed.
    QCOMPARE(handler.getManuscripts().size(), size_t(1));
}

void TestDBHandler::pendingDiscoveryRegistersNothing() {
    test::TestHome home;
    DBHandler handler;
    const QString id = newUuid();
    const QString path = QDir(handler.defaultProjectDir).filePath("pending.larkspan");
    writeManuscript(path, id, "Pending");
    // A stale entry stays too: pending discovery drops nothing.
    handler.registerManuscript(newUuid(), "Stale", home.filePath("gone.larkspan"));
    // Taken after the stale entry is in, so equal bytes later show both that Pending was not added
    // and that Stale was not dropped.
    const QByteArray before = bytesOf(handler.configFile);
    const OrderedJson pending = handler.getPendingDiscoveredManuscripts();
    QCOMPARE(pending, OrderedJson({{id.toStdString(), {{"title", "Pending"}, {"path", path.toStdString()}}}}));
    // The line is the same as for a real registration although nothing is saved here, so the log
    // alone does not tell the two calls apart.
    QCOMPARE(m_lines, QStringList{QStringLiteral("Larkspan: auto-registered manuscript 'Pending' from '%1'.").arg(path)});
    QCOMPARE(bytesOf(handler.configFile), before);
}

void TestDBHandler::missingFileDropsEntryAndPointer() {
    test::TestHome home;
    DBHandler handler;
    const QString kept = newUuid(), gone = newUuid();
    writeManuscript(home.filePath("kept.larkspan"), kept, "Kept");
    writeManuscript(home.filePath("gone.larkspan"), gone, "Gone");
    handler.registerManuscript(kept, "Kept", home.filePath("kept.larkspan"));
    handler.registerManuscript(gone, "Gone", home.filePath("gone.larkspan"));
    OrderedJson config = handler.loadConfig();
    // An entry without a path cannot be checked against a file and is dropped like one whose file
    // is gone. Of the three entries only kept remains, and neither drop is logged.
    config["manuscripts"]["no-path"] = OrderedJson::object({{"title", "No path"}});
    handler.saveConfig(config);
    QVERIFY(QFile::remove(home.filePath("gone.larkspan")));

    const OrderedJson registry = handler.getManuscripts();
    QCOMPARE(registry.size(), size_t(1));
    QVERIFY(registry.contains(kept.toStdString()));
    QVERIFY(!handler.loadConfig().contains("lastOpenedManuscript"));
    QVERIFY(m_lines.isEmpty());
}

void TestDBHandler::renamedFileMovesOverTwoRefreshes() {
    test::TestHome home;
    DBHandler handler;
    const QString id = newUuid();
    const QString oldPath = QDir(handler.defaultProjectDir).filePath("old-name.larkspan");
    const QString newPath = QDir(handler.defaultProjectDir).filePath("new-name.larkspan");
    writeManuscript(oldPath, id, "Moving");
    handler.registerManuscript(id, "Moving", oldPath);
    QVERIFY(QFile::rename(oldPath, newPath));

    // In the first refresh the old entry still holds the id when the renamed file is met, so the
    // file is skipped, and the entry is dropped in the same call because its path is gone. The
    // registry is empty in between.
    QCOMPARE(handler.getManuscripts(), OrderedJson::object());
    QCOMPARE(m_lines, QStringList{QStringLiteral("Larkspan: skipping auto-register of '%1' — a manuscript with id '%2' is "
                                                 "already registered at '%3'.").arg(newPath, id, oldPath)});
    m_lines.clear();
    // Now the id is free and the file is registered under its new path. Code that calls
    // getManuscripts once after a rename must expect the manuscript to be absent.
    const OrderedJson registry = handler.getManuscripts();
    QCOMPARE(text(registry[id.toStdString()]["path"]), newPath);
    QCOMPARE(m_lines, QStringList{QStringLiteral("Larkspan: auto-registered manuscript 'Moving' from '%1'.").arg(newPath)});
}

void TestDBHandler::peekIsReadOnly() {
    test::TestHome home;
    DBHandler handler;
    const QString missing = home.filePath("missing.larkspan");
    QVERIFY(!handler.peekManuscriptIdentity(missing));
    // SQLite would by default create a file it is asked to open, so this shows that looking at a
    // missing path leaves nothing behind.
    QVERIFY(!QFileInfo::exists(missing));
    QCOMPARE(m_lines.size(), 1);
    QVERIFY(m_lines[0].startsWith(QStringLiteral("Larkspan: cannot read '%1' as a manuscript: ").arg(missing)));

    // A legacy file is identified without being stamped or changed.
    const QString legacy = home.filePath("legacy.larkspan");
    const QString id = newUuid();
    {
        // The inner scope closes this connection before the bytes are taken, so the comparison
        // starts from a finished file.
        SqliteConnection db(legacy);
        db.execute("CREATE TABLE manuscript (id TEXT PRIMARY KEY, title TEXT)");
        // The table has only an id and a title, far less than the installed schema, and that is
        // all a peek needs.
        db.execute("INSERT INTO manuscript VALUES (?, 'Old one')", {id});
    }
    const QByteArray before = bytesOf(legacy);
    const auto identity = handler.peekManuscriptIdentity(legacy);
    QVERIFY(identity);
    QCOMPARE(identity->first, id);
    QCOMPARE(identity->second, QStringLiteral("Old one"));
    QCOMPARE(bytesOf(legacy), before);
}

LARKSPAN_TEST_MAIN(TestDBHandler)
#include "tst_dbhandler.moc"
