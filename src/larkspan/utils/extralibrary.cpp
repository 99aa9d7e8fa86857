/*
 * Finds and loads plugin libraries by name and hands out functions from them. A call to resolve()
 * takes the lock, looks the name up in a process-wide table, and on the first request lets load()
 * try the search folders in order. The outcome is stored whether it succeeded or not, so later
 * calls answer from the table, and a library that failed is not tried again.
 */
#include "utils/extralibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>

namespace larkspan {

namespace {

QString executableFolder() {
#ifdef Q_OS_LINUX
    // Readable before the application object exists and from any thread.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (const QString path = self.canonicalFilePath(); !path.isEmpty())
        return QFileInfo(path).absolutePath();
#endif
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

struct LoadedLibrary {
    QLibrary *library = nullptr; // null: loading failed, `error` says why
    QString error;
};

QMutex &registryLock() {
    static QMutex lock;
    return lock;
}

// Kept for the life of the process: code of a plugin may still be running
// on a worker thread when the program ends.
QHash<QString, LoadedLibrary> &registry() {
    static auto *libraries = new QHash<QString, LoadedLibrary>;
    return *libraries;
}

LoadedLibrary load(const QString &name) {
    QStringList tried;
    for (const QString &folder : ExtraLibrary::searchFolders()) {
        auto *library = new QLibrary(QDir(folder).filePath(name));
        if (library->load())
            return {library, {}};
        // errorString() belongs to the library object, so it has to be read before the delete on
        // the next line.
        tried << QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(folder), library->errorString());
        delete library;
    }
    return {nullptr, QStringLiteral("The program's %1 library could not be loaded; looked in %2.")
                         .arg(name, tried.isEmpty() ? QStringLiteral("no folder") : tried.join(QStringLiteral("; ")))};
}

} // namespace

QStringList ExtraLibrary::searchFolders() {
    const QString folder = executableFolder();
    if (folder.isEmpty())
        return {};
    return {folder, QDir(folder).filePath(QStringLiteral("lib/larkspan"))};
}

QFunctionPointer ExtraLibrary::resolve(const char *name, const char *symbol, QString *error) {
    const QString key = QString::fromLatin1(name);
    // Held through the load as well, so two threads asking for the same new plugin cannot both
    // load it; a thread wanting another plugin waits too.
    QMutexLocker locker(&registryLock());
    auto found = registry().find(key);
    if (found == registry().end())
        found = registry().insert(key, load(key));
    if (!found->library) {
        if (error)
            *error = found->error;
        return nullptr;
    }
    // The symbol is looked up again on each call; the table remembers libraries, not functions.
    QFunctionPointer function = found->library->resolve(symbol);
    if (!function && error)
        *error = QStringLiteral("The program's %1 library has no %2: %3")
                     .arg(key, QString::fromLatin1(symbol), found->library->errorString());
    return function;
}

} // namespace larkspan
