#pragma once

#include "services/images/imageservice.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace larkspan {

class DBHandler;

// The background picture of one chapter, scene or section as an export
// sees it. A match may still be unresolved (the picture was deleted); a
// format writes a background only for a resolved one.
struct BackgroundImageMatch {
    QString nodeType;
    QString nodeId;
    std::optional<PlacementRecord> placement;
    std::optional<ImageRecord> image; // none when missing or without data
    // The stored opacity as the file holds it, so a value that is not a
    // number reads as full opacity rather than as zero.
    QVariant storedOpacity;

    bool resolved() const { return placement && image && !image->data.isEmpty(); }
    // Clamped to 0 … 1; 1 when unset or not a number.
    double opacity() const;
    // "cover", "contain", "tile" or "stretch"; "cover" for anything else.
    QString fit() const;
    QByteArray imageBytes() const { return image ? image->data : QByteArray(); }
    QString mimeType() const { return image ? image->mimeType.toLower() : QString(); }
    QString fileExtension() const;
    // The picture's name, else its short id; empty without a picture.
    QString imageName() const;

    // None for anything but a chapter, scene or section, without an image
    // service, and when the node has no background placement. Covers are
    // always shown whole and opaque, whatever their placement says.
    static std::optional<BackgroundImageMatch> resolveForNode(const QString &nodeType, const QString &nodeId,
                                                              DBHandler &dbHandler, ImageService *imageService);
};

} // namespace larkspan
