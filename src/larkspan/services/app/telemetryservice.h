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
    OrderedJson props = OrderedJson::object();
};

// Opt-in usage events, buffered in memory and posted as one batch at quit.
// Nothing is sent, the install count included, until the author opted in,
// and nothing at all while no endpoint is configured. Failures are silent.
class TelemetryService {
public:
    static constexpr double DEFAULT_TIMEOUT_SECONDS = 5.0;
    static constexpr int DEFAULT_MAX_BUFFERED_EVENTS = 200;

    TelemetryService(SettingsService &settings, const QString &endpointUrl = {},
                     double timeoutSeconds = DEFAULT_TIMEOUT_SECONDS,
                     int maxBufferedEvents = DEFAULT_MAX_BUFFERED_EVENTS,
                     const QString &appVersion = QString::fromLatin1(VERSION));
    ~TelemetryService();

    // The author's choice as the GUI thread last read it; cheap from any thread.
    bool isEnabled() const;
    // Reads telemetry_enabled again (on the GUI thread; elsewhere keeps the
    // last value) and returns it. The launcher calls it after the consent
    // question and whenever the preferences were saved; sending re-reads it.
    bool refreshEnabled();
    QString installId();
    bool sendInstallEvent(const QString &version = {});
    void track(const QString &eventName, const OrderedJson &props = OrderedJson::object());
    void flushAsync();
    // `timeout` below 0 waits the request time-out plus one second.
    bool flushBlocking(double timeout = -1);
    qint64 sessionSeconds() const;

    // The batch as posted, for the given events (members in wire order).
    OrderedJson buildBatch(const QList<TelemetryEvent> &events) const;
    QList<TelemetryEvent> bufferedEvents() const;
    // The endpoint taken from LARKSPAN_TELEMETRY_URL; empty when unset.
    static QString configuredEndpoint();
    static OrderedJson sanitizeProps(const OrderedJson &props);

    struct State;

private:
    struct FlushDone;
    std::shared_ptr<FlushDone> startFlush();

    SettingsService &m_settings;
    std::shared_ptr<State> m_state;
    QElapsedTimer m_sessionClock;
    std::atomic<bool> m_enabled{false};
};

} // namespace larkspan
