#include "services/images/inlineimagecache.h"

#include "services/images/imageservice.h"
#include "utils/imagetokens.h"

#include <QBuffer>
#include <QImageReader>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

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

QString InlineImageCache::keyFor(const ImageRecord &image, qint64 width, qint64 height) {
    // The stored hash names the content; the length read beside it catches
    // bytes that were swapped without it.
    return image.id + QLatin1Char(':') + image.sha256 + QLatin1Char(':') + QString::number(image.data.size()) +
           QLatin1Char(':') + QString::number(width) + QLatin1Char('x') + QString::number(height);
}

void InlineImageCache::keep(const QString &key, const QImage &picture) {
    ++m_decodes;
    // A picture larger than the whole budget is shown but not kept.
    m_pictures.insert(key, new QImage(picture), qsizetype(std::max<qint64>(1, picture.sizeInBytes() / 1024)));
}

QImage InlineImageCache::pictureFor(const ImageRecord &image, const PlacementRecord &placement) {
    const qint64 width = std::max<qint64>(0, placement.displayWidthPx.value_or(0));
    const qint64 height = std::max<qint64>(0, placement.displayHeightPx.value_or(0));
    const QString key = keyFor(image, width, height);
    if (const QImage *found = m_pictures.object(key))
        return *found;
    const QImage picture = decodeForDisplay(image.data, image.mimeType, width, height);
    keep(key, picture);
    return picture;
}

void InlineImageCache::decodeMissing(const QList<std::pair<ImageRecord, PlacementRecord>> &shown) {
    struct Job {
        QString key;
        const ImageRecord *image;
        qint64 width;
        qint64 height;
        QImage picture;
    };
    std::vector<Job> jobs;
    QSet<QString> queued;
    for (const auto &[image, placement] : shown) {
        const qint64 width = std::max<qint64>(0, placement.displayWidthPx.value_or(0));
        const qint64 height = std::max<qint64>(0, placement.displayHeightPx.value_or(0));
        QString key = keyFor(image, width, height);
        if (image.data.isEmpty() || m_pictures.contains(key) || queued.contains(key))
            continue;
        queued.insert(key);
        jobs.push_back({std::move(key), &image, width, height, {}});
    }
    if (jobs.empty())
        return;
    // Decoding reads only the job's own bytes and writes only its own
    // picture; the cache is filled afterwards, on this thread.
    std::atomic<std::size_t> next{0};
    auto work = [&jobs, &next] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            try {
                jobs[i].picture =
                    decodeForDisplay(jobs[i].image->data, jobs[i].image->mimeType, jobs[i].width, jobs[i].height);
            } catch (const std::bad_alloc &) {
                // No memory for this picture: it is not shown.
                jobs[i].picture = QImage();
            }
        }
    };
    const std::size_t workers =
        std::min<std::size_t>(jobs.size(), std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4));
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < workers; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    for (const Job &job : jobs)
        keep(job.key, job.picture);
}

} // namespace larkspan
