#include "integrations/grammar/setuphelper.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace larkspan::setup_helper {

QString defaultInstallRoot() { return QDir::home().filePath(QStringLiteral(".Larkspan/languagetool")); }

QString defaultJreRoot() { return QDir::home().filePath(QStringLiteral(".Larkspan/jre")); }

QString systemJava() { return QStandardPaths::findExecutable(QStringLiteral("java")); }

QString bundledJreExecutable(const QString &folder) {
    const QDir root(folder.isEmpty() ? defaultJreRoot() : folder);
#if defined(Q_OS_WIN)
    const QStringList candidates{QStringLiteral("bin/java.exe")};
#elif defined(Q_OS_MACOS)
    const QStringList candidates{QStringLiteral("Contents/Home/bin/java"), QStringLiteral("bin/java")};
#else
    const QStringList candidates{QStringLiteral("bin/java")};
#endif
    for (const QString &relative : candidates) {
        const QFileInfo info(root.filePath(relative));
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

QString findJava() {
    const QString onPath = systemJava();
    return onPath.isEmpty() ? bundledJreExecutable() : onPath;
}

} // namespace larkspan::setup_helper
