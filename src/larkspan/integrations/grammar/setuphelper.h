#pragma once

#include <QString>
#include <functional>

namespace larkspan::setup_helper {

inline const QString LANGUAGETOOL_VERSION = QStringLiteral("6.4");
inline constexpr int ADOPTIUM_JRE_FEATURE_VERSION = 21;
inline const QString ADOPTIUM_API_BASE = QStringLiteral("/v3/binary/latest");
inline const QString DOWNLOAD_USER_AGENT = QStringLiteral("Larkspan-Grammar-Setup");
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 60.0;
inline constexpr qint64 READ_CHUNK_BYTES = 65536;
// No release archive comes near this; a larger answer is not one.
inline constexpr qint64 MAX_DOWNLOAD_BYTES = qint64(2) * 1024 * 1024 * 1024;

// Where the archives come from: the scheme and host of the LanguageTool
// download site and of the Adoptium binary API, and the Adoptium web site
// the no-runtime message names.
// Downloads go over HTTPS only (redirects included), verified against
// `caBundlePath`: the CA bundle shipped with the program, or, when that is
// empty, the system's certificates.
struct DownloadSources {
    QString languageToolSite = QStringLiteral("https://languagetool.org");
    QString adoptiumApi = QStringLiteral("https://api.adoptium.net");
    QString adoptiumWebSite = QStringLiteral("adoptium.net");
    QString caBundlePath = shippedCaBundle();
    static QString shippedCaBundle();
};
DownloadSources downloadSources();
void setDownloadSources(const DownloadSources &sources);

struct SetupResult {
    bool ok = false;
    QString installRoot;
    QString message;
};

// (bytes done, bytes in total or 0 when unknown, phase) -> true to go on.
// The phases: "lt-download", "lt-extract", "jre-download", "jre-extract".
using ProgressCallback = std::function<bool(qint64 done, qint64 total, const QString &phase)>;

// Where the grammar set-up installs LanguageTool and its Java runtime.
QString defaultInstallRoot(); // ~/.Larkspan/languagetool
QString defaultJreRoot();     // ~/.Larkspan/jre

QString languageToolZipUrl();
// The runtime archive for this machine, or empty when none is published for it.
QString jreUrl();
// Where the runtime's published SHA-256 is read (the release's asset list),
// or empty as for jreUrl.
QString jreAssetsUrl();
// The runtime's platform keys ("linux", "x64"); empty when there is none.
QString platformOsKey();
QString platformArchKey();

// languagetool-server.jar directly in `folder` (the LanguageTool folder when empty).
bool isInstalled(const QString &folder = {});
// "java" on the executable search path, or empty.
QString systemJava();
// The runtime's java executable in `folder` (the profile's runtime folder
// when empty) when it is a regular file the user may execute, or empty.
QString bundledJreExecutable(const QString &folder = {});
// A Java on the search path always wins over the profile's runtime.
QString findJava();

// Downloads and installs LanguageTool into `folder` (the LanguageTool folder
// when empty) or a Java runtime (the runtime folder when empty). Blocking;
// every outcome comes back as a result whose message the author reads. Only
// the program's own profile folder for each may be named: set-up deletes
// what it replaces, so any other folder is refused before anything is touched.
SetupResult install(const QString &folder = {}, const ProgressCallback &progress = {});
SetupResult installJre(const QString &folder = {}, const ProgressCallback &progress = {});

} // namespace larkspan::setup_helper
