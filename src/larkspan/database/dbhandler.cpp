/*
 * Looks after a profile folder with its JSON settings file, the registry of manuscripts kept in
 * that file, and one SQLite connection shared by the callers that run statements. A settings
 * change copies the whole object with loadConfig, edits the copy and hands it to saveConfig, which
 * replaces the file and refills the cache; plain lookups share the cached object through
 * readConfig. Listing manuscripts compares the registry with the projects folder and peeks into
 * unknown files through short-lived read-only connections, apart from the shared one. The
 * constructor creates the folders and a seeded settings file before anything reads them. A
 * connection has to be opened or adopted before execute is called.
 */
#include "database/dbhandler.h"

#include "utils/atomicfile.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/platformfonts.h"
#include "utils/stderrlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <variant>

// The resource lives in a static library, whose unreferenced initialiser the
// linker would drop; registering it by name keeps it. Outside the namespace,
// as the macro requires.
static void initSchemaResource() { Q_INIT_RESOURCE(schema); }

namespace larkspan {

namespace {

// A look into a file that may not be ours: read-only, no foreign-key checks,
// usable from whichever thread asks.
SqliteConnection::Options peekOptions() {
    SqliteConnection::Options options;
    options.mode = SqliteConnection::Mode::ReadOnly;
    options.foreignKeys = false;
    options.bindToThread = false;
    return options;
}

std::string utf8(const QString &text) { return text.toStdString(); }
// A value that is not a string reads as an empty QString, so a registry entry with, say, a number
// for its path is handled like one without a path.
QString qstr(const OrderedJson &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

DBHandler::DBHandler() : DBHandler(QDir::homePath()) {}

// The three paths are set before ensureProfile runs, because it creates the folders they name and
// the seeded settings store defaultProjectDir. A failure there leaves the constructor as an
// exception, so no handler exists without its folders.
DBHandler::DBHandler(const QString &homeDir) : m_homeDir(homeDir) {
    configDir = QDir(homeDir).filePath(QStringLiteral(".Larkspan"));
    configFile = QDir(configDir).filePath(QStringLiteral("config.json"));
    defaultProjectDir = defaultProjectDirForPlatform(homeDir);
    ensureProfile();
}

// The folder sits in Documents on Windows when that folder exists, and otherwise directly in the
// home folder: "/home/me" gives "/home/me/LarkspanProjects".
QString DBHandler::defaultProjectDirForPlatform(const QString &homeDir) {
#if defined(Q_OS_WIN)
    const QString documents = QDir(homeDir).filePath(QStringLiteral("Documents"));
    if (QFileInfo(documents).isDir())
        return QDir(documents).filePath(QStringLiteral("LarkspanProjects"));
#endif
    return QDir(homeDir).filePath(QStringLiteral("LarkspanProjects"));
}

// Discovery passes over these exact names, compared with case, even though they carry the
// manuscript extension.
const QStringList &DBHandler::nonUserManuscriptFileNames() {
    static const QStringList names{QStringLiteral("active_sample.larkspan"), QStringLiteral("undo_restore.larkspan")};
    return names;
}

// Looked for anywhere in a file name, not just at its end: "book.pre-migration-3.larkspan" counts
// as a backup and is not offered as a manuscript.
QString DBHandler::preMigrationBackupMarker() { return QStringLiteral(".pre-migration-"); }

// Used both for a new profile and to replace an unreadable settings file. It holds no
// "manuscripts", "ignored_manuscripts" or "lastOpenedManuscript" member, so code that reads those
// has to cope with their absence.
OrderedJson DBHandler::seededConfig() const {
    OrderedJson defaults = OrderedJson::object();
    defaults["show_chapter_titles_in_derived"] = true;
    defaults["show_scene_titles_in_derived"] = false;
    defaults["show_section_titles_in_derived"] = false;
    defaults["keep_chapter_titles_on_rollup"] = true;
    defaults["keep_scene_titles_on_rollup"] = false;
    defaults["keep_section_titles_on_rollup"] = false;
    defaults["default_font_family"] = utf8(defaultBodyFontFamily());
    defaults["default_font_size"] = 11;
    defaults["default_text_color"] = "#000000";
    defaults["default_background_color"] = "#ffffff";
    defaults["default_paragraph_style"] = "normal";
    OrderedJson seed = OrderedJson::object();
    seed["projectDir"] = utf8(defaultProjectDir);
    seed["defaults"] = defaults;
    return seed;
}

// The profile folder comes first because saveConfig writes into it. mkpath also succeeds for a
// folder that is already there, so this can run at each start.
void DBHandler::ensureProfile() {
    if (!QDir().mkpath(configDir))
        throw FileSystemError(QStringLiteral("Cannot create the profile folder %1").arg(configDir));
    // An existing file is left alone whatever it contains; its text is not parsed here, so broken
    // settings come to light at the first read or in recoverUnreadableConfig.
    if (!QFileInfo(configFile).isFile())
        saveConfig(seededConfig());
    if (!QDir().mkpath(defaultProjectDir))
        throw FileSystemError(QStringLiteral("Cannot create the projects folder %1").arg(defaultProjectDir));
}

namespace {

// The parsed object, or the reason the bytes are not one.
std::variant<OrderedJson, QString> parseConfig(const QByteArray &bytes) {
    // Failures are returned as text and not thrown, because the two callers treat them
    // differently: readConfig reports and throws, recoverUnreadableConfig replaces the file. An
    // empty file is a parse error too.
    try {
        OrderedJson config = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
        // Every caller changes members of one object; any other top level is
        // as unusable as broken text and is kept aside the same way.
        if (config.is_object())
            return config;
        return QStringLiteral("the top-level value is not an object");
    } catch (const nlohmann::json::exception &error) {
        // parse_error, or out_of_range for a number beyond a double.
        return QString::fromStdString(error.what());
    }
}

QByteArray readConfigBytes(const QString &configFile) {
    QFile file(configFile);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(configFile));
    return file.readAll();
}

} // namespace

// Returns the path of a copy that holds these bytes, an earlier one if there is one. Both callers
// depend on this: a program that meets the same broken file on ten reads leaves one copy, not ten.
QString DBHandler::keepUnreadableConfig(const QByteArray &bytes) const {
    // The same broken bytes are kept once, however often they are met.
    const QDir folder(configDir);
    const QString prefix = QFileInfo(configFile).fileName() + QStringLiteral(".corrupt-");
    for (const QFileInfo &copy : folder.entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile file(copy.filePath());
        // The size is compared first, so a copy of another length is ruled out without being
        // opened.
        if (copy.size() == bytes.size() && file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            return copy.filePath();
    }
    const QString stamp = Clock::now().toLocalTime().toString(QStringLiteral("yyyyMMddTHHmmss"));
    const QString backup = configFile + QStringLiteral(".corrupt-") + stamp;
    copyFileKeepingTimes(configFile, backup);
    return backup;
}

// The dereference needs no check: readConfig either returns an object or throws. The result is a
// copy of the caller's own, which can be edited without changing what the cache and other readers
// hold.
OrderedJson DBHandler::loadConfig() const { return *readConfig(); }

// The bytes are read once and then serve for parsing, for the cache and for finding an earlier
// backup. The returned object is const and shared, so a caller may keep it while a later save puts
// another in the cache.
std::shared_ptr<const OrderedJson> DBHandler::readConfig() const {
    if (std::shared_ptr<const OrderedJson> cached = m_configCache->lookupShared(configFile))
        return cached;
    const QByteArray bytes = readConfigBytes(configFile);
    auto parsed = parseConfig(bytes);
    if (auto *config = std::get_if<OrderedJson>(&parsed)) {
        auto shared = std::make_shared<const OrderedJson>(std::move(*config));
        m_configCache->store(configFile, bytes, *shared);
        return shared;
    }
    const QString parserError = std::get<QString>(parsed);
    // A failed backup is reported but not passed on, so the caller still gets the parse error,
    // which is the real cause. The settings file itself stays as it is; replacing it is left to
    // recoverUnreadableConfig.
    try {
        const QString backup = keepUnreadableConfig(bytes);
        printStderr(QStringLiteral("WARNING: %1 is not valid JSON (%2). Backup written to %3 before re-raising.")
                        .arg(configFile, parserError, backup));
    } catch (const LarkspanError &copyError) {
        printStderr(QStringLiteral("WARNING: %1 is not valid JSON (%2). Backup attempt also failed (%3).")
                        .arg(configFile, parserError, copyError.message()));
    }
    throw JsonParseError(parserError);
}

// Reads the file directly, past the cache, and returns nothing when the settings parse. Otherwise
// the order matters: copy, then overwrite with the defaults, then record the recovery. If the copy
// fails, the file is not overwritten; if the save fails, no recovery is recorded.
std::optional<ConfigRecovery> DBHandler::recoverUnreadableConfig() {
    const QByteArray bytes = readConfigBytes(configFile);
    const auto parsed = parseConfig(bytes);
    if (std::holds_alternative<OrderedJson>(parsed))
        return std::nullopt;
    ConfigRecovery recovery;
    recovery.problem = std::get<QString>(parsed);
    try {
        recovery.backupPath = keepUnreadableConfig(bytes);
    } catch (const LarkspanError &copyError) {
        // Without a copy the file is the author's only record of it: leave it.
        throw FileSystemError(QStringLiteral("Larkspan cannot read its settings file %1 (%2) and could not keep a "
                                             "copy of it (%3), so it has left the file as it is. Move the file "
                                             "aside and start Larkspan again.")
                                  .arg(configFile, recovery.problem, copyError.message()));
    }
    saveConfig(seededConfig());
    printStderr(QStringLiteral("WARNING: %1 is not valid JSON (%2). A copy is kept at %3; starting with the default "
                               "settings.")
                    .arg(configFile, recovery.problem, recovery.backupPath));
    m_configRecovery = recovery;
    return recovery;
}

// Both texts go into one arg call, which fills the places in a single pass. With two chained
// calls, a "%2" inside the parser's message, which can quote the broken file, would be taken for a
// place to fill.
QString DBHandler::configRecoveryMessage(const ConfigRecovery &recovery) {
    return QStringLiteral("Larkspan could not read its settings file, so it has started with the default "
                          "settings.\n\nThe problem: %1\n\nThe unreadable file is kept at:\n%2\n\nManuscripts in "
                          "the projects folder are found again on their own; a manuscript stored elsewhere can be "
                          "opened again with Import Larkspan File\u2026 in the File menu.")
        .arg(recovery.problem, recovery.backupPath);
}

// Const because it changes the file and the cache behind a pointer, not the handler's own members.
void DBHandler::saveConfig(const OrderedJson &config) const {
    // Four-space indent, every non-ASCII character escaped, no final newline.
    const std::string text = config.dump(4, ' ', true);
    // The dump comes before the cache and the file are touched. It throws on a string that is not
    // valid UTF-8, and then both are still as they were.
    const QByteArray bytes = QByteArray::fromStdString(text);
    // The cache is emptied before the write and filled after it. If the write throws, nothing
    // stays cached and the next read goes to the file; filling it earlier would stamp the old file
    // with the new contents.
    m_configCache->invalidate();
    writeFileAtomically(configFile, bytes);
    m_configCache->storeWritten(configFile, bytes, config);
}

// Replaces the whole entry of an id that is already registered, so a "lastOpened" time stored in
// it goes. The manuscript also becomes the last opened one.
void DBHandler::registerManuscript(const QString &manuscriptId, const QString &title, const QString &path) {
    OrderedJson config = loadConfig();
    // A member of the wrong type is replaced by an empty object, since indexing, for example, a
    // string or an array by key would throw.
    if (!config.contains("manuscripts") || !config["manuscripts"].is_object())
        config["manuscripts"] = OrderedJson::object();
    OrderedJson entry = OrderedJson::object();
    entry["title"] = utf8(title);
    entry["path"] = utf8(path);
    config["manuscripts"][utf8(manuscriptId)] = entry;
    config["lastOpenedManuscript"] = utf8(manuscriptId);
    saveConfig(config);
}

// Changes the registry only and leaves the manuscript's file in place. A file still in the
// projects folder can therefore be discovered again, unless its id is on the ignore list.
void DBHandler::unregisterManuscript(const QString &manuscriptId) {
    OrderedJson config = loadConfig();
    const std::string id = utf8(manuscriptId);
    if (!config.contains("manuscripts") || !config["manuscripts"].is_object() || !config["manuscripts"].contains(id))
        return;
    config["manuscripts"].erase(id);
    // The last-opened id goes with its entry, so that it does not name a manuscript the registry
    // no longer has.
    if (config.contains("lastOpenedManuscript") && config["lastOpenedManuscript"] == id)
        config.erase("lastOpenedManuscript");
    saveConfig(config);
}

// Changes the title inside the existing entry, so its path and other members stay. An unknown id
// is not added, and an unchanged title causes no write.
void DBHandler::setRegisteredTitle(const QString &manuscriptId, const QString &title) {
    OrderedJson config = loadConfig();
    const std::string id = utf8(manuscriptId);
    if (!config.contains("manuscripts") || !config["manuscripts"].is_object() || !config["manuscripts"].contains(id) ||
        !config["manuscripts"][id].is_object())
        return;
    OrderedJson &entry = config["manuscripts"][id];
    if (entry.contains("title") && entry["title"] == utf8(title))
        return;
    entry["title"] = utf8(title);
    saveConfig(config);
}

// Returns the registry after bringing it in line with the disk: discovered files are added first,
// then entries without an existing path are dropped. It works on a copy of the registry, which has
// to be put back into the settings before saving.
OrderedJson DBHandler::getManuscripts() {
    OrderedJson config = loadConfig();
    OrderedJson registry = config.contains("manuscripts") && config["manuscripts"].is_object()
                                ? config["manuscripts"]
                                : OrderedJson::object();
    bool changed = false;
    // Kept in a named object because items() only refers to what it walks over; called on the
    // temporary result, it could outlive it.
    const OrderedJson discovered = discoverOrphanedManuscripts(registry);
    for (const auto &[id, entry] : discovered.items()) {
        registry[id] = entry;
        changed = true;
    }
    // The ids are gathered first and erased afterwards, as erasing an entry inside the loop would
    // invalidate the iteration over the registry.
    std::vector<std::string> missing;
    for (const auto &[id, entry] : registry.items()) {
        const QString path = entry.is_object() && entry.contains("path") ? qstr(entry["path"]) : QString();
        if (path.isEmpty() || !QFileInfo::exists(path))
            missing.push_back(id);
    }
    for (const std::string &id : missing) {
        registry.erase(id);
        if (config.contains("lastOpenedManuscript") && config["lastOpenedManuscript"] == id)
            config.erase("lastOpenedManuscript");
        changed = true;
    }
    // This runs for plain lookups as well, so the file is written only when an entry was added or
    // dropped.
    if (changed) {
        config["manuscripts"] = registry;
        saveConfig(config);
    }
    return registry;
}

// The same search as in getManuscripts, but nothing is saved and no missing entry is dropped, so
// the caller can ask before registering what was found.
OrderedJson DBHandler::getPendingDiscoveredManuscripts() {
    const std::shared_ptr<const OrderedJson> config = readConfig();
    const auto registry = config->find("manuscripts");
    return discoverOrphanedManuscripts(registry != config->end() && registry->is_object() ? *registry
                                                                                          : OrderedJson::object());
}

// Returns the new manuscripts as id to title and path, in the registry's own form. The tests go
// from cheap to costly: the name, then the known paths, and only then the database is opened for
// the id that the ignore list and the registry are checked against.
OrderedJson DBHandler::discoverOrphanedManuscripts(const OrderedJson &registry) const {
    OrderedJson found = OrderedJson::object();
    const QDir projects(defaultProjectDir);
    if (!QFileInfo(defaultProjectDir).isDir())
        return found;

    QSet<QString> knownPaths;
    for (const auto &[id, entry] : registry.items()) {
        const QString path = entry.is_object() && entry.contains("path") ? qstr(entry["path"]) : QString();
        // The scanned files get the same absoluteFilePath form, so the two can be compared as
        // text. Symbolic links are not resolved: a file registered through a link elsewhere is not
        // known by its path, and is held back later by its id.
        if (!path.isEmpty())
            knownPaths.insert(QFileInfo(path).absoluteFilePath());
    }
    OrderedJson ignored;
    try {
        ignored = getIgnoredManuscripts();
    } catch (const LarkspanError &error) {
        ignoreError(error, "an unreadable ignore list hides nothing: every file is listed");
        ignored = OrderedJson::object();
    }

    // Started afresh at each scan of the folder, so a file that has become readable or was removed
    // does not stay in the list.
    m_unreadableManuscriptFiles.clear();
    const QStringList names = projects.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        // The extension must match in case: "Book.LARKSPAN" is passed over without being listed as
        // unreadable.
        if (!name.endsWith(QStringLiteral(".larkspan"), Qt::CaseSensitive))
            continue;
        if (nonUserManuscriptFileNames().contains(name) || name.contains(preMigrationBackupMarker()))
            continue;
        const QString path = QFileInfo(projects.filePath(name)).absoluteFilePath();
        if (knownPaths.contains(path))
            continue;
        const auto identity = peekManuscriptIdentity(path);
        if (!identity) {
            m_unreadableManuscriptFiles << name;
            continue;
        }
        const std::string id = utf8(identity->first);
        if (ignored.contains(id))
            continue;
        // The registry is keyed by id and holds one path for each. A copy of a registered
        // manuscript made in the file manager carries the same id, so adding it would turn the
        // existing entry to the copy.
        if (registry.contains(id)) {
            const OrderedJson &existing = registry[id];
            const QString existingPath = existing.is_object() && existing.contains("path") ? qstr(existing["path"]) : QString();
            printStderr(QStringLiteral("Larkspan: skipping auto-register of '%1' — a manuscript with id '%2' is already registered at '%3'.")
                            .arg(path, identity->first, existingPath));
            continue;
        }
        OrderedJson entry = OrderedJson::object();
        entry["title"] = utf8(identity->second);
        entry["path"] = utf8(path);
        found[id] = entry;
        printStderr(QStringLiteral("Larkspan: auto-registered manuscript '%1' from '%2'.").arg(identity->second, path));
    }
    return found;
}

// A missing member, or one that is not an object, means that nothing is ignored. The caller gets a
// copy.
OrderedJson DBHandler::getIgnoredManuscripts() const {
    const std::shared_ptr<const OrderedJson> config = readConfig();
    const auto ignored = config->find("ignored_manuscripts");
    if (ignored != config->end() && ignored->is_object())
        return *ignored;
    return OrderedJson::object();
}

// Ignoring an id again replaces its entry, with a new time and reason. Discovery goes by the key
// alone, so a file stays ignored after it is renamed or moved within the projects folder.
void DBHandler::addIgnoredManuscript(const QString &manuscriptId, const QString &path, const QString &title,
                                     const QString &reason) {
    if (manuscriptId.isEmpty())
        return;
    OrderedJson config = loadConfig();
    if (!config.contains("ignored_manuscripts") || !config["ignored_manuscripts"].is_object())
        config["ignored_manuscripts"] = OrderedJson::object();
    OrderedJson entry = OrderedJson::object();
    entry["path"] = utf8(path);
    entry["title"] = utf8(title);
    entry["ignored_at"] = utf8(isoNowUtc());
    entry["reason"] = utf8(reason.isEmpty() ? QStringLiteral("user_declined") : reason);
    config["ignored_manuscripts"][utf8(manuscriptId)] = entry;
    saveConfig(config);
}

// Tells whether an entry was removed; the file is written only in that case. The manuscript is not
// registered here, but discovery no longer skips it.
bool DBHandler::removeIgnoredManuscript(const QString &manuscriptId) {
    if (manuscriptId.isEmpty())
        return false;
    OrderedJson config = loadConfig();
    const std::string id = utf8(manuscriptId);
    if (!config.contains("ignored_manuscripts") || !config["ignored_manuscripts"].is_object()
        || !config["ignored_manuscripts"].contains(id))
        return false;
    config["ignored_manuscripts"].erase(id);
    saveConfig(config);
    return true;
}

// An absent member, as unregisterManuscript leaves it, and the null from clearLastOpenedManuscript
// both give no value. The id is not checked against the registry.
std::optional<QString> DBHandler::getLastOpenedManuscript() const {
    const std::shared_ptr<const OrderedJson> config = readConfig();
    const auto last = config->find("lastOpenedManuscript");
    if (last != config->end() && last->is_string())
        return qstr(*last);
    return std::nullopt;
}

void DBHandler::setLastOpenedManuscript(const QString &manuscriptId) {
    OrderedJson config = loadConfig();
    const std::string id = utf8(manuscriptId);
    config["lastOpenedManuscript"] = id;
    // The id is stored even when it is not registered, but the time needs an existing entry.
    // Without these tests, indexing would create a missing entry that holds nothing but a time.
    if (config.contains("manuscripts") && config["manuscripts"].is_object() && config["manuscripts"].contains(id)
        && config["manuscripts"][id].is_object())
        config["manuscripts"][id]["lastOpened"] = utf8(isoNowUtcMicros());
    saveConfig(config);
}

void DBHandler::clearLastOpenedManuscript() {
    OrderedJson config = loadConfig();
    config["lastOpenedManuscript"] = nullptr;
    saveConfig(config);
}

// Goes through getManuscripts, so a single lookup also scans the projects folder and may save the
// settings. In return, an entry found here had an existing path a moment ago.
std::optional<OrderedJson> DBHandler::getManuscriptInfo(const QString &manuscriptId) {
    const OrderedJson registry = getManuscripts();
    const std::string id = utf8(manuscriptId);
    if (registry.contains(id))
        return registry[id];
    return std::nullopt;
}

// The stricter form of peekStoredIdentity, used by discovery: a file whose id is not a UUID gives
// no value and ends up among the unreadable ones.
std::optional<std::pair<QString, QString>> DBHandler::peekManuscriptIdentity(const QString &path) const {
    const auto identity = peekStoredIdentity(path);
    if (!identity)
        return std::nullopt;
    // The id names the file's place in the projects folder when it is
    // imported, so only a real UUID is accepted.
    if (!isCanonicalUuid(identity->first)) {
        printStderr(QStringLiteral("Larkspan: '%1' has a manuscript id that is not a UUID — not registering.").arg(path));
        return std::nullopt;
    }
    return identity;
}

// Peeks into the file once more to tell two causes apart: an id that can be read but is no UUID,
// and everything else. The id comes from the file and may have any length, so just its first 64
// characters are shown.
QString DBHandler::unreadableManuscriptMessage(const QString &path) const {
    const auto identity = peekStoredIdentity(path);
    if (identity && !isCanonicalUuid(identity->first))
        return QStringLiteral("That file's manuscript id is not valid (\"%1\" is not a UUID), so it cannot be "
                              "imported.")
            .arg(identity->first.left(64));
    return QStringLiteral("That file is not a readable Larkspan manuscript (missing or corrupt manuscript table).");
}

// Asks for less than peekStoredIdentity: the title is not read and the id's form is not checked. A
// caller that needs a UUID has to test for it.
std::optional<QString> DBHandler::peekStoredManuscriptId(const QString &path) const {
    try {
        SqliteConnection peek(path, peekOptions());
        const ResultSet result = peek.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1"));
        const QString id = result.empty() ? QString() : result.scalar().toString();
        if (!id.isEmpty())
            return id;
    } catch (const std::exception &error) {
        ignoreError(error, "probing a file for its manuscript id: not a manuscript the program can read");
    }
    return std::nullopt;
}

// Failures are printed and become an empty result, so one damaged file does not stop the scan of a
// whole folder. The query would also fail on a database without a manuscript table, which is
// handled the same way.
std::optional<std::pair<QString, QString>> DBHandler::peekStoredIdentity(const QString &path) const {
    try {
        SqliteConnection peek(path, peekOptions());
        const ResultSet result = peek.execute(QStringLiteral("SELECT id, title FROM manuscript LIMIT 1"));
        if (result.empty()) {
            printStderr(QStringLiteral("Larkspan: '%1' has no manuscript row — not registering.").arg(path));
            return std::nullopt;
        }
        const Row &row = result.rows().first();
        const QString id = row.value(0).toString();
        const QString title = row.value(1).toString();
        // Both are needed, as the registry stores the title under the id; a row with an empty
        // title gives no identity.
        if (id.isEmpty() || title.isEmpty()) {
            printStderr(QStringLiteral("Larkspan: '%1' has no manuscript row — not registering.").arg(path));
            return std::nullopt;
        }
        return std::make_pair(id, title);
    } catch (const DatabaseError &error) {
        printStderr(QStringLiteral("Larkspan: cannot read '%1' as a manuscript: %2").arg(path, error.message()));
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("Larkspan: unexpected error peeking '%1': %2").arg(path, QString::fromUtf8(error.what())));
    }
    return std::nullopt;
}

QString DBHandler::getSchemaPath() const {
    return m_schemaPathOverride.isEmpty() ? defaultSchemaPath() : m_schemaPathOverride;
}

// The static is initialised during the first call, before the path is returned, so a caller cannot
// hold the path while the resource is still unregistered. The leading ":" makes it a Qt resource
// path, to be opened through Qt's file classes.
QString DBHandler::defaultSchemaPath() {
    // Compiled into the program, so it is always the schema this build
    // expects, wherever the executable was copied.
    static const bool registered = (initSchemaResource(), true);
    Q_UNUSED(registered);
    return QStringLiteral(":/larkspan/database/schema.sql");
}

// The new connection is made before the old one is released, so if opening throws, the previous
// one stays current. The returned reference lasts until the connection is replaced or closed,
// unless someone else shares ownership of it.
SqliteConnection &DBHandler::getConnection(const QString &manuscriptFile) {
    connection = std::make_shared<SqliteConnection>(manuscriptFile);
    return *connection;
}

// Takes a share in a connection opened elsewhere and lets go of the current one. A null pointer
// leaves the handler without a connection, as closeConnection does.
void DBHandler::adoptConnection(std::shared_ptr<SqliteConnection> opened) { connection = std::move(opened); }

SqliteConnection &DBHandler::requireConnection() {
    if (!connection)
        throw InvalidState(QStringLiteral("No active database connection"));
    return *connection;
}

// Without a connection, the three transaction calls and executeScript do nothing, while execute
// throws InvalidState, since it has a result to return.
void DBHandler::beginTransaction() {
    if (connection)
        connection->begin();
}

void DBHandler::commitTransaction() {
    if (connection)
        connection->commit();
}

void DBHandler::rollbackTransaction() {
    if (connection)
        connection->rollback();
}

// Gives up the handler's share only; a connection that another owner still holds stays open until
// that owner releases it.
void DBHandler::closeConnection() { connection.reset(); }

ResultSet DBHandler::execute(const QString &sql, const QVariantList &params) {
    return requireConnection().execute(sql, params);
}

void DBHandler::executeScript(const QString &script) {
    if (connection)
        connection->executeScript(script);
}

} // namespace larkspan
