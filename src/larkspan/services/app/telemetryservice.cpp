/*
 * Buffers usage events in memory and posts them as JSON batches from detached threads while the
 * user's setting allows it. What those threads need sits in a shared State that they co-own, so a
 * slow request may outlive the service. track() appends to the buffer, startFlush() takes the
 * whole buffer at once, and a failed post puts its events back in front. The setting itself is
 * read only on the GUI thread; other threads use the cached flag.
 */
#include "services/app/telemetryservice.h"

#include "services/store/settingsservice.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/httpclient.h"
#include "utils/ids.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QThread>
#include <QtGlobal>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace larkspan {

// The mutex guards buffer and settings. The other fields are set in the constructor, before a
// thread can exist, and only read afterwards, which is why post() and buildBatch() use them
// without the lock; a field that changes later would need it.
struct TelemetryService::State {
    std::mutex mutex;
    QList<TelemetryEvent> buffer;
    int cap = DEFAULT_MAX_BUFFERED_EVENTS;
    QString endpoint;
    double timeout = DEFAULT_TIMEOUT_SECONDS;
    QString appVersion;
    QString installId = QStringLiteral("unknown");
    // The settings of the live service; cleared when it goes, so a thread
    // that outlives it (and maybe the application) stores nothing.
    SettingsService *settings = nullptr;

    // The caller must hold the mutex. The oldest events go first: with a cap of 100 and 103
    // events, the first three are dropped.
    void trimToCap() {
        while (buffer.size() > cap)
            buffer.removeFirst();
    }
};

namespace {

// First `limit` characters, counted in code points, so a cut never splits a pair.
QString leftCodePoints(const QString &text, int limit) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (count == limit)
            return text.left(i);
        // A surrogate pair takes two positions but counts once. With a limit of 2 and "a", one
        // pair, "b", the loop stops at index 3 and returns the "a" with the intact pair.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return text;
}

// Gives the three main kernels their usual names; another one, such as "freebsd", passes through
// as Qt reports it.
QString osName() {
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux")) return QStringLiteral("Linux");
    if (kernel == QLatin1String("darwin")) return QStringLiteral("Darwin");
    if (kernel == QLatin1String("winnt")) return QStringLiteral("Windows");
    return kernel.isEmpty() ? QStringLiteral("unknown") : kernel;
}

// False without an application object, so the settings are not read before it is created or after
// it is gone.
bool onGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// False covers an unset endpoint as well as a failed request; startFlush() keeps the events in
// both cases. The whole exchange may take twice the single timeout, so 3 seconds give 6 in total.
bool post(const TelemetryService::State &state, const OrderedJson &batch) {
    if (state.endpoint.isEmpty())
        return false;
    HttpRequest request;
    request.method = "POST";
    request.url = state.endpoint;
    request.body = QByteArray::fromStdString(batch.dump());
    request.headers = {{"Content-Type", "application/json"}};
    request.userAgent = QStringLiteral("Larkspan/%1 telemetry").arg(state.appVersion);
    request.connectTimeoutSeconds = state.timeout;
    request.readTimeoutSeconds = state.timeout;
    request.totalTimeoutSeconds = state.timeout * 2;
    request.maxResponseBytes = 1024 * 1024;
    return httpRequest(request).ok();
}

} // namespace

TelemetryService::TelemetryService(SettingsService &settings, const QString &endpointUrl, double timeoutSeconds,
                                   int maxBufferedEvents, const QString &appVersion)
    : m_settings(settings), m_state(std::make_shared<State>()) {
    m_state->endpoint = endpointUrl;
    m_state->timeout = timeoutSeconds;
    m_state->cap = maxBufferedEvents;
    m_state->appVersion = appVersion;
    m_state->settings = &settings;
    m_sessionClock.start();
    refreshEnabled();
    try {
        // If this throws, the id keeps the "unknown" it was initialised with.
        m_state->installId = installId();
    } catch (const std::exception &error) {
        ignoreError(error, "telemetry is best-effort: it never stops or slows the author");
    }
}

// Taking the lock waits for a sender that is just using the settings pointer; later ones find it
// null. Buffered events are not sent from here, so a last flushBlocking() has to come earlier.
TelemetryService::~TelemetryService() {
    std::lock_guard lock(m_state->mutex);
    m_state->settings = nullptr;
}

QString TelemetryService::configuredEndpoint() { return qEnvironmentVariable("LARKSPAN_TELEMETRY_URL"); }

bool TelemetryService::isEnabled() const { return m_enabled.load(); }

bool TelemetryService::refreshEnabled() {
    // Settings live on the GUI thread's connection; other threads keep the
    // value the GUI thread read last.
    if (!onGuiThread())
        return m_enabled.load();
    bool enabled = false;
    // Telemetry is best-effort: a setting that cannot be read keeps it off.
    const OrderedJson value = m_settings.valueOr(QStringLiteral("telemetry_enabled"), OrderedJson(false));
    // Numbers count as on unless zero, so 1 enables and 0 disables. Other types, even the string
    // "true", count as off.
    enabled = value.is_boolean() ? value.get<bool>() : (value.is_number() ? value.get<double>() != 0 : false);
    m_enabled = enabled;
    return enabled;
}

// A failed read returns "unknown" without creating an id, so an id that is merely unreadable now
// is not overwritten. If only the storing fails, the new id is still used by this object.
QString TelemetryService::installId() {
    QString stored;
    try {
        stored = jsonString(m_settings.get(QStringLiteral("telemetry_install_id"))).trimmed();
    } catch (const std::exception &error) {
        ignoreError(error, "telemetry is best-effort: it never stops or slows the author");
        return QStringLiteral("unknown");
    }
    if (!stored.isEmpty())
        return stored;
    const QString fresh = newUuid();
    try {
        m_settings.setGlobal(QStringLiteral("telemetry_install_id"), toStd(fresh));
    } catch (const std::exception &error) {
        ignoreError(error, "telemetry is best-effort: it never stops or slows the author");
    }
    return fresh;
}

// Keeps flat values only: {"a":1,"b":[1,2],"c":"x"} becomes {"a":1,"c":"x"}. Anything but an
// object gives an empty object.
OrderedJson TelemetryService::sanitizeProps(const OrderedJson &props) {
    OrderedJson clean = OrderedJson::object();
    if (!props.is_object())
        return clean;
    for (const auto &[key, value] : props.items()) {
        if (key.empty())
            continue;
        if (value.is_string())
            clean[key] = toStd(leftCodePoints(jsonString(value), 64));
        else if (value.is_number() || value.is_boolean() || value.is_null())
            clean[key] = value;
    }
    return clean;
}

// Checks the cached flag instead of the settings, so it can be called from other threads. The
// event is completed before the lock is taken, which keeps the lock short.
void TelemetryService::track(const QString &eventName, const OrderedJson &props) {
    try {
        if (!isEnabled() || eventName.isEmpty())
            return;
        TelemetryEvent event{leftCodePoints(eventName, 64), isoNowUtc(), sanitizeProps(props)};
        std::lock_guard lock(m_state->mutex);
        m_state->buffer.append(std::move(event));
        m_state->trimToCap();
    } catch (const std::exception &error) {
        ignoreError(error, "telemetry is best-effort: it never stops or slows the author");
    }
}

QList<TelemetryEvent> TelemetryService::bufferedEvents() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->buffer;
}

// "ts" is the time an event happened and "batched_at" the time of packing, so events that waited
// in the buffer can be told apart.
OrderedJson TelemetryService::buildBatch(const QList<TelemetryEvent> &events) const {
    OrderedJson batch = OrderedJson::object();
    batch["install_id"] = toStd(m_state->installId);
    batch["app_version"] = toStd(m_state->appVersion);
    const QString release = QSysInfo::kernelVersion();
    batch["os_name"] = toStd(osName());
    batch["os_release"] = toStd(release.isEmpty() ? QStringLiteral("unknown") : release);
    batch["qt_version"] = qVersion();
    batch["batched_at"] = toStd(isoNowUtc());
    OrderedJson list = OrderedJson::array();
    for (const TelemetryEvent &event : events) {
        OrderedJson item = OrderedJson::object();
        item["name"] = toStd(event.name);
        item["ts"] = toStd(event.timestamp);
        item["props"] = event.props;
        list.push_back(item);
    }
    batch["events"] = list;
    return batch;
}

// True means that a send was started, not that it arrived. The version is marked as counted only
// after a successful post, so a failed one is tried again at the next call. The event bypasses the
// buffer.
bool TelemetryService::sendInstallEvent(const QString &version) {
    const QString target = version.isEmpty() ? m_state->appVersion : version;
    // Nothing leaves the machine before the author opted in.
    if (!refreshEnabled())
        return false;
    QString counted;
    try {
        counted = jsonString(m_settings.get(QStringLiteral("install_ping_version"))).trimmed();
    } catch (const std::exception &error) {
        ignoreError(error, "telemetry is best-effort: it never stops or slows the author");
        return false;
    }
    if (counted == target)
        return false;
    const TelemetryEvent event{QStringLiteral("app_installed"), isoNowUtc(), OrderedJson::object()};
    const OrderedJson batch = buildBatch({event});
    std::shared_ptr<State> state = m_state;
    std::thread([state, batch, target] {
        if (!post(*state, batch))
            return;
        // While the service lives, so does the application it was built in.
        std::lock_guard lock(state->mutex);
        // The lock is held until the call is queued, so the destructor cannot clear the settings
        // between this test and the queuing.
        QCoreApplication *app = QCoreApplication::instance();
        if (!state->settings || !app)
            return;
        // config.json is rewritten whole, so the marker is stored from the
        // GUI thread, in turn with its other writes.
        QMetaObject::invokeMethod(app, [state, target] {
            // The service may have gone while the call waited in the queue, so the pointer is read
            // again. The lock is released before the write, which may be slow.
            SettingsService *settings = nullptr;
            {
                std::lock_guard guard(state->mutex);
                settings = state->settings;
            }
            if (!settings)
                return;
            try {
                settings->setGlobal(QStringLiteral("install_ping_version"), toStd(target));
            } catch (const std::exception &error) {
                ignoreError(error, "telemetry is best-effort: it never stops or slows the author");
            }
        }, Qt::QueuedConnection);
    }).detach();
    return true;
}

// Owned jointly by the sending thread and the waiting caller, so a caller whose wait times out can
// leave while the thread still signals.
struct TelemetryService::FlushDone {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
};

std::shared_ptr<TelemetryService::FlushDone> TelemetryService::startFlush() {
    auto done = std::make_shared<FlushDone>();
    std::shared_ptr<State> state = m_state;
    QList<TelemetryEvent> snapshot;
    {
        std::lock_guard lock(state->mutex);
        // Empties the buffer in one step; events tracked during the request collect in the fresh
        // one and are not sent twice.
        snapshot.swap(state->buffer);
    }
    // The batch is built here, so the thread never touches this object and
    // may outlive it.
    const OrderedJson batch = buildBatch(snapshot);
    std::thread([state, done, batch, snapshot] {
        if (!post(*state, batch)) {
            std::lock_guard lock(state->mutex);
            // The unsent events are older, so they go in front to keep the order. With a cap of 5,
            // 4 unsent and 3 new events make 7, and the 2 oldest are dropped.
            state->buffer = snapshot + state->buffer;
            state->trimToCap();
        }
        // Signalled only after a failed batch is back in the buffer, so a caller that wakes finds
        // the buffer restored.
        std::lock_guard lock(done->mutex);
        done->finished = true;
        done->cv.notify_all();
    }).detach();
    return done;
}

void TelemetryService::flushAsync() {
    if (!refreshEnabled() || bufferedEvents().isEmpty())
        return;
    startFlush();
}

// True means that nothing was left to do or the attempt ended, even unsuccessfully; false means
// the wait ran out while the thread carries on. A negative timeout stands for the request timeout
// plus one second: 3 becomes 4000 ms.
bool TelemetryService::flushBlocking(double timeout) {
    if (!refreshEnabled() || bufferedEvents().isEmpty())
        return true;
    const double wait = timeout < 0 ? m_state->timeout + 1.0 : timeout;
    const std::shared_ptr<FlushDone> done = startFlush();
    std::unique_lock lock(done->mutex);
    // The predicate covers a thread that finished before the wait began, as well as spurious
    // wake-ups.
    return done->cv.wait_for(lock, std::chrono::milliseconds(qint64(wait * 1000)), [&] { return done->finished; });
}

qint64 TelemetryService::sessionSeconds() const { return m_sessionClock.elapsed() / 1000; }

} // namespace larkspan
