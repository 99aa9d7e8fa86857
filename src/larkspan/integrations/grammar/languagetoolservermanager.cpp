#include "integrations/grammar/languagetoolservermanager.h"

#include "integrations/grammar/languagetoolhttpclient.h"
#include "integrations/grammar/setuphelper.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"
#include "utils/httpclient.h"
#include "utils/processliveness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <unistd.h>
#endif

namespace larkspan {

namespace {

bool onGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A child that has ended but not yet been reaped is not running either.
bool childRunning(qint64 pid) {
    if (!isProcessAlive(pid))
        return false;
#if defined(Q_OS_LINUX)
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.read(512);
        const qsizetype close = line.lastIndexOf(')');
        if (close > 0 && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X'))
            return false;
    }
#endif
    return true;
}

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
    request.totalTimeoutSeconds = timeoutSeconds * 2;
    request.maxResponseBytes = 4 * 1024 * 1024;
    return httpRequest(request);
}

bool probeServer(const QString &url, double timeoutSeconds) {
    return LanguageToolHttpClient::probeServer(url, timeoutSeconds);
}

LanguageToolServerManager::LanguageToolServerManager(SettingsService *settings) : m_settings(settings) {}

LanguageToolServerManager::~LanguageToolServerManager() = default;

void LanguageToolServerManager::refreshSettingsSnapshot() {
    const QString url = setting(QStringLiteral("grammar_languagetool_server_url"));
    const QString path = setting(QStringLiteral("grammar_languagetool_path"));
    std::lock_guard lock(m_mutex);
    m_snapshotUrl = url;
    m_snapshotPath = path;
}

QString LanguageToolServerManager::setting(const QString &key) {
    if (!m_settings)
        return {};
    if (!onGuiThread()) {
        std::lock_guard lock(m_mutex);
        if (key == QLatin1String("grammar_languagetool_server_url") && m_snapshotUrl)
            return *m_snapshotUrl;
        if (key == QLatin1String("grammar_languagetool_path") && m_snapshotPath)
            return *m_snapshotPath;
    }
    try {
        const OrderedJson value = m_settings->get(key);
        if (value.is_string())
            return jsonString(value).trimmed();
        if (value.is_null())
            return {};
        return QString::fromStdString(value.dump()).trimmed();
    } catch (const LarkspanError &) {
        // An unreadable setting counts as unset.
        return {};
    }
}

QString LanguageToolServerManager::effectiveUrl() {
    if (!m_settings)
        return {};
    const QString external = setting(QStringLiteral("grammar_languagetool_server_url"));
    if (!external.isEmpty())
        return external;
    std::lock_guard lock(m_mutex);
    return m_weStartedIt ? m_urlWeChose : QString();
}

QString LanguageToolServerManager::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

qint64 LanguageToolServerManager::processId() const {
    std::lock_guard lock(m_mutex);
    return m_pid;
}

QString LanguageToolServerManager::snapshotSetting(const QString &key) const {
    std::lock_guard lock(m_mutex);
    const std::optional<QString> &value =
        key == QLatin1String("grammar_languagetool_server_url") ? m_snapshotUrl : m_snapshotPath;
    return value.value_or(QString());
}

bool LanguageToolServerManager::started() const {
    std::lock_guard lock(m_mutex);
    return m_weStartedIt;
}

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
        if (m_pid > 0 && childRunning(m_pid))
            return;
    }
    int port = 0;
    for (int candidate = PORT_FIRST; candidate <= PORT_LAST; ++candidate) {
        if (!portAnswers(candidate)) {
            port = candidate;
            break;
        }
    }
    if (port == 0)
        return fail(QStringLiteral("No free port in 8081-8090 to host LanguageTool."));

    // Started detached and tracked by pid: the slow start-up check starts it
    // on a worker thread and the quit handler stops it on the GUI thread.
    // No "--allow-origin": the client is not a browser, and the flag would let
    // any web page open in the author's browser drive this server.
    QProcess launcher;
    launcher.setProgram(java);
    launcher.setArguments({QStringLiteral("-cp"), jar, QStringLiteral("org.languagetool.server.HTTPServer"),
                           QStringLiteral("--port"), QString::number(port)});
    launcher.setStandardInputFile(QProcess::nullDevice());
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
#if defined(Q_OS_UNIX)
    launcher.setChildProcessModifier([] { ::setsid(); });
#endif
    qint64 pid = 0;
    if (!launcher.startDetached(&pid) || pid <= 0)
        return fail(QStringLiteral("Failed to launch LanguageTool: %1").arg(launcher.errorString()));
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    {
        std::lock_guard lock(m_mutex);
        m_pid = pid;
        m_weStartedIt = true;
        m_urlWeChose = url;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(STARTUP_TIMEOUT_SECONDS) * 1000) {
        const bool answered = probeServer(url, 1.0);
        const bool running = childRunning(pid);
        if (answered && running)
            return;
        if (answered) {
            // Our child is gone, so whatever answers on that port is another
            // program's: nothing of the manuscript is sent to it.
            std::lock_guard lock(m_mutex);
            m_lastError = QStringLiteral("LanguageTool server exited immediately after launch, and another program "
                                         "answers on port %1. Check the install folder in Preferences → Grammar.")
                              .arg(port);
            m_weStartedIt = false;
            m_pid = 0;
            m_urlWeChose.clear();
            return;
        }
        if (!running) {
            std::lock_guard lock(m_mutex);
            m_lastError = QStringLiteral("LanguageTool server exited immediately after launch. Check that the install folder really contains languagetool-server.jar and that Java is functioning.");
            m_weStartedIt = false;
            m_pid = 0;
            m_urlWeChose.clear();
            return;
        }
        QThread::msleep(500);
    }
}

void LanguageToolServerManager::shutdownIfStarted() {
    qint64 pid = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_weStartedIt || m_pid <= 0)
            return;
        pid = m_pid;
        m_pid = 0;
        m_weStartedIt = false;
    }
#if defined(Q_OS_UNIX)
    auto goneWithin = [pid](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (!childRunning(pid))
                return true;
            QThread::msleep(100);
        }
        return !childRunning(pid);
    };
    ::kill(pid_t(pid), SIGTERM);
    if (!goneWithin(SHUTDOWN_TIMEOUT_SECONDS * 1000)) {
        ::kill(pid_t(pid), SIGKILL);
        goneWithin(2000);
    }
#endif
}

} // namespace larkspan
