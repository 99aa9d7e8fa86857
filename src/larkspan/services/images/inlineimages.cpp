#include "services/images/inlineimages.h"

#include "services/images/imageservice.h"
#include "utils/errors.h"
#include "utils/imagetokens.h"

#include <QHash>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>

namespace larkspan {

namespace {

// The largest edge a placement's display size may ask for.
constexpr double MAX_SCALED_EDGE_PX = 16384;

} // namespace

int registerImageResources(QTextDocument *document, ImageService *imageService,
                             const QStringList &placementUuids) {
    if (!document || !imageService)
        return 0;
    int registered = 0;
    for (const QString &given : placementUuids) {
        const QString id = given.toLower();
        std::optional<PlacementRecord> placement;
        std::optional<ImageRecord> image;
        try {
            placement = imageService->getPlacement(id);
            if (placement)
                image = imageService->getImage(placement->imageId);
        } catch (const LarkspanError &) {
            // An unreadable placement leaves its token showing as text.
            continue;
        }
        if (!placement || !image || image->data.isEmpty())
            continue;
        const qsizetype slash = image->mimeType.indexOf(QLatin1Char('/'));
        const QByteArray hint = slash >= 0 ? image->mimeType.mid(slash + 1).toUpper().toLatin1() : QByteArray();
        QImage picture;
        if (!picture.loadFromData(image->data, hint.isEmpty() ? nullptr : hint.constData()) || picture.isNull())
            continue;

        const qint64 width = placement->displayWidthPx.value_or(0);
        const qint64 height = placement->displayHeightPx.value_or(0);
        // Display sizes come from the file; one that would need a picture
        // far larger than any page counts as a failed scaling, which leaves
        // the picture as it is instead of allocating gigabytes.
        const double w = double(width), h = double(height);
        const double pw = picture.width(), ph = picture.height();
        const QSizeF target = width > 0 && height > 0 ? QSizeF(w, h)
                              : width > 0             ? QSizeF(w, ph * w / pw)
                              : height > 0            ? QSizeF(pw * h / ph, h)
                                                      : QSizeF(pw, ph);
        QImage shown;
        if (target.width() > MAX_SCALED_EDGE_PX || target.height() > MAX_SCALED_EDGE_PX)
            shown = picture;
        else if (width > 0 && height > 0)
            shown = picture.scaled(int(width), int(height), Qt::IgnoreAspectRatio);
        else if (width > 0)
            shown = picture.scaledToWidth(int(width));
        else if (height > 0)
            shown = picture.scaledToHeight(int(height));
        else if (std::max(picture.width(), picture.height()) > DEFAULT_INLINE_MAX_EDGE_PX)
            shown = picture.width() >= picture.height() ? picture.scaledToWidth(DEFAULT_INLINE_MAX_EDGE_PX)
                                                        : picture.scaledToHeight(DEFAULT_INLINE_MAX_EDGE_PX);
        else
            shown = picture;
        if (shown.isNull())
            shown = picture;

        document->addResource(QTextDocument::ImageResource, QUrl(imageUrlFor(id)), QVariant(shown));
        ++registered;
    }
    return registered;
}

int applyInlineImageVerticalAlignments(QTextDocument *document, ImageService *imageService,
                                           const QStringList &placementUuids) {
    if (!document || !imageService)
        return 0;
    QHash<QString, QTextCharFormat::VerticalAlignment> alignments;
    for (const QString &given : placementUuids) {
        const QString id = given.toLower();
        std::optional<PlacementRecord> placement;
        try {
            placement = imageService->getPlacement(id);
        } catch (const LarkspanError &) {
            // An unreadable placement leaves its token showing as text.
            continue;
        }
        if (!placement)
            continue;
        alignments.insert(imageUrlFor(id), verticalAlignmentFor(placement->verticalAlign));
    }
    if (alignments.isEmpty())
        return 0;

    // Collect first, change afterwards: merging formats while walking would
    // split and join the fragments under the walk.
    struct Hit {
        int position;
        int length;
        QTextCharFormat::VerticalAlignment alignment;
    };
    QList<Hit> hits;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            const QString name = fragment.charFormat().toImageFormat().name();
            const auto found = alignments.constFind(name);
            if (found != alignments.constEnd())
                hits.append({fragment.position(), fragment.length(), found.value()});
        }
    }
    for (const Hit &hit : hits) {
        QTextCursor cursor(document);
        cursor.setPosition(hit.position);
        cursor.setPosition(hit.position + hit.length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setVerticalAlignment(hit.alignment);
        cursor.mergeCharFormat(format);
    }
    return int(hits.size());
}

} // namespace larkspan
