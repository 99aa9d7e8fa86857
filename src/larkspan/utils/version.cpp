/*
 * Builds the version text, finds the files shipped with the program and prepares TLS settings.
 * Each path starts from the running executable's folder: whether a source tree lies around it
 * decides between packaged and development mode, and that picks the folders to search. The licence
 * and certificate lookups walk those folders in order and take the first match. Nothing is cached,
 * so each call looks at the disk again, and the executable's folder is known only while a
 * QCoreApplication exists.
 */
#include "utils/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>

namespace larkspan {

QString getVersionString(const QString &gitHash) {
    QString text = QStringLiteral("%1 v%2").arg(QLatin1String(DISPLAY_NAME), QLatin1String(VERSION));
    if (!gitHash.isEmpty())
        text += QStringLiteral(" (build %1)").arg(gitHash);
    return text;
}

VersionInfo getVersionInfo() { return {QLatin1String(VERSION), QLatin1String(DISPLAY_NAME)}; }

namespace {

// Qt can tell the application folder only once an application object exists; an empty result is
// the callers' sign that the location is unknown.
QString executableDir() {
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

// Where an installed package keeps its read-only files beside the executable.
QString packagedResourceDir() {
    const QString exe = executableDir();
    if (exe.isEmpty())
        return {};
#if defined(Q_OS_MACOS)
    // The ".." stays in this path; candidateDirs removes it with cleanPath.
    return QDir(exe).absoluteFilePath(QStringLiteral("../Resources"));
#elif defined(Q_OS_WIN)
    return QDir(exe).absoluteFilePath(QStringLiteral("resources"));
#else
    return QDir(exe).absoluteFilePath(QStringLiteral("../share/larkspan"));
#endif
}

} // namespace

QString sourceCheckoutRoot() {
    const QString exe = executableDir();
    if (exe.isEmpty())
        return {};
    QDir dir(exe);
    // Tests six folders at most: the executable's own and up to five above it. From /w/build/bin
    // it tries /w/build/bin, /w/build and then /w. This very source file is the marker, so moving
    // or renaming it means changing the path below too.
    for (int level = 0; level < 6; ++level) {
        if (QFileInfo(dir.filePath(QStringLiteral("src/larkspan/utils/version.cpp"))).isFile())
            return dir.absolutePath();
        // cdUp fails at the file system root, which ends the search early.
        if (!dir.cdUp())
            break;
    }
    return {};
}

// With no application object the answer is false, the same as for a development run.
bool isPackagedApplication() {
    const QString exe = executableDir();
    if (exe.isEmpty())
        return false;
    // A build tree inside the sources is a development run; anywhere else the
    // executable was installed, or the sources are not on this machine.
    return sourceCheckoutRoot().isEmpty();
}

QStringList candidateDirs() {
    QStringList dirs;
    if (isPackagedApplication()) {
        dirs << QDir::cleanPath(executableDir());
        const QString resources = packagedResourceDir();
        // The resource folder is listed only when it exists, and after the executable's folder, so
        // a file beside the executable wins.
        if (!resources.isEmpty() && QFileInfo(resources).isDir())
            dirs << QDir::cleanPath(resources);
    }
    else
        dirs << sourceCheckoutRoot(); // a development run reads the working copy
    return dirs;
}

std::optional<QString> licensesFilePathIn(const QStringList &candidates) {
    for (const QString &dir : candidates) {
        // isFile also rejects a folder of this name, and the search then goes on to the next
        // candidate.
        const QFileInfo info(QDir(dir).filePath(QStringLiteral("licenses.md")));
        if (info.isFile())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

std::optional<QString> licensesDirPathIn(const QStringList &candidates) {
    for (const QString &dir : candidates) {
        const QFileInfo info(QDir(dir).filePath(QStringLiteral("licenses")));
        if (info.isDir())
            return info.absoluteFilePath();
    }
    return std::nullopt;
}

std::optional<QString> licensesFilePath() { return licensesFilePathIn(candidateDirs()); }
std::optional<QString> licensesDirPath() { return licensesDirPathIn(candidateDirs()); }

std::optional<QString> caBundlePath() {
    QStringList places = candidateDirs();
    // Added in development runs too, where candidateDirs gives only the checkout root. A folder
    // listed twice merely costs a repeated test.
    if (const QString exe = executableDir(); !exe.isEmpty())
        places << QDir(exe).filePath(QStringLiteral("resources"));
    for (const QString &dir : std::as_const(places)) {
        // Both names are tried in one folder before the next folder, so folder order outranks name
        // order.
        for (const QString &name : {QStringLiteral("cacert.pem"), QStringLiteral("resources/cacert.pem")}) {
            const QFileInfo info(QDir(dir).filePath(name));
            if (info.isFile())
                return info.absoluteFilePath();
        }
    }
    return std::nullopt;
}

// Works on a copy of Qt's default configuration, so the application-wide default stays as it was.
// A bundle that yields certificates replaces the system's list and is not merged with it; no path,
// or a file without a readable certificate, leaves the list empty and selects the system's.
QSslConfiguration defaultContextWithBundle(const std::optional<QString> &bundlePath) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    config.setProtocol(QSsl::SecureProtocols);
    QList<QSslCertificate> bundle;
    if (bundlePath)
        bundle = QSslCertificate::fromPath(*bundlePath, QSsl::Pem);
    // An unreadable or empty bundle must not leave the client trusting nothing.
    config.setCaCertificates(bundle.isEmpty() ? QSslConfiguration::systemCaCertificates() : bundle);
    return config;
}

QSslConfiguration defaultContext() { return defaultContextWithBundle(caBundlePath()); }

} // namespace larkspan
