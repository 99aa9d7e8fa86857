#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

inline constexpr char VERSION[] = "2.1.74";
inline constexpr char DISPLAY_NAME[] = "Larkspan";

struct VersionInfo {
    QString version;
    QString displayName;
};

// "Larkspan v2.1.74", with " (build {git_hash})" when a hash is given.
QString getVersionString(const QString &gitHash = {});
VersionInfo getVersionInfo();

// --- open-source notices shipped with the program

// Folders searched for the notices, in order: beside the executable and the
// package's resource folder when running as a packaged application, then the
// installation root (the folder that holds src/).
QStringList candidateDirs();
// The source checkout the running executable sits in: the nearest folder at
// most six levels above it that holds these sources. Found from where the
// program runs, never from where it was compiled, so a build copied elsewhere
// never reads the build machine's tree. Empty for an installed program.
QString sourceCheckoutRoot();
// True when the program does not run from inside a source tree.
bool isPackagedApplication();
// Absolute path of licenses.md in the first candidate folder holding it as a file.
std::optional<QString> licensesFilePath();
// Absolute path of the licenses/ folder in the first candidate folder holding it.
std::optional<QString> licensesDirPath();
// The same lookups over given folders.
std::optional<QString> licensesFilePathIn(const QStringList &candidates);
std::optional<QString> licensesDirPathIn(const QStringList &candidates);

// --- TLS for outgoing HTTPS requests

// The CA bundle shipped with the program (Mozilla's list), when present.
std::optional<QString> caBundlePath();
// A fresh client configuration for each request: peer and host-name
// verification on, trusting the shipped CA bundle when it is available and
// readable, the system's certificates otherwise.
QSslConfiguration defaultContext();
QSslConfiguration defaultContextWithBundle(const std::optional<QString> &bundlePath);

} // namespace larkspan
