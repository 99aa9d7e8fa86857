#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace larkspan {

// Times a labelled block. Leaving the scope (normally or by an exception)
// reports the elapsed time to standard error when LARKSPAN_PERF is "1", to the
// profiling log when profiling is on, and to the telemetry sink when one is
// connected. With all three off the cost is one clock reading.
class PerfTimer {
public:
    explicit PerfTimer(QString label);
    ~PerfTimer();
    PerfTimer(const PerfTimer &) = delete;
    PerfTimer &operator=(const PerfTimer &) = delete;

private:
    QString m_label;
    QElapsedTimer m_clock;
};

// The process-wide profiling state shared by every timer. All of it is
// guarded by one lock of its own, since timed blocks may end on any thread.
namespace perftimer {

// Receives one event per timed block: the event name and the whole milliseconds.
using TelemetrySink = std::function<void(const QString &eventName, qint64 durationMs)>;

struct Entry {
    QString timestamp; // the log's first field, unchanged
    double ms = 0.0;
    QString label;
};

inline constexpr qint64 DEFAULT_MAX_LOG_BYTES = 10 * 1024 * 1024;

// `maxLogMb` that is not a number counts as 10.
void configure(bool enabled, const std::optional<QString> &logPath, const QVariant &maxLogMb = 10.0);
// Connects the sink, or disconnects it with an empty function.
void configureTelemetry(TelemetrySink trackFn);
bool isEnabled();
std::optional<QString> logPath();
// Oldest first; with a limit of 1 or more only the newest `limit` entries.
QList<Entry> readEntries(std::optional<int> limit = std::nullopt);
bool clearLog();

// "export DOCX" -> "perf_export_docx"; nothing left -> "perf_unknown".
QString eventName(const QString &label);
// The maximum log size in bytes now in force.
qint64 maxLogBytes();
// The environment flag is read once at start-up from LARKSPAN_PERF; this
// replaces it (tests, and a launcher that reads its own command line).
void setEnvironmentFlag(bool on);
bool environmentFlagFrom(const QByteArray &value);

} // namespace perftimer

} // namespace larkspan
