#pragma once

#include "services/images/imageerrors.h"
#include "services/images/inlineimagecache.h"
#include "services/store/nodetype.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace larkspan {

class DBHandler;
class SettingsService;

// --- constants other areas read

inline constexpr char CROCKFORD_ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr int SHORT_ID_LENGTH = 6;
inline constexpr int SHORT_ID_MAX_RETRIES = 8;
// Format name to MIME type.
const QHash<QString, QString> &acceptedFormats();

inline constexpr int DEFAULT_CAP_HARD_MB = 25;
inline constexpr int DEFAULT_CAP_WARN_IMAGE_MB = 10;
inline constexpr int DEFAULT_CAP_WARN_TOTAL_MB = 250;
// The largest cap a stored value reads as: 1 TiB, far above any image and
// small enough that a cap in bytes never overflows.
inline constexpr qint64 MAX_CAP_MB = 1048576;
inline const QString CAP_KEY_HARD = QStringLiteral("image_cap_hard_mb");
inline const QString CAP_KEY_WARN_IMAGE = QStringLiteral("image_cap_warn_image_mb");
inline const QString CAP_KEY_WARN_TOTAL = QStringLiteral("image_cap_warn_total_mb");
inline const QString CAP_KEY_WARNING_ACK = QStringLiteral("image_cap_warning_acknowledged_at");
inline constexpr int CAP_WARNING_MULTIPLIER = 2;
inline const QString CAP_WARNING_TEXT =
    QStringLiteral("Images of this size are not recommended.  Larkspan cannot offer support for performance issues "
                   "that result from raising this limit.");
inline constexpr int THUMB_MAX_EDGE_PX = 256;
inline constexpr int THUMB_WEBP_QUALITY = 80;
inline constexpr qint64 BYTES_PER_MB = 1048576;

inline const QString PLACEMENT_INLINE = QStringLiteral("inline");
inline const QString PLACEMENT_BACKGROUND = QStringLiteral("background");
inline const QString PLACEMENT_ENTITY_REF = QStringLiteral("entity_reference");
const QStringList &validPlacementKinds();

inline const QString VERTICAL_ALIGN_TOP = QStringLiteral("top");
inline const QString VERTICAL_ALIGN_MIDDLE = QStringLiteral("middle");
inline const QString VERTICAL_ALIGN_BASELINE = QStringLiteral("baseline");
inline const QString VERTICAL_ALIGN_BOTTOM = QStringLiteral("bottom");
const QStringList &validVerticalAligns();

// --- header parsers: pure functions over a byte buffer. They read outside
// input (pasted bytes, imported files), so every read is bounded by the
// buffer's size; truncated or hostile headers give "no answer", never a read
// past the end.

// "png", "jpeg", "webp" or "gif" from the leading bytes alone; raises
// FormatNotSupportedError otherwise.
QString sniffImageFormat(const QByteArray &data);
// The looping extension within the first 64 KiB, or more than one image
// descriptor in the block structure.
bool isAnimatedGif(const QByteArray &data);
// Pixel size from the header alone (PNG IHDR, GIF screen, JPEG start of
// frame, WebP VP8/VP8L/VP8X); nothing when the header does not give two
// positive numbers or the format is unknown.
std::optional<std::pair<qint64, qint64>> readHeaderDimensions(const QByteArray &data);
// The header size, falling back to a full decode; raises ImageInsertError.
std::pair<qint64, qint64> getDimensions(const QByteArray &data);
QString computeSha256Hex(const QByteArray &data);
QByteArray generateThumbnailWebp(const QByteArray &data, const QString &formatHint,
                                   int maxEdge = THUMB_MAX_EDGE_PX, int quality = THUMB_WEBP_QUALITY);

// --- records

struct ImageRecord {
    QString id;
    QString manuscriptId;
    QString shortId;
    std::optional<QString> name;
    std::optional<QString> keywords;
    QString sha256;
    QString mimeType;
    qint64 byteSize = 0;
    qint64 widthPx = 0;
    qint64 heightPx = 0;
    std::optional<QString> originalName;
    std::optional<QByteArray> thumbWebp;
    QByteArray data;
    QString createdAt;

    // What the library shows: the author's name, else the short id.
    QString label() const { return name && !name->isEmpty() ? *name : shortId; }
};

struct PlacementRecord {
    QString id;
    QString manuscriptId;
    QString imageId;
    QString placementKind;
    std::optional<QString> nodeId;
    std::optional<QString> nodeType;
    std::optional<QString> entityId;
    std::optional<qint64> displayWidthPx;
    std::optional<qint64> displayHeightPx;
    std::optional<QString> alignment;
    std::optional<double> bgOpacity;
    std::optional<QString> bgFit;
    std::optional<QString> caption;
    std::optional<qint64> sortOrder;
    std::optional<QString> altText;
    QString verticalAlign;
    QString createdAt;
    QString updatedAt;
};

// The by-name arguments of create_placement; unset means not given.
struct PlacementFields {
    std::optional<QString> nodeId;
    std::optional<QString> nodeType;
    std::optional<QString> entityId;
    std::optional<qint64> displayWidthPx;
    std::optional<qint64> displayHeightPx;
    std::optional<QString> alignment;
    std::optional<double> bgOpacity;
    std::optional<QString> bgFit;
    std::optional<QString> caption;
    std::optional<qint64> sortOrder;
    std::optional<QString> altText;
    std::optional<QString> verticalAlign;
};

// The fields update_placement_display may change. Unset leaves a column
// alone; an empty text clears a text column (caption, alt text, alignment,
// fit), so the author can remove a caption. Display sizes go back to
// natural through reset_natural_size.
struct PlacementDisplayUpdate {
    std::optional<qint64> displayWidthPx;
    std::optional<qint64> displayHeightPx;
    std::optional<QString> alignment;
    std::optional<double> bgOpacity;
    std::optional<QString> bgFit;
    std::optional<QString> caption;
    std::optional<QString> altText;
    std::optional<QString> verticalAlign;
};

// The only writer of the images and image_placements tables. Each statement
// commits by itself, except in the two operations that write several rows
// (re-ordering an entity's pictures, deleting an image with its last
// placement), which run in one transaction each.
class ImageService {
public:
    explicit ImageService(DBHandler &dbHandler, SettingsService *settingsService = nullptr);

    static const QStringList &validNodeTypes();

    // --- caps
    QMap<QString, qint64> resolveCaps(const QString &manuscriptId);
    qint64 totalImageBytesForManuscript(const QString &manuscriptId);
    static qint64 capWarningThresholdMb(const QString &key);
    static bool capExceedsWarningThreshold(const QString &key, qint64 valueMb);
    bool hasAcknowledgedCapWarning() const;
    QString acknowledgeCapWarning();

    // --- images
    ImageRecord insertImage(const QString &manuscriptId, const QByteArray &data,
                             const std::optional<QString> &originalName = std::nullopt,
                             const std::optional<QString> &name = std::nullopt,
                             const std::optional<QString> &keywords = std::nullopt);
    std::optional<ImageRecord> getImage(const QString &imageId);
    std::optional<ImageRecord> getImageByShortId(const QString &manuscriptId, const QString &shortId);
    QList<ImageRecord> listImages(const QString &manuscriptId, const QString &sort = QStringLiteral("name"),
                                   const QString &filter = QStringLiteral("all"), const QString &search = {},
                                   const QString &scopeNodeType = {}, const QString &scopeNodeId = {});
    ImageRecord updateImageMetadata(const QString &imageId, const std::optional<QString> &name = std::nullopt,
                                      const std::optional<QString> &keywords = std::nullopt);
    bool deleteImage(const QString &imageId);
    std::optional<QByteArray> regenerateThumbnail(const QString &imageId);

    // --- placements
    PlacementRecord createPlacement(const QString &manuscriptId, const QString &imageId,
                                     const QString &placementKind, const PlacementFields &fields = {});
    std::optional<PlacementRecord> getPlacement(const QString &placementId);
    QList<PlacementRecord> listPlacementsForImage(const QString &imageId);
    QList<PlacementRecord> listPlacementsForNode(const NodeRef &node);
    QList<PlacementRecord> listPlacementsForEntity(const QString &entityId);
    std::optional<PlacementRecord> getBackgroundForNode(const NodeRef &node);
    PlacementRecord updatePlacementDisplay(const QString &placementId, const PlacementDisplayUpdate &update);
    PlacementRecord resetNaturalSize(const QString &placementId);
    bool deletePlacement(const QString &placementId);
    bool deleteImageIfLastPlacement(const QString &placementId);
    PlacementRecord attachImageToEntity(const QString &manuscriptId, const QString &imageId,
                                           const QString &entityId,
                                           const std::optional<QString> &caption = std::nullopt);
    int setEntityPlacementOrder(const QString &entityId, const QStringList &orderedPlacementIds);

    // The pictures inline placements show, decoded at their display size
    // (registerImageResources reads and fills it).
    InlineImageCache &inlinePictures() { return m_inlinePictures; }

private:
    QString allocateShortId(const QString &manuscriptId);
    std::optional<qint64> manuscriptCapOverride(const QString &key);
    std::optional<qint64> settingsCap(const QString &key) const;
    QSet<QString> liveSet(const QString &manuscriptId, const QString &scopeNodeType = {},
                          const QString &scopeNodeId = {}, bool scoped = false);
    PlacementRecord requirePlacement(const QString &placementId);

    DBHandler &m_db;
    SettingsService *m_settings;
    InlineImageCache m_inlinePictures;
};

} // namespace larkspan
