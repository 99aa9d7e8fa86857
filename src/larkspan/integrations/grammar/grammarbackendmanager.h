#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <utility>

namespace larkspan {

class GrammarTool;
class LanguageToolServerManager;
class SettingsService;

// Decides which LanguageTool server grammar checking talks to: a configured
// external address, else the local server this program started. It never
// downloads or starts anything, and asks nothing over the network.
class GrammarBackendManager {
public:
    static const QString SETUP_HINT;

    GrammarBackendManager(SettingsService *settings = nullptr, LanguageToolServerManager *serverManager = nullptr);

    bool isAvailable() const;
    QString effectiveUrl() const;
    // The setting grammar_languagetool_path, or empty.
    QString effectiveInstallRoot() const;
    // A client for the effective address, or none and the sentence saying why.
    std::pair<std::unique_ptr<GrammarTool>, QString> createTool(const QString &languageCode) const;

    // Reads the two settings on the GUI thread for later reads on worker
    // threads (the constructor takes it too); does nothing off the GUI thread.
    void takeSettingsSnapshot();

private:
    struct Snapshot {
        std::mutex mutex;
        QString url;
        QString path;
    };
    QString setting(const QString &key) const;
    QString readSetting(const QString &key) const;

    SettingsService *m_settings;
    LanguageToolServerManager *m_serverManager;
    std::shared_ptr<Snapshot> m_snapshot;
};

} // namespace larkspan
