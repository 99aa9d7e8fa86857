#pragma once

#include "utils/jsontext.h"
#include "utils/version.h"

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <memory>

namespace larkspan {

class SettingsService;

struct TelemetryEvent {
    QString name;
    QString timestamp;
    ordered_json props = ordered_json::object();
};

// Opt-in usage events, buffered in memory and posted as one batch at quit.
// Nothing is sent, the install count included, until the author opted in,
// and nothing at all while no endpoint is configured. Failures are silent.
class TelemetryService {
public:
    static constexpr double DEFAULT_TIMEOUT_SECONDS = 5.0;
    static constexpr int DEFAULT_MAX_BUFFERED_EVENTS = 200;

    TelemetryService(SettingsService &settings, const QString &endpoint_url = {},
                     double timeout_seconds = DEFAULT_TIMEOUT_SECONDS,
                     int max_buffered_events = DEFAULT_MAX_BUFFERED_EVENTS,
                     const QString &app_version = QString::fromLatin1(VERSION));
    ~TelemetryService();

    bool is_enabled();
    QString install_id();
    bool send_install_event(const QString &version = {});
    void track(const QString &event_name, const ordered_json &props = ordered_json::object());
    void flush_async();
    // `timeout` below 0 waits the request time-out plus one second.
    bool flush_blocking(double timeout = -1);
    qint64 session_seconds() const;

    // The batch as posted, for the given events (members in wire order).
    ordered_json buildBatch(const QList<TelemetryEvent> &events) const;
    QList<TelemetryEvent> bufferedEvents() const;
    // The endpoint taken from LARKSPAN_TELEMETRY_URL; empty when unset.
    static QString configuredEndpoint();
    static ordered_json sanitizeProps(const ordered_json &props);

    struct State;

private:
    struct FlushDone;
    std::shared_ptr<FlushDone> startFlush();

    SettingsService &m_settings;
    std::shared_ptr<State> m_state;
    QElapsedTimer m_sessionClock;
    std::atomic<bool> m_lastEnabled{false};
};

} // namespace larkspan
