/*
 * Exercises how a manuscript file is judged, backed up, upgraded or refused when it is opened,
 * using real SQLite files in a temporary home. A test builds a file with a chosen version stamp,
 * keeps its bytes, calls prepareOpen, then checks the report or the typed exception and compares
 * the file with the kept bytes. Upgrade failures are provoked by handing the service a substitute
 * installer, or one with a bad schema path. Backup names contain the time, so the clock is pinned
 * around each test, which makes them exact strings.
 */
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/store/compatibilityservice.h"
#include "support/testhome.h"
#include "utils/clock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace larkspan;

namespace {

// Appears in backup names as 2026-03-04-050607, so changing it means changing the expected names
// throughout the tests.
const QDateTime PINNED(QDate(2026, 3, 4), QTime(5, 6, 7));

// The four base tables as an early version wrote them.
void writeBaseTables(const QString &path, int version) {
    // The connection is local, so it is gone when the function returns and callers can read the
    // file's bytes straight afterwards.
    SqliteConnection db(path);
    db.executeScript(QStringLiteral(
        "CREATE TABLE manuscript (id TEXT PRIMARY KEY, title TEXT, synopsis TEXT, content TEXT, author TEXT, "
        "created_at TEXT, updated_at TEXT);"
        "CREATE TABLE chapters (id TEXT PRIMARY KEY, manuscript_id TEXT NOT NULL REFERENCES manuscript(id) "
        "ON DELETE CASCADE, title TEXT, description TEXT, content TEXT, position INTEGER);"
        "CREATE TABLE scenes (id TEXT PRIMARY KEY, chapter_id TEXT NOT NULL REFERENCES chapters(id) ON DELETE CASCADE, "
        "title TEXT, description TEXT, content TEXT, position INTEGER);"
        "CREATE TABLE sections (id TEXT PRIMARY KEY, scene_id TEXT NOT NULL REFERENCES scenes(id) ON DELETE CASCADE, "
        "title TEXT, description TEXT, content TEXT, position INTEGER);"
        "INSERT INTO manuscript (id, title) VALUES ('m', 'Old');"
        "INSERT INTO chapters (id, manuscript_id, title, position) VALUES ('c', 'm', 'One', 1);"));
    // The stamp alone decides how old the file looks, since the tables are the same for every
    // version passed. 0 is also what SQLite reports for a file nobody stamped, hence the legacy
    // cases.
    db.setUserVersion(version);
}

// A file that cannot be opened gives an empty array, the same as an empty file, so a test that
// cares about the difference has to check existence as well.
QByteArray bytesOf(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QStringList backupsIn(const QString &folder) {
    // Returns bare file names, not paths, and skips folders. No match gives an empty list, which
    // is how tests show that no backup was made.
    return QDir(folder).entryList({"*.pre-migration-*"}, QDir::Files);
}

// An upgrade that fails after clobbering the file, optionally also taking
// the backup away so that nothing can be put back.
class FailingInstaller : public SchemaInstaller {
public:
    explicit FailingInstaller(bool spoilBackup) : m_spoilBackup(spoilBackup) {}
    void migrateSchema(const QString &manuscriptFile) override {
        QFile file(manuscriptFile);
        // Truncating destroys the database contents, so the original bytes can only come back from
        // the backup. The file is closed before the throw, so the service finds it already
        // damaged.
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("half written");
        file.close();
        if (m_spoilBackup) {
            for (const QString &name : backupsIn(QFileInfo(manuscriptFile).absolutePath())) {
                const QString backup = QFileInfo(manuscriptFile).absoluteDir().filePath(name);
                QFile::remove(backup);
                QDir().mkpath(backup); // a folder in its place: the copy back fails
            }
        }
        // The text reaches the user as the cause in MigrationError, which failedRestoreIsReported
        // checks.
        throw DatabaseError(QStringLiteral("disk I/O error"), 10);
    }

private:
    bool m_spoilBackup;
};

// Changes nothing and then reports two tables as missing. They are given out of alphabetical order
// on purpose: the expected message lists alpha before zeta, so the service has to sort them.
class IncompleteInstaller : public SchemaInstaller {
public:
    void migrateSchema(const QString &) override {}
    QStringList verifySchema(const QString &) override { return {"zeta", "alpha"}; }
};

} // namespace

// QtTest runs the private slots as tests and takes the rows for a test from the slot of the same
// name ending in _data. A new test therefore has to be declared here as a slot, or it will not
// run.
class TestCompatibility : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function and every data row. cleanup is its counterpart and runs even
    // after a failed check, so the override does not leak into the next test.
    void init() { Clock::setOverride([] { return PINNED; }); }
    void cleanup() { Clock::clearOverride(); }

    void currentFileOpensUnchanged();
    void legacyFileIsBackedUpAndMigrated();
    void backupNames_data();
    void backupNames();
    void newerFileRefused();
    void unreadableFiles_data();
    void unreadableFiles();
    void declinedUpgradeLeavesNoBackup();
    void missingResourceRestoresFile();
    void failedRestoreIsReported();
    void incompleteUpgradeNamesTables();
    void aCurrentFileMissingPartsIsCompleted();
    void aColumnThatCannotBeAddedIsRefused();
    void noticeText_data();
    void noticeText();
};

void TestCompatibility::currentFileOpensUnchanged() {
    test::TestHome home;
    const QString path = home.filePath("book.larkspan");
    SchemaInstaller().installSchema(path);
    const QByteArray before = bytesOf(path);
    CompatibilityService service;
    QCOMPARE(service.readSchemaVersion(path), 7);
    QCOMPARE(service.assess(path).action, OpenAction::Open);
    bool asked = false;
    // The assignment both records the call and answers yes, so the one lambda shows whether the
    // question was asked at all.
    const OpenReport report = service.prepareOpen(path, [&](int, int) { return asked = true; });
    QVERIFY(!asked);
    QCOMPARE(report.path, path);
    QVERIFY(!report.migrated);
    QCOMPARE(report.fromVersion, 7);
    QCOMPARE(report.toVersion, 7);
    QVERIFY(!report.backupPath);
    QVERIFY(backupsIn(home.path()).isEmpty());
    // Comparing bytes is stricter than comparing contents: even a rewritten header or a repeated
    // version stamp would show up here.
    QCOMPARE(bytesOf(path), before);
    QVERIFY(!CompatibilityService::migrationNotice(report));
}

void TestCompatibility::legacyFileIsBackedUpAndMigrated() {
    test::TestHome home;
    const QString path = home.filePath("novel.larkspan");
    writeBaseTables(path, 0);
    // Has to be read before prepareOpen, as the upgrade rewrites this path and the backup is
    // compared with these bytes below.
    const QByteArray original = bytesOf(path);
    CompatibilityService service;
    QCOMPARE(service.assess(path).action, OpenAction::Migrate);
    QCOMPARE(service.assess(path).version, 0);

    QList<std::pair<int, int>> asked;
    const OpenReport report = service.prepareOpen(path, [&](int from, int to) {
        asked.append({from, to});
        return true;
    });
    // Exactly one question, with the file's version first and the target second. Asking twice
    // would make the list longer and fail.
    QCOMPARE(asked, (QList<std::pair<int, int>>{{0, 7}}));
    const QString backup = home.filePath("novel.pre-migration-legacy-2026-03-04-050607.larkspan");
    QCOMPARE(report.backupPath.value_or(QString()), backup);
    QVERIFY(report.migrated);
    QCOMPARE(report.fromVersion, 0);
    QCOMPARE(report.toVersion, 7);
    QCOMPARE(bytesOf(backup), original);
    QCOMPARE(service.readSchemaVersion(path), 7);
    QVERIFY(SchemaInstaller().verifySchema(path).isEmpty());
    // The notice names the backup by its file name only, while the report holds the full path.
    QCOMPARE(*CompatibilityService::migrationNotice(report),
             QStringLiteral("This manuscript was upgraded from a legacy (unstamped) file to schema 7.\n"
                            "A pre-migration backup was saved:\n"
                            "novel.pre-migration-legacy-2026-03-04-050607.larkspan"));
    // The upgraded file takes the plain road next time.
    QVERIFY(!service.prepareOpen(path).migrated);
}

void TestCompatibility::backupNames_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("expected");
    QTest::newRow("legacy") << "a/book.larkspan" << 0 << "a/book.pre-migration-legacy-2026-03-04-050607.larkspan";
    QTest::newRow("v5") << "a/book.larkspan" << 5 << "a/book.pre-migration-v5-2026-03-04-050607.larkspan";
    // Only the last suffix counts as the extension: my.book.larkspan splits into my.book and
    // .larkspan, and the tag goes between them.
    QTest::newRow("dotted stem") << "a/my.book.larkspan" << 3 << "a/my.book.pre-migration-v3-2026-03-04-050607.larkspan";
    // Without an extension the tag ends the name, with no trailing dot.
    QTest::newRow("no extension") << "a/book" << 1 << "a/book.pre-migration-v1-2026-03-04-050607";
}

void TestCompatibility::backupNames() {
    QFETCH(QString, file);
    QFETCH(int, version);
    QFETCH(QString, expected);
    // No file is created for these rows, so the name has to follow from the path, the version and
    // the clock alone.
    QCOMPARE(CompatibilityService().backupPathFor(file, version), expected);
}

void TestCompatibility::newerFileRefused() {
    test::TestHome home;
    const QString path = home.filePath("future.larkspan");
    // One above the supported 7, the smallest version that must be refused.
    writeBaseTables(path, 8);
    const QByteArray before = bytesOf(path);
    bool asked = false;
    try {
        CompatibilityService().prepareOpen(path, [&](int, int) { return asked = true; });
        // QFAIL leaves the test function, so the checks after the catch block run only when the
        // expected exception was thrown.
        QFAIL("a newer file must be refused");
    } catch (const NewerSchemaError &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("This manuscript was made in a newer version of Larkspan (schema 8); this build supports "
                                "up to schema 7. Update Larkspan to open it. The file has not been changed."));
        QCOMPARE(error.fileVersion, 8);
        QCOMPARE(error.supportedVersion, 7);
        QCOMPARE(error.path, path);
    }
    QVERIFY(!asked);
    QVERIFY(backupsIn(home.path()).isEmpty());
    QCOMPARE(bytesOf(path), before);
}

void TestCompatibility::unreadableFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << false << "file does not exist";
    // SQLite accepts an empty file as an empty database, so the refusal comes from the missing
    // table and not from the file format.
    QTest::newRow("zero bytes") << QByteArray() << true << "missing the core manuscript table";
    QTest::newRow("text file") << QByteArray("Chapter one\nIt was a dark night.\n") << true
                               << "not a valid database (file is not a database)";
    // The content here is a marker and is not written to the file: the test sees it and builds a
    // real database with an unrelated table instead.
    QTest::newRow("foreign database") << QByteArray("sqlite") << true << "missing the core manuscript table";
}

void TestCompatibility::unreadableFiles() {
    QFETCH(QByteArray, content);
    QFETCH(bool, create);
    QFETCH(QString, reason);
    test::TestHome home;
    const QString path = home.filePath("odd.larkspan");
    if (create && content == "sqlite") {
        // The temporary connection ends with this statement, before the bytes are read for
        // comparison.
        SqliteConnection(path).execute("CREATE TABLE notes (id TEXT)");
    } else if (create) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QByteArray before = create ? bytesOf(path) : QByteArray();
    try {
        CompatibilityService().prepareOpen(path, {});
        QFAIL("an unreadable file must be refused");
    } catch (const UnsupportedFileError &error) {
        QCOMPARE(error.reason, reason);
        QCOMPARE(error.message(),
                 QStringLiteral("This file is not a readable Larkspan manuscript: %1. It has not been changed.").arg(reason));
    }
    // SQLite normally creates a missing file when it opens one, so this makes sure that a refused
    // open leaves no new file behind.
    QCOMPARE(QFileInfo::exists(path), create);
    if (create)
        QCOMPARE(bytesOf(path), before);
    QVERIFY(backupsIn(home.path()).isEmpty());
}

void TestCompatibility::declinedUpgradeLeavesNoBackup() {
    test::TestHome home;
    const QString path = home.filePath("old.larkspan");
    writeBaseTables(path, 5);
    const QByteArray before = bytesOf(path);
    try {
        // Declines only when asked about 5 to 7. Any other pair would be accepted, the upgrade
        // would go ahead and the QFAIL below would be reached, so the arguments are tested too.
        CompatibilityService().prepareOpen(path, [](int from, int to) { return !(from == 5 && to == 7); });
        QFAIL("a declined upgrade must stop the open");
    } catch (const MigrationCancelledError &error) {
        QCOMPARE(error.message(), QStringLiteral("Upgrade cancelled — the manuscript was left unchanged and not opened."));
        QCOMPARE(error.fromVersion, 5);
    }
    QVERIFY(backupsIn(home.path()).isEmpty());
    QCOMPARE(bytesOf(path), before);
}

void TestCompatibility::missingResourceRestoresFile() {
    test::TestHome home;
    const QString path = home.filePath("old.larkspan");
    writeBaseTables(path, 0);
    const QByteArray before = bytesOf(path);
    auto installer = std::make_shared<SchemaInstaller>();
    // Points into a folder that was not created, so the real installer fails for want of its
    // script.
    installer->schemaPath = home.filePath("gone/schema.sql");
    const QString backup = home.filePath("old.pre-migration-legacy-2026-03-04-050607.larkspan");
    try {
        // An empty callback counts as consent: the upgrade starts without a question and gets as
        // far as the backup and the failure.
        CompatibilityService(installer).prepareOpen(path, {});
        QFAIL("an upgrade without the resource must fail");
    } catch (const MigrationError &error) {
        QCOMPARE(error.cause, QStringLiteral("schema.sql not located."));
        QCOMPARE(error.backupPath.value_or(QString()), backup);
        QVERIFY(error.restored);
        // The cause ends with its own full stop, which is why the text reads "located.)." with
        // two.
        QCOMPARE(error.message(), QStringLiteral("Upgrading the manuscript failed (schema.sql not located.). Your original "
                                                 "file was left unchanged. A pre-migration backup is at: %1.")
                                      .arg(backup));
    }
    QCOMPARE(bytesOf(path), before);
    // The backup stays after a successful restore, so the path given in the message is still good.
    QCOMPARE(bytesOf(backup), before);
    QCOMPARE(CompatibilityService().readSchemaVersion(path), 0);
}

void TestCompatibility::failedRestoreIsReported() {
    test::TestHome home;
    const QString path = home.filePath("old.larkspan");
    const QString backup = home.filePath("old.pre-migration-legacy-2026-03-04-050607.larkspan");

    // The backup survives: the file is put back and the message says so.
    writeBaseTables(path, 0);
    const QByteArray before = bytesOf(path);
    try {
        CompatibilityService(std::make_shared<FailingInstaller>(false)).prepareOpen(path, {});
        QFAIL("the upgrade must fail");
    } catch (const MigrationError &error) {
        QVERIFY(error.restored);
        QVERIFY(error.message().contains("Your original file was left unchanged."));
        QCOMPARE(error.cause, QStringLiteral("disk I/O error"));
    }
    QCOMPARE(bytesOf(path), before);
    // The clock is pinned, so the second run works out the same backup name. Removing the first
    // backup gives that run a clean start, and the check also proves that the backup existed.
    QVERIFY(QFile::remove(backup));

    // Nothing to put back: the message must not claim the original is intact.
    try {
        // The first run put the version 0 file back, so the same path needs an upgrade again. This
        // time the installer swaps the backup for a folder before it throws.
        CompatibilityService(std::make_shared<FailingInstaller>(true)).prepareOpen(path, {});
        QFAIL("the upgrade must fail");
    } catch (const MigrationError &error) {
        QVERIFY(!error.restored);
        QVERIFY(!error.message().contains("left unchanged"));
        QCOMPARE(error.message(),
                 QStringLiteral("Upgrading the manuscript failed (disk I/O error). The file may be partly upgraded. "
                                "Restoring it from the backup also failed; your original is in the pre-migration "
                                "backup at: %1.")
                     .arg(backup));
    }
}

void TestCompatibility::incompleteUpgradeNamesTables() {
    test::TestHome home;
    const QString path = home.filePath("old.larkspan");
    writeBaseTables(path, 2);
    try {
        CompatibilityService(std::make_shared<IncompleteInstaller>()).prepareOpen(path, {});
        QFAIL("an incomplete upgrade must fail");
    } catch (const MigrationError &error) {
        // This installer does not update the stamp either, yet the cause names the tables, so
        // missing parts are reported ahead of a stale stamp.
        QCOMPARE(error.cause, QStringLiteral("schema incomplete after migration: missing ['alpha', 'zeta']"));
    }
    // An installer that checks out but never stamps.
    class Unstamped : public SchemaInstaller {
    public:
        void migrateSchema(const QString &) override {}
        QStringList verifySchema(const QString &) override { return {}; }
    };
    try {
        CompatibilityService(std::make_shared<Unstamped>()).prepareOpen(path, {});
        QFAIL("an unstamped upgrade must fail");
    } catch (const MigrationError &error) {
        // The 2 is the stamp written at the start, still in the file after both failed attempts.
        QCOMPARE(error.cause, QStringLiteral("schema-version stamp not updated (found 2)"));
    }
}

void TestCompatibility::aCurrentFileMissingPartsIsCompleted() {
    // The current stamp over a layout another program wrote: a column and a
    // table short.
    test::TestHome home;
    const QString path = home.filePath("other.larkspan");
    SchemaInstaller().installSchema(path);
    {
        // The inner block closes the connection before the bytes are read, so the later comparison
        // sees the finished file.
        SqliteConnection db(path);
        db.execute(QStringLiteral("ALTER TABLE images DROP COLUMN keywords"));
        db.execute(QStringLiteral("DROP TABLE custom_dictionary"));
    }
    const QByteArray before = bytesOf(path);
    CompatibilityService service;
    const CompatibilityAssessment assessment = service.assess(path);
    QCOMPARE(assessment.action, OpenAction::Migrate);
    // A missing table is listed by its name alone, a missing column as table.column.
    QCOMPARE(assessment.missing, (QStringList{"custom_dictionary", "images.keywords"}));
    // Judging the file wrote nothing.
    QCOMPARE(bytesOf(path), before);

    QList<std::pair<int, int>> asked;
    const OpenReport report = service.prepareOpen(path, [&](int from, int to) {
        asked.append({from, to});
        return true;
    });
    // A repair asks for consent like an upgrade does, but with equal versions. A callback must not
    // assume that from is lower than to.
    QCOMPARE(asked, (QList<std::pair<int, int>>{{7, 7}}));
    QVERIFY(report.migrated);
    QCOMPARE(report.repaired, (QStringList{"custom_dictionary", "images.keywords"}));
    QVERIFY(report.backupPath && QFileInfo::exists(*report.backupPath));
    QCOMPARE(SchemaInstaller().verifySchema(path), QStringList());
    QCOMPARE(service.assess(path).action, OpenAction::Open);
    // Parts added to a file already at schema 7 get their own wording, as "upgraded from schema 7
    // to schema 7" would tell the user nothing.
    QCOMPARE(*CompatibilityService::migrationNotice(report),
             QStringLiteral("This manuscript lacked parts of schema 7, which were added: custom_dictionary, "
                            "images.keywords.\nA pre-migration backup was saved:\n") +
                 QFileInfo(*report.backupPath).fileName());
}

void TestCompatibility::aColumnThatCannotBeAddedIsRefused() {
    // A column every row must fill, without a default, cannot be added to
    // rows that are already there: the open is refused and the file kept.
    test::TestHome home;
    const QString path = home.filePath("other.larkspan");
    SchemaInstaller().installSchema(path);
    {
        SqliteConnection db(path);
        db.execute(QStringLiteral("DROP TABLE images"));
        // The table keeps its name but has only two columns, so creating absent tables does not
        // mend it and its columns would have to be added one by one.
        db.execute(QStringLiteral("CREATE TABLE images (id TEXT PRIMARY KEY, name TEXT)"));
    }
    const QByteArray before = bytesOf(path);
    try {
        CompatibilityService().prepareOpen(path, [](int, int) { return true; });
        QFAIL("a column that cannot be added must stop the open");
    } catch (const MigrationError &error) {
        QCOMPARE(error.cause, QStringLiteral("The table \u201cimages\u201d of this file has no column "
                                             "\u201cmanuscript_id\u201d, which this version of Larkspan needs, and "
                                             "it cannot be added to the file as it is."));
        // Consent was given, so the failure comes during the upgrade itself, and the file has to
        // be put back rather than merely left alone.
        QVERIFY(error.restored);
    }
    QCOMPARE(bytesOf(path), before);
}

void TestCompatibility::noticeText_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("expected");
    QTest::newRow("v5 with backup") << 5 << "/x/y/b.pre-migration-v5-2026-03-04-050607.larkspan"
                                    << "This manuscript was upgraded from schema 5 to schema 7.\n"
                                       "A pre-migration backup was saved:\nb.pre-migration-v5-2026-03-04-050607.larkspan";
    // An empty string stands for no backup, as the test turns it into an empty optional. The
    // notice then ends after its first sentence.
    QTest::newRow("legacy without backup") << 0 << QString()
                                           << "This manuscript was upgraded from a legacy (unstamped) file to schema 7.";
}

void TestCompatibility::noticeText() {
    QFETCH(int, from);
    QFETCH(QString, backup);
    QFETCH(QString, expected);
    // The list of repaired parts is left empty, which selects the "upgraded from" wording.
    OpenReport report{"/x/y/b.larkspan", true, from, 7, backup.isEmpty() ? std::nullopt : std::optional<QString>(backup)};
    // With value_or a missing notice shows up as a failed comparison instead of reading an empty
    // optional.
    QCOMPARE(CompatibilityService::migrationNotice(report).value_or(QString()), expected);
    QVERIFY(!CompatibilityService::migrationNotice(std::nullopt));
    // The version numbers and any backup path stay as they were, so this shows that the migrated
    // flag alone can silence the notice.
    report.migrated = false;
    QVERIFY(!CompatibilityService::migrationNotice(report));
}

// The moc include that follows is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
LARKSPAN_TEST_MAIN(TestCompatibility)
#include "tst_compatibility.moc"
