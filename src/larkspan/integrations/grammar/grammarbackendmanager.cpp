/*
 * Works out which grammar server address applies and hands out a client for it, or a sentence for
 * the author when there is none. Address lookups go through setting(), which asks the settings
 * service on the GUI thread and reads the mutex-guarded snapshot elsewhere. Worker threads
 * therefore see the values of the last takeSettingsSnapshot(), and a changed setting reaches them
 * only after that has run again on the GUI thread.
 */
#include "integrations/grammar/grammarbackendmanager.h"

#include "integrations/grammar/languagetoolhttpclient.h"
#include "integrations/grammar/languagetoolservermanager.h"
#include "services/store/settingsservice.h"
#include "utils/jsontext.h"

#include <QCoreApplication>
#include <QThread>

namespace larkspan {

const QString GrammarBackendManager::SETUP_HINT =
    QStringLiteral("Open Preferences → Grammar to set the server URL or click 'Set up LanguageTool' to download and "
                   "configure it locally.");

GrammarBackendManager::GrammarBackendManager(SettingsService *settings, LanguageToolServerManager *serverManager)
    : m_settings(settings), m_serverManager(serverManager), m_snapshot(std::make_shared<Snapshot>()) {
    takeSettingsSnapshot();
}

namespace {

// Without an application object this is false, so setting() then answers from the snapshot.
bool onGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

QString GrammarBackendManager::readSetting(const QString &key) const {
    if (!m_settings)
        return {};
    // An unreadable setting counts as unset.
    const OrderedJson value = m_settings->valueOr(key, OrderedJson());
    // Trimming makes a value of blanks count as unset. A value that is neither text nor null, such
    // as the number 8081, comes back as its JSON text "8081".
    if (value.is_string())
        return jsonString(value).trimmed();
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump()).trimmed();
}

void GrammarBackendManager::takeSettingsSnapshot() {
    if (!onGuiThread())
        return;
    // Both settings are read before the lock is taken, so a worker waiting for the mutex waits for
    // two assignments and not for the settings service.
    const QString url = readSetting(QStringLiteral("grammar_languagetool_server_url"));
    const QString path = readSetting(QStringLiteral("grammar_languagetool_path"));
    std::lock_guard lock(m_snapshot->mutex);
    m_snapshot->url = url;
    m_snapshot->path = path;
}

QString GrammarBackendManager::setting(const QString &key) const {
    if (onGuiThread())
        return readSetting(key);
    // Off the GUI thread the manuscript's connection is not ours to use: the
    // values the GUI thread read last stand in for it.
    std::lock_guard lock(m_snapshot->mutex);
    // Any key but the URL one gets the path, so a third setting needs its own snapshot field and a
    // branch here.
    return key == QLatin1String("grammar_languagetool_server_url") ? m_snapshot->url : m_snapshot->path;
}

QString GrammarBackendManager::effectiveUrl() const {
    const QString external = setting(QStringLiteral("grammar_languagetool_server_url"));
    if (!external.isEmpty())
        return external;
    return m_serverManager ? m_serverManager->effectiveUrl() : QString();
}

bool GrammarBackendManager::isAvailable() const { return !effectiveUrl().isEmpty(); }

QString GrammarBackendManager::effectiveInstallRoot() const { return setting(QStringLiteral("grammar_languagetool_path")); }

std::pair<std::unique_ptr<GrammarTool>, QString> GrammarBackendManager::createTool(const QString &languageCode) const {
    const QString external = setting(QStringLiteral("grammar_languagetool_server_url"));
    // The external address is read once and decides both the address and, below, whether a peer
    // check is set, so the two cannot disagree. If it is empty while url is not, url came from the
    // server manager, which is why the pointer is used below without a null test.
    const QString url = !external.isEmpty() ? external : m_serverManager ? m_serverManager->effectiveUrl() : QString();
    if (!url.isEmpty()) {
        try {
            auto client = std::make_unique<LanguageToolHttpClient>(url, languageCode);
            // The server this program started is trusted only while it is that child.
            if (external.isEmpty())
                client->setPeerCheck(m_serverManager->launchedServerCheck());
            return {std::move(client), QString()};
        } catch (const std::exception &error) {
            return {nullptr, QString::fromUtf8(error.what())};
        }
    }
    const QString lastError = m_serverManager ? m_serverManager->lastError() : QString();
    // Most of the server manager's reasons already say where to set it up;
    // the hint then would give the same advice twice.
    if (!lastError.isEmpty())
        return {nullptr, lastError.contains(QStringLiteral("Preferences \u2192 Grammar"))
                             ? lastError
                             : lastError + QLatin1Char('\n') + SETUP_HINT};
    return {nullptr, QStringLiteral("Grammar checking is not configured. ") + SETUP_HINT};
}

} // namespace larkspan
