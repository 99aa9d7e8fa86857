/*
 * Reads the time from the first source that is set: the stamp override, the QDateTime override,
 * then the system clock. Readers and setters share one mutex, and each setter empties the other's
 * slot, so at most one override is in force. The formatting functions keep no state and turn a
 * reading into ISO text.
 */
#include "utils/clock.h"

#include <QTimeZone>
#include <chrono>
#include <mutex>

namespace larkspan {

namespace {
std::mutex gClockMutex;
std::function<QDateTime()> gOverride;
std::function<ClockStamp()> gStampOverride;

ClockStamp systemStamp() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Both fields come from one reading, so they agree: 5123456 microseconds give 5123 ms and
    // position 123456 within the second.
    return {QDateTime::fromMSecsSinceEpoch(micros / 1000), int(micros % 1000000)};
}
} // namespace

// An override runs with the lock held, so it must not call back into Clock: the mutex is not
// recursive.
QDateTime Clock::now() {
    std::lock_guard lock(gClockMutex);
    if (gStampOverride)
        return gStampOverride().dateTime;
    if (gOverride)
        return gOverride();
    return QDateTime::currentDateTime();
}

ClockStamp Clock::stamp() {
    std::lock_guard lock(gClockMutex);
    if (gStampOverride)
        return gStampOverride();
    if (gOverride) {
        const QDateTime when = gOverride();
        return {when, when.time().msec() * 1000};
    }
    return systemStamp();
}

void Clock::setOverride(std::function<QDateTime()> source) {
    std::lock_guard lock(gClockMutex);
    gStampOverride = {};
    gOverride = std::move(source);
}

void Clock::setStampOverride(std::function<ClockStamp()> source) {
    std::lock_guard lock(gClockMutex);
    gOverride = {};
    gStampOverride = std::move(source);
}

void Clock::clearOverride() {
    std::lock_guard lock(gClockMutex);
    gOverride = {};
    gStampOverride = {};
}

ClockStamp stampAt(const QDateTime &when, int microsecond) {
    QDateTime exact = when;
    // The milliseconds of `when` are replaced so both fields agree: 45678 microseconds give 45 ms.
    exact.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second(), microsecond / 1000));
    return {exact, microsecond};
}

QString isoUtcSeconds(const QDateTime &when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

static QString withMicros(const QDateTime &when, int micros) {
    QString text = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Padded to six digits, so 4500 prints as .004500 and not as .4500.
    if (micros != 0)
        text += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return text;
}

QString isoUtcMicros(const ClockStamp &when) { return withMicros(when.dateTime.toUTC(), when.microsecond) + QStringLiteral("+00:00"); }

QString isoLocalMicros(const ClockStamp &when) { return withMicros(when.dateTime.toLocalTime(), when.microsecond); }

QString localIsoDate(const QDateTime &when) { return when.toLocalTime().date().toString(Qt::ISODate); }

} // namespace larkspan
