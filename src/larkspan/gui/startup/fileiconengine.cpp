/*
 * Serves icon pixmaps from a list of files, decoding as late as it can. pixmap has a quick path
 * that reads one file and keeps the picture in m_read; other drawing goes through whole(), which
 * builds an ordinary icon from the list. Once that icon exists it answers pixmap requests too, and
 * addFile keeps it up to date.
 */
#include "gui/startup/fileiconengine.h"

#include "utils/pngfile.h"

#include <QPainter>
#include <QPixmap>

namespace larkspan {

FileIconEngine::FileIconEngine(const FileIconEngine &other)
    : QIconEngine(other), m_files(other.m_files), m_read(other.m_read), m_whole(other.m_whole) {}

void FileIconEngine::addFile(const QString &fileName, const QSize &size, QIcon::Mode mode, QIcon::State state) {
    if (fileName.isEmpty())
        return;
    if (mode != QIcon::Normal || state != QIcon::Off || !size.isValid()) {
        // Not the shape this engine keeps apart: the ordinary icon holds it.
        whole().addFile(fileName, size, mode, state);
        return;
    }
    // Recorded in both places once the ordinary icon exists, since whole() copies the list only
    // when it first builds the icon and would miss later files.
    m_files.append({size, fileName});
    if (m_whole)
        m_whole->addFile(fileName, size, mode, state);
}

QIcon &FileIconEngine::whole() {
    if (!m_whole) {
        m_whole.emplace();
        for (const auto &[size, file] : std::as_const(m_files))
            m_whole->addFile(file, size);
    }
    return *m_whole;
}

void FileIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) {
    whole().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize FileIconEngine::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) {
    return whole().actualSize(size, mode, state);
}

QPixmap FileIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) {
    if (mode == QIcon::Normal && state == QIcon::Off && !m_whole) {
        for (const auto &[readSize, picture] : std::as_const(m_read))
            if (readSize == size)
                return picture;
        for (const auto &[fileSize, file] : std::as_const(m_files)) {
            // With two files of the same size the first one added is used.
            if (fileSize != size)
                continue;
            const QPixmap picture = QPixmap::fromImage(readPngFile(file));
            // A file not of the size it was given for is left to the
            // ordinary icon's choice.
            if (picture.size() != size)
                break;
            m_read.append({size, picture});
            return picture;
        }
    }
    return whole().pixmap(size, mode, state);
}

QPixmap FileIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) {
    // An unscaled request goes through pixmap, so it can still be met by reading a single file.
    if (scale == 1.0)
        return pixmap(size, mode, state);
    return whole().pixmap(size, scale, mode, state);
}

QList<QSize> FileIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
    // Before the ordinary icon exists the sizes come from the list alone, each named once, so
    // asking for them decodes nothing. Other modes and states have no entries in that list.
    if (m_whole)
        return m_whole->availableSizes(mode, state);
    QList<QSize> sizes;
    if (mode == QIcon::Normal && state == QIcon::Off)
        for (const auto &[size, file] : std::as_const(m_files))
            if (!sizes.contains(size))
                sizes.append(size);
    return sizes;
}

QIconEngine *FileIconEngine::clone() const { return new FileIconEngine(*this); }

QString FileIconEngine::key() const { return QStringLiteral("FileIconEngine"); }

// The list can be empty while the icon is not: a file added for another mode or state, or without
// a valid size, goes to the ordinary icon alone.
bool FileIconEngine::isNull() { return m_files.isEmpty() && (!m_whole || m_whole->isNull()); }

} // namespace larkspan
