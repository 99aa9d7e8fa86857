/*
 * Connects a text document to the stored pictures in two separate passes. One looks up the
 * placements and images, has the shared picture cache decode them and adds the results to the
 * document's resources; the other walks the document's text and sets the alignment of its image
 * fragments. Both find a picture by the URL built from its lower-case placement id. The alignment
 * pass needs the content to be in the document already, since it changes only fragments it finds
 * there.
 */
#include "services/images/inlineimages.h"

#include "services/images/imageservice.h"
#include "utils/errorlog.h"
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

int registerImageResources(QTextDocument *document, ImageService *imageService,
                             const QStringList &placementUuids) {
    if (!document || !imageService)
        return 0;
    QList<std::pair<ImageRecord, PlacementRecord>> shown;
    QStringList missing;
    for (const QString &given : placementUuids) {
        const QString id = given.toLower();
        std::optional<PlacementRecord> placement;
        std::optional<ImageRecord> image;
        try {
            placement = imageService->getPlacement(id);
            if (placement)
                image = imageService->getImage(placement->imageId);
        } catch (const LarkspanError &error) {
            // An unreadable placement shows no picture.
            logError(QStringLiteral("Reading an inline picture"), error);
            placement.reset();
        }
        if (placement && image && !image->data.isEmpty())
            shown.append({std::move(*image), std::move(*placement)});
        else
            missing.append(id);
    }
    InlineImageCache &pictures = imageService->inlinePictures();
    // Decoding the whole batch first lets the loop below mostly read from the cache. pictureFor()
    // still decodes a picture itself when the cache's budget could not hold it. A picture that
    // failed to decode is cached as a null image, which the loop then counts as missing.
    pictures.decodeMissing(shown);
    int registered = 0;
    for (const auto &[image, placement] : shown) {
        const QImage picture = pictures.pictureFor(image, placement);
        if (picture.isNull()) {
            missing.append(placement.id.toLower());
            continue;
        }
        document->addResource(QTextDocument::ImageResource, QUrl(imageUrlFor(placement.id.toLower())),
                              QVariant(picture));
        // Counts list entries, so an id given twice is counted twice.
        ++registered;
    }
    // A document keeps its resources across loads: a picture shown here
    // before under one of these names is forgotten, not shown again.
    for (const QString &id : missing)
        document->addResource(QTextDocument::ImageResource, QUrl(imageUrlFor(id)), QVariant());
    return registered;
}

int applyInlineImageVerticalAlignments(QTextDocument *document, ImageService *imageService,
                                           const QStringList &placementUuids) {
    if (!document || !imageService)
        return 0;
    // Keyed by image URL, the same string an image fragment carries as its name, so the walk below
    // can match fragments without parsing ids out of them. A repeated id simply overwrites its own
    // entry.
    QHash<QString, QTextCharFormat::VerticalAlignment> alignments;
    for (const QString &given : placementUuids) {
        const QString id = given.toLower();
        std::optional<PlacementRecord> placement;
        try {
            placement = imageService->getPlacement(id);
        } catch (const LarkspanError &error) {
            // An unreadable placement leaves its token showing as text.
            logError(QStringLiteral("Reading an inline picture; its token shows as text"), error);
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
            // Images whose name is not among the given placements keep their alignment.
            if (found != alignments.constEnd())
                hits.append({fragment.position(), fragment.length(), found.value()});
        }
    }
    // The stored positions stay valid through this loop because merging a format changes no
    // characters. A hit at position 12 with length 1 selects from 12 to 13.
    for (const Hit &hit : hits) {
        QTextCursor cursor(document);
        cursor.setPosition(hit.position);
        cursor.setPosition(hit.position + hit.length, QTextCursor::KeepAnchor);
        // Holds the alignment and nothing else, so the merge leaves the image's name and its other
        // properties as they were.
        QTextCharFormat format;
        format.setVerticalAlignment(hit.alignment);
        cursor.mergeCharFormat(format);
    }
    return int(hits.size());
}

} // namespace larkspan
