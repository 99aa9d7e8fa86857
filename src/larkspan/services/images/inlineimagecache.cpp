#include "services/images/inlineimagecache.h"

#include "services/images/imageservice.h"
#include "utils/imagetokens.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>

namespace larkspan {

namespace {

// The largest edge a placement's display size may ask for.
constexpr double MAX_SCALED_EDGE_PX = 16384;

QByteArray formatHint(const QString &mimeType) {
    const qsizetype slash = mimeType.indexOf(QLatin1Char('/'));
    return slash >= 0 ? mimeType.mid(slash + 1).toUpper().toLatin1() : QByteArray();
}

} // namespace

InlineImageCache::InlineImageCache(qint64 budgetBytes)
    : m_pictures(qsizetype(std::max<qint64>(1, budgetBytes / 1024))) {}

QSize InlineImageCache::displaySize(const QSize &natural, qint64 width, qint64 height) {
    if (natural.isEmpty())
        return natural;
    const double pw = natural.width();
    const double ph = natural.height();
    const double w = double(width);
    const double h = double(height);
    // Display sizes come from the file; one that would need a picture far
    // larger than any page leaves the picture as it is instead of
    // allocating gigabytes.
    const QSizeF target = width > 0 && height > 0 ? QSizeF(w, h)
                          : width > 0             ? QSizeF(w, ph * w / pw)
                          : height > 0            ? QSizeF(pw * h / ph, h)
                                                  : natural.toSizeF();
    if (target.width() > MAX_SCALED_EDGE_PX || target.height() > MAX_SCALED_EDGE_PX)
        return natural;
    // One edge given, the other rounded as Qt's own scaling rounds it.
    auto toWidth = [&](double edge) { return QSize(int(edge), qRound(edge / pw * ph)); };
    auto toHeight = [&](double edge) { return QSize(qRound(edge / ph * pw), int(edge)); };
    QSize shown;
    if (width > 0 && height > 0)
        shown = QSize(int(width), int(height));
    else if (width > 0)
        shown = toWidth(w);
    else if (height > 0)
        shown = toHeight(h);
    else if (std::max(natural.width(), natural.height()) > DEFAULT_INLINE_MAX_EDGE_PX)
        shown = natural.width() >= natural.height() ? toWidth(DEFAULT_INLINE_MAX_EDGE_PX)
                                                    : toHeight(DEFAULT_INLINE_MAX_EDGE_PX);
    else
        shown = natural;
    return shown.isEmpty() ? natural : shown;
}

QImage InlineImageCache::decodeForDisplay(const QByteArray &bytes, const QString &mimeType, qint64 width,
                                          qint64 height) {
    if (bytes.isEmpty())
        return {};
    const QByteArray hint = formatHint(mimeType);
    {
        // The decoders scale while they read (a JPEG at an eighth of its
        // size costs a fraction of the whole), so a photograph shown small
        // is never held at full size.
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, hint);
        const QSize natural = reader.size();
        if (!natural.isEmpty()) {
            const QSize shown = displaySize(natural, width, height);
            if (shown != natural)
                reader.setScaledSize(shown);
            QImage picture = reader.read();
            if (!picture.isNull())
                return picture;
        }
    }
    // A reader that cannot tell the size before reading: the whole picture,
    // scaled afterwards.
    QImage picture;
    if (!picture.loadFromData(bytes, hint.isEmpty() ? nullptr : hint.constData()) || picture.isNull())
        return {};
    const QSize shown = displaySize(picture.size(), width, height);
    if (shown == picture.size())
        return picture;
    const QImage scaled = picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.isNull() ? picture : scaled;
}

QImage InlineImageCache::pictureFor(const ImageRecord &image, const PlacementRecord &placement) {
    const qint64 width = std::max<qint64>(0, placement.displayWidthPx.value_or(0));
    const qint64 height = std::max<qint64>(0, placement.displayHeightPx.value_or(0));
    // The stored hash names the content; the length read beside it catches
    // bytes that were swapped without it.
    const QString key = image.id + QLatin1Char(':') + image.sha256 + QLatin1Char(':') +
                        QString::number(image.data.size()) + QLatin1Char(':') + QString::number(width) +
                        QLatin1Char('x') + QString::number(height);
    if (const QImage *found = m_pictures.object(key))
        return *found;
    ++m_decodes;
    const QImage picture = decodeForDisplay(image.data, image.mimeType, width, height);
    // A picture larger than the whole budget is shown but not kept.
    m_pictures.insert(key, new QImage(picture), qsizetype(std::max<qint64>(1, picture.sizeInBytes() / 1024)));
    return picture;
}

} // namespace larkspan
