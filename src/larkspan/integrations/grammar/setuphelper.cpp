/*
 * Downloads LanguageTool and a Java runtime into the program's own folders under the home
 * directory, and finds both again later. install() and installJre() describe their case in a Flow
 * and hand it to downloadAndExtract(), which fetches the archive, compares its checksum if there
 * is one, unpacks into a staging folder and only then replaces the old contents. A failure before
 * that replacement leaves an earlier install as it was. Failures come back as a message in
 * SetupResult, and a progress callback that returns false cancels the download or the unpacking.
 * Addresses and CA bundle come from one shared DownloadSources, copied out under a mutex.
 */
#include "integrations/grammar/setuphelper.h"

#include "integrations/grammar/archiveextractor.h"
#include "utils/httpclient.h"
#include "utils/jsontext.h"
#include "utils/stderrlog.h"
#include "utils/version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <filesystem>
#include <mutex>
#include <optional>

namespace larkspan::setup_helper {

namespace {

// A local static is built on first use, and thread-safely, so callers do not depend on the order
// in which globals are initialised.
std::mutex &sourcesMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out the shared object itself: use the reference only while sourcesMutex() is held.
DownloadSources &sourcesStore() {
    static DownloadSources sources;
    return sources;
}

// Makes paths comparable as text: "/a/b/../c" and "/a/c/" both become "/a/c". Symbolic links are
// not resolved.
QString cleanAbsolute(const QString &path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// What differs between the two installs; downloadAndExtract() holds the steps they share. The
// phase strings are passed to the progress callback as they are, and label goes into the messages.
struct Flow {
    QString url;
    QString suffix;
    QString downloadPhase;
    QString extractPhase;
    QString label;
    // Asked about the destination after the new files have moved in; false turns the result into
    // missingMessage.
    std::function<bool(const QString &)> succeeded;
    // When set, the archive must have this SHA-256 (lower-case hex) before it is unpacked.
    QString sha256;
    QString successMessage;
    QString missingMessage;
};

// The caller tests only for Done; Failed and Cancelled differ for the user through the message.
enum class DownloadOutcome { Done, Failed, Cancelled };

// Streams the body into the already open file and sets *message for every outcome but Done.
// Closing and removing the file is left to the caller.
DownloadOutcome download(const Flow &flow, QFile &file, const ProgressCallback &progress, QString *message) {
    HttpRequest request;
    request.url = flow.url;
    request.userAgent = DOWNLOAD_USER_AGENT;
    request.followRedirects = true;
    // What set-up fetches is run afterwards: never over plain HTTP, not even
    // after a redirect, and only from a peer the CA bundle vouches for.
    request.allowedProtocols = "https";
    request.caBundlePath = downloadSources().caBundlePath;
    request.connectTimeoutSeconds = DOWNLOAD_TIMEOUT_SECONDS;
    request.readTimeoutSeconds = DOWNLOAD_TIMEOUT_SECONDS;
    request.totalTimeoutSeconds = 0; // large archives on slow lines; only a stall fails
    request.maxResponseBytes = MAX_DOWNLOAD_BYTES;
    qint64 done = 0;
    bool writeFailed = false;
    bool cancelled = false;
    QByteArray pending;
    // Writes everything pending, then reports progress, so done counts only bytes handed to the
    // file. False stops the transfer, and the flag set before it says why.
    auto flush = [&](qint64 total) {
        if (file.write(pending) != pending.size()) {
            writeFailed = true;
            return false;
        }
        done += pending.size();
        pending.clear();
        if (progress && !progress(done, total, flow.downloadPhase)) {
            cancelled = true;
            return false;
        }
        return true;
    };
    qint64 lastTotal = 0;
    // Progress is told once per chunk of 64 KiB, whatever sizes the transport delivers.
    request.onChunk = [&](const char *data, qint64 size, qint64 total) {
        lastTotal = total;
        pending.append(data, qsizetype(size));
        // 150000 pending bytes make two writes of 65536 and leave 18928 for later. The rest is set
        // aside before flush() and put back after it, because flush() writes and clears the whole
        // buffer.
        while (pending.size() >= READ_CHUNK_BYTES) {
            const QByteArray rest = pending.mid(READ_CHUNK_BYTES);
            pending.truncate(READ_CHUNK_BYTES);
            if (!flush(total))
                return false;
            pending = rest;
        }
        return true;
    };
    const HttpResponse response = httpRequest(request);
    // The last piece, shorter than a chunk, is still in memory here. The return value can be
    // ignored: a failure or a cancel sets its flag, which is tested next.
    if (response.transportOk && response.status < 400 && !pending.isEmpty())
        flush(lastTotal);
    // Our own reasons come first: when onChunk stopped the transfer, the message must name the
    // cancel or the write error, however httpRequest describes the stop.
    if (cancelled) {
        *message = QStringLiteral("%1 download cancelled.").arg(flow.label);
        return DownloadOutcome::Cancelled;
    }
    if (writeFailed) {
        *message = QStringLiteral("%1 download failed: %2").arg(flow.label, file.errorString());
        return DownloadOutcome::Failed;
    }
    // The exchange itself worked but the server refused, so its reason phrase is shown and not a
    // transport error.
    if (response.transportOk && response.status >= 400) {
        *message = QStringLiteral("Could not download %1 from %2: %3").arg(flow.label, flow.url, response.reasonPhrase);
        return DownloadOutcome::Failed;
    }
    // Only a stall after the request went out is called a timeout; one while still connecting
    // falls to the next case, which shows the transport's error.
    if (response.timedOut && response.requestSent) {
        *message = QStringLiteral("Download of %1 from %2 timed out.").arg(flow.label, flow.url);
        return DownloadOutcome::Failed;
    }
    if (!response.transportOk && !response.requestSent) {
        *message = QStringLiteral("Could not download %1 from %2: %3").arg(flow.label, flow.url, response.error);
        return DownloadOutcome::Failed;
    }
    if (!response.transportOk) {
        *message = QStringLiteral("%1 download failed: %2").arg(flow.label, response.error);
        return DownloadOutcome::Failed;
    }
    // QFile buffers its writes, so a full disk may show only here.
    if (!file.flush()) {
        *message = QStringLiteral("%1 download failed: %2").arg(flow.label, file.errorString());
        return DownloadOutcome::Failed;
    }
    return DownloadOutcome::Done;
}

// Every entry of `destination` goes, except leftovers of earlier runs, then
// every entry of `source` moves in.
QString replaceInstall(const QString &destination, const QString &source) {
    const QDir dest(destination);
    // Hidden and System take in dot files and broken links, which would otherwise survive from the
    // old install.
    for (const QFileInfo &entry : dest.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString name = entry.fileName();
        // This also protects the current run: its staging folder lies in the destination under the
        // name lk-extract-, and source is that folder or one inside it. Without the skip the new
        // files would be deleted before they move. Keep the prefixes equal to those in
        // downloadAndExtract().
        if (name.startsWith(QLatin1String("lk-extract-")) || name.startsWith(QLatin1String("lk-setup-")))
            continue;
        // A link to a folder is removed as a link; following it would empty a folder elsewhere.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
    const QDir from(source);
    for (const QFileInfo &entry : from.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString target = dest.filePath(entry.fileName());
        // Staging lies on the same file system, so this is a plain rename without copying. It does
        // not overwrite a file, so an old one that could not be removed is reported here.
        if (!QDir().rename(entry.absoluteFilePath(), target))
            return QStringLiteral("Cannot move %1 into %2").arg(entry.fileName(), destination);
    }
    return {};
}

// The result starts as not ok with the folder filled in; each early return only adds its message,
// and ok is set at the very end.
SetupResult downloadAndExtract(const QString &destination, const Flow &flow, const ProgressCallback &progress) {
    SetupResult result;
    result.installRoot = destination;
    std::error_code madeError;
    // An existing folder is no error. The error_code form is used so that a failure becomes a
    // message and not an exception.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(destination).toStdString()), madeError);
    if (madeError || !QFileInfo(destination).isDir()) {
        result.message = QStringLiteral("Cannot create %1: %2")
                             .arg(destination, madeError ? QString::fromStdString(madeError.message())
                                                         : QStringLiteral("it is not a folder"));
        return result;
    }
    // Placed in the destination, so the space is needed there and not in the system's temporary
    // folder. Auto-remove covers return paths that do not remove it explicitly.
    QTemporaryFile archive(QDir(destination).filePath(QStringLiteral("lk-setup-XXXXXX") + flow.suffix));
    archive.setAutoRemove(true);
    if (!archive.open()) {
        result.message = QStringLiteral("Cannot create temp file in %1: %2").arg(destination, archive.errorString());
        return result;
    }
    QString message;
    if (download(flow, archive, progress, &message) != DownloadOutcome::Done) {
        archive.close();
        archive.remove();
        result.message = message;
        return result;
    }
    // Closing keeps the file on disk and its name valid, so it can be reopened by name for hashing
    // and unpacking.
    archive.close();
    // A flow that sets no checksum skips this step. Hashing reads the file back from disk, so it
    // covers what was really written.
    if (!flow.sha256.isEmpty()) {
        QFile written(archive.fileName());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!written.open(QIODevice::ReadOnly) || !hash.addData(&written)) {
            archive.remove();
            result.message = QStringLiteral("%1 download failed: %2").arg(flow.label, written.errorString());
            return result;
        }
        written.close();
        // toHex() gives lower-case digits and the comparison is case-sensitive, which is why the
        // expected value has to be lower case.
        if (QString::fromLatin1(hash.result().toHex()) != flow.sha256) {
            archive.remove();
            result.message = QStringLiteral("Downloaded %1 archive is invalid: it does not match its published "
                                            "SHA-256 checksum.")
                                 .arg(flow.label);
            return result;
        }
    }

    // Inside the destination so that replaceInstall() can move entries by rename. The folder and
    // whatever is left in it are deleted when this object goes out of scope.
    QTemporaryDir staging(QDir(destination).filePath(QStringLiteral("lk-extract-XXXXXX")));
    if (!staging.isValid()) {
        result.message = QStringLiteral("%1 extraction failed: %2").arg(flow.label, staging.errorString());
        return result;
    }
    ArchiveExtractor extractor;
    const ArchiveExtractor::Outcome outcome =
        extractor.extract(archive.fileName(), staging.path(), [&](qint64 done, qint64 total) {
            // Without a callback the answer is always to go on.
            return !progress || progress(done, total, flow.extractPhase);
        });
    // Not needed after unpacking, whatever the outcome, so its space is freed before the move.
    archive.remove();
    switch (outcome) {
    case ArchiveExtractor::Outcome::Invalid:
        result.message = QStringLiteral("Downloaded %1 archive is invalid: %2").arg(flow.label, extractor.error());
        return result;
    case ArchiveExtractor::Outcome::Failed:
        result.message = QStringLiteral("%1 extraction failed: %2").arg(flow.label, extractor.error());
        return result;
    case ArchiveExtractor::Outcome::Cancelled:
        result.message = QStringLiteral("%1 download cancelled.").arg(flow.label);
        return result;
    case ArchiveExtractor::Outcome::Done:
        break;
    }
    // If all members share one top folder, its contents are moved and not the folder itself. The
    // jar then lies directly in the destination, where isInstalled() looks for it.
    const QString top = ArchiveExtractor::commonTopFolder(extractor.memberNames());
    QString source = staging.path();
    // A top entry that is a symbolic link is not used as the source, since the files moved would
    // then come from wherever it points.
    if (!top.isEmpty() && QFileInfo(QDir(staging.path()).filePath(top)).isDir() &&
        !QFileInfo(QDir(staging.path()).filePath(top)).isSymLink())
        source = QDir(staging.path()).filePath(top);
    if (const QString failure = replaceInstall(destination, source); !failure.isEmpty()) {
        result.message = QStringLiteral("%1 extraction failed: %2").arg(flow.label, failure);
        return result;
    }
    // By now the old install has been replaced, so a false here means that the new archive lacks
    // the expected file.
    if (!flow.succeeded(destination)) {
        result.message = flow.missingMessage;
        return result;
    }
    result.ok = true;
    result.message = flow.successMessage;
    return result;
}

// The destination when it is the program's own folder for this install; else a refusal.
std::optional<SetupResult> refuseForeign(const QString &destination, const QString &own) {
    // Needed because replaceInstall() empties the destination: any other folder could hold the
    // user's files. A link in place of our folder is refused as well, as the folder it points to
    // would be emptied. nullopt means go ahead.
    if (cleanAbsolute(destination) == cleanAbsolute(own) && !QFileInfo(destination).isSymLink())
        return std::nullopt;
    SetupResult refused;
    refused.installRoot = destination;
    refused.message = QStringLiteral("Set-up installs only into %1; it does not replace the contents of %2.")
                          .arg(own, destination);
    return refused;
}

// The runtime's archive address and SHA-256 from the release's asset list,
// one answer, so the two always belong to the same build.
struct RuntimeAsset {
    QString link;
    QString sha256;
};

// Returns nothing, with *message set, unless the answer holds both an https link and a well-formed
// checksum.
std::optional<RuntimeAsset> runtimeAsset(QString *message) {
    const QString url = jreAssetsUrl();
    HttpRequest request;
    request.url = url;
    request.userAgent = DOWNLOAD_USER_AGENT;
    request.followRedirects = true;
    request.allowedProtocols = "https";
    request.caBundlePath = downloadSources().caBundlePath;
    request.connectTimeoutSeconds = DOWNLOAD_TIMEOUT_SECONDS;
    request.readTimeoutSeconds = DOWNLOAD_TIMEOUT_SECONDS;
    // Unlike the archive download this has an overall limit, and a 1 MiB cap, since only a short
    // JSON list is expected.
    request.totalTimeoutSeconds = DOWNLOAD_TIMEOUT_SECONDS * 2;
    request.maxResponseBytes = 1024 * 1024;
    request.headers = {{"Accept", "application/json"}};
    const HttpResponse response = httpRequest(request);
    if (!response.ok()) {
        const QString reason = response.transportOk ? response.reasonPhrase : response.error;
        *message = QStringLiteral("Could not download the checksum of the Java runtime from %1: %2").arg(url, reason);
        return std::nullopt;
    }
    try {
        const OrderedJson assets = OrderedJson::parse(response.body.constBegin(), response.body.constEnd());
        if (assets.is_array() && !assets.empty()) {
            // Only the first asset is used. at() throws when a key is missing, which leads to the
            // catch below and not to a half-filled asset.
            const OrderedJson &package = assets.at(0).at("binary").at("package");
            const QString link = jsonString(package.at("link"));
            // Lower case to match the digest text that downloadAndExtract() compares with.
            const QString sha256 = jsonString(package.at("checksum")).trimmed().toLower();
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
            // The pattern also keeps out an empty checksum, which downloadAndExtract() would take
            // to mean that no comparison is wanted.
            if (link.startsWith(QLatin1String("https://")) && hex.match(sha256).hasMatch())
                return RuntimeAsset{link, sha256};
        }
    } catch (const std::exception &error) {
        // Any shape but the expected one is no checksum; said below.
        printStderr(QStringLiteral("Grammar set-up: the runtime's asset list is unreadable (%1)")
                        .arg(QString::fromUtf8(error.what())));
    }
    *message = QStringLiteral("Could not download the checksum of the Java runtime from %1: the answer names no "
                              "archive with its SHA-256.")
                   .arg(url);
    // Reached after an exception and also after valid JSON with an empty list, another kind of
    // link or a malformed checksum.
    return std::nullopt;
}

} // namespace

// Empty when no bundle is found.
QString DownloadSources::shippedCaBundle() { return larkspan::caBundlePath().value_or(QString()); }

// Returns a copy, so callers can read its fields without the lock.
DownloadSources downloadSources() {
    std::lock_guard lock(sourcesMutex());
    return sourcesStore();
}

// A reader sees the old set or the new one whole, never a mixture. One set-up reads it several
// times, though, so change it before the set-up starts.
void setDownloadSources(const DownloadSources &sources) {
    std::lock_guard lock(sourcesMutex());
    sourcesStore() = sources;
}

// Also the only destination install() accepts; defaultJreRoot() has the same role for
// installJre().
QString defaultInstallRoot() { return QDir::home().filePath(QStringLiteral(".Larkspan/languagetool")); }

QString defaultJreRoot() { return QDir::home().filePath(QStringLiteral(".Larkspan/jre")); }

QString languageToolZipUrl() {
    return downloadSources().languageToolSite + QStringLiteral("/download/LanguageTool-") + LANGUAGETOOL_VERSION +
           QStringLiteral(".zip");
}

// Gives the system's name as the runtime's download addresses spell it, so "darwin" becomes "mac".
// Empty means no prebuilt runtime, and the callers test for that.
QString platformOsKey() {
    const QString kernel = QSysInfo::kernelType().toLower();
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("linux");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("mac");
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("windows");
    return {};
}

// "amd64" and "x86_64" both become "x64", "arm64" becomes "aarch64"; other processors give an
// empty string.
QString platformArchKey() {
    const QString machine = QSysInfo::currentCpuArchitecture().toLower();
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return QStringLiteral("x64");
    if (machine == QLatin1String("aarch64") || machine == QLatin1String("arm64"))
        return QStringLiteral("aarch64");
    return {};
}

QString jreUrl() {
    const QString os = platformOsKey();
    const QString arch = platformArchKey();
    if (os.isEmpty() || arch.isEmpty())
        return {};
    // arg() binds only to the last literal, so a percent sign in the configured address is left
    // alone. On 64-bit Linux the end of the path contains "linux/x64".
    return downloadSources().adoptiumApi + ADOPTIUM_API_BASE + QStringLiteral("/%1/ga/%2/%3/jre/hotspot/normal/eclipse")
                                                                   .arg(ADOPTIUM_JRE_FEATURE_VERSION)
                                                                   .arg(os, arch);
}

QString jreAssetsUrl() {
    const QString os = platformOsKey();
    const QString arch = platformArchKey();
    if (os.isEmpty() || arch.isEmpty())
        return {};
    // The order differs from jreUrl(): here %2 is the architecture and %3 the system, hence
    // arg(arch, os).
    return downloadSources().adoptiumApi +
           QStringLiteral("/v3/assets/latest/%1/hotspot?architecture=%2&image_type=jre&os=%3&vendor=eclipse")
               .arg(ADOPTIUM_JRE_FEATURE_VERSION)
               .arg(arch, os);
}

bool isInstalled(const QString &folder) {
    // An empty folder stands for the default one. The jar must lie directly in the folder, which
    // is also where LanguageToolServerManager::ensureRunning() expects it.
    const QDir root(folder.isEmpty() ? defaultInstallRoot() : folder);
    return QFileInfo(root.filePath(QStringLiteral("languagetool-server.jar"))).isFile();
}

// Searches PATH and is empty when no java is found there.
QString systemJava() { return QStandardPaths::findExecutable(QStringLiteral("java")); }

QString bundledJreExecutable(const QString &folder) {
    const QDir root(folder.isEmpty() ? defaultJreRoot() : folder);
#if defined(Q_OS_WIN)
    const QStringList candidates{QStringLiteral("bin/java.exe")};
#elif defined(Q_OS_MACOS)
    // On macOS the runtime may be packed as a bundle with its files under Contents/Home; the plain
    // layout is tried second.
    const QStringList candidates{QStringLiteral("Contents/Home/bin/java"), QStringLiteral("bin/java")};
#else
    const QStringList candidates{QStringLiteral("bin/java")};
#endif
    for (const QString &relative : candidates) {
        const QFileInfo info(root.filePath(relative));
        // A file without execute permission is passed over, so installJre() does not report
        // success for a runtime that cannot be started.
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

QString findJava() {
    const QString onPath = systemJava();
    // A Java on PATH wins; the downloaded runtime is only the fallback. Empty means there is
    // neither.
    return onPath.isEmpty() ? bundledJreExecutable() : onPath;
}

SetupResult install(const QString &folder, const ProgressCallback &progress) {
    const QString destination = folder.isEmpty() ? defaultInstallRoot() : folder;
    // Refuses before anything is downloaded or created.
    if (auto refused = refuseForeign(destination, defaultInstallRoot()))
        return *refused;
    Flow flow;
    flow.url = languageToolZipUrl();
    flow.suffix = QStringLiteral(".zip");
    flow.downloadPhase = QStringLiteral("lt-download");
    flow.extractPhase = QStringLiteral("lt-extract");
    flow.label = QStringLiteral("LanguageTool");
    flow.succeeded = [](const QString &d) { return isInstalled(d); };
    flow.successMessage = QStringLiteral("LanguageTool %1 installed into %2.").arg(LANGUAGETOOL_VERSION, destination);
    flow.missingMessage = QStringLiteral("Extraction completed but languagetool-server.jar is missing. The "
                                         "LanguageTool ZIP layout may have changed.");
    return downloadAndExtract(destination, flow, progress);
}

SetupResult installJre(const QString &folder, const ProgressCallback &progress) {
    const QString destination = folder.isEmpty() ? defaultJreRoot() : folder;
    // Comes first because jreAssetsUrl() is empty for an unknown platform, so there would be no
    // address to ask.
    if (platformOsKey().isEmpty() || platformArchKey().isEmpty()) {
        SetupResult none;
        none.installRoot = destination;
        none.message = QStringLiteral("No prebuilt Java runtime is available for %1 %2.  Please install Java manually "
                                      "(e.g. `sudo apt install default-jre` on Linux, Temurin from %3 on Windows/macOS).")
                           .arg(QSysInfo::kernelType(), QSysInfo::currentCpuArchitecture(),
                                downloadSources().adoptiumWebSite);
        return none;
    }
    if (auto refused = refuseForeign(destination, defaultJreRoot()))
        return *refused;
    QString message;
    // Asked before the archive is fetched: without a checksum nothing is downloaded and the
    // existing runtime stays.
    const std::optional<RuntimeAsset> asset = runtimeAsset(&message);
    if (!asset) {
        SetupResult failed;
        failed.installRoot = destination;
        failed.message = message;
        return failed;
    }
    Flow flow;
    flow.url = asset->link;
    flow.sha256 = asset->sha256;
#if defined(Q_OS_WIN)
    // The archive type follows the platform: the runtime comes as a ZIP for Windows and as a
    // gzipped tar elsewhere.
    flow.suffix = QStringLiteral(".zip");
#else
    flow.suffix = QStringLiteral(".tar.gz");
#endif
    flow.downloadPhase = QStringLiteral("jre-download");
    flow.extractPhase = QStringLiteral("jre-extract");
    flow.label = QStringLiteral("Java runtime");
    // Uses the same lookup as findJava(), so an install counts as successful only if the runtime
    // will be found later.
    flow.succeeded = [](const QString &d) { return !bundledJreExecutable(d).isEmpty(); };
    flow.successMessage = QStringLiteral("Java runtime (Temurin JRE %1) installed into %2.")
                              .arg(ADOPTIUM_JRE_FEATURE_VERSION)
                              .arg(destination);
    flow.missingMessage = QStringLiteral("Extraction completed but no java binary was found inside the JRE.  The "
                                         "Adoptium archive layout may have changed.");
    return downloadAndExtract(destination, flow, progress);
}

} // namespace larkspan::setup_helper
