/*
 * Gathers an export's pictures by image id while its pages are built, then gives them out as a
 * list or writes them to a folder. Both read the shelf as it stands, so they belong after the last
 * add.
 */
#include "export/epub/pictureshelf.h"

#include "export/exportrun.h"
#include "utils/atomicfile.h"
#include "utils/errors.h"

#include <QDir>
#include <algorithm>

namespace larkspan {

PictureShelf::PictureShelf(ExportRun &run, const QString &sourcePrefix) : m_run(run), m_prefix(sourcePrefix) {}

QString PictureShelf::add(const QString &imageId, const QByteArray &bytes, const QString &mimeType,
                          const QString &extension) {
    auto it = m_pictures.constFind(imageId);
    if (it == m_pictures.constEnd()) {
        // A name is drawn from the run only for a new id. With prefix "images/", name "7" and
        // extension "png" the source is "images/7.png".
        ShelvedPicture picture{m_run.nameFor(imageId), bytes,
                               mimeType.isEmpty() ? QStringLiteral("image/png") : mimeType, extension};
        it = m_pictures.insert(imageId, picture);
    }
    const QString source = m_prefix + it->fileName();
    m_sources.insert(source);
    return source;
}

QList<ShelvedPicture> PictureShelf::pictures() const {
    QList<ShelvedPicture> out = m_pictures.values();
    // A hash has no fixed order; sorting makes the output repeatable.
    std::sort(out.begin(), out.end(), [](const ShelvedPicture &a, const ShelvedPicture &b) { return a.name < b.name; });
    return out;
}

void PictureShelf::writeInto(const QString &folder) const {
    if (m_pictures.isEmpty())
        return;
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("The picture folder %1 could not be made.").arg(folder));
    for (const ShelvedPicture &picture : pictures())
        if (!picture.bytes.isEmpty())
            writeFileAtomically(QDir(folder).filePath(picture.fileName()), picture.bytes);
}

} // namespace larkspan
