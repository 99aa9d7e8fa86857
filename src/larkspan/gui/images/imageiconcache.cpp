#include "gui/images/imageiconcache.h"

#include "utils/errorlog.h"

#include <QImage>
#include <QPixmap>

namespace larkspan {

ImageIconCache::ImageIconCache(int edge) : m_edge(edge) {}

QPixmap ImageIconCache::pixmapFor(const ImageRecord &image) {
    // The hash is part of the key: bytes replaced under the same id get a
    // fresh picture, and identical ids of two manuscripts never mix.
    const QString key = image.id + QLatin1Char(':') + image.sha256;
    if (const auto found = m_pixmaps.constFind(key); found != m_pixmaps.constEnd())
        return *found;
    ++m_decodes;
    QImage picture;
    if (image.thumbWebp && !image.thumbWebp->isEmpty())
        picture.loadFromData(*image.thumbWebp, "WEBP");
    if (picture.isNull() && !image.data.isEmpty()) {
        try {
            const QString format = sniffImageFormat(image.data).toUpper();
            picture.loadFromData(image.data, format.toLatin1().constData());
        } catch (const FormatNotSupportedError &error) {
            ignoreError(error, "bytes of no accepted format get no icon");
        }
    }
    QPixmap pixmap;
    if (!picture.isNull())
        pixmap = QPixmap::fromImage(picture.scaled(m_edge, m_edge, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_pixmaps.insert(key, pixmap);
    return pixmap;
}

QIcon ImageIconCache::iconFor(const ImageRecord &image) {
    const QPixmap pixmap = pixmapFor(image);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

} // namespace larkspan
