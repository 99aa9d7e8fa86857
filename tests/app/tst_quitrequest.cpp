// A request to quit that comes before or during the event loop.
#include "gui/startup/quitrequest.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QtTest>
#include <csignal>

using namespace larkspan;

class TestQuitRequest : public QObject {
    Q_OBJECT
private slots:
    void requestBeforeTheLoopQuitsItAtOnce();
    void requestDuringAStartUpDialogDismissesIt();
    void requestInsideTheLoopQuitsIt();
    void terminationSignalIsARequest();

private:
    // Ends a loop the request failed to end, so the test fails instead of hanging.
    static void guard(QTimer &timer, const std::function<void()> &stop);
};

void TestQuitRequest::guard(QTimer &timer, const std::function<void()> &stop) {
    timer.setSingleShot(true);
    timer.setInterval(20000);
    QObject::connect(&timer, &QTimer::timeout, stop);
    timer.start();
}

void TestQuitRequest::requestBeforeTheLoopQuitsItAtOnce() {
    QuitRequest quit;
    quit.request();
    QVERIFY(quit.requested());
    QTimer timer;
    guard(timer, [] { QCoreApplication::exit(7); });
    QCOMPARE(quit.exec(), 0);
}

void TestQuitRequest::requestDuringAStartUpDialogDismissesIt() {
    QuitRequest quit;
    QDialog dialog;
    QTimer timer;
    guard(timer, [&dialog] { dialog.done(7); });
    QTimer::singleShot(0, &dialog, [&quit] { quit.request(); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(quit.requested());
    QVERIFY(!dialog.isVisible());
}

void TestQuitRequest::requestInsideTheLoopQuitsIt() {
    QuitRequest quit;
    QTimer timer;
    guard(timer, [] { QCoreApplication::exit(7); });
    QTimer::singleShot(0, &quit, [&quit] { quit.request(); });
    QCOMPARE(quit.exec(), 0);
    QVERIFY(quit.requested());
}

void TestQuitRequest::terminationSignalIsARequest() {
    QuitRequest quit;
    QString problem;
    QVERIFY2(quit.watchTerminationSignal(&problem), qPrintable(problem));
    // Caught before the loop runs, like a take-over's SIGTERM during start-up.
    QCOMPARE(::raise(SIGTERM), 0);
    QTimer timer;
    guard(timer, [] { QCoreApplication::exit(7); });
    QCOMPARE(quit.exec(), 0);
    QVERIFY(quit.requested());
    // One process-wide watcher at a time.
    QuitRequest other;
    QVERIFY(!other.watchTerminationSignal(&problem));
    QVERIFY(!problem.isEmpty());
}

LARKSPAN_TEST_MAIN(TestQuitRequest)
#include "tst_quitrequest.moc"
