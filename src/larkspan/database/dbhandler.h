#pragma once

#include "database/configfilecache.h"
#include "database/resultset.h"
#include "database/sqliteconnection.h"

#include <QString>
#include <QVariantList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace larkspan {

using OrderedJson = nlohmann::ordered_json;

// What start-up did with a config.json it could not read.
struct ConfigRecovery {
    QString problem;    // the parser's message
    QString backupPath; // the kept copy of the unreadable file
};

// The one object through which the program reaches its per-user files: the
// profile folder, config.json with the manuscript registry, the projects
// folder, and the single connection of the open manuscript.
class DBHandler {
public:
    // Uses the user's home folder.
    DBHandler();
    // `homeDir` stands in for the home folder (tests, the launcher's checks).
    explicit DBHandler(const QString &homeDir);

    // Fields other subsystems read.
    std::shared_ptr<SqliteConnection> connection;
    QString configDir;
    QString configFile;
    QString defaultProjectDir;

    // --- config.json
    OrderedJson loadConfig() const;
    // The same object shared, not copied, for a reader that changes nothing.
    std::shared_ptr<const OrderedJson> readConfig() const;
    void saveConfig(const OrderedJson &config) const;
    // Run once at start-up: a config.json that is not a JSON object is kept
    // aside (once for the same bytes) and replaced by the seeded defaults, so
    // the program starts; raises FileSystemError, leaving the file alone,
    // when no copy can be kept.
    std::optional<ConfigRecovery> recoverUnreadableConfig();
    // What the last recoverUnreadableConfig did, for the author's message.
    const std::optional<ConfigRecovery> &configRecovery() const { return m_configRecovery; }
    static QString configRecoveryMessage(const ConfigRecovery &recovery);

    void registerManuscript(const QString &manuscriptId, const QString &title, const QString &path);
    void unregisterManuscript(const QString &manuscriptId);
    // The title the registry lists a manuscript under; nothing happens for
    // an id it does not hold, and an unchanged title writes nothing.
    void setRegisteredTitle(const QString &manuscriptId, const QString &title);
    OrderedJson getManuscripts();
    OrderedJson getPendingDiscoveredManuscripts();
    OrderedJson getIgnoredManuscripts() const;
    void addIgnoredManuscript(const QString &manuscriptId, const QString &path = {}, const QString &title = {},
                              const QString &reason = {});
    bool removeIgnoredManuscript(const QString &manuscriptId);
    std::optional<QString> getLastOpenedManuscript() const;
    void setLastOpenedManuscript(const QString &manuscriptId);
    void clearLastOpenedManuscript();
    std::optional<OrderedJson> getManuscriptInfo(const QString &manuscriptId);
    // Read-only identity check of a manuscript file: (id, title) or nothing.
    std::optional<std::pair<QString, QString>> peekManuscriptIdentity(const QString &path) const;
    // The id stored in a manuscript file, read without changing it (a file
    // with an empty title included); nothing when it cannot be read.
    std::optional<QString> peekStoredManuscriptId(const QString &path) const;
    // The sentence for the author when peekManuscriptIdentity refused `path`:
    // an id that is not a UUID, or no readable manuscript row at all.
    QString unreadableManuscriptMessage(const QString &path) const;
    // The file names in the projects folder that the last look for new
    // manuscripts (getManuscripts, getPendingDiscoveredManuscripts) skipped
    // because they could not be read as manuscripts.
    QStringList unreadableManuscriptFiles() const { return m_unreadableManuscriptFiles; }
    QString getSchemaPath() const;
    // Tests point the handler at another (or a missing) schema resource.
    void setSchemaPath(const QString &path) { m_schemaPathOverride = path; }
    // The installed schema.sql beside the executable, else the source copy.
    static QString defaultSchemaPath();

    // --- the manuscript connection
    SqliteConnection &getConnection(const QString &manuscriptFile);
    // Makes an already opened connection the current one (a manuscript built
    // on a connection of its own is switched to only once it is complete).
    void adoptConnection(std::shared_ptr<SqliteConnection> opened);
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();
    void closeConnection();
    ResultSet execute(const QString &sql, const QVariantList &params = {});
    void executeScript(const QString &script);
    bool hasConnection() const { return connection != nullptr; }

    // Runs `work` in one transaction on the current connection.
    template <typename F>
    auto transaction(F &&work) -> decltype(work()) {
        return requireConnection().transaction(std::forward<F>(work));
    }
    SqliteConnection &requireConnection();

    static QString defaultProjectDirForPlatform(const QString &homeDir);
    static const QStringList &nonUserManuscriptFileNames();
    static QString preMigrationBackupMarker();

private:
    // The stored (id, title) without the UUID check.
    std::optional<std::pair<QString, QString>> peekStoredIdentity(const QString &path) const;
    OrderedJson discoverOrphanedManuscripts(const OrderedJson &registry) const;
    void ensureProfile();
    OrderedJson seededConfig() const;
    // The path of a copy of the unreadable config.json holding `bytes`.
    QString keepUnreadableConfig(const QByteArray &bytes) const;

    QString m_homeDir;
    QString m_schemaPathOverride;
    // Files of the projects folder the last scan could not read as manuscripts.
    mutable QStringList m_unreadableManuscriptFiles;
    std::optional<ConfigRecovery> m_configRecovery;
    // Shared by copies of the handler, which read the same file.
    std::shared_ptr<ConfigFileCache> m_configCache = std::make_shared<ConfigFileCache>();
};

} // namespace larkspan
