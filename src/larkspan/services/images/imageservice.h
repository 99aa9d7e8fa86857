#pragma once

#include "services/images/imageerrors.h"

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
const QHash<QString, QString> &ACCEPTED_FORMATS();

inline constexpr int DEFAULT_CAP_HARD_MB = 25;
inline constexpr int DEFAULT_CAP_WARN_IMAGE_MB = 10;
inline constexpr int DEFAULT_CAP_WARN_TOTAL_MB = 250;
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
const QStringList &VALID_PLACEMENT_KINDS();

inline const QString VERTICAL_ALIGN_TOP = QStringLiteral("top");
inline const QString VERTICAL_ALIGN_MIDDLE = QStringLiteral("middle");
inline const QString VERTICAL_ALIGN_BASELINE = QStringLiteral("baseline");
inline const QString VERTICAL_ALIGN_BOTTOM = QStringLiteral("bottom");
const QStringList &VALID_VERTICAL_ALIGNS();

// --- header parsers: pure functions over a byte buffer. They read outside
// input (pasted bytes, imported files), so every read is bounded by the
// buffer's size; truncated or hostile headers give "no answer", never a read
// past the end.

// "png", "jpeg", "webp" or "gif" from the leading bytes alone; raises
// FormatNotSupportedError otherwise.
QString sniff_image_format(const QByteArray &data);
// The looping extension within the first 64 KiB, or more than one image
// descriptor in the block structure.
bool is_animated_gif(const QByteArray &data);
// Pixel size from the header alone (PNG IHDR, GIF screen, JPEG start of
// frame, WebP VP8/VP8L/VP8X); nothing when the header does not give two
// positive numbers or the format is unknown.
std::optional<std::pair<qint64, qint64>> read_header_dimensions(const QByteArray &data);
// The header size, falling back to a full decode; raises ImageInsertError.
std::pair<qint64, qint64> _get_dimensions(const QByteArray &data);
QString compute_sha256_hex(const QByteArray &data);
QByteArray generate_thumbnail_webp(const QByteArray &data, const QString &format_hint,
                                   int max_edge = THUMB_MAX_EDGE_PX, int quality = THUMB_WEBP_QUALITY);

// --- records

struct ImageRecord {
    QString id;
    QString manuscript_id;
    QString short_id;
    std::optional<QString> name;
    std::optional<QString> keywords;
    QString sha256;
    QString mime_type;
    qint64 byte_size = 0;
    qint64 width_px = 0;
    qint64 height_px = 0;
    std::optional<QString> original_name;
    std::optional<QByteArray> thumb_webp;
    QByteArray data;
    QString created_at;

    // What the library shows: the author's name, else the short id.
    QString label() const { return name && !name->isEmpty() ? *name : short_id; }
};

struct PlacementRecord {
    QString id;
    QString manuscript_id;
    QString image_id;
    QString placement_kind;
    std::optional<QString> node_id;
    std::optional<QString> node_type;
    std::optional<QString> entity_id;
    std::optional<qint64> display_width_px;
    std::optional<qint64> display_height_px;
    std::optional<QString> alignment;
    std::optional<double> bg_opacity;
    std::optional<QString> bg_fit;
    std::optional<QString> caption;
    std::optional<qint64> sort_order;
    std::optional<QString> alt_text;
    QString vertical_align;
    QString created_at;
    QString updated_at;
};

// The by-name arguments of create_placement; unset means not given.
struct PlacementFields {
    std::optional<QString> node_id;
    std::optional<QString> node_type;
    std::optional<QString> entity_id;
    std::optional<qint64> display_width_px;
    std::optional<qint64> display_height_px;
    std::optional<QString> alignment;
    std::optional<double> bg_opacity;
    std::optional<QString> bg_fit;
    std::optional<QString> caption;
    std::optional<qint64> sort_order;
    std::optional<QString> alt_text;
    std::optional<QString> vertical_align;
};

// The fields update_placement_display may change. Unset leaves a column
// alone; an empty text clears a text column (caption, alt text, alignment,
// fit), so the author can remove a caption. Display sizes go back to
// natural through reset_natural_size.
struct PlacementDisplayUpdate {
    std::optional<qint64> display_width_px;
    std::optional<qint64> display_height_px;
    std::optional<QString> alignment;
    std::optional<double> bg_opacity;
    std::optional<QString> bg_fit;
    std::optional<QString> caption;
    std::optional<QString> alt_text;
    std::optional<QString> vertical_align;
};

// The only writer of the images and image_placements tables. Each statement
// commits by itself; no explicit transactions.
class ImageService {
public:
    explicit ImageService(DBHandler &dbHandler, SettingsService *settingsService = nullptr);

    static const QStringList &VALID_NODE_TYPES();

    // --- caps
    QMap<QString, qint64> resolve_caps(const QString &manuscript_id);
    qint64 total_image_bytes_for_manuscript(const QString &manuscript_id);
    static qint64 cap_warning_threshold_mb(const QString &key);
    static bool cap_exceeds_warning_threshold(const QString &key, qint64 value_mb);
    bool has_acknowledged_cap_warning() const;
    QString acknowledge_cap_warning();

    // --- images
    ImageRecord insert_image(const QString &manuscript_id, const QByteArray &data,
                             const std::optional<QString> &original_name = std::nullopt,
                             const std::optional<QString> &name = std::nullopt,
                             const std::optional<QString> &keywords = std::nullopt);
    std::optional<ImageRecord> get_image(const QString &image_id);
    std::optional<ImageRecord> get_image_by_short_id(const QString &manuscript_id, const QString &short_id);
    QList<ImageRecord> list_images(const QString &manuscript_id, const QString &sort = QStringLiteral("name"),
                                   const QString &filter = QStringLiteral("all"), const QString &search = {},
                                   const QString &scope_node_type = {}, const QString &scope_node_id = {});
    ImageRecord update_image_metadata(const QString &image_id, const std::optional<QString> &name = std::nullopt,
                                      const std::optional<QString> &keywords = std::nullopt);
    bool delete_image(const QString &image_id);
    std::optional<QByteArray> regenerate_thumbnail(const QString &image_id);

    // --- placements
    PlacementRecord create_placement(const QString &manuscript_id, const QString &image_id,
                                     const QString &placement_kind, const PlacementFields &fields = {});
    std::optional<PlacementRecord> get_placement(const QString &placement_id);
    QList<PlacementRecord> list_placements_for_image(const QString &image_id);
    QList<PlacementRecord> list_placements_for_node(const QString &node_type, const QString &node_id);
    QList<PlacementRecord> list_placements_for_entity(const QString &entity_id);
    std::optional<PlacementRecord> get_background_for_node(const QString &node_type, const QString &node_id);
    PlacementRecord update_placement_display(const QString &placement_id, const PlacementDisplayUpdate &update);
    PlacementRecord reset_natural_size(const QString &placement_id);
    bool delete_placement(const QString &placement_id);
    bool delete_image_if_last_placement(const QString &placement_id);
    PlacementRecord attach_image_to_entity(const QString &manuscript_id, const QString &image_id,
                                           const QString &entity_id,
                                           const std::optional<QString> &caption = std::nullopt);
    int set_entity_placement_order(const QString &entity_id, const QStringList &ordered_placement_ids);

private:
    QString allocateShortId(const QString &manuscript_id);
    std::optional<qint64> manuscriptCapOverride(const QString &key);
    std::optional<qint64> settingsCap(const QString &key) const;
    QSet<QString> liveSet(const QString &manuscript_id, const QString &scope_node_type = {},
                          const QString &scope_node_id = {}, bool scoped = false);
    PlacementRecord requirePlacement(const QString &placement_id);

    DBHandler &m_db;
    SettingsService *m_settings;
};

} // namespace larkspan
