#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class QTextDocument;

namespace larkspan {

class ImageService;

// The document side of inline images: the pictures behind the tokens that
// utils/imagetokens converts, looked up through the image service.

// Adds each placement's picture, decoded at the size the placement shows it
// (kept by the image service's InlineImageCache, so a node shown again
// decodes nothing), to the document's resources; returns how many were
// registered.
int registerImageResources(QTextDocument *document, ImageService *imageService,
                             const QStringList &placementUuids);
// Sets each image fragment's vertical alignment from its placement; returns
// how many fragments were changed.
int applyInlineImageVerticalAlignments(QTextDocument *document, ImageService *imageService,
                                           const QStringList &placementUuids);
// The same, for the ids extract_placement_uuids gave.
inline int registerImageResources(QTextDocument *document, ImageService *imageService,
                                    const QSet<QString> &placementUuids) {
    return registerImageResources(document, imageService, QStringList(placementUuids.begin(), placementUuids.end()));
}
inline int applyInlineImageVerticalAlignments(QTextDocument *document, ImageService *imageService,
                                                  const QSet<QString> &placementUuids) {
    return applyInlineImageVerticalAlignments(document, imageService,
                                                  QStringList(placementUuids.begin(), placementUuids.end()));
}

} // namespace larkspan
