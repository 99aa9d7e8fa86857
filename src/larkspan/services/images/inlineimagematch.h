#pragma once

#include "services/images/imageservice.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace larkspan {

// One image token of a fragment as an export sees it: where it stands, the
// placement and the picture behind it (either may be missing), and the size
// at which the author saw it. Lookups happen once, in collect().
struct InlineImageMatch {
    QString tokenText;
    qsizetype tokenStart = 0;
    qsizetype tokenEnd = 0;
    QString placementUuid; // lower case
    std::optional<PlacementRecord> placement;
    std::optional<ImageRecord> image; // none when missing or without data

    bool unresolved() const { return !placement || !image; }
    // Explicit sizes win; one explicit edge takes the other from the
    // picture's proportions; otherwise the natural size, the longer edge
    // capped at DEFAULT_INLINE_MAX_EDGE_PX.
    std::optional<qint64> displayWidthPx() const { return displaySize().first; }
    std::optional<qint64> displayHeightPx() const { return displaySize().second; }
    std::pair<std::optional<qint64>, std::optional<qint64>> displaySize() const;
    QString caption() const;
    QString altText() const;
    QString displayLabel() const;
    QString fileExtension() const;
    QByteArray imageBytes() const;
    QString mimeType() const;

    // Every token of the fragment in document order, resolved or not. With
    // no image service every match is unresolved.
    static QList<InlineImageMatch> collect(const QString &html, ImageService *imageService);
    // The fragment with each token replaced by what `replacer` returns for it
    // (empty removes it). The replacer sees the tokens last to first.
    static QString replaceAll(const QString &html, ImageService *imageService,
                              const std::function<QString(const InlineImageMatch &)> &replacer);
};

// "png", "jpg", "webp", "gif" for the picture types the library keeps, else "bin".
QString exportFileExtensionFor(const QString &mimeType);

} // namespace larkspan
