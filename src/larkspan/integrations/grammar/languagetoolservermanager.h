#pragma once

#include "utils/httpclient.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace larkspan {

class ServerChild;
class SettingsService;

// Runs a LanguageTool server from a configured install folder as a child
// process on the loopback interface, and stops it at quit, but only a server
// it launched itself. An external server address always wins.
class LanguageToolServerManager {
public:
    static constexpr int PORT_FIRST = 8081;
    static constexpr int PORT_LAST = 8090;
    static constexpr int STARTUP_TIMEOUT_SECONDS = 15;
    static constexpr int SHUTDOWN_TIMEOUT_SECONDS = 5;

    explicit LanguageToolServerManager(SettingsService *settings);
    ~LanguageToolServerManager();

    QString effectiveUrl();
    void ensureRunning();
    void shutdownIfStarted();
    QString lastError() const;
    bool started() const;
    // The launched server's process id, 0 when none is held.
    qint64 processId() const;
    // For a client of the server this manager started: true while that very
    // child runs and nothing else listens on its port. Checked before each
    // request, so no text goes to a program that took the port.
    std::function<bool()> launchedServerCheck() const;
    // The value the GUI thread read last (refreshSettingsSnapshot), for worker threads.
    QString snapshotSetting(const QString &key) const;
    SettingsService *settings() const { return m_settings; }

    // Takes the two grammar settings on the GUI thread, so worker threads
    // see the same effective values without touching the manuscript's
    // connection.
    void refreshSettingsSnapshot();

private:
    QString setting(const QString &key);

    SettingsService *m_settings;
    mutable std::mutex m_mutex;
    // Held by its handle, never by a bare process id.
    std::shared_ptr<ServerChild> m_child;
    int m_port = 0;
    bool m_weStartedIt = false;
    QString m_urlWeChose;
    QString m_lastError;
    std::optional<QString> m_snapshotUrl;
    std::optional<QString> m_snapshotPath;
};

// One English check of `text` at the server's "/v2/check".
HttpResponse postLanguageToolCheck(const QString &url, const QString &text, double timeoutSeconds);
// True when a check of the text "test" at `url` answers successfully.
bool probeServer(const QString &url, double timeoutSeconds = 3.0);

} // namespace larkspan
