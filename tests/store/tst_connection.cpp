/*
 * Checks how DBHandler opens, uses and releases its single SQLite connection, and what
 * SqliteConnection gives back for a statement. Each test builds its own temporary home and
 * handler, so no state passes from one test to the next. Whether work was committed is judged from
 * outside: a second SqliteConnection on the same file counts rows, since it sees committed data
 * only. The home is declared before the handler in each test, so the handler, and with it any open
 * file, goes first at the end of the scope.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QApplication>
#include <QtTest>
#include <thread>

using namespace larkspan;

namespace {

// Gives the path of a database that already has the full schema, for tests that need the
// manuscript, chapters and scenes tables. The handler itself is opened on it afterwards by the
// caller.
QString installedFile(const test::TestHome &home, const QString &name = QStringLiteral("book.larkspan")) {
    const QString path = home.filePath(name);
    SchemaInstaller().installSchema(path);
    return path;
}

int countIn(SqliteConnection &db, const QString &table) {
    // SQLite cannot bind a table name as a parameter, so the name is put into the text; pass plain
    // literal names here.
    return db.execute(QStringLiteral("SELECT count(*) FROM %1").arg(table)).scalar().toInt();
}

} // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void settingsAtOpening();
    void valuesComeBackTyped();
    void singleStatementCommitsAtOnce();
    void explicitTransactionCommitsTogether();
    void transactionHelperRollsBackAndRethrows();
    void commitAndRollbackWithoutTransaction();
    void nestedBeginFails();
    void scriptInsideRolledBackTransaction();
    void noConnectionBehaviour();
    void replacingConnectionDropsOpenTransaction();
    void cascadesFollowForeignKeys();
    void otherThreadIsRefused();
    void badStatementsPropagate();
};

void TestConnection::settingsAtOpening() {
    test::TestHome home;
    DBHandler handler;
    SqliteConnection &db = handler.getConnection(home.filePath("new.larkspan"));
    QVERIFY(QFileInfo::exists(home.filePath("new.larkspan")));
    // The reference returned is the connection the handler owns, so it is good only until the
    // handler closes or replaces it.
    QCOMPARE(&db, handler.connection.get());
    // SQLite keeps foreign keys off unless each connection turns them on; the cascades and the
    // refused orphan rows tested below depend on this setting.
    QCOMPARE(db.execute("PRAGMA foreign_keys").scalar().toInt(), 1);
    QCOMPARE(db.execute("PRAGMA journal_mode").scalar().toString(), QStringLiteral("delete"));
    QCOMPARE(db.execute("PRAGMA busy_timeout").scalar().toInt(), 5000);
    QVERIFY(!db.inTransaction());
}

void TestConnection::valuesComeBackTyped() {
    test::TestHome home;
    DBHandler handler;
    handler.getConnection(home.filePath("t.larkspan"));
    // Columns without a declared type have no affinity, so SQLite stores each value as it was
    // bound and the types read back are not converted by the table.
    handler.execute("CREATE TABLE t (a, b, c, d, e)");
    // The byte array is given its length of 2 because its first byte is zero and would otherwise
    // end it.
    handler.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", {42, 2.5, QStringLiteral("Ünï"), QByteArray("\x00\x01", 2), QVariant()});
    // The edge values: true is stored as the integer 1, and an empty string must come back as text
    // and not as NULL.
    handler.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", {true, 0.0, QString(""), QByteArray(), QVariant()});
    ResultSet result = handler.execute("SELECT a, b, c, d, e FROM t ORDER BY rowid");
    const Row first = *result.fetchOne();
    QCOMPARE(first[0].typeId(), QMetaType::LongLong);
    QCOMPARE(first[0].toLongLong(), 42);
    QCOMPARE(first[1].typeId(), QMetaType::Double);
    QCOMPARE(first[2], QVariant(QStringLiteral("Ünï")));
    QCOMPARE(first[3], QVariant(QByteArray("\x00\x01", 2)));
    QVERIFY(!first[4].isValid());
    // fetchAll carries on where fetchOne stopped, so of the two rows only the second is left;
    // after that fetchOne gives nothing.
    const QList<Row> rest = result.fetchAll();
    QCOMPARE(rest.size(), 1);
    QCOMPARE(rest[0][0].toLongLong(), 1);
    QCOMPARE(rest[0][2].typeId(), QMetaType::QString);
    QVERIFY(!result.fetchOne());
    QCOMPARE(handler.execute("UPDATE t SET a = a + 1").changedRows(), 2);
}

void TestConnection::singleStatementCommitsAtOnce() {
    test::TestHome home;
    const QString path = installedFile(home);
    DBHandler handler;
    handler.getConnection(path);
    handler.execute("INSERT INTO manuscript (id, title) VALUES ('m', 'Saved')");
    // Another connection sees it while this one is still open.
    SqliteConnection other(path);
    // The insert ran without beginTransaction, so it must be on disk although the handler has
    // neither committed nor closed.
    QCOMPARE(other.execute("SELECT title FROM manuscript").scalar().toString(), QStringLiteral("Saved"));
}

void TestConnection::explicitTransactionCommitsTogether() {
    test::TestHome home;
    const QString path = installedFile(home);
    DBHandler handler;
    handler.getConnection(path);
    SqliteConnection other(path);
    handler.beginTransaction();
    handler.execute("INSERT INTO manuscript (id, title) VALUES ('m', 'T')");
    handler.execute("INSERT INTO chapters (id, manuscript_id, position) VALUES ('c', 'm', 1)");
    // The second connection reads 0 while the handler's two inserts are pending, then 1 and 1 once
    // they are committed together. With a rollback journal a reader may work beside a pending
    // writer, but a commit has to wait until readers are done.
    QCOMPARE(countIn(other, "chapters"), 0);
    handler.commitTransaction();
    QCOMPARE(countIn(other, "manuscript"), 1);
    QCOMPARE(countIn(other, "chapters"), 1);

    handler.beginTransaction();
    handler.execute("INSERT INTO chapters (id, manuscript_id, position) VALUES ('c2', 'm', 2)");
    handler.rollbackTransaction();
    // Chapter 'c2' went with the rollback, so only 'c' from the committed transaction is counted,
    // here on the handler's own connection.
    QCOMPARE(countIn(*handler.connection, "chapters"), 1);
}

void TestConnection::transactionHelperRollsBackAndRethrows() {
    test::TestHome home;
    DBHandler handler;
    handler.getConnection(installedFile(home));
    handler.execute("INSERT INTO manuscript (id, title) VALUES ('m', 'T')");
    // The first insert is valid and the second names a manuscript that does not exist, so the
    // foreign key fails it. The helper must undo the first insert as well, leaving 0 chapters and
    // no open transaction, and let the error reach the caller.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, handler.transaction([&] {
        handler.execute("INSERT INTO chapters (id, manuscript_id, position) VALUES ('c', 'm', 1)");
        handler.execute("INSERT INTO chapters (id, manuscript_id, position) VALUES ('d', 'missing', 1)");
    }));
    QVERIFY(!handler.connection->inTransaction());
    QCOMPARE(countIn(*handler.connection, "chapters"), 0);
    // On success the helper commits and passes on what the callable returned. The id 'c' can be
    // used again because the failed attempt left no row.
    const int result = handler.transaction([&] {
        handler.execute("INSERT INTO chapters (id, manuscript_id, position) VALUES ('c', 'm', 1)");
        return 7;
    });
    QCOMPARE(result, 7);
    QCOMPARE(countIn(*handler.connection, "chapters"), 1);
}

void TestConnection::commitAndRollbackWithoutTransaction() {
    test::TestHome home;
    DBHandler handler;
    // Both calls do nothing when there is no transaction to end, first without a connection and
    // then with an idle one, so callers need no check of their own.
    handler.commitTransaction();
    handler.rollbackTransaction();
    handler.getConnection(home.filePath("x.larkspan"));
    handler.commitTransaction();
    handler.rollbackTransaction();
    QVERIFY(!handler.connection->inTransaction());
}

void TestConnection::nestedBeginFails() {
    test::TestHome home;
    DBHandler handler;
    handler.getConnection(home.filePath("x.larkspan"));
    handler.beginTransaction();
    try {
        handler.beginTransaction();
        QFAIL("a nested BEGIN must fail");
    } catch (const DatabaseError &error) {
        // The text is SQLite's own, passed on unchanged. The failed BEGIN leaves the outer
        // transaction open, which the test then has to end itself.
        QCOMPARE(error.message(), QStringLiteral("cannot start a transaction within a transaction"));
    }
    QVERIFY(handler.connection->inTransaction());
    handler.rollbackTransaction();
}

void TestConnection::scriptInsideRolledBackTransaction() {
    test::TestHome home;
    DBHandler handler;
    handler.getConnection(home.filePath("x.larkspan"));
    handler.beginTransaction();
    // Creating tables is part of a transaction in SQLite, so the rollback takes both tables away.
    // It works only because executeScript does not commit the open transaction before it runs.
    handler.executeScript("CREATE TABLE a (x); CREATE TABLE b (y); INSERT INTO a VALUES (1);");
    QVERIFY(handler.connection->inTransaction());
    handler.rollbackTransaction();
    QVERIFY(handler.connection->tableNames().isEmpty());
}

void TestConnection::noConnectionBehaviour() {
    test::TestHome home;
    DBHandler handler;
    QVERIFY(!handler.hasConnection());
    handler.getConnection(home.filePath("x.larkspan"));
    handler.closeConnection();
    QVERIFY(!handler.connection);
    // Without a connection beginTransaction, executeScript and closeConnection return quietly,
    // while execute and transaction throw InvalidState, as neither could give its caller a result.
    handler.beginTransaction();
    handler.executeScript("CREATE TABLE a (x)");
    handler.closeConnection();
    try {
        handler.execute("SELECT 1");
        QFAIL("execute without a connection must fail");
    } catch (const InvalidState &error) {
        QCOMPARE(error.message(), QStringLiteral("No active database connection"));
    }
    QVERIFY_THROWS_EXCEPTION(InvalidState, handler.transaction([] {}));
}

void TestConnection::replacingConnectionDropsOpenTransaction() {
    test::TestHome home;
    const QString first = installedFile(home, "first.larkspan");
    const QString second = installedFile(home, "second.larkspan");
    DBHandler handler;
    handler.getConnection(first);
    handler.execute("INSERT INTO manuscript (id, title) VALUES ('kept', 'T')");
    handler.beginTransaction();
    handler.execute("INSERT INTO manuscript (id, title) VALUES ('dropped', 'T')");
    handler.getConnection(second); // released without a commit
    SqliteConnection check(first);
    // Only 'kept' is left in the first file: it was committed on its own, while 'dropped' was
    // still in the transaction when the handler moved to the second file.
    QCOMPARE(check.execute("SELECT group_concat(id) FROM manuscript").scalar().toString(), QStringLiteral("kept"));
    QCOMPARE(countIn(*handler.connection, "manuscript"), 0);

    // The same release through closeConnection: no commit either.
    handler.beginTransaction();
    handler.execute("INSERT INTO manuscript (id, title) VALUES ('x', 'T')");
    handler.closeConnection();
    // This connection still looks at the first file, where the one row is 'kept'; the row 'x' was
    // meant for the second file, which must stay empty.
    QCOMPARE(countIn(check, "manuscript"), 1);
    SqliteConnection secondCheck(second);
    QCOMPARE(countIn(secondCheck, "manuscript"), 0);
}

void TestConnection::cascadesFollowForeignKeys() {
    test::TestHome home;
    DBHandler handler;
    handler.getConnection(installedFile(home));
    handler.executeScript("INSERT INTO manuscript (id, title) VALUES ('m', 'T');"
                          "INSERT INTO chapters (id, manuscript_id, position) VALUES ('c', 'm', 1);"
                          "INSERT INTO scenes (id, chapter_id, position) VALUES ('s', 'c', 1);"
                          "INSERT INTO sections (id, scene_id, position) VALUES ('t', 's', 1);"
                          "INSERT INTO scene_settings (id, scene_id, key, value) VALUES ('1', 's', 'k', 'v');"
                          "INSERT INTO section_settings (id, section_id, key, value) VALUES ('2', 't', 'k', 'v');"
                          "INSERT INTO chapter_settings (id, chapter_id, key, value) VALUES ('3', 'c', 'k', 'v');");
    // Only the chapter counts as changed: SQLite leaves rows removed by a foreign key action out
    // of the count. The scene, section and three settings rows go through the cascade, the
    // section's setting three steps down from the chapter.
    QCOMPARE(handler.execute("DELETE FROM chapters WHERE id = ?", {"c"}).changedRows(), 1);
    for (const char *table : {"scenes", "sections", "scene_settings", "section_settings", "chapter_settings"})
        QCOMPARE(countIn(*handler.connection, table), 0);
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             handler.execute("INSERT INTO scenes (id, chapter_id, position) VALUES ('s', 'none', 1)"));
}

void TestConnection::otherThreadIsRefused() {
    test::TestHome home;
    DBHandler handler;
    handler.getConnection(home.filePath("x.larkspan"));
    QString refusal;
    // The worker only stores the message, and the checks run in the test's thread after the join.
    // An exception that left the thread function would end the whole process.
    std::thread worker([&] {
        try {
            handler.execute("SELECT 1");
        } catch (const InvalidState &error) {
            refusal = error.message();
        }
    });
    worker.join();
    QVERIFY(!refusal.isEmpty());
    // The refused call does not harm the connection: the thread that opened it can go on using it.
    QCOMPARE(handler.execute("SELECT 1").scalar().toInt(), 1);
}

void TestConnection::badStatementsPropagate() {
    test::TestHome home;
    DBHandler handler;
    // SQLite creates a missing file but not missing folders, so opening fails, and the handler
    // must be left without a connection.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, handler.getConnection(home.filePath("no/such/folder/x.larkspan")));
    QVERIFY(!handler.connection);
    handler.getConnection(home.filePath("x.larkspan"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, handler.execute("SELECT * FROM nowhere"));
    // One placeholder and no value: a mismatch is an error and is not filled in with NULL.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, handler.execute("SELECT ?", {}));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, handler.executeScript("CREATE TABLE a (x); CREATE TABLE a (x);"));
}

LARKSPAN_TEST_MAIN(TestConnection)
#include "tst_connection.moc"
