/*
 * Checks that DBHandler refuses to start a transaction while one is already open, whether the
 * outer one came from beginTransaction or from the transaction helper. The data function names the
 * two cases, and the test makes the same inner attempt inside each. The rows left in the table and
 * the handler's state afterwards show that the outer change was committed alone.
 */
#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

int rowsIn(DBHandler &handler) { return handler.execute(QStringLiteral("SELECT count(*) FROM t")).scalar().toInt(); }

} // namespace

// A change started while another is open must fail instead of joining it,
// so it is never committed or rolled back with work that is not its own.
class TestNestedTransaction : public QObject {
    Q_OBJECT
private slots:
    void changeInsideAnOpenTransactionIsRefused_data();
    void changeInsideAnOpenTransactionIsRefused();
};

void TestNestedTransaction::changeInsideAnOpenTransactionIsRefused_data() {
    QTest::addColumn<bool>("outerIsHelper");
    QTest::newRow("inside beginTransaction") << false;
    QTest::newRow("inside transaction()") << true;
}

void TestNestedTransaction::changeInsideAnOpenTransactionIsRefused() {
    QFETCH(bool, outerIsHelper);
    test::TestHome home;
    DBHandler handler;
    handler.getConnection(home.filePath("x.larkspan"));
    handler.execute(QStringLiteral("CREATE TABLE t (v INTEGER)"));

    bool innerRan = false;
    QString message;
    auto inner = [&] {
        // The refusal is caught here, inside the outer change, so it does not travel out through
        // the outer transaction() call and undo the outer insert. The text is kept and compared
        // later, once both cases have ended their outer change.
        try {
            handler.transaction([&] {
                innerRan = true;
                handler.execute(QStringLiteral("INSERT INTO t (v) VALUES (2)"));
            });
        } catch (const InvalidState &error) {
            message = error.message();
        }
    };
    if (outerIsHelper) {
        handler.transaction([&] {
            handler.execute(QStringLiteral("INSERT INTO t (v) VALUES (1)"));
            inner();
        });
    } else {
        handler.beginTransaction();
        handler.execute(QStringLiteral("INSERT INTO t (v) VALUES (1)"));
        inner();
        // The outer transaction is still open and still the caller's to end.
        QVERIFY(handler.connection->inTransaction());
        handler.commitTransaction();
    }
    QVERIFY(!innerRan);
    QCOMPARE(message, QStringLiteral("A change to the manuscript was started while another change was still open, "
                                     "so it was not made."));
    // Only the outer value 1 may be stored; an inner change that had joined in would make this 2.
    QCOMPARE(rowsIn(handler), 1);
    QVERIFY(!handler.connection->inTransaction());
}

LARKSPAN_TEST_MAIN(TestNestedTransaction)
#include "tst_nestedtransaction.moc"
