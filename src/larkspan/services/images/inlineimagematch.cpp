/*
 * Finds the image tokens in an HTML fragment, looks up the placement and picture behind each, and
 * lets a caller swap the tokens for other text. collect() does the scanning and all the lookups;
 * the other methods of a match answer from what it already holds, with a fallback for a missing
 * part. replaceAll() builds on collect() and edits a copy of the fragment.
 */
#include "services/images/inlineimagematch.h"

#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/imagetokens.h"

#include <cmath>

namespace larkspan {

namespace {

// Turns a stored size of zero or less into no value, so the code below only has to test whether a
// value is present.
std::optional<qint64> positive(const std::optional<qint64> &value) {
    if (value && *value > 0)
        return value;
    return std::nullopt;
}

std::optional<qint64> positive(qint64 value) {
    if (value > 0)
        return value;
    return std::nullopt;
}

// Halves go to the even number, and an edge is never thinner than a pixel.
qint64 scaledEdge(double value) { return std::max<qint64>(1, qint64(std::nearbyint(value))); }

QString trimmed(const std::optional<QString> &text) { return text ? text->trimmed() : QString(); }

} // namespace

QString exportFileExtensionFor(const QString &mimeType) {
    const QString type = mimeType.toLower();
    if (type == QLatin1String("image/png"))
        return QStringLiteral("png");
    if (type == QLatin1String("image/jpeg"))
        return QStringLiteral("jpg");
    if (type == QLatin1String("image/webp"))
        return QStringLiteral("webp");
    if (type == QLatin1String("image/gif"))
        return QStringLiteral("gif");
    return QStringLiteral("bin");
}

// Without a picture there is no ratio to work from, so a single stored edge comes back with the
// other half empty; callers must test each half.
std::pair<std::optional<qint64>, std::optional<qint64>> InlineImageMatch::displaySize() const {
    if (!placement)
        return {std::nullopt, std::nullopt};
    const std::optional<qint64> width = positive(placement->displayWidthPx);
    const std::optional<qint64> height = positive(placement->displayHeightPx);
    if (width && height)
        return {width, height};
    if (!image)
        return {width, height};
    const std::optional<qint64> naturalWidth = positive(image->widthPx);
    const std::optional<qint64> naturalHeight = positive(image->heightPx);
    if (!naturalWidth || !naturalHeight)
        return {naturalWidth, naturalHeight};
    const double nw = double(*naturalWidth);
    const double nh = double(*naturalHeight);
    // A width of 300 on a natural size of 400 by 250 gives 300 * 250 / 400 = 187.5, which rounds
    // to 188.
    if (width)
        return {width, scaledEdge(double(*width) * nh / nw)};
    if (height)
        return {scaledEdge(double(*height) * nw / nh), height};
    if (std::max(*naturalWidth, *naturalHeight) <= DEFAULT_INLINE_MAX_EDGE_PX)
        return {naturalWidth, naturalHeight};
    const double cap = DEFAULT_INLINE_MAX_EDGE_PX;
    // The longer edge takes the cap, and a square picture goes this way too. If the cap were 600,
    // 3000 by 2000 would become 600 by 2000 * 600 / 3000 = 400.
    if (*naturalWidth >= *naturalHeight)
        return {qint64(DEFAULT_INLINE_MAX_EDGE_PX), scaledEdge(nh * cap / nw)};
    return {scaledEdge(nw * cap / nh), qint64(DEFAULT_INLINE_MAX_EDGE_PX)};
}

QString InlineImageMatch::caption() const { return placement ? trimmed(placement->caption) : QString(); }

// Takes the first text that is not blank: caption, image name, short id. A match with neither
// placement nor picture falls through to the placement id from its token.
QString InlineImageMatch::altText() const {
    for (const QString &candidate : {caption(), image ? trimmed(image->name) : QString(),
                                     image ? image->shortId.trimmed() : QString()})
        if (!candidate.isEmpty())
            return candidate;
    return placementUuid;
}

QString InlineImageMatch::displayLabel() const {
    for (const QString &candidate : {image ? trimmed(image->name) : QString(), image ? image->shortId.trimmed() : QString()})
        if (!candidate.isEmpty())
            return candidate;
    return QStringLiteral("Image");
}

QString InlineImageMatch::fileExtension() const { return exportFileExtensionFor(image ? image->mimeType : QString()); }

QByteArray InlineImageMatch::imageBytes() const { return image ? image->data : QByteArray(); }

QString InlineImageMatch::mimeType() const { return image ? image->mimeType.toLower() : QString(); }

QList<InlineImageMatch> InlineImageMatch::collect(const QString &html, ImageService *imageService) {
    QList<InlineImageMatch> matches;
    if (html.isEmpty())
        return matches;
    auto it = inlineImageTokenRe().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        InlineImageMatch match;
        match.tokenText = found.captured(0);
        // These offsets count from the start of `html` as passed in, so they hold only for that
        // unchanged string.
        match.tokenStart = found.capturedStart(0);
        match.tokenEnd = found.capturedEnd(0);
        match.placementUuid = found.captured(1).toLower();
        if (imageService) {
            // A lookup that fails for any reason is a missing picture: an
            // export drops the token and goes on.
            try {
                match.placement = imageService->getPlacement(match.placementUuid);
                if (match.placement && !match.placement->imageId.isEmpty()) {
                    match.image = imageService->getImage(match.placement->imageId);
                    if (match.image && match.image->data.isEmpty())
                        match.image.reset();
                }
            } catch (const LarkspanError &error) {
                logError(QStringLiteral("Reading an inline picture for the export"), error);
                // The image lookup can throw after the placement was read; clearing both keeps a
                // failed match from offering a caption or size from half a result.
                match.placement.reset();
                match.image.reset();
            }
        }
        matches.append(std::move(match));
    }
    return matches;
}

QString InlineImageMatch::replaceAll(const QString &html, ImageService *imageService,
                                     const std::function<QString(const InlineImageMatch &)> &replacer) {
    const QList<InlineImageMatch> matches = collect(html, imageService);
    if (matches.isEmpty())
        return html;
    QString out = html;
    // Working from the back keeps the earlier offsets right when a replacement differs in length.
    // With tokens at 10 to 20 and 30 to 40, changing the second leaves the first at 10; the other
    // way round, the second would have moved.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it)
        out.replace(it->tokenStart, it->tokenEnd - it->tokenStart, replacer(*it));
    return out;
}

} // namespace larkspan
