/*
 * Checks that the system clock really delivers microseconds and that the UTC and local stamps
 * print them in the same form. The first test reads the real clock; the table-driven one installs
 * a fixed stamp through the override, which cleanup() removes after each test function.
 */
#include "support/testhome.h"
#include "utils/clock.h"

#include <QApplication>
#include <QRegularExpression>
#include <QtTest>

using namespace larkspan;

class TestClock : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Clock::clearOverride(); }
    void systemClockGivesMicroseconds();
    void formats_data();
    void formats();
};

void TestClock::systemClockGivesMicroseconds() {
    // A millisecond clock padded with zeros would give …000 every time; the
    // chance that fifty real readings all land on a whole millisecond is nil.
    bool belowMillisecond = false;
    for (int i = 0; i < 50 && !belowMillisecond; ++i) {
        const ClockStamp stamp = Clock::stamp();
        // The field counts microseconds within the second, so its thousands must equal the
        // milliseconds of the date-time taken with it.
        QVERIFY(stamp.microsecond >= 0 && stamp.microsecond < 1000000);
        QCOMPARE(stamp.microsecond / 1000, stamp.dateTime.time().msec());
        belowMillisecond = stamp.microsecond % 1000 != 0;
    }
    QVERIFY(belowMillisecond);
    // The fraction is optional because a reading on a whole second prints none.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?\\+00:00$"))
                .match(isoNowUtcMicros())
                .hasMatch());
}

void TestClock::formats_data() {
    QTest::addColumn<int>("microsecond");
    QTest::addColumn<QString>("utc");
    QTest::addColumn<QString>("local");
    QTest::newRow("microseconds") << 517204 << "2024-05-01T14:03:22.517204+00:00" << "2024-05-01T14:03:22.517204";
    QTest::newRow("below a millisecond") << 120 << "2024-05-01T14:03:22.000120+00:00" << "2024-05-01T14:03:22.000120";
    QTest::newRow("whole second") << 0 << "2024-05-01T14:03:22+00:00" << "2024-05-01T14:03:22";
}

void TestClock::formats() {
    QFETCH(int, microsecond);
    QFETCH(QString, utc);
    QFETCH(QString, local);
    const QDateTime when(QDate(2024, 5, 1), QTime(14, 3, 22), QTimeZone::utc());
    // The lambda refers to this function's locals, so the override must not be asked for a stamp
    // once the function has returned.
    Clock::setStampOverride([&] { return stampAt(when, microsecond); });
    QCOMPARE(isoNowUtcMicros(), utc);
    // The local form follows the process's zone, whatever its offset.
    const QString localStamp = isoNowLocalMicros();
    const QString localSecond = when.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // The date and time up to the seconds take 19 characters, so mid(19) is the expected fraction,
    // ".517204", or nothing for a whole second.
    QCOMPARE(localStamp, localSecond + local.mid(19));
    // Integer division drops the rest: 517204 gives 517 ms and 120 gives 0.
    QCOMPARE(Clock::now().time().msec(), microsecond / 1000);
}

LARKSPAN_TEST_MAIN(TestClock)
#include "tst_clock.moc"
