/*
 * Checks the start-up splash window through its public accessors. Each test builds its own
 * LarkspanSplash, so nothing carries over from one to the next. Rows enter through addCheck as
 * pending, change through setCheck, and finish settles the last row before it runs the caller's
 * callback. Colours and icons come from static lookups that need no window, so those are checked
 * from a data table.
 */
#include "gui/startup/larkspansplash.h"
#include "support/testhome.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

class TestSplash : public QObject {
    Q_OBJECT
private slots:
    void windowShapeAndLayoutWithoutIcon();
    void rowsUpdateByKeyOnly();
    void longDetailIsElidedLabelIsNot();
    void statusAndSourceColours_data();
    void statusAndSourceColours();
    void finishTwiceCallsOnce();
};

void TestSplash::windowShapeAndLayoutWithoutIcon() {
    LarkspanSplash splash("v2.1.74", "/nonexistent.png");
    QCOMPARE(splash.size(), QSize(580, 600));
    QVERIFY(splash.windowFlags().testFlag(Qt::SplashScreen));
    QVERIFY(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Run from the test folder, the shipped icons are not beside the binary.
    if (!splash.hasIcon()) {
        QCOMPARE(splash.nameTop(), 60);
        QCOMPARE(splash.firstRowTop(), 60 + 64 + 12 + 24);
    }
    LarkspanSplash withIcon("v2.1.74", QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR) + "/icons/icon-256.png");
    QVERIFY(withIcon.hasIcon());
    // The icon moves both positions down by the same 76 pixels: 136 - 60 for the name and 236 -
    // 160 for the first row.
    QCOMPARE(withIcon.nameTop(), 136);
    QCOMPARE(withIcon.firstRowTop(), 236);
}

void TestSplash::rowsUpdateByKeyOnly() {
    LarkspanSplash splash("v2.1.74");
    splash.addCheck("os", "Operating system");
    splash.addCheck("sqlite", "SQLite");
    // An unknown key must be dropped, not added as a new row, which is why the size below is still
    // 2.
    splash.setCheck("nope", "ok", "ignored");
    splash.setCheck("sqlite", "ok", "3.40.1", "bundled");
    QCOMPARE(splash.checks().size(), 2);
    QCOMPARE(splash.checks()[0].status, QString("pending"));
    QCOMPARE(splash.checks()[1].status, QString("ok"));
    QCOMPARE(splash.checks()[1].detail, QString("3.40.1"));
    QCOMPARE(splash.checks()[1].source, QString("bundled"));
    splash.show();
    // Grabbing the exposed window runs the painting with one pending and one finished row. The
    // picture is not compared, only that there is one.
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QVERIFY(!splash.grab().isNull());
}

void TestSplash::longDetailIsElidedLabelIsNot() {
    LarkspanSplash splash("v2.1.74");
    const QString detail(200, 'w');
    // 200 wide letters overflow the detail column, so the text must end in the ellipsis character;
    // a short version number comes back unchanged.
    QVERIFY(splash.elidedDetail(detail).endsWith(QChar(0x2026)));
    QCOMPARE(splash.elidedDetail("3.40.1"), QString("3.40.1"));
}

void TestSplash::statusAndSourceColours_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("icon");
    QTest::newRow("ok") << "ok" << QColor(0xA3, 0xD9, 0xA5) << QString(QChar(0x2713));
    QTest::newRow("warn") << "warn" << QColor(0xF5, 0xC1, 0x68) << QString("!");
    QTest::newRow("fail") << "fail" << QColor(0xE0, 0x7A, 0x6B) << QString(QChar(0x2717));
    QTest::newRow("checking") << "checking" << QColor(0xE8, 0xC9, 0x7A) << QString(QChar(0x2819));
    QTest::newRow("pending") << "pending" << QColor(0xEC, 0xE5, 0xD2, 160) << QString(QChar(0x2022));
}

void TestSplash::statusAndSourceColours() {
    QFETCH(QString, status);
    QFETCH(QColor, colour);
    QFETCH(QString, icon);
    QCOMPARE(LarkspanSplash::statusColor(status), colour);
    QCOMPARE(LarkspanSplash::statusIcon(status, 1), icon);
    // These four lookups do not depend on the data row and simply run again for each. The capital
    // in "Bundled" shows that case does not matter there, and an unknown source falls back to the
    // colour of a pending status.
    QCOMPARE(LarkspanSplash::sourceColor("Bundled"), QColor(163, 217, 165, 200));
    QCOMPARE(LarkspanSplash::sourceColor("system"), QColor(232, 201, 122, 200));
    QCOMPARE(LarkspanSplash::sourceColor("user-supplied"), QColor(245, 193, 104, 220));
    QCOMPARE(LarkspanSplash::sourceColor("other"), QColor(0xEC, 0xE5, 0xD2, 160));
}

void TestSplash::finishTwiceCallsOnce() {
    LarkspanSplash splash("v2.1.74");
    splash.addCheck("loading_complete", "Loading complete");
    splash.setDismissDelayRange(0, 0);
    splash.show();
    int calls = 0;
    splash.finish([&] { ++calls; });
    // The row is settled inside finish itself: no event loop has run yet. The callback may come
    // later, so it is waited for.
    QCOMPARE(splash.checks()[0].status, QString("ok"));
    QCOMPARE(splash.checks()[0].detail, QString("Ready"));
    QTRY_COMPARE(calls, 1);
    QVERIFY(!splash.isVisible());
    splash.finish({});
    // Gives a late second run of the first callback time to show up in the counter.
    QTest::qWait(20);
    QCOMPARE(calls, 1);
}

LARKSPAN_TEST_MAIN(TestSplash)
#include "tst_splash.moc"
