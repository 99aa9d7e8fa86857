/*
 * Stores pictures and their placements in the manuscript database. Bytes enter through
 * insertImage, which checks the size cap, tells the format from the content, refuses animated GIFs
 * and hands back the stored row when the same bytes are already there. Rows leave through
 * imageFromRow and placementFromRow, which read columns by position and so depend on the two
 * column lists. Whether a picture is used in the text is worked out from placement ids found in
 * node content, not from placement rows alone.
 */
#include "services/images/imageservice.h"

#include "database/dbhandler.h"
#include "services/store/settingsservice.h"
#include "utils/clock.h"
#include "utils/errorlog.h"
#include "utils/ids.h"
#include "utils/imagetokens.h"
#include "utils/jsontext.h"
#include "utils/sha256.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cmath>
#include <cstring>

namespace larkspan {

// sniffImageFormat answers "jpeg"; the "jpg" key leads to the same MIME type for callers that hold
// the shorter word.
const QHash<QString, QString> &acceptedFormats() {
    static const QHash<QString, QString> formats = {
        {QStringLiteral("png"), QStringLiteral("image/png")},   {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},  {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
    };
    return formats;
}

const QStringList &validPlacementKinds() {
    static const QStringList kinds = {PLACEMENT_INLINE, PLACEMENT_BACKGROUND, PLACEMENT_ENTITY_REF};
    return kinds;
}

const QStringList &validVerticalAligns() {
    static const QStringList aligns = {VERTICAL_ALIGN_TOP, VERTICAL_ALIGN_MIDDLE, VERTICAL_ALIGN_BASELINE,
                                       VERTICAL_ALIGN_BOTTOM};
    return aligns;
}

// Node types a placement may be anchored to. The manuscript itself is not among them, although
// contentQueryFor does know it as a place to search for placement ids.
const QStringList &ImageService::validNodeTypes() {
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
    // Keeps a bare pointer into data, so the byte array must outlive the view and stay unchanged
    // meanwhile.
    explicit ByteView(const QByteArray &data)
        : m_p(reinterpret_cast<const uchar *>(data.constData())), m_n(data.size()) {}

    qsizetype size() const { return m_n; }
    // Compares pos with m_n - count rather than adding pos and count, so a very large position
    // cannot overflow the sum and pass the test.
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
        // Each byte is widened before it is shifted. A plain uchar would be promoted to int, where
        // a top byte of 0x80 or more shifted by 24 runs into the sign bit.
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

// A missing or zero side voids the whole answer, which sends getDimensions on to a full decode
// instead of reporting an empty picture.
std::optional<Size> positivePair(std::optional<quint32> width, std::optional<quint32> height) {
    if (!width || !height || *width == 0 || *height == 0)
        return std::nullopt;
    return Size{qint64(*width), qint64(*height)};
}

// Walks the JPEG segments from just after the two-byte start marker until a start of frame gives
// the size. A segment is FF, a marker byte, then a big-endian length that counts itself but not
// the marker. A first segment at offset 2 with length 16 thus puts the next one at 2 + 2 + 16 =
// 20.
std::optional<Size> jpegSize(const ByteView &v) {
    qsizetype offset = 2;
    // A start of frame needs 9 bytes after its FF; stopping there keeps every
    // read below inside the buffer.
    while (offset < v.size() - 9) {
        // Bytes that do not begin a marker are passed one at a time until the next FF.
        if (*v.u8(offset) != 0xFF) {
            ++offset;
            continue;
        }
        const quint32 marker = *v.u8(offset + 1);
        // C0 to CF are start of frame markers, except C4, C8 and CC, which have other uses. In the
        // frame the height stands at offset + 5 and the width at offset + 7, hence the swapped
        // order of the reads.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return positivePair(v.be16(offset + 7), v.be16(offset + 5));
        // Even a stored length of 0 moves the walk on by 2, so the loop ends on any input.
        offset += 2 + qsizetype(*v.be16(offset + 2));
    }
    return std::nullopt;
}

// The first chunk's name stands at byte 12 and its payload starts at byte 20. The three chunk
// kinds store the size differently, and an unknown name or a cut-off header gives no answer.
std::optional<Size> webpSize(const ByteView &v) {
    if (v.matches(12, "VP8 ", 4)) {
        // The lower 14 bits hold the size and the upper two a scaling hint, which the mask drops.
        const auto w = v.le16(26), h = v.le16(28);
        return positivePair(w ? std::optional<quint32>(*w & 0x3FFF) : std::nullopt,
                            h ? std::optional<quint32>(*h & 0x3FFF) : std::nullopt);
    }
    if (v.matches(12, "VP8L", 4)) {
        const auto bits = v.le32(21);
        if (!bits)
            return std::nullopt;
        // Both sides are packed into one number as value minus one, 14 bits each. For 800 by 600
        // the low bits hold 799 and the next 14 hold 599; adding 1 restores them.
        return positivePair((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    if (v.matches(12, "VP8X", 4)) {
        const auto w = v.le24(24), h = v.le24(27);
        if (!w || !h)
            return std::nullopt;
        // The extended header also stores each side minus one, here in 24 bits, so a stored 0
        // means 1 pixel.
        return positivePair(*w + 1, *h + 1);
    }
    return std::nullopt;
}

// Size in bytes of a GIF colour table whose presence and size sit in `packed`.
qsizetype gifColourTableBytes(quint32 packed) {
    // The top bit says whether there is a table, and the low three bits n give 2^(n+1) colours of
    // 3 bytes each. For 0xF7, n is 7, which makes 256 colours and 768 bytes.
    return (packed & 0x80) ? 3 * (qsizetype(1) << ((packed & 0x07) + 1)) : 0;
}

// Image descriptors counted by walking the GIF block structure; stops early
// once a second one is seen, at the trailer, at an unknown byte, or where
// the data ends inside a block.
int gifImageDescriptorCount(const ByteView &v) {
    const auto screenPacked = v.u8(10);
    if (!screenPacked)
        return 0;
    // The 6-byte signature and the 7-byte screen descriptor make 13 bytes, and the global colour
    // table, if there is one, follows them directly.
    qsizetype pos = 13 + gifColourTableBytes(*screenPacked);
    int count = 0;
    // Moves pos past a chain of sub-blocks, each a length byte followed by that many bytes, with a
    // zero length closing the chain. The bytes 03 a b c 00 move it by 5. A length that points past
    // the end is caught by the next read, which returns false.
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
        // An extension block: one label byte, then sub-blocks. Its content does not matter for the
        // count.
        if (*introducer == 0x21) {
            if (!v.u8(pos))
                break;
            ++pos; // label
            if (!skipSubBlocks())
                break;
        } else if (*introducer == 0x2C) {
            // Counted before the rest is read, so a picture whose data is cut off still counts.
            ++count;
            // Position and size fill bytes 0 to 7 after the introducer, and byte 8 tells whether a
            // local colour table follows. The step of 9 covers these bytes.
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

// Goes by the leading bytes alone, so a wrong file extension has no effect. Each word returned
// here is a key of acceptedFormats, which insertImage relies on for the MIME type; anything else
// throws.
QString sniffImageFormat(const QByteArray &data) {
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

// Looks first for the name of the looping extension near the start, which spares the block walk,
// then counts pictures. The min is needed because first() must not be asked for more bytes than
// there are.
bool isAnimatedGif(const QByteArray &data) {
    if (QByteArrayView(data).first(std::min<qsizetype>(data.size(), 65536)).contains("NETSCAPE2.0"))
        return true;
    return gifImageDescriptorCount(ByteView(data)) > 1;
}

// Reads the size without decoding the picture. Unknown or empty data gives no answer here instead
// of an exception.
std::optional<std::pair<qint64, qint64>> readHeaderDimensions(const QByteArray &data) {
    QString format;
    try {
        format = sniffImageFormat(data);
    } catch (const FormatNotSupportedError &) {
        return std::nullopt;
    }
    const ByteView v(data);
    // In a PNG the 8-byte signature is followed by the length and name of the first chunk, 4 bytes
    // each, which puts the width at 16 and the height at 20, both big-endian. A GIF has them at 6
    // and 8, little-endian.
    if (format == QLatin1String("png"))
        return positivePair(v.be32(16), v.be32(20));
    if (format == QLatin1String("gif"))
        return positivePair(v.le16(6), v.le16(8));
    if (format == QLatin1String("jpeg"))
        return jpegSize(v);
    return webpSize(v);
}

std::pair<qint64, qint64> getDimensions(const QByteArray &data) {
    // Sniffed here as well so that an unknown format reaches the caller as
    // FormatNotSupportedError; readHeaderDimensions would swallow it.
    const QString format = sniffImageFormat(data);
    if (const auto size = readHeaderDimensions(data))
        return *size;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    // The slow path for a header that gave no usable size: Qt decodes the whole picture, and
    // failure of that too ends in an ImageInsertError.
    QImageReader reader(&buffer, format.toUpper().toLatin1());
    const QImage image = reader.read();
    if (!image.isNull() && image.width() > 0 && image.height() > 0)
        return {image.width(), image.height()};
    throw ImageInsertError(QStringLiteral("Could not determine dimensions of %1 image (malformed header?).").arg(format));
}

QString computeSha256Hex(const QByteArray &data) {
    return sha256Hex(data);
}

QByteArray generateThumbnailWebp(const QByteArray &data, const QString &formatHint, int maxEdge, int quality) {
    QImage image;
    if (!image.loadFromData(data, formatHint.toUpper().toLatin1().constData()) || image.isNull())
        throw ImageInsertError(QStringLiteral("Could not decode image bytes as %1 for thumbnail.").arg(formatHint));
    // The longer side is brought down to maxEdge and the other follows in proportion: 4000 by 3000
    // with a maxEdge of 400 becomes 400 by 300. A picture already within the limit is not
    // enlarged.
    if (image.width() > maxEdge || image.height() > maxEdge) {
        image = image.width() >= image.height() ? image.scaledToWidth(maxEdge, Qt::SmoothTransformation)
                                                : image.scaledToHeight(maxEdge, Qt::SmoothTransformation);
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

// imageFromRow reads these columns by index, from id at 0 to created_at at 13, so a column added
// or moved here must be changed there too. The list includes data, so each record read with it
// carries the full picture bytes.
const QString IMAGE_COLUMNS = QStringLiteral(
    "id, manuscript_id, short_id, name, keywords, sha256, mime_type, byte_size, width_px, height_px, "
    "original_name, thumb_webp, data, created_at");

// Bound in the same way to the indexes 0 to 17 in placementFromRow.
const QString PLACEMENT_COLUMNS = QStringLiteral(
    "id, manuscript_id, image_id, placement_kind, node_id, node_type, entity_id, display_width_px, "
    "display_height_px, alignment, bg_opacity, bg_fit, caption, sort_order, alt_text, vertical_align, "
    "created_at, updated_at");

bool isNull(const QVariant &v) { return !v.isValid() || v.isNull(); }
// Keeps NULL apart from 0: a sort order of 0 is a real position, while no display width means that
// none was set.
std::optional<qint64> optInt(const QVariant &v) { return isNull(v) ? std::nullopt : std::optional(v.toLongLong()); }
std::optional<double> optReal(const QVariant &v) { return isNull(v) ? std::nullopt : std::optional(v.toDouble()); }
// The way back into the database: an unset optional becomes a null variant, while an empty text
// stays an empty text.
template <typename T> QVariant nullable(const std::optional<T> &value) { return value ? QVariant(*value) : QVariant(); }

ImageRecord imageFromRow(const Row &r) {
    ImageRecord rec;
    rec.id = r[0].toString();
    rec.manuscriptId = r[1].toString();
    rec.shortId = r[2].toString();
    rec.name = optionalText(r[3]);
    rec.keywords = optionalText(r[4]);
    rec.sha256 = r[5].toString();
    rec.mimeType = r[6].toString();
    rec.byteSize = r[7].toLongLong();
    rec.widthPx = r[8].toLongLong();
    rec.heightPx = r[9].toLongLong();
    rec.originalName = optionalText(r[10]);
    // thumbWebp stays unset until regenerateThumbnail has filled the column, since insertImage
    // stores NULL there.
    if (!isNull(r[11]))
        rec.thumbWebp = r[11].toByteArray();
    rec.data = r[12].toByteArray();
    rec.createdAt = r[13].toString();
    return rec;
}

PlacementRecord placementFromRow(const Row &r) {
    PlacementRecord rec;
    rec.id = r[0].toString();
    rec.manuscriptId = r[1].toString();
    rec.imageId = r[2].toString();
    rec.placementKind = r[3].toString();
    rec.nodeId = optionalText(r[4]);
    rec.nodeType = optionalText(r[5]);
    rec.entityId = optionalText(r[6]);
    rec.displayWidthPx = optInt(r[7]);
    rec.displayHeightPx = optInt(r[8]);
    rec.alignment = optionalText(r[9]);
    rec.bgOpacity = optReal(r[10]);
    rec.bgFit = optionalText(r[11]);
    rec.caption = optionalText(r[12]);
    rec.sortOrder = optInt(r[13]);
    rec.altText = optionalText(r[14]);
    rec.verticalAlign = r[15].toString();
    rec.createdAt = r[16].toString();
    rec.updatedAt = r[17].toString();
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

// Takes its list by value because sort works in place, and the shared static lists must keep their
// order.
QString sortedChoices(QStringList items) {
    items.sort();
    return pythonList(items);
}

// An unset value passes: createPlacement then uses the middle, and updatePlacementDisplay leaves
// the column alone.
void checkVerticalAlign(const std::optional<QString> &verticalAlign) {
    if (verticalAlign && !validVerticalAligns().contains(*verticalAlign))
        throw PlacementValidationError(QStringLiteral("Unknown vertical_align '%1'.  Use one of: %2.")
                                           .arg(*verticalAlign, sortedChoices(validVerticalAligns())));
}

// Shortest round-trip text of a real number, written as a real ("2.0", not "2").
QString realText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Infinities and NaN are left as they are, and a text with an exponent already reads as a real
    // number.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

void checkOpacity(const std::optional<double> &opacity) {
    // Written as a negated range test so that NaN is refused too: both comparisons are false for
    // it, whereas a test for below 0 or above 1 would let it through. The bounds themselves are
    // allowed.
    if (opacity && !(*opacity >= 0.0 && *opacity <= 1.0))
        throw PlacementValidationError(
            QStringLiteral("bg_opacity must be in [0.0, 1.0], got %1.").arg(realText(*opacity)));
}

// A cap value as the author may have stored it: a whole number of
// megabytes, zero or more; booleans and units are not caps. Numbers above
// MAX_CAP_MB, however large, read as MAX_CAP_MB.
std::optional<qint64> capFromJson(const OrderedJson &value) {
    if (value.is_boolean())
        return std::nullopt;
    // is_number_integer is also true for unsigned values, so these are kept for the next branch;
    // read as qint64, the largest of them would turn negative.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const qint64 n = value.get<qint64>();
        return n >= 0 ? std::optional(std::min(n, MAX_CAP_MB)) : std::nullopt;
    }
    // The smaller value is picked while still unsigned, so narrowing to qint64 cannot change it.
    if (value.is_number_unsigned())
        return qint64(std::min<quint64>(value.get<quint64>(), quint64(MAX_CAP_MB)));
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Fractions are cut toward zero: 2.9 reads as 2, and -0.5 reads as 0 and is accepted,
        // while -1.0 is refused.
        if (!std::isfinite(d) || std::trunc(d) < 0)
            return std::nullopt;
        // Compared before the cast, because converting a double outside the range of qint64 is
        // undefined.
        return std::trunc(d) >= double(MAX_CAP_MB) ? MAX_CAP_MB : qint64(std::trunc(d));
    }
    if (value.is_string()) {
        // toLongLong fails for words and for numbers too large alike, and this pattern tells them
        // apart. " 25 " gives 25 after trimming, "25 MB" gives nothing, and a row of twenty nines
        // gives MAX_CAP_MB.
        static const QRegularExpression digits(QStringLiteral("^\\+?[0-9]+$"));
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const qint64 n = text.toLongLong(&ok, 10);
        if (ok)
            return n >= 0 ? std::optional(std::min(n, MAX_CAP_MB)) : std::nullopt;
        // Digits past the 64-bit range are a very large cap, not a broken one.
        return digits.match(text).hasMatch() ? std::optional(MAX_CAP_MB) : std::nullopt;
    }
    return std::nullopt;
}

// Accepts a JSON number, a JSON string or bare text. "+25", for example, is not valid JSON, so it
// goes on as a string and capFromJson still reads 25 from it.
std::optional<qint64> capFromText(const QString &text) {
    OrderedJson value;
    try {
        value = jsonLoads(text);
    } catch (const LarkspanError &error) {
        ignoreError(error, "a stored value that is not JSON is read as the text it is");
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
    throw InvalidValue(QStringLiteral("Unknown cap key '%1'.  Use one of: %2.")
                         .arg(key, pythonList({CAP_KEY_HARD, CAP_KEY_WARN_IMAGE, CAP_KEY_WARN_TOTAL})));
}

// Content columns of the node tables, by node type word.
QString contentQueryFor(const QString &nodeType) {
    // The type word picks one of four fixed statements and is not itself put into the SQL. An
    // unknown word gives an empty text, which liveSet takes as nothing to search.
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

// A missing row, a NULL, an unusable value and a failed read all give no override. The failure is
// logged and not passed on, so a broken setting does not stop a picture from being added.
std::optional<qint64> ImageService::manuscriptCapOverride(const QString &key) {
    try {
        const ResultSet rs = m_db.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key});
        if (rs.empty() || isNull(rs.scalar()))
            return std::nullopt;
        return capFromText(rs.scalar().toString());
    } catch (const LarkspanError &error) {
        logError(QStringLiteral("Reading the manuscript's picture size limit; the profile's limit applies"), error);
        return std::nullopt;
    }
}

std::optional<qint64> ImageService::settingsCap(const QString &key) const {
    if (!m_settings)
        return std::nullopt;
    // A key that is not set comes back as JSON null, which capFromJson turns into no value.
    return capFromJson(m_settings->valueOr(key, OrderedJson()));
}

// Each cap is settled on its own: the manuscript's value first, then the settings, then the
// built-in default. A stored 0 is a value and ends the search, so a hard cap of 0 refuses any
// picture.
QMap<QString, qint64> ImageService::resolveCaps(const QString &manuscriptId) {
    QMap<QString, qint64> caps;
    for (const QString &key : {CAP_KEY_HARD, CAP_KEY_WARN_IMAGE, CAP_KEY_WARN_TOTAL}) {
        std::optional<qint64> value = manuscriptCapOverride(key);
        if (!value)
            value = settingsCap(key);
        // defaultCap is evaluated even when a value was found. It throws on unknown keys, so a key
        // added to this loop must be added there too.
        caps.insert(key, value.value_or(defaultCap(key)));
    }
    return caps;
}

// SUM over no rows is NULL, which COALESCE turns into 0. The stored byte_size is summed, so the
// picture data need not be loaded, and thumbnails are not counted.
qint64 ImageService::totalImageBytesForManuscript(const QString &manuscriptId) {
    return m_db
        .execute(QStringLiteral("SELECT COALESCE(SUM(byte_size), 0) FROM images WHERE manuscript_id = ?"),
                 {manuscriptId})
        .scalar()
        .toLongLong();
}

// Measured from the built-in default, not from the cap in force, so raising a cap does not raise
// its own threshold. A value exactly at the threshold does not exceed it.
qint64 ImageService::capWarningThresholdMb(const QString &key) { return defaultCap(key) * CAP_WARNING_MULTIPLIER; }

bool ImageService::capExceedsWarningThreshold(const QString &key, qint64 valueMb) {
    return valueMb > capWarningThresholdMb(key);
}

bool ImageService::hasAcknowledgedCapWarning() const {
    if (!m_settings)
        return false;
    // acknowledgeCapWarning stores a time as text, so any non-empty string counts as acknowledged.
    // Other kinds of value count by whether they are non-zero, true or non-empty.
    const OrderedJson value = m_settings->valueOr(CAP_KEY_WARNING_ACK, OrderedJson());
    if (value.is_string())
        return !value.get<std::string>().empty();
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    return !value.empty();
}

QString ImageService::acknowledgeCapWarning() {
    if (!m_settings)
        throw ImageServiceError(QStringLiteral("Cannot acknowledge cap warning -- no SettingsService."));
    const QString now = isoNowUtcMicros();
    // Settings errors are raised again as ImageServiceError, so a caller needs to handle just the
    // one family of errors.
    try {
        m_settings->setGlobal(CAP_KEY_WARNING_ACK, now.toStdString());
    } catch (const LarkspanError &error) {
        throw ImageServiceError(error.message());
    }
    return now;
}

// Draws random ids until one is free within this manuscript; another manuscript may hold the same
// id. The number of tries is bounded, so a crowded id space ends in an error and not in an endless
// loop.
QString ImageService::allocateShortId(const QString &manuscriptId) {
    QRandomGenerator *random = QRandomGenerator::system();
    // sizeof counts the closing zero byte, hence the minus one; bounded(symbols) then yields
    // indexes from 0 to symbols - 1 and cannot pick that byte. This needs CROCKFORD_ALPHABET to be
    // an array, since for a pointer sizeof would give the pointer's own size.
    const int symbols = int(sizeof(CROCKFORD_ALPHABET)) - 1;
    for (int attempt = 0; attempt < SHORT_ID_MAX_RETRIES; ++attempt) {
        QString candidate;
        for (int i = 0; i < SHORT_ID_LENGTH; ++i)
            candidate += QLatin1Char(CROCKFORD_ALPHABET[random->bounded(symbols)]);
        if (m_db.execute(QStringLiteral("SELECT 1 FROM images WHERE manuscript_id = ? AND short_id = ?"),
                         {manuscriptId, candidate})
                .empty())
            return candidate;
    }
    throw ShortIdAllocationError(QStringLiteral("Could not allocate unique short_id after %1 retries -- manuscript may "
                                                "have too many images for the 6-char Crockford ID space.")
                                     .arg(SHORT_ID_MAX_RETRIES));
}

// Runs the size check ahead of hashing and any decoding, so an oversized picture is turned away
// before that work. Nothing is written until all checks have passed.
ImageRecord ImageService::insertImage(const QString &manuscriptId, const QByteArray &data,
                                       const std::optional<QString> &originalName, const std::optional<QString> &name,
                                       const std::optional<QString> &keywords) {
    if (data.isEmpty())
        throw ImageInsertError(QStringLiteral("Image data is empty."));
    const qint64 hardCap = resolveCaps(manuscriptId).value(CAP_KEY_HARD);
    // A picture of exactly the cap passes.
    if (qint64(data.size()) > hardCap * BYTES_PER_MB)
        throw ImageTooLargeError(QStringLiteral("Image is %1 MB; the hard cap is %2 MB.  Resize or compress and try again.")
                                     .arg(QString::number(double(data.size()) / double(BYTES_PER_MB), 'f', 1))
                                     .arg(hardCap));
    const QString format = sniffImageFormat(data);
    const QString mime = acceptedFormats().value(format);
    if (format == QLatin1String("gif") && isAnimatedGif(data))
        throw AnimatedImageNotSupportedError(QStringLiteral(
            "Animated GIFs are not supported.  Use a still frame, or export the animation as a static PNG."));
    const QString digest = computeSha256Hex(data);
    // The same bytes are stored once per manuscript; a second manuscript gets its own copy.
    const ResultSet existing = m_db.execute(
        QStringLiteral("SELECT id FROM images WHERE manuscript_id = ? AND sha256 = ?"), {manuscriptId, digest});
    if (!existing.empty()) {
        // A duplicate returns the stored record unchanged, so the name, keywords and original name
        // passed with this call are not applied.
        if (auto record = getImage(existing.scalar().toString()))
            return *record;
    }
    const auto [width, height] = getDimensions(data);
    const QString id = newUuid();
    const QString shortId = allocateShortId(manuscriptId);
    const QString now = isoNowUtcMicros();
    // The values follow the column list one by one. The empty QVariant is thumb_webp, which
    // insertion leaves NULL.
    m_db.execute(QStringLiteral("INSERT INTO images (id, manuscript_id, short_id, name, keywords, sha256, mime_type, "
                                "byte_size, width_px, height_px, original_name, thumb_webp, data, created_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {id, manuscriptId, shortId, nullable(name), nullable(keywords), digest, mime, qint64(data.size()), width,
                  height, nullable(originalName), QVariant(), data, now});
    // Read back so that the caller gets the record as stored; the row was inserted just above, so
    // the lookup is expected to find it.
    return *getImage(id);
}

std::optional<ImageRecord> ImageService::getImage(const QString &imageId) {
    const ResultSet rs =
        m_db.execute(QStringLiteral("SELECT %1 FROM images WHERE id = ?").arg(IMAGE_COLUMNS), {imageId});
    if (rs.empty())
        return std::nullopt;
    return imageFromRow(rs.rows().first());
}

std::optional<ImageRecord> ImageService::getImageByShortId(const QString &manuscriptId, const QString &shortId) {
    // Short ids are matched exactly, whatever collation the column carries.
    const ResultSet rs = m_db.execute(
        QStringLiteral("SELECT %1 FROM images WHERE manuscript_id = ? AND short_id = ? COLLATE BINARY")
            .arg(IMAGE_COLUMNS),
        {manuscriptId, shortId});
    if (rs.empty())
        return std::nullopt;
    return imageFromRow(rs.rows().first());
}

// Gathers the placement ids that node content mentions. A placement row whose token is gone from
// the text is not in the set, which is how listImages tells used from unused. With scoped set, the
// one node's own content is read, without that of its children.
QSet<QString> ImageService::liveSet(const QString &manuscriptId, const QString &scopeNodeType,
                                    const QString &scopeNodeId, bool scoped) {
    QSet<QString> live;
    auto collect = [&](const QString &sql, const QVariantList &params) {
        for (const Row &row : m_db.execute(sql, params))
            if (!row.isEmpty() && !isNull(row[0]))
                live.unite(extractPlacementUuids(row[0].toString()));
    };
    if (scoped) {
        const QString sql = contentQueryFor(scopeNodeType);
        if (!sql.isEmpty())
            collect(sql, {scopeNodeId});
        return live;
    }
    collect(QStringLiteral("SELECT content FROM manuscript WHERE id = ?"), {manuscriptId});
    collect(QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ?"), {manuscriptId});
    // Scenes and sections are tied to the manuscript through their parents, hence the joins.
    collect(QStringLiteral("SELECT s.content FROM scenes s JOIN chapters c ON s.chapter_id = c.id "
                           "WHERE c.manuscript_id = ?"),
            {manuscriptId});
    collect(QStringLiteral("SELECT se.content FROM sections se JOIN scenes s ON se.scene_id = s.id "
                           "JOIN chapters c ON s.chapter_id = c.id WHERE c.manuscript_id = ?"),
            {manuscriptId});
    return live;
}

// Builds the statement and its parameters side by side. Each piece with placeholders must add its
// values at the same moment, because they bind by position.
QList<ImageRecord> ImageService::listImages(const QString &manuscriptId, const QString &sort, const QString &filter,
                                             const QString &search, const QString &scopeNodeType,
                                             const QString &scopeNodeId) {
    QString sql = QStringLiteral("SELECT %1 FROM images WHERE manuscript_id = ?").arg(IMAGE_COLUMNS);
    QVariantList params{manuscriptId};

    if (!search.isEmpty()) {
        // Both sides are lowered, so "Map" is searched as "%map%". COALESCE keeps a missing name
        // from making its comparison NULL, and the parentheses hold the three alternatives
        // together against the conditions added after them.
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
        OrderedJson ids = OrderedJson::array();
        for (const QString &id : live)
            ids.push_back(id.toStdString());
        return jsonDumps(ids);
    };
    // An empty live set means that no picture can match, so the condition is simply false and no
    // parameter is added. Otherwise the ids are compared with lower(p.id) and must be in lower
    // case themselves.
    auto requireUse = [&](const QSet<QString> &live) {
        if (live.isEmpty()) {
            sql += QStringLiteral(" AND 0");
        } else {
            sql += QStringLiteral(" AND ") + inLive;
            params << liveParam(live);
        }
    };

    // A filter word that matches none of these branches adds no condition and lists all pictures,
    // whereas an unknown sort word throws.
    if (filter == QLatin1String("used_in_research")) {
        sql += QStringLiteral(" AND EXISTS (SELECT 1 FROM research_items r WHERE r.image_id = images.id)");
    } else if (filter == QLatin1String("unused_anywhere")) {
        // Stricter than "unused" below: a picture that serves as a background, belongs to an
        // entity or is held by a research item is left out as well. With an empty live set the
        // first condition would be true for all pictures, so it is skipped.
        const QSet<QString> live = liveSet(manuscriptId);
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
        requireUse(liveSet(manuscriptId));
    } else if (filter == QLatin1String("content_scope")) {
        // Both halves of the scope are needed to find the node, and the filter then covers that
        // node's own content.
        if (scopeNodeType.isEmpty() || scopeNodeId.isEmpty())
            throw InvalidValue(QStringLiteral("content_scope filter requires scope_node_type and scope_node_id"));
        requireUse(liveSet(manuscriptId, scopeNodeType, scopeNodeId, true));
    } else if (filter == QLatin1String("unused")) {
        // Looks at the text alone, so a picture used just as a background can still be listed
        // here.
        const QSet<QString> live = liveSet(manuscriptId);
        if (!live.isEmpty()) {
            sql += QStringLiteral(" AND NOT ") + inLive;
            params << liveParam(live);
        }
    }

    // Each sort word picks a fixed clause. Pictures without a name or keywords are sorted by their
    // short id instead.
    if (sort == QLatin1String("name"))
        sql += QStringLiteral(" ORDER BY COALESCE(name, short_id) COLLATE NOCASE ASC");
    else if (sort == QLatin1String("keywords"))
        sql += QStringLiteral(" ORDER BY COALESCE(keywords, short_id) COLLATE NOCASE ASC");
    else if (sort == QLatin1String("date_added"))
        sql += QStringLiteral(" ORDER BY created_at DESC");
    else
        throw InvalidValue(
            QStringLiteral("Unknown sort '%1'.  Use 'name', 'keywords', or 'date_added'.").arg(sort));

    QList<ImageRecord> out;
    for (const Row &row : m_db.execute(sql, params))
        out.append(imageFromRow(row));
    return out;
}

// An unset argument leaves its column alone, and an empty one clears it.
ImageRecord ImageService::updateImageMetadata(const QString &imageId, const std::optional<QString> &name,
                                                const std::optional<QString> &keywords) {
    QStringList sets;
    QVariantList params;
    auto set = [&](const char *column, const std::optional<QString> &value) {
        if (!value)
            return;
        sets << QStringLiteral("%1 = ?").arg(QLatin1String(column));
        // Cleared to NULL and not to empty text, so that COALESCE in listImages falls back to the
        // short id when sorting.
        params << (value->isEmpty() ? QVariant() : QVariant(*value));
    };
    set("name", name);
    set("keywords", keywords);
    if (!sets.isEmpty()) {
        params << imageId;
        m_db.execute(QStringLiteral("UPDATE images SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))), params);
    }
    // An update that matches no row is not an error in SQL, so an unknown id shows itself here.
    // With no fields given, the call simply returns the record.
    if (auto record = getImage(imageId))
        return *record;
    throw ImageServiceError(QStringLiteral("Image %1 not found.").arg(imageId));
}

// False means that there was no such image to delete.
bool ImageService::deleteImage(const QString &imageId) {
    return m_db.execute(QStringLiteral("DELETE FROM images WHERE id = ?"), {imageId}).changedRows() > 0;
}

// An empty result means that the image does not exist. Bytes that cannot be decoded raise
// ImageInsertError before the update, so an earlier thumbnail stays in place.
std::optional<QByteArray> ImageService::regenerateThumbnail(const QString &imageId) {
    const ResultSet rs = m_db.execute(QStringLiteral("SELECT data, mime_type FROM images WHERE id = ?"), {imageId});
    if (rs.empty())
        return std::nullopt;
    const QByteArray data = rs.rows().first()[0].toByteArray();
    const QString mime = rs.rows().first()[1].toString();
    const qsizetype slash = mime.indexOf(QLatin1Char('/'));
    // The part after the slash serves as the format name: "image/png" gives "png". A text without
    // a slash is used whole.
    const QString hint = slash >= 0 ? mime.mid(slash + 1) : mime;
    const QByteArray thumb = generateThumbnailWebp(data, hint);
    m_db.execute(QStringLiteral("UPDATE images SET thumb_webp = ? WHERE id = ?"), {thumb, imageId});
    return thumb;
}

// --- placements

PlacementRecord ImageService::createPlacement(const QString &manuscriptId, const QString &imageId,
                                               const QString &placementKind, const PlacementFields &f) {
    checkVerticalAlign(f.verticalAlign);
    if (!validPlacementKinds().contains(placementKind))
        throw PlacementValidationError(QStringLiteral("Unknown placement_kind '%1'.  Use one of: %2.")
                                           .arg(placementKind, sortedChoices(validPlacementKinds())));
    // A required field must be non-empty, while a forbidden one must be unset: an inline placement
    // is refused even when its entityId holds an empty text. Entity references follow the mirror
    // image of this rule below.
    const bool hasNodeId = f.nodeId && !f.nodeId->isEmpty();
    const bool hasNodeType = f.nodeType && !f.nodeType->isEmpty();
    if (placementKind == PLACEMENT_INLINE || placementKind == PLACEMENT_BACKGROUND) {
        if (!hasNodeId || !hasNodeType)
            throw PlacementValidationError(
                QStringLiteral("placement_kind='%1' requires both node_id and node_type.").arg(placementKind));
        if (f.entityId)
            throw PlacementValidationError(
                QStringLiteral("placement_kind='%1' must not carry an entity_id.").arg(placementKind));
    } else {
        if (!f.entityId || f.entityId->isEmpty())
            throw PlacementValidationError(QStringLiteral("placement_kind='entity_reference' requires entity_id."));
        if (f.nodeId || f.nodeType)
            throw PlacementValidationError(
                QStringLiteral("placement_kind='entity_reference' must not carry a node anchor."));
    }
    // Entity references carry no node type by now, so this check concerns the inline and
    // background kinds.
    if (f.nodeType && !validNodeTypes().contains(*f.nodeType))
        throw PlacementValidationError(QStringLiteral("Unknown node_type '%1'.  Use one of: %2.")
                                           .arg(*f.nodeType, sortedChoices(validNodeTypes())));
    checkOpacity(f.bgOpacity);

    const QString id = newUuid();
    const QString now = isoNowUtcMicros();
    // created_at and updated_at share one time, so they are equal until the first change. The
    // vertical alignment falls back to the middle, so this insert does not leave it NULL.
    m_db.execute(
        QStringLiteral("INSERT INTO image_placements (id, manuscript_id, image_id, placement_kind, node_id, "
                       "node_type, entity_id, display_width_px, display_height_px, alignment, bg_opacity, bg_fit, "
                       "caption, sort_order, alt_text, vertical_align, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {id, manuscriptId, imageId, placementKind, nullable(f.nodeId), nullable(f.nodeType), nullable(f.entityId),
         nullable(f.displayWidthPx), nullable(f.displayHeightPx), nullable(f.alignment), nullable(f.bgOpacity), nullable(f.bgFit),
         nullable(f.caption), nullable(f.sortOrder), nullable(f.altText), f.verticalAlign.value_or(VERTICAL_ALIGN_MIDDLE), now,
         now});
    return *getPlacement(id);
}

std::optional<PlacementRecord> ImageService::getPlacement(const QString &placementId) {
    const ResultSet rs = m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE id = ?").arg(PLACEMENT_COLUMNS), {placementId});
    if (rs.empty())
        return std::nullopt;
    return placementFromRow(rs.rows().first());
}

QList<PlacementRecord> ImageService::listPlacementsForImage(const QString &imageId) {
    return placementsFrom(m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE image_id = ? ORDER BY created_at ASC")
            .arg(PLACEMENT_COLUMNS),
        {imageId}));
}

// Node type and node id are matched together. The words toString gives must agree with those
// createPlacement accepts, or stored placements would not be found.
QList<PlacementRecord> ImageService::listPlacementsForNode(const NodeRef &node) {
    return placementsFrom(m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE node_type = ? AND node_id = ? ORDER BY created_at ASC")
            .arg(PLACEMENT_COLUMNS),
        {toString(node.nodeType), node.nodeId}));
}

// Placements without a sort order therefore come first, and those with equal numbers follow by
// age.
QList<PlacementRecord> ImageService::listPlacementsForEntity(const QString &entityId) {
    // SQLite sorts NULL first in ascending order.
    return placementsFrom(m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE entity_id = ? ORDER BY sort_order ASC, created_at ASC")
            .arg(PLACEMENT_COLUMNS),
        {entityId}));
}

// Expects at most one background per node: with several, which one comes back is not fixed, as the
// query has no ORDER BY.
std::optional<PlacementRecord> ImageService::getBackgroundForNode(const NodeRef &node) {
    const ResultSet rs = m_db.execute(
        QStringLiteral("SELECT %1 FROM image_placements WHERE node_type = ? AND node_id = ? AND placement_kind = ?")
            .arg(PLACEMENT_COLUMNS),
        {toString(node.nodeType), node.nodeId, PLACEMENT_BACKGROUND});
    if (rs.empty())
        return std::nullopt;
    return placementFromRow(rs.rows().first());
}

// Turns a missing placement into an error; the update methods end with it, so an unknown id is
// reported although the UPDATE itself just changed nothing.
PlacementRecord ImageService::requirePlacement(const QString &placementId) {
    if (auto record = getPlacement(placementId))
        return *record;
    throw ImageServiceError(QStringLiteral("Placement %1 not found.").arg(placementId));
}

// Unset fields keep their stored values. A number cannot be cleared here; resetNaturalSize does
// that for the display size.
PlacementRecord ImageService::updatePlacementDisplay(const QString &placementId,
                                                       const PlacementDisplayUpdate &u) {
    checkOpacity(u.bgOpacity);
    checkVerticalAlign(u.verticalAlign);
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
    if (u.displayWidthPx)
        setNumber("display_width_px", *u.displayWidthPx);
    if (u.displayHeightPx)
        setNumber("display_height_px", *u.displayHeightPx);
    setText("alignment", u.alignment);
    if (u.bgOpacity)
        setNumber("bg_opacity", *u.bgOpacity);
    setText("bg_fit", u.bgFit);
    setText("caption", u.caption);
    setText("alt_text", u.altText);
    // Goes past setText, which would write NULL for an empty text; checkVerticalAlign has already
    // refused anything but the known words.
    if (u.verticalAlign)
        setNumber("vertical_align", *u.verticalAlign);
    // Added on every call, so the SET list is never empty and the statement stays valid even when
    // no field is given. The id comes after it because the WHERE placeholder is the last one.
    setNumber("updated_at", isoNowUtcMicros());
    params << placementId;
    m_db.execute(
        QStringLiteral("UPDATE image_placements SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))), params);
    return requirePlacement(placementId);
}

// Clears both sides in one statement, so a width is not left without its height.
PlacementRecord ImageService::resetNaturalSize(const QString &placementId) {
    m_db.execute(QStringLiteral("UPDATE image_placements SET display_width_px = NULL, display_height_px = NULL, "
                                "updated_at = ? WHERE id = ?"),
                 {isoNowUtcMicros(), placementId});
    return requirePlacement(placementId);
}

// The image row stays even when this was its last placement; deleteImageIfLastPlacement is the
// method that removes both.
bool ImageService::deletePlacement(const QString &placementId) {
    return m_db.execute(QStringLiteral("DELETE FROM image_placements WHERE id = ?"), {placementId}).changedRows() > 0;
}

bool ImageService::deleteImageIfLastPlacement(const QString &placementId) {
    // One transaction: a failure after the placement went must not leave an
    // image that was meant to go with it.
    return m_db.transaction([&] {
        // Read before the delete, because the image id is needed afterwards and goes with the row.
        const auto placement = getPlacement(placementId);
        if (!placement)
            return false;
        deletePlacement(placementId);
        const qint64 remaining =
            m_db.execute(QStringLiteral("SELECT COUNT(*) FROM image_placements WHERE image_id = ?"),
                         {placement->imageId})
                .scalar()
                .toLongLong();
        // False covers both an unknown placement and a picture that is still placed elsewhere.
        // With two placements, the first call leaves a count of 1 and returns false, and the
        // second finds 0, deletes the picture and returns true.
        if (remaining > 0)
            return false;
        deleteImage(placement->imageId);
        return true;
    });
}

PlacementRecord ImageService::attachImageToEntity(const QString &manuscriptId, const QString &imageId,
                                                     const QString &entityId, const std::optional<QString> &caption) {
    const QVariant largest = m_db.execute(QStringLiteral("SELECT MAX(sort_order) FROM image_placements "
                                                         "WHERE entity_id = ? AND placement_kind = ?"),
                                          {entityId, PLACEMENT_ENTITY_REF})
                                 .scalar();
    PlacementFields fields;
    fields.entityId = entityId;
    // MAX gives NULL when the entity has no numbered pictures, so the first one gets -1 + 1 = 0.
    // Numbers 0, 1 and 4 lead to 5; gaps are not filled.
    fields.sortOrder = (isNull(largest) ? -1 : largest.toLongLong()) + 1;
    fields.caption = caption;
    return createPlacement(manuscriptId, imageId, PLACEMENT_ENTITY_REF, fields);
}

// Gives each placement its index in the list as sort order. An id that belongs to another entity
// or another kind changes no row, so a result below the length of the list shows that some ids did
// not match. Placements left out of the list keep their old numbers and may then tie with new
// ones.
int ImageService::setEntityPlacementOrder(const QString &entityId, const QStringList &orderedPlacementIds) {
    if (orderedPlacementIds.isEmpty())
        return 0;
    // Taken once, so all the rows changed by this call carry the same time.
    const QString now = isoNowUtcMicros();
    // One transaction, so a failure part-way leaves the old order whole
    // rather than a list numbered half old, half new.
    return m_db.transaction([&] {
        int changed = 0;
        for (qsizetype i = 0; i < orderedPlacementIds.size(); ++i)
            changed += m_db.execute(QStringLiteral("UPDATE image_placements SET sort_order = ?, updated_at = ? "
                                                   "WHERE id = ? AND entity_id = ? AND placement_kind = ?"),
                                    {qint64(i), now, orderedPlacementIds[i], entityId, PLACEMENT_ENTITY_REF})
                           .changedRows();
        return changed;
    });
}

} // namespace larkspan
