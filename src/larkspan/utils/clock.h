#pragma once

#include <QDateTime>
#include <functional>

namespace larkspan {

// The wall clock every service reads. Tests replace it to pin names and
// timestamps that carry the current time.
class Clock {
public:
    static QDateTime now();
    static void setOverride(std::function<QDateTime()> source);
    static void clearOverride();
};

// UTC ISO-8601 with whole seconds and "+00:00": 2026-12-21T02:08:24+00:00
QString isoUtcSeconds(const QDateTime &when);
// UTC ISO-8601 with six-digit microseconds, the fraction left out when zero.
QString isoUtcMicros(const QDateTime &when);
// Local ISO-8601 with microseconds and no offset (compile presets).
QString isoLocalMicros(const QDateTime &when);
// Local date YYYY-MM-DD.
QString localIsoDate(const QDateTime &when);

inline QString isoNowUtc() { return isoUtcSeconds(Clock::now()); }
inline QString isoNowUtcMicros() { return isoUtcMicros(Clock::now()); }

} // namespace larkspan
