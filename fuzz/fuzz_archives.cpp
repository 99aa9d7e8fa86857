// Feeds arbitrary bytes to the grammar set-up's archive extraction, once as
// a zip and once as a tar of any compression, into a folder of a scratch
// area. Beyond not crashing: after every input nothing exists in the
// scratch area outside that folder, no link inside it points out of it
// (judged by where it resolves on disk), and nothing unpacked is a device,
// a FIFO or a set-user-ID file.
#include "fuzzsupport.h"
#include "integrations/grammar/archiveextractor.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Where a link leads, followed link by link (at most a few steps, as the
// kernel would), without asking it to exist.
QString resolvedTarget(const QString &link) {
    QString path = link;
    for (int step = 0; step < 40; ++step) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return QDir::cleanPath(info.absoluteFilePath());
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            return QDir::cleanPath(info.absoluteFilePath());
        path = target;
    }
    return QString();
}

bool inside(const QString &path, const QString &folder) {
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

void checkScratch(const QString &scratch, const QString &out, const QStringList &inputs) {
    const QString canonicalOut = QFileInfo(out).canonicalFilePath();
    for (const QFileInfo &entry :
         QDir(scratch).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.fileName() != QFileInfo(out).fileName() && !inputs.contains(entry.fileName()))
            __builtin_trap();
    }
    QDirIterator walk(out, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        struct stat st {};
        if (lstat(path.toLocal8Bit().constData(), &st) != 0)
            continue;
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
            __builtin_trap();
        if (st.st_mode & (S_ISUID | S_ISGID))
            __builtin_trap();
        if (S_ISLNK(st.st_mode)) {
            const QString target = resolvedTarget(path);
            if (target.isEmpty() || !inside(target, canonicalOut))
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString scratch = larkspan::fuzz::emptiedScratchFolder(QStringLiteral("archives"));
    const QStringList inputs{QStringLiteral("input.zip"), QStringLiteral("input.tar.gz")};
    for (const QString &name : inputs) {
        const QString archive = QDir(scratch).filePath(name);
        larkspan::fuzz::writeInput(archive, data, size);
        const QString out = QDir(scratch).filePath(QStringLiteral("out"));
        QDir(out).removeRecursively();
        if (!QDir().mkpath(out))
            std::abort();
        // A small cap, so an input that claims gigabytes is stopped early.
        larkspan::ArchiveExtractor extractor(qint64(8) * 1024 * 1024);
        const auto outcome = extractor.extract(archive, out, [](qint64, qint64) { return true; });
        if (outcome != larkspan::ArchiveExtractor::Outcome::Done && extractor.error().isEmpty())
            __builtin_trap();
        checkScratch(scratch, out, inputs);
    }
    return 0;
}
