/*
 * Writes and copies files through QSaveFile, so the target path changes only when commit() renames
 * a finished temporary file over it. Both functions open, write and commit in that order, and a
 * failure at any of these steps is thrown as a FileSystemError with the earlier target still in
 * place. writeFailure words that error from errno after logging Qt's own text. The copy sets the
 * source's times last, once the new file carries the target name.
 */
#include "utils/atomicfile.h"

#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace larkspan {

namespace {

// A failed write in plain words with what to do; the system's own words
// ("Permission denied", an errno) go to the log. `err` is errno right after
// the failure.
FileSystemError writeFailure(const QString &path, const QFileDevice &file, int err) {
    printStderr(QStringLiteral("Larkspan: writing %1: %2").arg(path, file.errorString()));
    QString reason;
    switch (err) {
    case EACCES:
    case EPERM: reason = QStringLiteral("Larkspan may not write in that folder. Choose another folder."); break;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        reason = QStringLiteral("the disk is full. Free some space, then try again.");
        break;
    case EROFS: reason = QStringLiteral("the disk is read-only. Choose another folder."); break;
    case ENOENT:
    case ENOTDIR: reason = QStringLiteral("its folder does not exist. Choose another folder."); break;
    case EISDIR: reason = QStringLiteral("a folder has that name. Choose another name."); break;
    default: reason = QStringLiteral("the system refused it. Check the folder, then try again.");
    }
    return FileSystemError(QStringLiteral("\u201c%1\u201d could not be written: %2").arg(path, reason));
}

} // namespace

void writeFileAtomically(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    // Cleared first, so a refusal by Qt that sets no errno gets the default sentence instead of
    // one picked by a stale value.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        throw writeFailure(path, file, errno);
    if (file.write(bytes) != bytes.size()) {
        const int err = errno;
        FileSystemError failure = writeFailure(path, file, err);
        // The error is built before this call because cancelling replaces the file's error text.
        // Cancelling drops the temporary file.
        file.cancelWriting();
        throw failure;
    }
    if (!file.commit())
        throw writeFailure(path, file, errno);
}

void copyFileKeepingTimes(const QString &from, const QString &to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("\u201c%1\u201d could not be read: it is missing, or Larkspan may not "
                                             "open it.").arg(from));
    // Written beside the target and renamed over it, so a failed copy leaves
    // neither a partial file nor a damaged earlier one.
    QSaveFile target(to);
    errno = 0;
    if (!target.open(QIODevice::WriteOnly))
        throw writeFailure(to, target, errno);
    char buffer[1 << 16];
    for (;;) {
        // Reads go up to 65536 bytes at a time: a file of 150000 bytes can arrive as 65536, 65536
        // and 18928, then a read of 0 ends the loop.
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n < 0 || (n > 0 && target.write(buffer, n) != n)) {
            // Taken before anything is logged, since printing may itself change errno.
            const int err = errno;
            if (n < 0)
                printStderr(QStringLiteral("Larkspan: reading %1: %2").arg(from, source.errorString()));
            FileSystemError failure =
                n < 0 ? FileSystemError(QStringLiteral("\u201c%1\u201d could not be read to the end. Check the disk, "
                                                       "then try again.").arg(from))
                      : writeFailure(to, target, err);
            target.cancelWriting();
            throw failure;
        }
        if (n == 0)
            break;
    }
    if (!target.commit())
        throw writeFailure(to, target, errno);
    const QFileInfo info(from);
    QFile stamped(to);
    // The times belong to the file now at the target, so they can only be set after the commit. If
    // it cannot be reopened, the copy still counts as done and nothing is thrown.
    if (stamped.open(QIODevice::ReadWrite)) {
        stamped.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
        stamped.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    }
}

} // namespace larkspan
