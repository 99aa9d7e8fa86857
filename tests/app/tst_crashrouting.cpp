/*
 * Checks that an exception leaving a timer handler becomes a crash report and doesn't end the
 * event loop. The report must reach both the subscriber and the crash folder, once each.
 */
#include "gui/startup/larkspanapplication.h"
#include "services/app/crashservice.h"
#include "support/testhome.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

using namespace larkspan;

class TestCrashRouting : public QObject {
    Q_OBJECT
private slots:
    void failureInAHandlerIsCapturedAndTheLoopGoesOn();
};

void TestCrashRouting::failureInAHandlerIsCapturedAndTheLoopGoesOn() {
    QTemporaryDir dir;
    CrashService crash(dir.path());
    crash.install();
    QStringList reports;
    crash.subscribe([&](const QString &report) { reports << report; });
    bool later = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("handler broke"); });
    // Due 20 ms after the throwing timer, so it fires only if the loop outlived the exception.
    QTimer::singleShot(20, [&] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.first().endsWith("std::runtime_error: handler broke\n"));
    QCOMPARE(QDir(dir.path()).entryList({"crash-*.txt"}, QDir::Files).size(), 1);
    crash.uninstall();
}

int main(int argc, char **argv) {
    // The test home is set up first, so the application is already constructed inside it.
    larkspan::test::installProcessHome();
    LarkspanApplication app(argc, argv);
    TestCrashRouting tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_crashrouting.moc"
