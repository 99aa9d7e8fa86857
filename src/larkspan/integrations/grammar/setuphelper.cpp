#include "integrations/grammar/setuphelper.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace larkspan::setup_helper {

QString default_install_root() { return QDir::home().filePath(QStringLiteral(".Larkspan/languagetool")); }

QString default_jre_root() { return QDir::home().filePath(QStringLiteral(".Larkspan/jre")); }

QString system_java() { return QStandardPaths::findExecutable(QStringLiteral("java")); }

QString bundled_jre_executable(const QString &folder) {
    const QDir root(folder.isEmpty() ? default_jre_root() : folder);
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

QString find_java() {
    const QString onPath = system_java();
    return onPath.isEmpty() ? bundled_jre_executable() : onPath;
}

} // namespace larkspan::setup_helper
