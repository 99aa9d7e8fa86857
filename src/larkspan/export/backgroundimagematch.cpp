/*
 * Finds the background picture an export should draw behind one chapter, scene or section.
 * resolveForNode gathers the placement, the raw opacity value and the image record, and the
 * accessors turn them into usable values afterwards. A LarkspanError from a lookup becomes a
 * missing piece instead of reaching the caller, so a returned match can still lack its image.
 */
#include "export/backgroundimagematch.h"

#include "database/dbhandler.h"
#include "services/images/inlineimagematch.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <algorithm>
#include <cmath>

namespace larkspan {

namespace {

const QStringList &knownFits() {
    static const QStringList fits = {QStringLiteral("cover"), QStringLiteral("contain"), QStringLiteral("tile"),
                                     QStringLiteral("stretch")};
    return fits;
}

} // namespace

// The raw stored value wins over the placement's own opacity, which counts only when the stored
// one is null or invalid. Stored "0.4" gives 0.4, 1.7 gives 1.0, and "abc" gives 1.0 without
// trying the placement.
double BackgroundImageMatch::opacity() const {
    if (!placement)
        return 1.0;
    bool ok = false;
    double value = 1.0;
    if (storedOpacity.isValid() && !storedOpacity.isNull()) {
        value = storedOpacity.toString().trimmed().toDouble(&ok);
    } else if (placement->bgOpacity) {
        value = *placement->bgOpacity;
        ok = true;
    }
    if (!ok || !std::isfinite(value))
        return 1.0;
    return std::clamp(value, 0.0, 1.0);
}

// " Tile " is read as "tile"; an unset fit becomes a null string, which is not in the list.
QString BackgroundImageMatch::fit() const {
    const QString value = placement && placement->bgFit ? placement->bgFit->trimmed().toLower() : QString();
    return knownFits().contains(value) ? value : QStringLiteral("cover");
}

QString BackgroundImageMatch::fileExtension() const { return exportFileExtensionFor(mimeType()); }

QString BackgroundImageMatch::imageName() const {
    if (!image)
        return {};
    const QString name = image->name ? image->name->trimmed() : QString();
    return name.isEmpty() ? image->shortId.trimmed() : name;
}

std::optional<BackgroundImageMatch> BackgroundImageMatch::resolveForNode(const QString &nodeType, const QString &nodeId,
                                                                         DBHandler &dbHandler,
                                                                         ImageService *imageService) {
    static const QStringList nodeTypes = {QStringLiteral("chapter"), QStringLiteral("scene"), QStringLiteral("section")};
    // Checking the type here means parseNodeType below sees only these three names.
    if (nodeType.isEmpty() || nodeId.isEmpty() || !nodeTypes.contains(nodeType) || !imageService)
        return std::nullopt;
    BackgroundImageMatch match;
    match.nodeType = nodeType;
    match.nodeId = nodeId;
    // Every lookup that fails means "no background": an export never stops
    // for a picture.
    try {
        match.placement = imageService->getBackgroundForNode({parseNodeType(nodeType), nodeId});
    } catch (const LarkspanError &error) {
        logError(QStringLiteral("Reading a node's background picture for the export"), error);
        match.placement.reset();
    }
    if (!match.placement)
        return std::nullopt;
    try {
        match.storedOpacity = dbHandler.execute(QStringLiteral("SELECT bg_opacity FROM image_placements WHERE id = ?"),
                                                {match.placement->id}).scalar();
    } catch (const LarkspanError &error) {
        ignoreError(error, "a stored opacity that cannot be read leaves the placement's own opacity");
        match.storedOpacity = QVariant();
    }
    if (nodeType == QLatin1String("chapter")) {
        QString specialType;
        try {
            specialType = dbHandler.execute(QStringLiteral("SELECT special_type FROM chapters WHERE id = ?"), {nodeId})
                              .scalar()
                              .toString();
        } catch (const LarkspanError &error) {
            ignoreError(error, "a chapter kind that cannot be read counts as a normal chapter for the background rule");
            specialType.clear();
        }
        if (specialType == QLatin1String("front_cover") || specialType == QLatin1String("back_cover")) {
            // Both opacities are overwritten because opacity() asks storedOpacity first: a stored
            // 0.3 would otherwise still win over the 1.0 set on the placement.
            match.placement->bgOpacity = 1.0;
            match.placement->bgFit = QStringLiteral("contain");
            match.storedOpacity = 1.0;
        }
    }
    if (!match.placement->imageId.isEmpty()) {
        try {
            match.image = imageService->getImage(match.placement->imageId);
        } catch (const LarkspanError &error) {
            logError(QStringLiteral("Reading a background picture for the export"), error);
            match.image.reset();
        }
        // A record without bytes is treated like a deleted picture, so the accessors do not report
        // a name or type for it.
        if (match.image && match.image->data.isEmpty())
            match.image.reset();
    }
    // Returned even without an image; callers must ask resolved() before drawing.
    return match;
}

} // namespace larkspan
