/*
 * Keeps a library of sample manuscripts and the single working copy in which a chosen sample is
 * opened. Samples come from a shipped folder and a downloaded one under configDir; each is scanned
 * separately, then merged under the choices stored in the config. Selecting or resetting a sample
 * imports a bundle, or copies and migrates a plain file, to workingPath, then registers it.
 * Authoring goes the other way, from the working copy back to a bundle or plain file. The config
 * is shared state that methods load, change and save whole, so a save must start from a fresh
 * load.
 */
#include "services/samples/samplemanuscriptservice.h"

#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/samples/bundleerror.h"
#include "services/samples/sampleimportservice.h"
#include "services/samples/sqlidentifier.h"
#include "utils/atomicfile.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/ids.h"
#include "utils/stderrlog.h"
#include "utils/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <tuple>

// The help and samples built into the program (a static library's resources
// are registered by hand).
static void initShippedResources() { Q_INIT_RESOURCE(larkspanshipped); }

namespace larkspan {

using samplebundle::SampleVersion;

namespace {

// migrateLegacySamples drops a registry entry when its id is in this list and its file name is in
// the next one. The two lists are tested separately, so the order of their items carries no
// meaning.
const QStringList legacySampleIds{QStringLiteral("sample-helper"), QStringLiteral("sample-fiction")};
const QStringList legacyWorkingFiles{QStringLiteral("sample_helper.larkspan"), QStringLiteral("sample_fiction.larkspan")};

// Builds a list entry from a bundle's manifest, taking path and file name from the file itself.
// Missing fields become empty values rather than errors, and a missing title becomes the file
// name, so the entry can still be shown.
SampleEntry entryFromManifest(const OrderedJson &manifest, const QFileInfo &file) {
    SampleEntry entry;
    entry.resource = file.fileName();
    entry.path = file.absoluteFilePath();
    entry.title = jsonString(manifest.value("title", OrderedJson()));
    if (entry.title.isEmpty())
        entry.title = file.fileName();
    entry.kind = QStringLiteral("bundle");
    const OrderedJson id = manifest.value("sample_id", OrderedJson());
    // An id that is not a string is kept as its JSON text, so the number 7 becomes "7". A null or
    // absent id becomes the empty string, and bundles of that sort share one key in
    // newestPerFolder.
    entry.sampleId = id.is_string() ? jsonString(id) : (id.is_null() ? QString() : QString::fromStdString(id.dump()));
    entry.version = samplebundle::versionOf(manifest);
    entry.description = jsonString(manifest.value("description", OrderedJson()));
    const OrderedJson features = manifest.value("features", OrderedJson::array());
    if (features.is_array())
        for (const OrderedJson &feature : features)
            entry.features << jsonString(feature);
    return entry;
}

// Neither value when the file cannot be read or holds no manuscript row.
std::optional<QPair<QString, QString>> readIdentity(const QString &path) {
    try {
        // Read-only mode lets listSamples look into shipped files without changing them.
        SqliteConnection::Options options;
        options.mode = SqliteConnection::Mode::ReadOnly;
        SqliteConnection db(path, options);
        const QList<Row> rows = db.execute(QStringLiteral("SELECT id, title FROM manuscript LIMIT 1")).rows();
        if (rows.isEmpty())
            return std::nullopt;
        return QPair<QString, QString>{textOf(rows.first().value(0)), textOf(rows.first().value(1))};
    } catch (const LarkspanError &error) {
        // The error is printed, not passed on, so one damaged file cannot stop a whole listing.
        // selectSample turns the empty result into an InvalidValue of its own.
        printStderr(QStringLiteral("samples: could not read %1: %2").arg(path, error.message()));
        return std::nullopt;
    }
}

// A file that is already absent counts as removed. A failed removal is only reported on stderr, so
// callers carry on and must not take the file's absence for granted.
void removeQuietly(const QString &path) {
    if (QFile::exists(path) && !QFile::remove(path))
        printStderr(QStringLiteral("samples: could not remove %1").arg(path));
}

// Compares titles without regard to case, so "apple" sorts before "Banana". Titles that differ
// only in case compare equal, and the stable sorts below then leave them in their earlier order.
bool lowerTitleLess(const QString &left, const QString &right) { return left.toLower() < right.toLower(); }

// A consistent copy of a database file even while another connection (the
// window's) holds it open.
void onlineBackup(const QString &sourcePath, const QString &targetPath) {
    SqliteConnection::Options readOnly;
    readOnly.mode = SqliteConnection::Mode::ReadOnly;
    SqliteConnection source(sourcePath, readOnly);
    // The target is dropped first so that the copy starts from a new file and not from an older
    // database of the same name.
    removeQuietly(targetPath);
    SqliteConnection target(targetPath);
    // SQLite reports a failed init on the destination connection, which is why the message and
    // code below are read from target and not from source.
    sqlite3_backup *backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    if (!backup)
        throw DatabaseError(QStringLiteral("Cannot copy %1: %2")
                                .arg(QDir::toNativeSeparators(sourcePath), QString::fromUtf8(sqlite3_errmsg(target.handle()))),
                            sqlite3_errcode(target.handle()));
    // A page count of -1 copies the whole database in one call, so there is no loop, and
    // SQLITE_DONE is the one result that means a complete copy.
    const int step = sqlite3_backup_step(backup, -1);
    // Finish runs before any result is tested, because it also releases the backup object when the
    // step failed. Both results are needed: after a busy or locked source, finish can return
    // SQLITE_OK although the copy is incomplete. The step's code is reported first, as it names
    // the earlier cause.
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK)
        throw DatabaseError(QStringLiteral("Cannot copy %1: %2")
                                .arg(QDir::toNativeSeparators(sourcePath), QString::fromUtf8(sqlite3_errstr(step != SQLITE_DONE ? step : finish))),
                            step != SQLITE_DONE ? step : finish);
}

// A new manuscript file holding only its manuscript row; gives its id.
QString makeBlankManuscript(const QString &path, const QString &title, const QString &author) {
    const QString manuscriptId = newUuid();
    // The schema must be in place before the connection below inserts into its tables.
    SchemaInstaller().installSchema(path);
    SqliteConnection db(path);
    // Both rows go into one transaction, so the file does not end up with a manuscript row but no
    // author setting. A null author is stored as an empty string.
    db.transaction([&] {
        const QString now = isoNowUtc();
        db.execute(QStringLiteral("INSERT INTO manuscript (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)"),
                   {manuscriptId, title, now, now});
        db.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                   {QStringLiteral("author"), author.isNull() ? QStringLiteral("") : author});
    });
    return manuscriptId;
}

// Gives a title that is never empty: surrounding spaces are trimmed, and a title of spaces alone
// becomes the fallback.
QString sampleTitleOr(const QString &title) {
    const QString trimmed = title.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Untitled Sample") : trimmed;
}

} // namespace

SampleManuscriptService::SampleManuscriptService(DBHandler &db, const QString &shippedDir,
                                                 const QStringList &publicKeysHex)
    : m_db(db), m_shippedDir(shippedDir.isEmpty() ? defaultSamplesDir() : shippedDir), m_publicKeys(publicKeysHex) {}

// Tries three places in order: a source checkout, then a samples folder beside the program, then
// the resources compiled in. The checkout path is returned without testing that it exists, while
// the installed folders must exist to be chosen.
QString SampleManuscriptService::defaultSamplesDir() {
    if (const QString root = sourceCheckoutRoot(); !root.isEmpty())
        return QDir(root).filePath(QStringLiteral("src/larkspan/resources/samples"));
    for (const QString &dir : candidateDirs())
        for (const QString &name : {QStringLiteral("resources/samples"), QStringLiteral("samples")})
            if (QFileInfo(QDir(dir).filePath(name)).isDir())
                return QDir(dir).filePath(name);
    // Nothing installed beside the program: the samples built into it.
    static const bool registered = (initShippedResources(), true);
    Q_UNUSED(registered);
    return QStringLiteral(":/larkspan/samples");
}

// There is one working file for whichever sample is active, so selecting another sample replaces
// its contents.
QString SampleManuscriptService::workingPath() const { return QDir(m_db.configDir).filePath(workingFileName()); }
QString SampleManuscriptService::downloadedSamplesDir() const { return QDir(m_db.configDir).filePath(QStringLiteral("samples")); }
// Applies the same fallback as the constructor: an empty folder means the default one. Methods
// read both members at each call, so the next listing or import already uses the new values.
void SampleManuscriptService::setLibraryPlaces(const QString &shippedDir, const QStringList &publicKeysHex) {
    m_shippedDir = shippedDir.isEmpty() ? defaultSamplesDir() : shippedDir;
    m_publicKeys = publicKeysHex;
}

QString SampleManuscriptService::indexPath() const { return QDir(m_shippedDir).filePath(QStringLiteral("index.json")); }

bool SampleManuscriptService::isBundleResource(const QString &fileName) {
    return fileName.endsWith(QLatin1String(samplebundle::bundleSuffix));
}

// Derives an id from a plain file's name, so that listSamples can match it against bundle ids.
// "sample_My_Story.larkspan" loses its suffix, then the seven characters of "sample_", and becomes
// "my-story". The prefix is tested before lowercasing, so "Sample_X.larkspan" gives "sample-x". A
// name that leaves nothing, such as "sample_.larkspan", gives "sample".
QString SampleManuscriptService::sampleIdForLegacyFile(const QString &fileName) {
    QString stem = QFileInfo(fileName).completeBaseName();
    if (stem.startsWith(QLatin1String("sample_")))
        stem = stem.mid(7);
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    stem = stem.toLower().replace(others, QStringLiteral("-"));
    while (stem.startsWith(u'-'))
        stem.remove(0, 1);
    while (stem.endsWith(u'-'))
        stem.chop(1);
    return stem.isEmpty() ? QStringLiteral("sample") : stem;
}

// Reads the record from the config at each call, so a change made by writeActive shows at once. A
// missing or malformed record counts as no active sample.
std::optional<OrderedJson> SampleManuscriptService::activeSample() const {
    const OrderedJson config = m_db.loadConfig();
    if (!config.is_object() || !config.contains("activeSample") || !config.at("activeSample").is_object())
        return std::nullopt;
    return config.at("activeSample");
}

// Reads the stored choices by sample id. A record is skipped unless its source is "mine" or
// "shipped" and its version is an array of two integers, such as [1, 3], so the get<int> calls
// below cannot meet another type.
QMap<QString, SampleChoice> SampleManuscriptService::sampleChoices() const {
    QMap<QString, SampleChoice> choices;
    const OrderedJson config = m_db.loadConfig();
    if (!config.is_object() || !config.contains("sampleVersions") || !config.at("sampleVersions").is_object())
        return choices;
    for (const auto &[id, record] : config.at("sampleVersions").items()) {
        if (!record.is_object())
            continue;
        const OrderedJson version = record.value("version", OrderedJson());
        const QString source = jsonString(record.value("source", OrderedJson()));
        if (!version.is_array() || version.size() != 2 || !version.at(0).is_number_integer()
            || !version.at(1).is_number_integer())
            continue;
        if (source != QLatin1String("mine") && source != QLatin1String("shipped"))
            continue;
        choices.insert(QString::fromStdString(id), {source, {version.at(0).get<int>(), version.at(1).get<int>()}});
    }
    return choices;
}

// Stores one choice in the shape sampleChoices accepts and leaves those of other samples as they
// are. An unknown source is refused here, because the reader would silently skip it.
void SampleManuscriptService::setSampleChoice(const QString &sampleId, const QString &source, SampleVersion version) {
    if (source != QLatin1String("mine") && source != QLatin1String("shipped"))
        throw InvalidValue(QStringLiteral("Unknown sample source: '%1'").arg(source));
    OrderedJson config = m_db.loadConfig();
    if (!config.contains("sampleVersions") || !config.at("sampleVersions").is_object())
        config["sampleVersions"] = OrderedJson::object();
    config["sampleVersions"][sampleId.toStdString()] = {{"source", source.toStdString()},
                                                        {"version", {version.major, version.minor}}};
    m_db.saveConfig(config);
}

// Maps each sample id in one folder to its most recently modified bundle. The file time decides,
// not the version: a 1.2 written after a 1.3 wins. An empty or missing folder gives an empty map.
QMap<QString, SampleEntry> SampleManuscriptService::newestPerFolder(const QString &folder) const {
    QMap<QString, SampleEntry> newest;
    QMap<QString, QDateTime> times;
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return newest;
    const QStringList names = dir.entryList({QStringLiteral("*") + QLatin1String(samplebundle::bundleSuffix)},
                                            QDir::Files, QDir::Name);
    for (const QString &name : names) {
        // QDir's name filter ignores case by default, while the suffix test is exact, so a name
        // that differs only in case is dropped here.
        if (!isBundleResource(name))
            continue;
        const QFileInfo info(dir.filePath(name));
        try {
            const SampleEntry entry = entryFromManifest(samplebundle::readHeader(info.absoluteFilePath()).manifest, info);
            const QDateTime modified = info.lastModified();
            // The strict comparison means that of two files with equal times the first by name
            // stays. The times map must be updated together with newest, or later files would be
            // compared with the wrong one.
            if (!newest.contains(entry.sampleId) || modified > times.value(entry.sampleId)) {
                newest.insert(entry.sampleId, entry);
                times.insert(entry.sampleId, modified);
            }
        } catch (const LarkspanError &error) {
            printStderr(QStringLiteral("samples: skipped %1: %2").arg(name, error.message()));
        }
    }
    return newest;
}

// Decides which copy of each sample is shown. The higher version wins at first, and the downloaded
// copy wins a tie; a stored choice can then override that. The other methods that look up a bundle
// by id go through this view, so they agree on the file.
QMap<QString, SampleEntry> SampleManuscriptService::mergedView() const {
    const QMap<QString, SampleEntry> shipped = newestPerFolder(m_shippedDir);
    const QMap<QString, SampleEntry> mine = newestPerFolder(downloadedSamplesDir());
    QMap<QString, SampleEntry> merged = shipped;
    for (const SampleEntry &entry : mine)
        if (!merged.contains(entry.sampleId) || entry.version >= merged.value(entry.sampleId).version)
            merged.insert(entry.sampleId, entry);
    const QMap<QString, SampleChoice> choices = sampleChoices();
    for (auto it = choices.constBegin(); it != choices.constEnd(); ++it) {
        const QMap<QString, SampleEntry> &chosen = it->source == QLatin1String("mine") ? mine : shipped;
        // A choice applies when its source still holds exactly the chosen version. A "shipped"
        // choice of 1.3 therefore lapses once 1.4 is shipped, and the version rule above decides
        // again.
        if (chosen.contains(it.key()) && chosen.value(it.key()).version == it->version)
            merged.insert(it.key(), chosen.value(it.key()));
        else if (it->source == QLatin1String("mine") && mine.contains(it.key()))
            merged.insert(it.key(), mine.value(it.key()));
    }
    return merged;
}

// Adds plain .larkspan files from the shipped folder to the merged bundles. Plain files in the
// downloaded folder are not listed, although resourcePath can still find them by name.
QList<SampleEntry> SampleManuscriptService::listSamples() {
    const QMap<QString, SampleEntry> merged = mergedView();
    QList<SampleEntry> entries = merged.values();
    const QDir shipped(m_shippedDir);
    if (!m_shippedDir.isEmpty() && shipped.exists()) {
        for (const QString &name : shipped.entryList({QStringLiteral("*.larkspan")}, QDir::Files, QDir::Name)) {
            const QString id = sampleIdForLegacyFile(name);
            // A bundle hides the plain file of the same sample, which is matched by the id derived
            // from its file name.
            if (merged.contains(id))
                continue;
            SampleEntry entry;
            entry.resource = name;
            entry.path = shipped.absoluteFilePath(name);
            entry.kind = QStringLiteral("file");
            entry.sampleId = id;
            entry.title = name;
            if (const auto identity = readIdentity(entry.path)) {
                entry.manuscriptId = identity->first;
                if (!identity->second.isEmpty())
                    entry.title = identity->second;
            }
            entries << entry;
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SampleEntry &left, const SampleEntry &right) { return lowerTitleLess(left.title, right.title); });
    return entries;
}

// Leaves out plain files, whose entries carry no version of their own. The versions are those of
// the copies in view, so a choice of an older copy shows here too.
QMap<QString, SampleVersion> SampleManuscriptService::installedSampleVersions() {
    QMap<QString, SampleVersion> versions;
    for (const SampleEntry &entry : listSamples())
        if (entry.kind == QLatin1String("bundle"))
            versions.insert(entry.sampleId, entry.version);
    return versions;
}

// Lists the samples whose shipped copy is strictly newer than the downloaded one and for which no
// decision on that version is stored.
QList<PendingSampleChoice> SampleManuscriptService::pendingSampleChoices() {
    const QMap<QString, SampleEntry> shipped = newestPerFolder(m_shippedDir);
    const QMap<QString, SampleEntry> mine = newestPerFolder(downloadedSamplesDir());
    const QMap<QString, SampleChoice> choices = sampleChoices();
    QList<PendingSampleChoice> pending;
    for (const SampleEntry &own : mine) {
        if (!shipped.contains(own.sampleId))
            continue;
        const SampleEntry newer = shipped.value(own.sampleId);
        if (!(newer.version > own.version))
            continue;
        // Either source settles the matter as long as the record names the shipped version. The
        // record that installIncoming writes, say "mine" at 1.2, does not silence a shipped 1.3; a
        // record at 1.3 does, until 1.4 is shipped.
        if (choices.contains(own.sampleId) && choices.value(own.sampleId).version == newer.version)
            continue;
        const QString title = !newer.title.isEmpty() ? newer.title : (!own.title.isEmpty() ? own.title : own.sampleId);
        pending << PendingSampleChoice{own.sampleId, title, own, newer};
    }
    std::stable_sort(pending.begin(), pending.end(), [](const PendingSampleChoice &left, const PendingSampleChoice &right) {
        return lowerTitleLess(left.title, right.title);
    });
    return pending;
}

// Keeps the rows that are new or newer than what is installed and adds fields for display. With
// 1.2 installed, a row at 1.2 is dropped, while one at 1.3 gets the status "update" and an
// installed_version of [1, 2]. The input rows are not changed, and left_out is present even when
// it is empty.
QList<OrderedJson> SampleManuscriptService::classifyAvailable(const QList<OrderedJson> &rows,
                                                              const QMap<QString, SampleVersion> &installed) {
    QList<OrderedJson> offered;
    for (const OrderedJson &row : rows) {
        const QString id = jsonString(row.value("sample_id", OrderedJson()));
        const SampleVersion version = samplebundle::versionOf(row);
        if (installed.contains(id) && installed.value(id) >= version)
            continue;
        OrderedJson out = row;
        out["status"] = installed.contains(id) ? "update" : "new";
        if (installed.contains(id))
            out["installed_version"] = {installed.value(id).major, installed.value(id).minor};
        OrderedJson leftOut = OrderedJson::array();
        for (const QString &feature : sampleimport::featuresLeftOut(row))
            leftOut.push_back(feature.toStdString());
        out["left_out"] = leftOut;
        offered << out;
    }
    return offered;
}

// For a bundle the sample id counts, not the exact name, so the path returned can have another
// file name and lie in either folder. Other names are looked up in the shipped folder first. When
// nothing is found, the result is a shipped path that does not exist, so callers test for the
// file.
QString SampleManuscriptService::resourcePath(const QString &resource) {
    if (isBundleResource(resource)) {
        const QMap<QString, SampleEntry> merged = mergedView();
        const QString id = samplebundle::sampleIdFromBundleName(resource);
        if (merged.contains(id))
            return merged.value(id).path;
    }
    const QString shipped = QDir(m_shippedDir).filePath(resource);
    if (QFile::exists(shipped))
        return shipped;
    const QString mine = QDir(downloadedSamplesDir()).filePath(resource);
    return QFile::exists(mine) ? mine : shipped;
}

// Follows a bundle that is now stored under its current file name. The given name is returned as
// it is when it is empty, exists, is no bundle, or has no replacement on disk.
QString SampleManuscriptService::resolveResourceName(const QString &resource) {
    const auto existsAnywhere = [&](const QString &name) {
        return QFile::exists(QDir(m_shippedDir).filePath(name)) || QFile::exists(QDir(downloadedSamplesDir()).filePath(name));
    };
    if (resource.isEmpty() || existsAnywhere(resource) || !isBundleResource(resource))
        return resource;
    const QString current = samplebundle::bundleFilename(samplebundle::sampleIdFromBundleName(resource));
    if (current == resource || !existsAnywhere(current))
        return resource;
    // The active record is moved to the new name here, so this lookup can write the config.
    // Callers that go on to change the config must load it after this call.
    if (const auto active = activeSample(); active && jsonString(active->value("resource", OrderedJson())) == resource)
        writeActive(jsonString(active->value("manuscript_id", OrderedJson())), jsonString(active->value("title", OrderedJson())),
                    current);
    return current;
}

// The count written is compared with the full size, so a partial write is treated as a failure.
OrderedJson SampleManuscriptService::installBundleBytes(const QByteArray &bytes) {
    return installIncoming([&](QFile &file) { return file.write(bytes) == bytes.size(); });
}

OrderedJson SampleManuscriptService::installBundleFile(const QString &path) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), source.errorString()));
    // Copied in pieces: a file of any size costs one piece of memory.
    return installIncoming([&](QFile &file) {
        while (!source.atEnd()) {
            // Reads at most 1 MiB at a time. An empty piece before the end of the source means
            // that reading failed, and returning false then makes installIncoming discard the
            // partial file.
            const QByteArray piece = source.read(1024 * 1024);
            if (piece.isEmpty() || file.write(piece) != piece.size())
                return false;
        }
        return true;
    });
}

// Stores a new bundle in steps whose order matters: write under a temporary name, verify, rename,
// remove older copies, record the choice. A failure up to the rename leaves the bundle stored
// earlier in place.
OrderedJson SampleManuscriptService::installIncoming(const std::function<bool(QFile &)> &write) {
    const QString folder = downloadedSamplesDir();
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Could not create %1.").arg(QDir::toNativeSeparators(folder)));
    // The temporary file lies in the target folder, so the rename stays within one file system.
    // Its random part keeps two installs apart, and where a leading dot marks a file as hidden,
    // the folder scans pass over it.
    const QString incoming = QDir(folder).filePath(QStringLiteral(".incoming-") + newUuidHex() + QLatin1String(samplebundle::bundleSuffix));
    OrderedJson manifest;
    try {
        // The file object belongs to the try block, so it is already closed when the handler
        // removes the file by name.
        QFile file(incoming);
        if (!file.open(QIODevice::WriteOnly) || !write(file) || !file.flush())
            throw FileSystemError(QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(incoming), file.errorString()));
        // Closed before verification, which opens the file by its path and has to find all the
        // bytes there.
        file.close();
        manifest = samplebundle::verifyBundle(incoming, m_publicKeys);
    } catch (...) {
        QFile::remove(incoming);
        throw;
    }
    const QString sampleId = jsonString(manifest.value("sample_id", OrderedJson()));
    const QString target = QDir(folder).filePath(samplebundle::bundleFilename(sampleId));
    // rename(2) replaces the old copy in one step.
    if (std::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(incoming);
        throw FileSystemError(QStringLiteral("Could not store the sample as %1.").arg(QDir::toNativeSeparators(target)));
    }
    retireCopies(folder, sampleId, target);
    // Recording "mine" puts the copy just installed in view even when a newer one is shipped.
    // pendingSampleChoices can then still offer the shipped version.
    setSampleChoice(sampleId, QStringLiteral("mine"), samplebundle::versionOf(manifest));
    return manifest;
}

// Removes the other bundles of one sample from a folder. The id in the header decides, so copies
// under unexpected names are found too. An empty keepPath spares none of them.
void SampleManuscriptService::retireCopies(const QString &folder, const QString &sampleId, const QString &keepPath) {
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*") + QLatin1String(samplebundle::bundleSuffix)}, QDir::Files)) {
        const QString path = dir.absoluteFilePath(name);
        // Comparing QFileInfo objects and not strings recognises the kept file even when its path
        // is written differently.
        if (!isBundleResource(name) || QFileInfo(path) == QFileInfo(keepPath))
            continue;
        try {
            if (jsonString(samplebundle::readHeader(path).manifest.value("sample_id", OrderedJson())) == sampleId)
                removeQuietly(path);
        } catch (const LarkspanError &error) {
            ignoreError(error, "a bundle whose header cannot be read is matched by its file name instead");
            if (samplebundle::isLegacyBundleName(name, sampleId))
                removeQuietly(path);
        }
    }
}

// Needs both the record and the file, since either can be missing without the other.
bool SampleManuscriptService::hasActiveWorkingCopy() const {
    const auto active = activeSample();
    return active && !jsonString(active->value("manuscript_id", OrderedJson())).isEmpty() && QFile::exists(workingPath());
}

// The test for an empty id matters: an active record without a manuscript_id reads as empty and
// would otherwise match.
bool SampleManuscriptService::isSampleManuscript(const QString &manuscriptId) const {
    const auto active = activeSample();
    return active && !manuscriptId.isEmpty() && jsonString(active->value("manuscript_id", OrderedJson())) == manuscriptId;
}

// Gives the record to methods that cannot work without an active sample. A record without a
// manuscript id is refused like a missing one.
OrderedJson SampleManuscriptService::requireActive() const {
    const auto active = activeSample();
    if (!active || jsonString(active->value("manuscript_id", OrderedJson())).isEmpty())
        throw InvalidState(QStringLiteral("No active sample."));
    return *active;
}

void SampleManuscriptService::writeActive(const QString &manuscriptId, const QString &title, const QString &resource) {
    OrderedJson config = m_db.loadConfig();
    config["activeSample"] = {{"manuscript_id", manuscriptId.toStdString()},
                              {"title", title.toStdString()},
                              {"resource", resource.toStdString()}};
    m_db.saveConfig(config);
}

// Makes the named sample the working copy and returns its manuscript id and title. A plain file's
// identity is read before anything is replaced, so a file without a manuscript row leaves the
// current working copy alone.
QPair<QString, QString> SampleManuscriptService::selectSample(const QString &resource) {
    const QString path = resourcePath(resource);
    if (!QFile::exists(path))
        throw MissingFile(QStringLiteral("Sample not found: ") + resource);
    if (isBundleResource(resource))
        return installBundleAsWorkingCopy(path, resource);
    const auto identity = readIdentity(path);
    if (!identity || identity->first.isEmpty())
        throw InvalidValue(QStringLiteral("Sample file has no manuscript metadata: ") + resource);
    const QString title = identity->second.isEmpty() ? resource : identity->second;
    installFileAsWorkingCopy(path, identity->first, title, resource);
    return {identity->first, title};
}

QPair<QString, QString> SampleManuscriptService::installBundleAsWorkingCopy(const QString &bundlePath,
                                                                           const QString &resource) {
    // Read before the import, because writeActive below overwrites the record and the previous id
    // is still needed for the registry.
    const auto previous = activeSample();
    QDir().mkpath(m_db.configDir);
    // The import comes before any change to the registry or the active record, so if it throws,
    // both still name the previous sample.
    const sampleimport::ImportResult result =
        sampleimport::importBundle(bundlePath, workingPath(), sampleimport::tokenStripPatterns(), m_publicKeys);
    m_lastStatesNotSplit = result.report.statesNotSplit;
    // The id is taken from the imported database, not from the manifest. The title falls back from
    // database to manifest to resource name, so a registered sample always has some label unless
    // the resource name is empty too.
    auto [manuscriptId, title] = sampleimport::manuscriptIdentity(workingPath());
    if (title.isEmpty())
        title = jsonString(result.manifest.value("title", OrderedJson()));
    if (title.isEmpty())
        title = resource;
    const QString previousId = previous ? jsonString(previous->value("manuscript_id", OrderedJson())) : QString();
    // When the same sample is installed again its id does not change, and its registry entry is
    // renewed without being removed first.
    if (!previousId.isEmpty() && previousId != manuscriptId)
        m_db.unregisterManuscript(previousId);
    m_db.registerManuscript(manuscriptId, title, workingPath());
    writeActive(manuscriptId, title, resource);
    return {manuscriptId, title};
}

void SampleManuscriptService::installFileAsWorkingCopy(const QString &path, const QString &manuscriptId,
                                                       const QString &title, const QString &resource) {
    const auto previous = activeSample();
    const QString previousId = previous ? jsonString(previous->value("manuscript_id", OrderedJson())) : QString();
    if (!previousId.isEmpty() && previousId != manuscriptId)
        m_db.unregisterManuscript(previousId);
    // The list belongs to bundle imports, so it is emptied here; otherwise it would still describe
    // the bundle imported before.
    m_lastStatesNotSplit.clear();
    QDir().mkpath(m_db.configDir);
    removeQuietly(workingPath());
    copyFileKeepingTimes(path, workingPath());
    // The migration runs on the working copy, so the sample's own file keeps the schema it came
    // with.
    SchemaInstaller().migrateSchema(workingPath());
    m_db.registerManuscript(manuscriptId, title, workingPath());
    writeActive(manuscriptId, title, resource);
}

// Replaces the working copy with the sample's stored content, dropping any edits. The resource is
// checked first, so a missing one throws while the edited copy is still there.
QString SampleManuscriptService::resetActiveFromResource() {
    const OrderedJson active = requireActive();
    const QString resource = resolveResourceName(jsonString(active.value("resource", OrderedJson())));
    const QString path = resourcePath(resource);
    if (!QFile::exists(path))
        throw MissingFile(QStringLiteral("Sample resource missing: ") + resource);
    if (isBundleResource(resource)) {
        installBundleAsWorkingCopy(path, resource);
    } else {
        // A plain sample keeps the id and title of the active record, so its registry entry is
        // renewed under the same id and the record needs no rewrite.
        const QString id = jsonString(active.value("manuscript_id", OrderedJson()));
        const QString title = jsonString(active.value("title", OrderedJson()));
        removeQuietly(workingPath());
        copyFileKeepingTimes(path, workingPath());
        SchemaInstaller().migrateSchema(workingPath());
        m_db.registerManuscript(id, title, workingPath());
        m_lastStatesNotSplit.clear();
    }
    return workingPath();
}

// Removes the active sample together with the library file it came from, not just the working
// copy.
void SampleManuscriptService::deleteActive() {
    const OrderedJson active = requireActive();
    removeQuietly(workingPath());
    const QString resource = resolveResourceName(jsonString(active.value("resource", OrderedJson())));
    // An empty name would resolve to the samples folder itself, so it is skipped.
    if (!resource.isEmpty())
        removeQuietly(resourcePath(resource));
    m_db.unregisterManuscript(jsonString(active.value("manuscript_id", OrderedJson())));
    // Loaded this late because resolveResourceName may have rewritten the active record; saving an
    // earlier copy would bring the old state back.
    OrderedJson config = m_db.loadConfig();
    config.erase("activeSample");
    m_db.saveConfig(config);
}

// Drops registry entries and working files left from the two fixed samples. Running it again does
// no harm: it finds nothing to change and does not save the config.
void SampleManuscriptService::migrateLegacySamples() {
    OrderedJson config = m_db.loadConfig();
    bool changed = false;
    if (config.contains("manuscripts") && config.at("manuscripts").is_object()) {
        for (const QString &id : legacySampleIds) {
            const std::string key = id.toStdString();
            if (!config["manuscripts"].contains(key))
                continue;
            const OrderedJson record = config["manuscripts"][key];
            // A record is either an object with a path or the path itself as a string; both forms
            // are read.
            const QString path = record.is_object() ? jsonString(record.value("path", OrderedJson())) : jsonString(record);
            // The id alone is not enough. A manuscript registered under one of these ids but
            // stored under another file name keeps its entry.
            if (legacyWorkingFiles.contains(QFileInfo(path).fileName())) {
                config["manuscripts"].erase(key);
                changed = true;
            }
        }
    }
    if (changed) {
        const QString last = jsonString(config.value("lastOpenedManuscript", OrderedJson()));
        if (legacySampleIds.contains(last))
            config.erase("lastOpenedManuscript");
        m_db.saveConfig(config);
    }
    for (const QString &name : legacyWorkingFiles)
        removeQuietly(QDir(m_db.configDir).filePath(name));
}

// ---------------------------------------------------------------- authoring

QString SampleManuscriptService::uniquePlainFileName(const QString &title) const {
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    QString slug = (title.isEmpty() ? QStringLiteral("sample") : title).toLower().replace(others, QStringLiteral("_"));
    while (slug.startsWith(u'_'))
        slug.remove(0, 1);
    while (slug.endsWith(u'_'))
        slug.chop(1);
    const QString base = QStringLiteral("sample_") + (slug.isEmpty() ? QStringLiteral("sample") : slug);
    const auto taken = [&](const QString &name) {
        return QFile::exists(QDir(m_shippedDir).filePath(name)) || QFile::exists(QDir(downloadedSamplesDir()).filePath(name));
    };
    QString name = base + QStringLiteral(".larkspan");
    for (int n = 2; taken(name); ++n)
        name = base + QStringLiteral("_%1.larkspan").arg(n);
    return name;
}

// Writes a blank plain sample to the shipped folder and makes a copy of it active at once.
// createSampleFromManuscript, by contrast, leaves the active sample as it is.
QPair<QString, QString> SampleManuscriptService::createSample(const QString &title, const QString &author) {
    const QString sampleTitle = sampleTitleOr(title);
    if (!QDir().mkpath(m_shippedDir))
        throw FileSystemError(QStringLiteral("Could not create %1.").arg(QDir::toNativeSeparators(m_shippedDir)));
    const QString name = uniquePlainFileName(sampleTitle);
    const QString path = QDir(m_shippedDir).filePath(name);
    const QString manuscriptId = makeBlankManuscript(path, sampleTitle, author);
    installFileAsWorkingCopy(path, manuscriptId, sampleTitle, name);
    return {manuscriptId, sampleTitle};
}

CreatedSample SampleManuscriptService::createSampleFromManuscript(const QString &sourcePath, const QString &title,
                                                                  const QString &author) {
    if (!QFileInfo(sourcePath).isFile())
        throw MissingFile(QStringLiteral("Source manuscript file not found: ") + sourcePath);
    const QString sampleTitle = sampleTitleOr(title);
    if (!QDir().mkpath(m_shippedDir))
        throw FileSystemError(QStringLiteral("Could not create %1.").arg(QDir::toNativeSeparators(m_shippedDir)));
    const QString name = uniquePlainFileName(sampleTitle);
    const QString path = QDir(m_shippedDir).filePath(name);
    // The source may be open in the window, so it is copied through SQLite and not as a plain
    // file.
    onlineBackup(sourcePath, path);

    // The registry already maps the source's id to the writer's manuscript.
    const QString newId = newUuid();
    SqliteConnection::Options options;
    // Enforcement is off during the change of id. Child rows and the manuscript row cannot change
    // in one statement, so whichever went first would break the reference for a moment.
    options.foreignKeys = false;
    SqliteConnection db(path, options);
    const QList<Row> first = db.execute(QStringLiteral("SELECT id FROM manuscript LIMIT 1")).rows();
    if (first.isEmpty())
        throw InvalidState(QStringLiteral("Source sample copy has no manuscript row after backup"));
    const QString oldId = textOf(first.first().value(0));
    QStringList owners;
    // Tables are found by their manuscript_id column and not from a fixed list, so a table added
    // to the schema later is included. The manuscript table is left out because its own id is
    // updated separately.
    for (const QString &table : db.tableNames())
        if (table != QLatin1String("manuscript") && !table.startsWith(QLatin1String("sqlite_"))
            && db.columnNames(table).contains(QLatin1String("manuscript_id")))
            owners << table;
    try {
        // One transaction covers all the updates, so a failure cannot leave some tables on the old
        // id and others on the new one. An empty author keeps the one copied from the source.
        db.transaction([&] {
            for (const QString &table : owners)
                db.execute(QStringLiteral("UPDATE %1 SET \"manuscript_id\" = ? WHERE \"manuscript_id\" = ?")
                               .arg(quotedIdentifier(table)),
                           {newId, oldId});
            db.execute(QStringLiteral("UPDATE manuscript SET id = ?, title = ?, updated_at = ? WHERE id = ?"),
                       {newId, sampleTitle, isoNowUtc(), oldId});
            if (!author.isEmpty())
                db.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                           {QStringLiteral("author"), author});
        });
    } catch (...) {
        db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        throw;
    }
    db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    const QList<Row> violations = db.execute(QStringLiteral("PRAGMA foreign_key_check")).rows();
    if (!violations.isEmpty()) {
        // The message names at most five violations, each as table, row id, parent table and index
        // of the foreign key.
        QStringList shown;
        for (const Row &row : violations.mid(0, 5))
            shown << QStringLiteral("(%1, %2, %3, %4)")
                         .arg(textOf(row.value(0)), textOf(row.value(1)), textOf(row.value(2)), textOf(row.value(3)));
        throw InvalidState(QStringLiteral("FK integrity check failed after id remap: ") + shown.join(QStringLiteral(", ")));
    }
    return {newId, name, path};
}

// Returns the sample id and description. A plain sample has its id derived from the file name and
// has no description; a bundle's header supplies both, so an unreadable bundle makes this throw.
QPair<QString, QString> SampleManuscriptService::activeIdentity(const OrderedJson &active) {
    const QString resource = resolveResourceName(jsonString(active.value("resource", OrderedJson())));
    if (!isBundleResource(resource))
        return {sampleIdForLegacyFile(resource), QString()};
    const OrderedJson manifest = samplebundle::readHeader(resourcePath(resource)).manifest;
    return {jsonString(manifest.value("sample_id", OrderedJson())), jsonString(manifest.value("description", OrderedJson()))};
}

// Gathers what an export needs to know beforehand. The current version is that of the copy in
// view; without a bundle of this id it stays at its default value.
SampleBundleState SampleManuscriptService::activeBundleState() {
    const OrderedJson active = requireActive();
    SampleBundleState state;
    state.title = jsonString(active.value("title", OrderedJson()));
    std::tie(state.sampleId, state.currentDescription) = activeIdentity(active);
    for (const SampleEntry &entry : listSamples())
        if (entry.kind == QLatin1String("bundle") && entry.sampleId == state.sampleId)
            state.current = entry.version;
    // The automatic numbering never raises the major number.
    state.next = state.current == SampleVersion{} ? SampleVersion{1, 0}
                                                  : SampleVersion{state.current.major, state.current.minor + 1};
    return state;
}

// Packs the working copy as a signed bundle in the shipped folder and makes that bundle the active
// resource. Files of the sample are removed only after the new bundle has been built.
ExportedBundle SampleManuscriptService::exportActiveAsBundle(const QString &signingKeyPath, const QString &description,
                                                             const QString &appVersion, std::optional<int> major,
                                                             std::optional<int> minor) {
    const OrderedJson active = requireActive();
    if (!QFile::exists(workingPath()))
        throw MissingFile(QStringLiteral("Active sample working copy does not exist."));
    if (!QDir().mkpath(m_shippedDir))
        throw FileSystemError(QStringLiteral("Could not create %1.").arg(QDir::toNativeSeparators(m_shippedDir)));
    const QString activeResource = resolveResourceName(jsonString(active.value("resource", OrderedJson())));
    const SampleBundleState state = activeBundleState();
    SampleVersion version = state.next;
    // Giving one number keeps the other from the current version, not from the next. At 2.4, a
    // major of 3 alone gives 3.4, and a minor of 7 alone gives 2.7.
    if (major || minor)
        version = {major.value_or(state.current.major), minor.value_or(state.current.minor)};
    if (version.major < 0 || version.minor < 0)
        throw InvalidValue(QStringLiteral("A sample version cannot be negative"));
    if (version == SampleVersion{})
        throw InvalidValue(QStringLiteral("A sample version must be at least 0.1"));

    const QString snapshot = QDir(m_shippedDir).filePath(QStringLiteral(".export-") + newUuidHex() + QStringLiteral(".larkspan"));
    const QString bundlePath = QDir(m_shippedDir).filePath(samplebundle::bundleFilename(state.sampleId));
    OrderedJson manifest;
    try {
        // The bundle is built from a snapshot, as the working copy may be open and changing. Title
        // and features are read from the same snapshot, so the manifest describes the content that
        // is packed.
        onlineBackup(workingPath(), snapshot);
        const auto identity = readIdentity(snapshot);
        samplebundle::ManifestFields fields;
        fields.sampleId = state.sampleId;
        fields.major = version.major;
        fields.minor = version.minor;
        fields.title = identity && !identity->second.isEmpty() ? identity->second : state.title;
        fields.description = description;
        fields.line = sampleimport::thisLine;
        fields.appVersion = appVersion;
        fields.schemaVersion = CURRENT_SCHEMA_VERSION;
        fields.features = sampleimport::detectFeatures(snapshot);
        const QByteArray seed = samplebundle::loadSigningKey(signingKeyPath);
        manifest = samplebundle::buildBundle(bundlePath, snapshot, seed, fields);
    } catch (...) {
        // The snapshot is only a step on the way and is removed on failure as well as on success.
        removeQuietly(snapshot);
        throw;
    }
    removeQuietly(snapshot);

    // One copy per sample: the writer's tree never holds a second one.
    retireCopies(m_shippedDir, state.sampleId, bundlePath);
    // Downloaded copies go as well. With a stored "mine" choice, mergedView would otherwise go on
    // showing the downloaded copy in place of the bundle just built.
    retireCopies(downloadedSamplesDir(), state.sampleId, QString());
    // A sample that was a plain file until now lives on as the bundle, so its old file in the
    // shipped folder is removed.
    if (!isBundleResource(activeResource) && !activeResource.isEmpty())
        removeQuietly(QDir(m_shippedDir).filePath(activeResource));
    // Runs after the old copies are gone, so the index does not list them.
    regenerateIndex();
    // The manuscript id stays the same while the resource becomes the bundle. From here on
    // saveActiveToResource refuses this sample, and the next export counts up from this version.
    writeActive(jsonString(active.value("manuscript_id", OrderedJson())), jsonString(manifest.value("title", OrderedJson())),
                QFileInfo(bundlePath).fileName());
    return {bundlePath, manifest};
}

// Writes the working copy back over a plain sample's file. If that file is gone, resourcePath
// yields the shipped path, and the sample is stored there.
QString SampleManuscriptService::saveActiveToResource() {
    const OrderedJson active = requireActive();
    const QString resource = resolveResourceName(jsonString(active.value("resource", OrderedJson())));
    if (isBundleResource(resource))
        throw InvalidState(QStringLiteral("A bundled sample is saved by signing a new version: use exportActiveAsBundle."));
    if (!QFile::exists(workingPath()))
        throw MissingFile(QStringLiteral("Active sample working copy does not exist."));
    if (!QDir().mkpath(m_shippedDir))
        throw FileSystemError(QStringLiteral("Could not create %1.").arg(QDir::toNativeSeparators(m_shippedDir)));
    const QString target = resourcePath(resource);
    copyFileKeepingTimes(workingPath(), target);
    return target;
}

// Rebuilds the index from the bundles found in the shipped folder, in order of file name. A bundle
// with an unreadable header is reported and left out, and the index is still written.
QString SampleManuscriptService::regenerateIndex() {
    QList<OrderedJson> rows;
    const QDir dir(m_shippedDir);
    for (const QString &name : dir.entryList({QStringLiteral("*") + QLatin1String(samplebundle::bundleSuffix)}, QDir::Files,
                                             QDir::Name)) {
        if (!isBundleResource(name))
            continue;
        const QFileInfo info(dir.filePath(name));
        try {
            rows << samplebundle::indexEntry(samplebundle::readHeader(info.absoluteFilePath()).manifest, name, info.size());
        } catch (const LarkspanError &error) {
            printStderr(QStringLiteral("samples: left %1 out of the index: %2").arg(name, error.message()));
        }
    }
    samplebundle::writeIndex(indexPath(), rows);
    return indexPath();
}

} // namespace larkspan
