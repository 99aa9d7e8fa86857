#include "utils/atomicfile.h"

#include "utils/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace larkspan {

void writeFileAtomically(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    if (!file.commit())
        throw FileSystemError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

void copyFileKeepingTimes(const QString &from, const QString &to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(from));
    // Written beside the target and renamed over it, so a failed copy leaves
    // neither a partial file nor a damaged earlier one.
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        throw FileSystemError(QStringLiteral("Cannot write '%1': %2").arg(to, target.errorString()));
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0 || (n > 0 && target.write(buffer, n) != n)) {
            const QString reason = n < 0 ? QStringLiteral("Cannot read '%1': %2").arg(from, source.errorString())
                                         : QStringLiteral("Cannot write '%1': %2").arg(to, target.errorString());
            target.cancelWriting();
            throw FileSystemError(reason);
        }
        if (n == 0)
            break;
    }
    if (!target.commit())
        throw FileSystemError(QStringLiteral("Cannot write '%1': %2").arg(to, target.errorString()));
    const QFileInfo info(from);
    QFile stamped(to);
    if (stamped.open(QIODevice::ReadWrite)) {
        stamped.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        stamped.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
}

} // namespace larkspan
