#include "services/images/imageservice.h"

#include "database/dbhandler.h"
#include "services/store/settingsservice.h"
#include "utils/clock.h"
#include "utils/ids.h"
#include "utils/imagetokens.h"
#include "utils/jsontext.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QRandomGenerator>
#include <cmath>
#include <cstring>

namespace larkspan {

const QHash<QString, QString> &ACCEPTED_FORMATS() {
    static const QHash<QString, QString> formats = {
        {QStringLiteral("png"), QStringLiteral("image/png")},   {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},  {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
    };
    return formats;
}

const QStringList &VALID_PLACEMENT_KINDS() {
    static const QStringList kinds = {PLACEMENT_INLINE, PLACEMENT_BACKGROUND, PLACEMENT_ENTITY_REF};
    return kinds;
}

const QStringList &VALID_VERTICAL_ALIGNS() {
    static const QStringList aligns = {VERTICAL_ALIGN_TOP, VERTICAL_ALIGN_MIDDLE, VERTICAL_ALIGN_BASELINE,
                                       VERTICAL_ALIGN_BOTTOM};
    return aligns;
}

const QStringList &ImageService::VALID_NODE_TYPES() {
    static const QStringList types = {QStringLiteral("chapter"), QStringLiteral("scene"), QStringLiteral("section")};
    return types;
}

// ---------------------------------------------------------------------------
// Header parsers

namespace {

// A read-only view whose accessors return nothing instead of reading past
// the end, so a truncated header is simply "no answer".
class ByteView {
public:
    explicit ByteView(const QByteArray &data)
        : m_p(reinterpret_cast<const uchar *>(data.constData())), m_n(data.size()) {}

    qsizetype size() const { return m_n; }
    bool has(qsizetype pos, qsizetype count) const { return pos >= 0 && count >= 0 && pos <= m_n - count; }
    std::optional<quint32> u8(qsizetype pos) const {
        if (!has(pos, 1))
            return std::nullopt;
        return m_p[pos];
    }
    std::optional<quint32> be16(qsizetype pos) const {
        if (!has(pos, 2))
            return std::nullopt;
        return (quint32(m_p[pos]) << 8) | m_p[pos + 1];
    }
    std::optional<quint32> le16(qsizetype pos) const {
        if (!has(pos, 2))
            return std::nullopt;
        return quint32(m_p[pos]) | (quint32(m_p[pos + 1]) << 8);
    }
    std::optional<quint32> le24(qsizetype pos) const {
        if (!has(pos, 3))
            return std::nullopt;
        return quint32(m_p[pos]) | (quint32(m_p[pos + 1]) << 8) | (quint32(m_p[pos + 2]) << 16);
    }
    std::optional<quint32> le32(qsizetype pos) const {
        if (!has(pos, 4))
            return std::nullopt;
        return quint32(m_p[pos]) | (quint32(m_p[pos + 1]) << 8) | (quint32(m_p[pos + 2]) << 16) |
               (quint32(m_p[pos + 3]) << 24);
    }
    std::optional<quint32> be32(qsizetype pos) const {
        if (!has(pos, 4))
            return std::nullopt;
        return (quint32(m_p[pos]) << 24) | (quint32(m_p[pos + 1]) << 16) | (quint32(m_p[pos + 2]) << 8) |
               quint32(m_p[pos + 3]);
    }
    bool matches(qsizetype pos, const char *text, qsizetype count) const {
        return has(pos, count) && std::memcmp(m_p + pos, text, size_t(count)) == 0;
    }

private:
    const uchar *m_p;
    qsizetype m_n;
};

using Size = std::pair<qint64, qint64>;

std::optional<Size> positivePair(std::optional<quint32> width, std::optional<quint32> height) {
    if (!width || !height || *width == 0 || *height == 0)
        return std::nullopt;
    return Size{qint64(*width), qint64(*height)};
}

std::optional<Size> jpegSize(const ByteView &v) {
    qsizetype offset = 2;
    // A start of frame needs 9 bytes after its FF; stopping there keeps every
    // read below inside the buffer.
    while (offset < v.size() - 9) {
        if (*v.u8(offset) != 0xFF) {
            ++offset;
            continue;
        }
        const quint32 marker = *v.u8(offset + 1);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return positivePair(v.be16(offset + 7), v.be16(offset + 5));
        offset += 2 + qsizetype(*v.be16(offset + 2));
    }
    return std::nullopt;
}

std::optional<Size> webpSize(const ByteView &v) {
    if (v.matches(12, "VP8 ", 4)) {
        const auto w = v.le16(26), h = v.le16(28);
        return positivePair(w ? std::optional<quint32>(*w & 0x3FFF) : std::nullopt,
                            h ? std::optional<quint32>(*h & 0x3FFF) : std::nullopt);
    }
    if (v.matches(12, "VP8L", 4)) {
        const auto bits = v.le32(21);
        if (!bits)
            return std::nullopt;
        return positivePair((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    if (v.matches(12, "VP8X", 4)) {
        const auto w = v.le24(24), h = v.le24(27);
        if (!w || !h)
            return std::nullopt;
        return positivePair(*w + 1, *h + 1);
    }
    return std::nullopt;
}

// Size in bytes of a GIF colour table whose presence and size sit in `packed`.
qsizetype gifColourTableBytes(quint32 packed) {
    return (packed & 0x80) ? 3 * (qsizetype(1) << ((packed & 0x07) + 1)) : 0;
}

// Image descriptors counted by walking the GIF block structure; stops early
// once a second one is seen, at the trailer, at an unknown byte, or where
// the data ends inside a block.
int gifImageDescriptorCount(const ByteView &v) {
    const auto screenPacked = v.u8(10);
    if (!screenPacked)
        return 0;
    qsizetype pos = 13 + gifColourTableBytes(*screenPacked);
    int count = 0;
    auto skipSubBlocks = [&]() -> bool {
        for (;;) {
            const auto length = v.u8(pos);
            if (!length)
                return false;
            ++pos;
            if (*length == 0)
                return true;
            pos += qsizetype(*length);
        }
    };
    while (count < 2) {
        const auto introducer = v.u8(pos);
        if (!introducer || *introducer == 0x3B)
            break;
        ++pos;
        if (*introducer == 0x21) {
            if (!v.u8(pos))
                break;
            ++pos; // label
            if (!skipSubBlocks())
                break;
        } else if (*introducer == 0x2C) {
            ++count;
            const auto packed = v.u8(pos + 8);
            if (!packed)
                break;
            pos += 9 + gifColourTableBytes(*packed);
            if (!v.u8(pos))
                break;
            ++pos; // LZW minimum code size
            if (!skipSubBlocks())
                break;
        } else {
            break;
        }
    }
    return count;
}

} // namespace

QString sniff_image_format(const QByteArray &data) {
    if (data.isEmpty())
        throw FormatNotSupportedError(QStringLiteral("Image data is empty."));
    const ByteView v(data);
    if (v.matches(0, "\x89PNG\r\n\x1a\n", 8))
        return QStringLiteral("png");
    if (v.matches(0, "\xFF\xD8\xFF", 3))
        return QStringLiteral("jpeg");
    if (v.matches(0, "RIFF", 4) && v.matches(8, "WEBP", 4))
        return QStringLiteral("webp");
    if (v.matches(0, "GIF87a", 6) || v.matches(0, "GIF89a", 6))
        return QStringLiteral("gif");
    throw FormatNotSupportedError(QStringLiteral(
        "Could not determine image format from bytes. Larkspan accepts PNG, JPEG, WebP, and still GIF only."));
}

bool is_animated_gif(const QByteArray &data) {
    if (QByteArrayView(data).first(std::min<qsizetype>(data.size(), 65536)).contains("NETSCAPE2.0"))
        return true;
    return gifImageDescriptorCount(ByteView(data)) > 1;
}

std::optional<std::pair<qint64, qint64>> read_header_dimensions(const QByteArray &data) {
    QString format;
    try {
        format = sniff_image_format(data);
    } catch (const FormatNotSupportedError &) {
        return std::nullopt;
    }
    const ByteView v(data);
    if (format == QLatin1String("png"))
        return positivePair(v.be32(16), v.be32(20));
    if (format == QLatin1String("gif"))
        return positivePair(v.le16(6), v.le16(8));
    if (format == QLatin1String("jpeg"))
        return jpegSize(v);
    return webpSize(v);
}

std::pair<qint64, qint64> _get_dimensions(const QByteArray &data) {
    const QString format = sniff_image_format(data);
    if (const auto size = read_header_dimensions(data))
        return *size;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format.toUpper().toLatin1());
    const QImage image = reader.read();
    if (!image.isNull() && image.width() > 0 && image.height() > 0)
        return {image.width(), image.height()};
    throw ImageInsertError(QStringLiteral("Could not determine dimensions of %1 image (malformed header?).").arg(format));
}

QString compute_sha256_hex(const QByteArray &data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray generate_thumbnail_webp(const QByteArray &data, const QString &format_hint, int max_edge, int quality) {
    QImage image;
    if (!image.loadFromData(data, format_hint.toUpper().toLatin1().constData()) || image.isNull())
        throw ImageInsertError(QStringLiteral("Could not decode image bytes as %1 for thumbnail.").arg(format_hint));
    if (image.width() > max_edge || image.height() > max_edge) {
        image = image.width() >= image.height() ? image.scaledToWidth(max_edge, Qt::SmoothTransformation)
                                                : image.scaledToHeight(max_edge, Qt::SmoothTransformation);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "WEBP");
    writer.setQuality(quality);
    if (!writer.write(image) || out.isEmpty())
        throw ImageInsertError(QStringLiteral("Failed to encode thumbnail as WebP."));
    return out;
}

// ---------------------------------------------------------------------------
// Rows

namespace {

const QString IMAGE_COLUMNS = QStringLiteral(
    "id, manuscript_id, short_id, name, keywords, sha256, mime_type, byte_size, width_px, height_px, "
    "original_name, thumb_webp, data, created_at");

const QString PLACEMENT_COLUMNS = QStringLiteral(
    "id, manuscript_id, image_id, placement_kind, node_id, node_type, entity_id, display_width_px, "
    "display_height_px, alignment, bg_opacity, bg_fit, caption, sort_order, alt_text, vertical_align, "
    "created_at, updated_at");

bool isNull(const QVariant &v) { return !v.isValid() || v.isNull(); }
std::optional<QString> optText(const QVariant &v) { return isNull(v) ? std::nullopt : std::optional(v.toString()); }
std::optional<qint64> optInt(const QVariant &v) { return isNull(v) ? std::nullopt : std::optional(v.toLongLong()); }
std::optional<double> optReal(const QVariant &v) { return isNull(v) ? std::nullopt : std::optional(v.toDouble()); }
template <typename T> QVariant nullable(const std::optional<T> &value) { return value ? QVariant(*value) : QVariant(); }

ImageRecord imageFromRow(const Row &r) {
    ImageRecord rec;
    rec.id = r[0].toString();
    rec.manuscript_id = r[1].toString();
    rec.short_id = r[2].toString();
    rec.name = optText(r[3]);
    rec.keywords = optText(r[4]);
    rec.sha256 = r[5].toString();
    rec.mime_type = r[6].toString();
    rec.byte_size = r[7].toLongLong();
    rec.width_px = r[8].toLongLong();
    rec.height_px = r[9].toLongLong();
    rec.original_name = optText(r[10]);
    if (!isNull(r[11]))
        rec.thumb_webp = r[11].toByteArray();
    rec.data = r[12].toByteArray();
    rec.created_at = r[13].toString();
    return rec;
}

PlacementRecord placementFromRow(const Row &r) {
    PlacementRecord rec;
    rec.id = r[0].toString();
    rec.manuscript_id = r[1].toString();
    rec.image_id = r[2].toString();
    rec.placement_kind = r[3].toString();
    rec.node_id = optText(r[4]);
    rec.node_type = optText(r[5]);
    rec.entity_id = optText(r[6]);
    rec.display_width_px = optInt(r[7]);
    rec.display_height_px = optInt(r[8]);
    rec.alignment = optText(r[9]);
    rec.bg_opacity = optReal(r[10]);
    rec.bg_fit = optText(r[11]);
    rec.caption = optText(r[12]);
    rec.sort_order = optInt(r[13]);
    rec.alt_text = optText(r[14]);
    rec.vertical_align = r[15].toString();
    rec.created_at = r[16].toString();
    rec.updated_at = r[17].toString();
    return rec;
}

QList<PlacementRecord> placementsFrom(ResultSet rs) {
    QList<PlacementRecord> out;
    for (const Row &row : rs)
        out.append(placementFromRow(row));
    return out;
}

QString pythonList(const QStringList &items) {
    QStringList quoted;
    for (const QString &item : items)
        quoted << QLatin1Char('\'') + item + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString sortedChoices(QStringList items) {
    items.sort();
    return pythonList(items);
}

void checkVerticalAlign(const std::optional<QString> &verticalAlign) {
    if (verticalAlign && !VALID_VERTICAL_ALIGNS().contains(*verticalAlign))
        throw PlacementValidationError(QStringLiteral("Unknown vertical_align '%1'.  Use one of: %2.")
                                           .arg(*verticalAlign, sortedChoices(VALID_VERTICAL_ALIGNS())));
}

// Shortest round-trip text of a real number, written as a real ("2.0", not "2").
QString realText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

void checkOpacity(const std::optional<double> &opacity) {
    if (opacity && !(*opacity >= 0.0 && *opacity <= 1.0))
        throw PlacementValidationError(
            QStringLiteral("bg_opacity must be in [0.0, 1.0], got %1.").arg(realText(*opacity)));
}

// A cap value as the author may have stored it: a whole number of
// megabytes, zero or more; booleans and units are not caps.
std::optional<qint64> capFromJson(const ordered_json &value) {
    if (value.is_boolean())
        return std::nullopt;
    if (value.is_number_integer()) {
        const qint64 n = value.get<qint64>();
        return n >= 0 ? std::optional(n) : std::nullopt;
    }
    if (value.is_number_unsigned())
        return qint64(std::min<quint64>(value.get<quint64>(), quint64(std::numeric_limits<qint64>::max())));
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) < 0 || std::trunc(d) > 9.0e18)
            return std::nullopt;
        return qint64(std::trunc(d));
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const qint64 n = text.toLongLong(&ok, 10);
        return ok && n >= 0 ? std::optional(n) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<qint64> capFromText(const QString &text) {
    ordered_json value;
    try {
        value = jsonLoads(text);
    } catch (const LarkspanError &) {
        value = text.toStdString();
    }
    return capFromJson(value);
}

qint64 defaultCap(const QString &key) {
    if (key == CAP_KEY_HARD)
        return DEFAULT_CAP_HARD_MB;
    if (key == CAP_KEY_WARN_IMAGE)
        return DEFAULT_CAP_WARN_IMAGE_MB;
    if (key == CAP_KEY_WARN_TOTAL)
        return DEFAULT_CAP_WARN_TOTAL_MB;
    throw ValueError(QStringLiteral("Unknown cap key '%1'.  Use one of: %2.")
                         .arg(key, pythonList({CAP_KEY_HARD, CAP_KEY_WARN_IMAGE, CAP_KEY_WARN_TOTAL})));
}

// Content columns of the node tables, by node type word.
QString contentQueryFor(const QString &nodeType) {
    if (nodeType == QLatin1String("manuscript"))
        return QStringLiteral("SELECT content FROM manuscript WHERE id = ?");
    if (nodeType == QLatin1String("chapter"))
        return QStringLiteral("SELECT content FROM chapters WHERE id = ?");
    if (nodeType == QLatin1String("scene"))
        return QStringLiteral("SELECT content FROM scenes WHERE id = ?");
    if (nodeType == QLatin1String("section"))
        return QStringLiteral("SELECT content FROM sections WHERE id = ?");
    return {};
}

} // namespace

// ---------------------------------------------------------------------------
// ImageService

ImageService::ImageService(DBHandler &dbHandler, SettingsService *settingsService)
    : m_db(dbHandler), m_settings(settingsService) {}

std::optional<qint64> ImageService::manuscriptCapOverride(const QString &key) {
    try {
        const ResultSet rs = m_db.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key});
        if (rs.empty() || isNull(rs.scalar()))
            return std::nullopt;
        return capFromText(rs.scalar().toString());
    } catch (const LarkspanError &) {
        return std::nullopt;
    }
}

std::optional<qint64> ImageService::settingsCap(const QString &key) const {
    if (!m_settings)
        return std::nullopt;
    try {
        return capFromJson(m_settings->get(key));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QMap<QString, qint64> ImageService::resolve_caps(const QString &manuscript_id) {
    QMap<QString, qint64> caps;
    for (const QString &key : {CAP_KEY_HARD, CAP_KEY_WARN_IMAGE, CAP_KEY_WARN_TOTAL}) {
        std::optional<qint64> value = manuscriptCapOverride(key);
        if (!value)
            value = settingsCap(key);
        caps.insert(key, value.value_or(defaultCap(key)));
    }
    return caps;
}

qint64 ImageService::total_image_bytes_for_manuscript(const QString &manuscript_id) {
    return m_db
        .execute(QStringLiteral("SELECT COALESCE(SUM(byte_size), 0) FROM images WHERE manuscript_id = ?"),
                 {manuscript_id})
        .scalar()
        .toLongLong();
}

qint64 ImageService::cap_warning_threshold_mb(const QString &key) { return defaultCap(key) * CAP_WARNING_MULTIPLIER; }

bool ImageService::cap_exceeds_warning_threshold(const QString &key, qint64 value_mb) {
    return value_mb > cap_warning_threshold_mb(key);
}

bool ImageService::has_acknowledged_cap_warning() const {
    if (!m_settings)
        return false;
    try {
        const ordered_json value = m_settings->get(CAP_KEY_WARNING_ACK);
        if (value.is_string())
            return !value.get<std::string>().empty();
        if (value.is_null())
            return false;
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_number())
            return value.get<double>() != 0.0;
        return !value.empty();
    } catch (const std::exception &) {
        return false;
    }
}

QString ImageService::acknowledge_cap_warning() {
    if (!m_settings)
        throw ImageServiceError(QStringLiteral("Cannot acknowledge cap warning -- no SettingsService."));
    const QString now = isoNowUtcMicros();
    try {
        m_settings->setGlobal(CAP_KEY_WARNING_ACK, now.toStdString());
    } catch (const LarkspanError &error) {
        throw ImageServiceError(error.message());
    }
    return now;
}

QString ImageService::allocateShortId(const QString &manuscript_id) {
    QRandomGenerator *random = QRandomGenerator::system();
    const int symbols = int(sizeof(CROCKFORD_ALPHABET)) - 1;
    for (int attempt = 0; attempt < SHORT_ID_MAX_RETRIES; ++attempt) {
        QString candidate;
        for (int i = 0; i < SHORT_ID_LENGTH; ++i)
            candidate += QLatin1Char(CROCKFORD_ALPHABET[random->bounded(symbols)]);
        if (m_db.execute(QStringLiteral("SELECT 1 FROM images WHERE manuscript_id = ? AND short_id = ?"),
                         {manuscript_id, candidate})
                .empty())
            return candidate;
    }
    throw ShortIdAllocationError(QStringLiteral("Could not allocate unique short_id after %1 retries -- manuscript may "
                                                "have too many images for the 6-char Crockford ID space.")
                                     .arg(SHORT_ID_MAX_RETRIES));
}

ImageRecord ImageService::insert_image(const QString &manuscript_id, const QByteArray &data,
                                       const std::optional<QString> &original_name, const std::optional<QString> &name,
                                       const std::optional<QString> &keywords) {
    if (data.isEmpty())
        throw ImageInsertError(QStringLiteral("Image data is empty."));
    const qint64 hardCap = resolve_caps(manuscript_id).value(CAP_KEY_HARD);
    if (qint64(data.size()) > hardCap * BYTES_PER_MB)
        throw ImageTooLargeError(QStringLiteral("Image is %1 MB; the hard cap is %2 MB.  Resize or compress and try again.")
                                     .arg(QString::number(double(data.size()) / double(BYTES_PER_MB), 'f', 1))
                                     .arg(hardCap));
    const QString format = sniff_image_format(data);
    const QString mime = ACCEPTED_FORMATS().value(format);
    if (format == QLatin1String("gif") && is_animated_gif(data))
        throw AnimatedImageNotSupportedError(QStringLiteral(
            "Animated GIFs are not supported.  Use a still frame, or export the animation as a static PNG."));
    const QString digest = compute_sha256_hex(data);
    const ResultSet existing = m_db.execute(
        QStringLiteral("SELECT id FROM images WHERE manuscript_id = ? AND sha256 = ?"), {manuscript_id, digest});
    if (!existing.empty()) {
        if (auto record = get_image(existing.scalar().toString()))
            return *record;
    }
    const auto [width, height] = _get_dimensions(data);
    const QString id = newUuid();
    const QString shortId = allocateShortId(manuscript_id);
    const QString now = isoNowUtcMicros();
    m_db.execute(QStringLiteral("INSERT INTO images (id, manuscript_id, short_id, name, keywords, sha256, mime_type, "
                                "byte_size, width_px, height_px, original_name, thumb_webp, data, created_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {id, manuscript_id, shortId, nullable(name), nullable(keywords), digest, mime, qint64(data.size()), width,
                  height, nullable(original_name), QVariant(), data, now});
    return *get_image(id);
}

std::optional<ImageRecord> ImageService::get_image(const QString &image_id) {
    const ResultSet rs =
        m_db.execute(QStringLiteral("SELECT %1 FROM images WHERE id = ?").arg(IMAGE_COLUMNS), {image_id});
    if (rs.empty())
        return std::nullopt;
    return imageFromRow(rs.rows().first());
}

std::optional<ImageRecord> ImageService::get_image_by_short_id(const QString &manuscript_id, const QString &short_id) {
    // Short ids are matched exactly, whatever collation the column carries.
    const ResultSet rs = m_db.execute(
        QStringLiteral("SELECT %1 FROM images WHERE manuscript_id = ? AND short_id = ? COLLATE BINARY")
            .arg(IMAGE_COLUMNS),
        {manuscript_id, short_id});
    if (rs.empty())
        return std::nullopt;
    return imageFromRow(rs.rows().first());
}

QSet<QString> ImageService::liveSet(const QString &manuscript_id, const QString &scope_node_type,
                                    const QString &scope_node_id, bool scoped) {
    QSet<QString> live;
    auto collect = [&](const QString &sql, const QVariantList &params) {
        for (const Row &row : m_db.execute(sql, params))
            if (!row.isEmpty() && !isNull(row[0]))
                live.unite(extract_placement_uuids(row[0].toString()));
    };
    if (scoped) {
        const QString sql = contentQueryFor(scope_node_type);
        if (!sql.isEmpty())
            collect(sql, {scope_node_id});
        return live;
    }
    collect(QStringLiteral("SELECT content FROM manuscript WHERE id = ?"), {manuscript_id});
    collect(QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ?"), {manuscript_id});
    collect(QStringLiteral("SELECT s.content FROM scenes s JOIN chapters c ON s.chapter_id = c.id "
                           "WHERE c.manuscript_id = ?"),
            {manuscript_id});
    collect(QStringLiteral("SELECT se.content FROM sections se JOIN scenes s ON se.scene_id = s.id "
                           "JOIN chapters c ON s.chapter_id = c.id WHERE c.manuscript_id = ?"),
            {manuscript_id});
    return live;
}

QList<ImageRecord> ImageService::list_images(const QString &manuscript_id, const QString &sort, const QString &filter,
                                             const QString &search, const QString &scope_node_type,
                                             const QString &scope_node_id) {
    QString sql = QStringLiteral("SELECT %1 FROM images WHERE manuscript_id = ?").arg(IMAGE_COLUMNS);
    QVariantList params{manuscript_id};

    if (!search.isEmpty()) {
        const QString pattern = QLatin1Char('%') + search.toLower() + QLatin1Char('%');
        sql += QStringLiteral(" AND (lower(COALESCE(name, '')) LIKE ? OR lower(COALESCE(keywords, '')) LIKE ? "
                              "OR lower(short_id) LIKE ?)");
        params << pattern << pattern << pattern;
    }

    // The live set travels as one JSON array parameter, however many ids it holds.
    const QString inLive = QStringLiteral(
        "EXISTS (SELECT 1 FROM image_placements p WHERE p.image_id = images.id "
        "AND lower(p.id) IN (SELECT value FROM json_each(?)))");
    auto liveParam = [](const QSet<QString> &live) {
        ordered_json ids = ordered_json::array();
        for (const QString &id : live)
            ids.push_back(id.toStdString());
        return jsonDumps(ids);
    };
    auto requireUse = [&](const QSet<QString> &live) {
        if (live.isEmpty()) {
            sql += QStringLiteral(" AND 0");
        } else {
            sql += QStringLiteral(" AND ") + inLive;
            params << liveParam(live);
        }
    };

    if (filter == QLatin1String("used_in_research")) {
        sql += QStringLiteral(" AND EXISTS (SELECT 1 FROM research_items r WHERE r.image_id = images.id)");
    } else if (filter == QLatin1String("unused_anywhere")) {
        const QSet<QString> live = liveSet(manuscript_id);
        if (!live.isEmpty()) {
            sql += QStringLiteral(" AND NOT ") + inLive;
            params << liveParam(live);
        }
        sql += QStringLiteral(
            " AND NOT EXISTS (SELECT 1 FROM image_placements p WHERE p.image_id = images.id "
            "AND p.placement_kind = ?)"
            " AND NOT EXISTS (SELECT 1 FROM image_placements p WHERE p.image_id = images.id "
            "AND p.placement_kind = ?)"
            " AND NOT EXISTS (SELECT 1 FROM research_items r WHERE r.image_id = images.id)");
        params << PLACEMENT_BACKGROUND << PLACEMENT_ENTITY_REF;
    } else if (filter == QLatin1String("used")) {
        requireUse(liveSet(manuscript_id));
    } else if (filter == QLatin1String("content_scope")) {
        if (scope_node_type.isEmpty() || scope_node_id.isEmpty())
            throw ValueError(QStringLiteral("content_scope filter requires scope_node_type and scope_node_id"));
        requireUse(liveSet(manuscript_id, scope_node_type, scope_node_id, true));
    } else if (filter == QLatin1String("unused")) {
        const QSet<QString> live = liveSet(manuscript_id);
        if (!live.isEmpty()) {
            sql += QStringLiteral(" AND NOT ") + inLive;
            params << liveParam(live);
        }
    }

    if (sort == QLatin1String("name"))
        sql += QStringLiteral(" ORDER BY COALESCE(name, short_id) COLLATE NOCASE ASC");
    else if (sort == QLatin1String("keywords"))
        sql += QStringLiteral(" ORDER BY COALESCE(keywords, short_id) COLLATE NOCASE ASC");
    else if (sort == QLatin1String("date_added"))
        sql += QStringLiteral(" ORDER BY created_at DESC");
    else
        throw ValueError(
            QStringLiteral("Unknown sort '%1'.  Use 'name', 'keywords', or 'date_added'.").arg(sort));

    QList<ImageRecord> out;
    for (const Row &row : m_db.execute(sql, params))
        out.append(imageFromRow(row));
    return out;
}

ImageRecord ImageService::update_image_metadata(const QString &image_id, const std::optional<QString> &name,
                                                const std::optional<QString> &keywords) {
    QStringList sets;
    QVariantList params;
    auto set = [&](const char *column, const std::optional<QString> &value) {
        if (!value)
            return;
        sets << QStringLiteral("%1 = ?").arg(QLatin1String(column));
        params << (value->isEmpty() ? QVariant() : QVariant(*value));
    };
    set("name", name);
    set("keywords", keywords);
    if (!sets.isEmpty()) {
        params << image_id;
        m_db.execute(QStringLiteral("UPDATE images SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))), params);
    }
    if (auto record = get_image(image_id))
        return *record;
    throw ImageServiceError(QStringLiteral("Image %1 not found.").arg(image_id));
}

bool ImageService::delete_image(const QString &image_id) {
    return m_db.execute(QStringLiteral("DELETE FROM images WHERE id = ?"), {image_id}).rowcount() > 0;
}

std::optional<QByteArray> ImageService::regenerate_thumbnail(const QString &image_id) {
    const ResultSet rs = m_db.execute(QStringLiteral("SELECT data, mime_type FROM images WHERE id = ?"), {image_id});
    if (rs.empty())
        return std::nullopt;
    const QByteArray data = rs.rows().first()[0].toByteArray();
    const QString mime = rs.rows().first()[1].toString();
    const qsizetype slash = mime.indexOf(QLatin1Char('/'));
    const QString hint = slash >= 0 ? mime.mid(slash + 1) : mime;
    const QByteArray thumb = generate_thumbnail_webp(data, hint);
    m_db.execute(QStringLiteral("UPDATE images SET thumb_webp = ? WHERE id = ?"), {thumb, image_id});
    return thumb;
}

// --- placements

PlacementRecord ImageService::create_placement(const QString &manuscript_id, const QString &image_id,
                                               const QString &placement_kind, const PlacementFields &f) {
    checkVerticalAlign(f.vertical_align);
    if (!VALID_PLACEMENT_KINDS().contains(placement_kind))
        throw PlacementValidationError(QStringLiteral("Unknown placement_kind '%1'.  Use one of: %2.")
                                           .arg(placement_kind, sortedChoices(VALID_PLACEMENT_KINDS())));
    const bool hasNodeId = f.node_id && !f.node_id->isEmpty();
    const bool hasNodeType = f.node_type && !f.node_type->isEmpty();
    if (placement_kind == PLACEMENT_INLINE || placement_kind == PLACEMENT_BACKGROUND) {
        if (!hasNodeId || !hasNodeType)
            throw PlacementValidationError(
                QStringLiteral("placement_kind='%1' requires both node_id and node_type.").arg(placement_kind));
        if (f.entity_id)
            throw PlacementValidationError(
                QStringLiteral("placement_kind='%1' must not carry an entity_id.").arg(placement_kind));
    } else {
        if (!f.entity_id || f.entity_id->isEmpty())
            throw PlacementValidationError(QStringLiteral("placement_kind='entity_reference' requires entity_id."));
        if (f.node_id || f.node_type)
            throw PlacementValidationError(
                QStringLiteral("placement_kind='entity_reference' must not carry a node anchor."));
    }
    if (f.node_type && !VALID_NODE_TYPES().contains(*f.node_type))
        throw PlacementValidationError(QStringLiteral("Unknown node_type '%1'.  Use one of: %2.")
                                           .arg(*f.node_type, sortedChoices(VALID_NODE_TYPES())));
    checkOpacity(f.bg_opacity);

    const QString id = newUuid();
    const QString now = isoNowUtcMicros();
    m_db.execute(
        QStringLiteral("INSERT INTO image_placements (id, manuscript_id, image_id, placement_kind, node_id, "
                       "node_type, entity_id, display_width_px, display_height_px, alignment, bg_opacity, bg_fit, "
                       "caption, sort_order, alt_text, vertical_align, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, manuscript_id, image_id, placement_kind, nullable(f.node_id), nullable(f.node_type), nullable(f.entity_id),
         nullable(f.display_width_px), nullable(f.display_height_px), nullable(f.alignment), nullable(f.bg_opacity), nullable(f.bg_fit),
         nullable(f.caption), nullable(f.sort_order), nullable(f.alt_text), f.vertical_align.value_or(VERTICAL_ALIGN_MIDDLE), now,
         now});
    return *get_placement(id);
}

std::optional<PlacementRecord> ImageService::get_placement(const QString &placement_id) {
    const ResultSet rs = m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE id = ?").arg(PLACEMENT_COLUMNS), {placement_id});
    if (rs.empty())
        return std::nullopt;
    return placementFromRow(rs.rows().first());
}

QList<PlacementRecord> ImageService::list_placements_for_image(const QString &image_id) {
    return placementsFrom(m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE image_id = ? ORDER BY created_at ASC")
            .arg(PLACEMENT_COLUMNS),
        {image_id}));
}

QList<PlacementRecord> ImageService::list_placements_for_node(const QString &node_type, const QString &node_id) {
    return placementsFrom(m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE node_type = ? AND node_id = ? ORDER BY created_at ASC")
            .arg(PLACEMENT_COLUMNS),
        {node_type, node_id}));
}

QList<PlacementRecord> ImageService::list_placements_for_entity(const QString &entity_id) {
    // SQLite sorts NULL first in ascending order.
    return placementsFrom(m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE entity_id = ? ORDER BY sort_order ASC, created_at ASC")
            .arg(PLACEMENT_COLUMNS),
        {entity_id}));
}

std::optional<PlacementRecord> ImageService::get_background_for_node(const QString &node_type,
                                                                     const QString &node_id) {
    const ResultSet rs = m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE node_type = ? AND node_id = ? AND placement_kind = ?")
            .arg(PLACEMENT_COLUMNS),
        {node_type, node_id, PLACEMENT_BACKGROUND});
    if (rs.empty())
        return std::nullopt;
    return placementFromRow(rs.rows().first());
}

PlacementRecord ImageService::requirePlacement(const QString &placement_id) {
    if (auto record = get_placement(placement_id))
        return *record;
    throw ImageServiceError(QStringLiteral("Placement %1 not found.").arg(placement_id));
}

PlacementRecord ImageService::update_placement_display(const QString &placement_id,
                                                       const PlacementDisplayUpdate &u) {
    checkOpacity(u.bg_opacity);
    checkVerticalAlign(u.vertical_align);
    QStringList sets;
    QVariantList params;
    auto setNumber = [&](const char *column, const QVariant &value) {
        sets << QStringLiteral("%1 = ?").arg(QLatin1String(column));
        params << value;
    };
    // An empty text clears the column: that is how a caption or alt text is removed.
    auto setText = [&](const char *column, const std::optional<QString> &value) {
        if (value)
            setNumber(column, value->isEmpty() ? QVariant() : QVariant(*value));
    };
    if (u.display_width_px)
        setNumber("display_width_px", *u.display_width_px);
    if (u.display_height_px)
        setNumber("display_height_px", *u.display_height_px);
    setText("alignment", u.alignment);
    if (u.bg_opacity)
        setNumber("bg_opacity", *u.bg_opacity);
    setText("bg_fit", u.bg_fit);
    setText("caption", u.caption);
    setText("alt_text", u.alt_text);
    if (u.vertical_align)
        setNumber("vertical_align", *u.vertical_align);
    setNumber("updated_at", isoNowUtcMicros());
    params << placement_id;
    m_db.execute(
        QStringLiteral("UPDATE image_placements SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))), params);
    return requirePlacement(placement_id);
}

PlacementRecord ImageService::reset_natural_size(const QString &placement_id) {
    m_db.execute(QStringLiteral("UPDATE image_placements SET display_width_px = NULL, display_height_px = NULL, "
                                "updated_at = ? WHERE id = ?"),
                 {isoNowUtcMicros(), placement_id});
    return requirePlacement(placement_id);
}

bool ImageService::delete_placement(const QString &placement_id) {
    return m_db.execute(QStringLiteral("DELETE FROM image_placements WHERE id = ?"), {placement_id}).rowcount() > 0;
}

bool ImageService::delete_image_if_last_placement(const QString &placement_id) {
    const auto placement = get_placement(placement_id);
    if (!placement)
        return false;
    delete_placement(placement_id);
    const qint64 remaining =
        m_db.execute(QStringLiteral("SELECT COUNT(*) FROM image_placements WHERE image_id = ?"), {placement->image_id})
            .scalar()
            .toLongLong();
    if (remaining > 0)
        return false;
    delete_image(placement->image_id);
    return true;
}

PlacementRecord ImageService::attach_image_to_entity(const QString &manuscript_id, const QString &image_id,
                                                     const QString &entity_id, const std::optional<QString> &caption) {
    const QVariant largest = m_db.execute(QStringLiteral("SELECT MAX(sort_order) FROM image_placements "
                                                         "WHERE entity_id = ? AND placement_kind = ?"),
                                          {entity_id, PLACEMENT_ENTITY_REF})
                                 .scalar();
    PlacementFields fields;
    fields.entity_id = entity_id;
    fields.sort_order = (isNull(largest) ? -1 : largest.toLongLong()) + 1;
    fields.caption = caption;
    return create_placement(manuscript_id, image_id, PLACEMENT_ENTITY_REF, fields);
}

int ImageService::set_entity_placement_order(const QString &entity_id, const QStringList &ordered_placement_ids) {
    if (ordered_placement_ids.isEmpty())
        return 0;
    const QString now = isoNowUtcMicros();
    int changed = 0;
    for (qsizetype i = 0; i < ordered_placement_ids.size(); ++i)
        changed += m_db.execute(QStringLiteral("UPDATE image_placements SET sort_order = ?, updated_at = ? "
                                               "WHERE id = ? AND entity_id = ? AND placement_kind = ?"),
                                {qint64(i), now, ordered_placement_ids[i], entity_id, PLACEMENT_ENTITY_REF})
                       .rowcount();
    return changed;
}

} // namespace larkspan
