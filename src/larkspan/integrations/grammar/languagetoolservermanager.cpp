/*
 * Launches a LanguageTool server as a child process, tells callers which address to post to, and
 * stops the child again. ensureRunning() reads the settings, finds the jar and a Java, picks a
 * port nobody answers on, launches and polls; effectiveUrl() and launchedServerCheck() later ask
 * the child afresh whether the port is still its own. A configured external address makes
 * ensureRunning() return early and is what effectiveUrl() gives back. Child, port, address, last
 * error and settings snapshot are shared between threads under m_mutex, which is released before
 * probing or waiting. Call refreshSettingsSnapshot() on the GUI thread before workers ask for
 * settings.
 */
#include "integrations/grammar/languagetoolservermanager.h"

#include "integrations/grammar/languagetoolhttpclient.h"
#include "integrations/grammar/serverchild.h"
#include "integrations/grammar/setuphelper.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"
#include "utils/httpclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>

namespace larkspan {

namespace {

// Without an application object this is false, so such a caller is treated as a worker and gets
// the snapshot first.
bool onGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A port counts as taken when something on the IPv4 loopback accepts within half a second; a
// refusal ends the wait early.
bool portAnswers(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    const bool connected = socket.waitForConnected(500);
    socket.abort();
    return connected;
}

} // namespace

HttpResponse postLanguageToolCheck(const QString &url, const QString &text, double timeoutSeconds) {
    QString base = url.trimmed();
    // All trailing slashes go, so a base ending in "//" still gets exactly one slash before
    // "v2/check".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("language"), QStringLiteral("en-GB"));
    form.addQueryItem(QStringLiteral("text"), text);
    HttpRequest request;
    request.method = "POST";
    request.url = base + QStringLiteral("/v2/check");
    request.body = form.toString(QUrl::FullyEncoded).toUtf8();
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                       {"Accept", "application/json"},
                       {"User-Agent", "Larkspan-Grammar"}};
    request.connectTimeoutSeconds = timeoutSeconds;
    request.readTimeoutSeconds = timeoutSeconds;
    // With timeoutSeconds at 3, connecting and reading get 3 s each and the whole exchange 6 s.
    request.totalTimeoutSeconds = timeoutSeconds * 2;
    // The same 4 MiB as LanguageToolHttpClient::MAX_RESPONSE_BYTES, but written out separately:
    // change both together.
    request.maxResponseBytes = 4 * 1024 * 1024;
    return httpRequest(request);
}

bool probeServer(const QString &url, double timeoutSeconds) {
    return LanguageToolHttpClient::probeServer(url, timeoutSeconds);
}

LanguageToolServerManager::LanguageToolServerManager(SettingsService *settings) : m_settings(settings) {}

// Does not stop the server: dropping the child only closes its handle, so shutdownIfStarted() must
// run first if the process is to end.
LanguageToolServerManager::~LanguageToolServerManager() = default;

namespace {

// Ours while our child runs and no other program listens on its port.
bool servesItsPort(ServerChild &child, int port) {
    // Nobody passes because a starting child does not listen yet, and Unknown passes because some
    // platforms cannot tell; there a running child is enough.
    return child.running() && child.portOwner(port) != ServerChild::PortOwner::Other;
}

} // namespace

void LanguageToolServerManager::refreshSettingsSnapshot() {
    // Both values are read before the lock is taken: setting() may lock m_mutex itself, and a
    // std::mutex must not be locked twice by one thread. Off the GUI thread this would only store
    // the old snapshot again.
    const QString url = setting(QStringLiteral("grammar_languagetool_server_url"));
    const QString path = setting(QStringLiteral("grammar_languagetool_path"));
    std::lock_guard lock(m_mutex);
    m_snapshotUrl = url;
    m_snapshotPath = path;
}

QString LanguageToolServerManager::setting(const QString &key) {
    if (!m_settings)
        return {};
    // A worker falls through to the settings object only while the key has no snapshot yet; the
    // GUI thread reads the current value each time.
    if (!onGuiThread()) {
        std::lock_guard lock(m_mutex);
        if (key == QLatin1String("grammar_languagetool_server_url") && m_snapshotUrl)
            return *m_snapshotUrl;
        if (key == QLatin1String("grammar_languagetool_path") && m_snapshotPath)
            return *m_snapshotPath;
    }
    // An unreadable setting counts as unset.
    const OrderedJson value = m_settings->valueOr(key, OrderedJson());
    if (value.is_string())
        return jsonString(value).trimmed();
    if (value.is_null())
        return {};
    // Other JSON types become their JSON text, so a stored true reads as "true".
    return QString::fromStdString(value.dump()).trimmed();
}

// Returns the external address if one is set, else that of our own child, else an empty string for
// "no server".
QString LanguageToolServerManager::effectiveUrl() {
    if (!m_settings)
        return {};
    const QString external = setting(QStringLiteral("grammar_languagetool_server_url"));
    if (!external.isEmpty())
        return external;
    std::shared_ptr<ServerChild> child;
    int port = 0;
    QString url;
    {
        // The copied shared_ptr keeps the child object alive if another thread shuts it down
        // meanwhile, and the port lookup below then runs without the lock.
        std::lock_guard lock(m_mutex);
        if (!m_weStartedIt)
            return {};
        child = m_child;
        port = m_port;
        url = m_urlWeChose;
    }
    // A server that has ended, or a port another program holds, is no
    // address of ours: nothing may be posted there.
    if (!child || !servesItsPort(*child, port))
        return {};
    return url;
}

std::function<bool()> LanguageToolServerManager::launchedServerCheck() const {
    std::lock_guard lock(m_mutex);
    if (!m_weStartedIt || !m_child)
        return [] { return false; };
    // Child and port are captured by value, so the check needs neither the manager nor its lock.
    // It stays bound to this one child: after a restart clients need a new check.
    return [child = m_child, port = m_port] { return servesItsPort(*child, port); };
}

QString LanguageToolServerManager::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

qint64 LanguageToolServerManager::processId() const {
    std::lock_guard lock(m_mutex);
    return m_child ? m_child->pid() : 0;
}

QString LanguageToolServerManager::snapshotSetting(const QString &key) const {
    std::lock_guard lock(m_mutex);
    // Any key other than the server address selects the install folder; before the first refresh
    // the result is empty.
    const std::optional<QString> &value =
        key == QLatin1String("grammar_languagetool_server_url") ? m_snapshotUrl : m_snapshotPath;
    return value.value_or(QString());
}

bool LanguageToolServerManager::started() const {
    std::lock_guard lock(m_mutex);
    // Stays true when the child dies by itself; only giving up in ensureRunning() or
    // shutdownIfStarted() resets it.
    return m_weStartedIt;
}

// Blocks while the server starts, so it belongs on a worker thread. The error is cleared first, so
// lastError() never reports a failure of an earlier call.
void LanguageToolServerManager::ensureRunning() {
    auto fail = [this](const QString &why) {
        std::lock_guard lock(m_mutex);
        m_lastError = why;
    };
    fail(QString());
    if (!setting(QStringLiteral("grammar_languagetool_server_url")).isEmpty())
        return;
    const QString installPath = setting(QStringLiteral("grammar_languagetool_path"));
    if (installPath.isEmpty())
        return fail(QStringLiteral("No local LanguageTool install is configured. Open Preferences → Grammar to set the install folder or click 'Set up LanguageTool'."));
    const QString jar = QDir(installPath).filePath(QStringLiteral("languagetool-server.jar"));
    if (!QFileInfo(jar).isFile())
        return fail(QStringLiteral("languagetool-server.jar not found under %1. Check the install folder in Preferences → Grammar.").arg(installPath));
    const QString java = setup_helper::findJava();
    if (java.isEmpty())
        return fail(QStringLiteral("Java is required to run LanguageTool but is not installed. Click 'Set up LanguageTool' again in Preferences → Grammar to download a bundled Java runtime, or install OpenJDK (e.g. `sudo apt install default-jre` on Ubuntu)."));
    {
        std::lock_guard lock(m_mutex);
        // A held child that has ended does not count: the code goes on and replaces it with a new
        // one.
        if (m_child && m_child->running())
            return;
    }
    int port = 0;
    // If 8081 and 8082 answer, 8083 is chosen. The port can still be taken before Java binds it,
    // which is why the loop below asks who owns it.
    for (int candidate = PORT_FIRST; candidate <= PORT_LAST; ++candidate) {
        if (!portAnswers(candidate)) {
            port = candidate;
            break;
        }
    }
    if (port == 0)
        return fail(QStringLiteral("No free port in 8081-8090 to host LanguageTool."));

    // A child held by its handle: the slow start-up check starts it on a
    // worker thread, the quit handler stops it on the GUI thread, and only
    // this very process is ever signalled.
    // No "--allow-origin": the client is not a browser, and the flag would let
    // any web page open in the author's browser drive this server.
    QString launchError;
    std::shared_ptr<ServerChild> child =
        ServerChild::launch(java, {QStringLiteral("-cp"), jar, QStringLiteral("org.languagetool.server.HTTPServer"),
                                   QStringLiteral("--port"), QString::number(port)},
                            &launchError);
    if (!child)
        return fail(QStringLiteral("Failed to launch LanguageTool: %1").arg(launchError));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    {
        // Published before the server is ready, so that shutdownIfStarted() on another thread can
        // already stop it during the start-up wait.
        std::lock_guard lock(m_mutex);
        m_child = child;
        m_port = port;
        m_weStartedIt = true;
        m_urlWeChose = url;
    }
    auto giveUp = [&](const QString &why) {
        // Runs before the lock is taken, as it may wait 5 s for the terminate and 2 s more for the
        // kill; the kill happens only if the terminate ran out of time.
        child->terminate(SHUTDOWN_TIMEOUT_SECONDS * 1000) || child->kill(2000);
        std::lock_guard lock(m_mutex);
        m_lastError = why;
        m_weStartedIt = false;
        m_child.reset();
        m_port = 0;
        m_urlWeChose.clear();
    };
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(STARTUP_TIMEOUT_SECONDS) * 1000) {
        // Who listens is asked before anything is sent: a program that took
        // the port while Java started gets not even the probe.
        const ServerChild::PortOwner owner = child->portOwner(port);
        if (owner == ServerChild::PortOwner::Other)
            return giveUp(QStringLiteral("LanguageTool could not be started: another program answers on port %1, and "
                                         "nothing was sent to it. Check the install folder in Preferences → Grammar.")
                              .arg(port));
        // A dead child with no listener on the port shows up as Nobody above and is caught here.
        if (!child->running())
            return giveUp(QStringLiteral("LanguageTool server exited immediately after launch. Check that the install "
                                         "folder really contains languagetool-server.jar and that Java is functioning."));
        // Nobody means Java has not bound the port yet, so the probe is skipped. Ownership is
        // asked again afterwards because the port may change hands during the probe.
        if (owner != ServerChild::PortOwner::Nobody && probeServer(url, 1.0) && servesItsPort(*child, port))
            return;
        QThread::msleep(500);
    }
}

void LanguageToolServerManager::shutdownIfStarted() {
    std::shared_ptr<ServerChild> child;
    {
        std::lock_guard lock(m_mutex);
        if (!m_weStartedIt || !m_child)
            return;
        // Taking the child out under the lock makes a second or concurrent call find nothing to
        // stop; the wait of up to 5 s plus 2 s then happens without blocking other threads on the
        // mutex.
        child = std::move(m_child);
        m_weStartedIt = false;
        m_port = 0;
    }
    if (!child->terminate(SHUTDOWN_TIMEOUT_SECONDS * 1000))
        child->kill(2000);
}

} // namespace larkspan
