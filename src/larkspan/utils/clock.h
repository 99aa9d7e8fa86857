#pragma once

#include <QDateTime>
#include <functional>

namespace larkspan {

// A wall-clock reading to the microsecond. QDateTime keeps milliseconds
// only, so the digits below them travel beside it: `dateTime` is the instant
// to the millisecond and `microsecond` the position within its second
// (0..999999), whose first three digits are the milliseconds of `dateTime`.
struct ClockStamp {
    QDateTime dateTime;
    int microsecond = 0;
};

// The wall clock every service reads. Tests replace it to pin names and
// timestamps that carry the current time.
class Clock {
public:
    static QDateTime now();
    // The current time with the system clock's microseconds.
    static ClockStamp stamp();
    // A pinned QDateTime gives its milliseconds as microseconds (…123000).
    static void setOverride(std::function<QDateTime()> source);
    static void setStampOverride(std::function<ClockStamp()> source);
    static void clearOverride();
};

// A pinned stamp: `when` to the second and `microsecond` within it.
ClockStamp stampAt(const QDateTime &when, int microsecond);

// UTC ISO-8601 with whole seconds and "+00:00": 2026-12-21T02:08:24+00:00
QString isoUtcSeconds(const QDateTime &when);
// UTC ISO-8601 with six-digit microseconds, the fraction left out when zero.
QString isoUtcMicros(const ClockStamp &when);
// Local ISO-8601 with microseconds and no offset (compile presets).
QString isoLocalMicros(const ClockStamp &when);
// Local date YYYY-MM-DD.
QString localIsoDate(const QDateTime &when);

inline QString isoNowUtc() { return isoUtcSeconds(Clock::now()); }
inline QString isoNowUtcMicros() { return isoUtcMicros(Clock::stamp()); }
inline QString isoNowLocalMicros() { return isoLocalMicros(Clock::stamp()); }

} // namespace larkspan
