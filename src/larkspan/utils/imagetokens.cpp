#include "utils/imagetokens.h"

#include "services/images/imageservice.h"
#include "utils/textrules.h"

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

const QString UUID_PATTERN =
    QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

const QRegularExpression &imageTagRe() {
    static const QRegularExpression re = unicodeRegex(
        QStringLiteral("<img\\b[^>]*?\\bsrc=\"image:(%1)\"[^>]*/?>").arg(UUID_PATTERN),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString replaceAll(const QString &text, const QRegularExpression &re, const std::function<QString(const QString &)> &by) {
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += by(m.captured(1));
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

const QRegularExpression &inlineImageTokenRe() {
    static const QRegularExpression re =
        unicodeRegex(QStringLiteral("\\[\\[\\s*img\\s*:\\s*(%1)\\s*\\]\\]").arg(UUID_PATTERN),
                     QRegularExpression::CaseInsensitiveOption);
    return re;
}

QTextCharFormat::VerticalAlignment verticalAlignmentFor(const QString &verticalAlign) {
    const QString value = verticalAlign.toLower();
    if (value == QLatin1String("top"))
        return QTextCharFormat::AlignTop;
    if (value == QLatin1String("middle"))
        return QTextCharFormat::AlignMiddle;
    if (value == QLatin1String("bottom"))
        return QTextCharFormat::AlignBottom;
    return QTextCharFormat::AlignBaseline;
}

QString tokenFor(const QString &placementUuid) { return QStringLiteral("[[img:") + placementUuid + QStringLiteral("]]"); }

QString imageUrlFor(const QString &placementUuid) { return IMAGE_URL_SCHEME + QLatin1Char(':') + placementUuid; }

QSet<QString> extractPlacementUuids(const QString &text) {
    QSet<QString> ids;
    if (text.isEmpty())
        return ids;
    auto it = inlineImageTokenRe().globalMatch(text);
    while (it.hasNext())
        ids.insert(it.next().captured(1).toLower());
    return ids;
}

bool hasInlineImageTokens(const QString &html) {
    return !html.isEmpty() && inlineImageTokenRe().match(html).hasMatch();
}

QString tokensToImageTags(const QString &html) {
    if (html.isEmpty())
        return html;
    return replaceAll(html, inlineImageTokenRe(), [](const QString &id) {
        return QStringLiteral("<img src=\"") + imageUrlFor(id.toLower()) + QStringLiteral("\" />");
    });
}

QString imageTagsToTokens(const QString &html) {
    if (html.isEmpty())
        return html;
    return replaceAll(html, imageTagRe(), [](const QString &id) { return tokenFor(id.toLower()); });
}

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
        } catch (const std::exception &) {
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
        } catch (const std::exception &) {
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
