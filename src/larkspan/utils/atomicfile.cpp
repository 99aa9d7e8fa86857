#include "utils/atomicfile.h"

#include "utils/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace larkspan {

void writeFileAtomically(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw OSError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw OSError(QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    if (!file.commit())
        throw OSError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

void copyFileKeepingTimes(const QString &from, const QString &to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw OSError(QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(from));
    if (QFileInfo::exists(to) && !QFile::remove(to))
        throw OSError(QStringLiteral("Cannot replace '%1'").arg(to));
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        throw OSError(QStringLiteral("Cannot write '%1': %2").arg(to, target.errorString()));
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0)
            throw OSError(QStringLiteral("Cannot read '%1': %2").arg(from, source.errorString()));
        if (n == 0)
            break;
        if (target.write(buffer, n) != n)
            throw OSError(QStringLiteral("Cannot write '%1': %2").arg(to, target.errorString()));
    }
    target.close();
    const QFileInfo info(from);
    QFile stamped(to);
    if (stamped.open(QIODevice::ReadWrite)) {
        stamped.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        stamped.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
}

} // namespace larkspan
