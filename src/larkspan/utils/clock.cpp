#include "utils/clock.h"

#include <QTimeZone>
#include <mutex>

namespace larkspan {

namespace {
std::mutex gClockMutex;
std::function<QDateTime()> gOverride;
} // namespace

QDateTime Clock::now() {
    std::lock_guard lock(gClockMutex);
    if (gOverride)
        return gOverride();
    return QDateTime::currentDateTime();
}

void Clock::setOverride(std::function<QDateTime()> source) {
    std::lock_guard lock(gClockMutex);
    gOverride = std::move(source);
}

void Clock::clearOverride() { setOverride({}); }

QString isoUtcSeconds(const QDateTime &when) {
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

static QString withMicros(const QDateTime &when, qint64 micros) {
    QString text = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (micros != 0)
        text += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return text;
}

QString isoUtcMicros(const QDateTime &when) {
    // QDateTime keeps milliseconds; the microsecond digits are the millisecond
    // ones padded, which is what a millisecond clock can honestly give.
    const QDateTime utc = when.toUTC();
    return withMicros(utc, qint64(utc.time().msec()) * 1000) + QStringLiteral("+00:00");
}

QString isoLocalMicros(const QDateTime &when) {
    const QDateTime local = when.toLocalTime();
    return withMicros(local, qint64(local.time().msec()) * 1000);
}

QString localIsoDate(const QDateTime &when) { return when.toLocalTime().date().toString(Qt::ISODate); }

} // namespace larkspan
