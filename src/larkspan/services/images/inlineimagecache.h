#pragma once

#include <QCache>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <utility>

namespace larkspan {

struct ImageRecord;
struct PlacementRecord;

// Inline pictures decoded at the size their placement shows them, kept by
// image id, content hash and the placement's stored size. A node shown
// again decodes nothing; a resized placement is a new key, decoded once at
// its new size; bytes replaced under the same id carry a new hash, so the
// old picture is never handed out for them. The oldest pictures go first
// once the budget is spent.
class InlineImageCache {
public:
    static constexpr qint64 DEFAULT_BUDGET_BYTES = 96LL * 1024 * 1024;

    explicit InlineImageCache(qint64 budgetBytes = DEFAULT_BUDGET_BYTES);

    // The size a picture of `natural` size is shown at, from a placement's
    // stored width and height (0 or less: not set). Both set: exactly
    // that; one set: the other follows the picture's ratio; neither: the
    // natural size, its longer edge capped at DEFAULT_INLINE_MAX_EDGE_PX.
    // A size past any page, or one that rounds to nothing, is the natural
    // size.
    static QSize displaySize(const QSize &natural, qint64 width, qint64 height);

    // The picture of `image` as `placement` shows it, decoded at that size
    // on first sight; null when the bytes do not decode.
    QImage pictureFor(const ImageRecord &image, const PlacementRecord &placement);

    // Decodes the pictures of these image and placement pairs that are not
    // kept yet, several at once on worker threads, and keeps them: a node's
    // first showing waits for the slowest picture, not for all in a row.
    void decodeMissing(const QList<std::pair<ImageRecord, PlacementRecord>> &shown);

    // Decodes `bytes` (the stored MIME type as a hint) straight at the size
    // the stored width and height give; the cache plays no part.
    static QImage decodeForDisplay(const QByteArray &bytes, const QString &mimeType, qint64 width, qint64 height);

    int decodeCount() const { return m_decodes; }
    int size() const { return int(m_pictures.count()); }
    void clear() { m_pictures.clear(); }

private:
    static QString keyFor(const ImageRecord &image, qint64 width, qint64 height);
    void keep(const QString &key, const QImage &picture);

    QCache<QString, QImage> m_pictures; // cost in KiB
    int m_decodes = 0;
};

} // namespace larkspan
