/*
 * Exercises image format sniffing, header size reading, GIF animation detection and the
 * ImageService that stores, lists and scales images. Input is mostly built in memory by fixture
 * helpers, and the early tests pass it straight to the free functions. The store-backed tests each
 * construct their own StoreFixture and then an ImageService on its database, adding rows by raw
 * SQL where a setting or research item is needed. Cap tests depend on whether a SettingsService is
 * passed in, because stored values are then read through it too. Errors are compared by full text,
 * so rewording a message in the service breaks the matching test here.
 */
#include "images/imagefixtures.h"
#include "images/storefixture.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

using Size = std::pair<qint64, qint64>;
// Lets QVariant carry the pair, which addColumn<Size> and QFETCH need. The alias is required
// because the macro would split std::pair<qint64, qint64> at its comma.
Q_DECLARE_METATYPE(Size)

class TestImageService : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs the private slots and pairs a test with its table by name: X_data runs first and
    // fills the rows, then X runs once per row. Renaming one without the other leaves the test
    // without its data.
    void headerSizes_data();
    void headerSizes();
    void truncatedHeadersGiveNoSize_data();
    void truncatedHeadersGiveNoSize();
    void sniffRefuses_data();
    void sniffRefuses();
    void gifAnimation_data();
    void gifAnimation();
    void dimensionsFallBackToDecoding();

    void insertStoresTheRecord();
    void sameBytesReturnTheFirstRecord();
    void shortIdsUseTheAlphabet();
    void insertRefuses_data();
    void insertRefuses();
    void hardCapIsInclusive();
    void capResolution_data();
    void capResolution();
    void capsClampedWhenRead_data();
    void capsClampedWhenRead();
    void capFromSettingsService();
    void capWarning();
    void acknowledgeCapWarning();
    void listFiltersAndSorts();
    void listUnusedAnywhere();
    void listRefuses();
    void metadataUpdateClears();
    void deleteImageTakesPlacements();
    void thumbnail();
};

void TestImageService::headerSizes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::addColumn<Size>("size");
    QTest::newRow("png") << pngHeader(640, 480) << "png" << Size{640, 480};
    // 70000 does not fit in 16 bits, so this row fails if only the low half of the four-byte PNG
    // width is read.
    QTest::newRow("png wide") << pngHeader(70000, 3) << "png" << Size{70000, 3};
    QTest::newRow("gif") << gif(320, 200) << "gif" << Size{320, 200};
    QTest::newRow("jpeg baseline after APP0 and DHT") << jpegHeader(1024, 768) << "jpeg" << Size{1024, 768};
    // 0xC2 is the progressive frame marker; the scan has to accept it as well as the baseline one.
    QTest::newRow("jpeg progressive") << jpegHeader(33, 44, '\xC2') << "jpeg" << Size{33, 44};
    QTest::newRow("webp VP8") << webpVp8(300, 150) << "webp" << Size{300, 150};
    // VP8L stores each side minus one in 14 bits, so 16384 is the largest side it can hold and 1
    // is the smallest, stored as zero.
    QTest::newRow("webp VP8L") << webpVp8l(16384, 1) << "webp" << Size{16384, 1};
    QTest::newRow("webp VP8X") << webpVp8x(5000, 4000) << "webp" << Size{5000, 4000};
    // Files as real encoders write them.
    QTest::newRow("encoded png") << encodedImage(31, 17, "PNG") << "png" << Size{31, 17};
    QTest::newRow("encoded jpeg") << encodedImage(31, 17, "JPEG") << "jpeg" << Size{31, 17};
    QTest::newRow("encoded webp") << encodedImage(31, 17, "WEBP") << "webp" << Size{31, 17};
}

// Checks that sniffing, the header-only reader and getDimensions agree. The header reader is
// tested by itself because getDimensions can also fall back to decoding, which would hide a header
// failure in the encoded rows.
void TestImageService::headerSizes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QFETCH(Size, size);
    QCOMPARE(sniffImageFormat(bytes), format);
    const auto read = readHeaderDimensions(bytes);
    QVERIFY(read.has_value());
    QCOMPARE(*read, size);
    QCOMPARE(getDimensions(bytes), size);
}

// Each row keeps enough bytes to be recognised as its format but gives no usable size, so sniffing
// must succeed where measuring fails. Cuts fall inside or just before the size fields, where an
// unchecked read would run past the end.
void TestImageService::truncatedHeadersGiveNoSize_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    // The PNG height occupies bytes 20 to 23, so 22 bytes hold the full width and only half of the
    // height.
    QTest::newRow("png before height") << pngHeader(10, 10).left(22) << "png";
    QTest::newRow("png zero width") << pngHeader(0, 10) << "png";
    // Six signature bytes, two for the width and only the first of the two height bytes.
    QTest::newRow("gif before height") << QByteArray("GIF89a\x0A\x00\x0A", 9) << "gif";
    QTest::newRow("jpeg without frame") << jpegHeader(10, 10).left(30) << "jpeg";
    QTest::newRow("jpeg zero height") << jpegHeader(10, 0) << "jpeg";
    // The APP0 segment claims a length of 0xFFFF, 65535 bytes, in a 14-byte buffer; the scan must
    // stop instead of jumping there.
    QTest::newRow("jpeg huge segment length") << QByteArray("\xFF\xD8\xFF\xE0\xFF\xFF\0\0\0\0\0\0\0\0", 14) << "jpeg";
    // In a simple VP8 file the width sits at bytes 26 and 27 and the height at 28 and 29, so this
    // cut keeps the width alone.
    QTest::newRow("webp VP8 cut") << webpVp8(10, 10).left(28) << "webp";
    // The packed VP8L size fills bytes 21 to 24; only the first two of those four remain.
    QTest::newRow("webp VP8L cut") << webpVp8l(10, 10).left(23) << "webp";
    // VP8X needs 30 bytes to reach the end of its three-byte height; this leaves 29.
    QTest::newRow("webp VP8X cut") << webpVp8x(10, 10).left(29) << "webp";
    QTest::newRow("webp unknown chunk") << riff(QByteArray("ALPH") + le32(0)) << "webp";
    // Twelve bytes are just enough for the RIFF and WEBP tags, so the format is known although no
    // chunk follows.
    QTest::newRow("webp bare") << QByteArray("RIFF\0\0\0\0WEBP", 12) << "webp";
}

void TestImageService::truncatedHeadersGiveNoSize() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    // Copy into a buffer of exactly that length so a read past its end
    // would be caught by the sanitizers.
    const QByteArray exact(bytes.constData(), bytes.size());
    QCOMPARE(sniffImageFormat(exact), format);
    QVERIFY(!readHeaderDimensions(exact).has_value());
    // A missing size is an empty optional from readHeaderDimensions but an exception from
    // getDimensions, whose message names the sniffed format.
    try {
        getDimensions(exact);
        QFAIL("expected ImageInsertError");
    } catch (const ImageInsertError &e) {
        QCOMPARE(e.message(), QStringLiteral("Could not determine dimensions of %1 image (malformed header?).").arg(format));
    }
}

void TestImageService::sniffRefuses_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString unknown = QStringLiteral(
        "Could not determine image format from bytes. Larkspan accepts PNG, JPEG, WebP, and still GIF only.");
    QTest::newRow("empty") << QByteArray() << "Image data is empty.";
    // One byte short of the twelve needed to see both tags, so the length has to be checked before
    // the WEBP tag is compared.
    QTest::newRow("riff shorter than 12") << QByteArray("RIFF\0\0\0\0WEB", 11) << unknown;
    // RIFF is a general container; without WEBP at offset 8 it is not accepted as an image.
    QTest::newRow("riff wave") << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) << unknown;
    // Seven of the eight PNG signature bytes; a partial match is not enough.
    QTest::newRow("png signature cut") << QByteArray("\x89PNG\r\n\x1a", 7) << unknown;
    // The start-of-image marker alone does not count as JPEG.
    QTest::newRow("two jpeg bytes") << QByteArray("\xFF\xD8", 2) << unknown;
    QTest::newRow("gif version") << QByteArray("GIF88a") << unknown;
    QTest::newRow("bmp") << QByteArray("BM\0\0\0\0", 6) << unknown;
}

// Empty input and unrecognised input both raise FormatNotSupportedError here and differ only in
// the message.
void TestImageService::sniffRefuses() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    try {
        sniffImageFormat(bytes);
        QFAIL("expected FormatNotSupportedError");
    } catch (const FormatNotSupportedError &e) {
        QCOMPARE(e.message(), message);
    }
}

void TestImageService::gifAnimation_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("animated");
    // 0x2C is also the byte that introduces a GIF frame. Counting its occurrences would see
    // several frames here, so the check has to step through the blocks and skip the colour table
    // and image data.
    QTest::newRow("still, 2C bytes in table and data") << gif(4, 4) << false;
    QTest::newRow("two frames") << gif(4, 4, 2) << true;
    // A looping extension is enough to call the file animated, even with a single frame.
    QTest::newRow("one frame with looping extension") << gif(4, 4, 1, true) << true;
    // The walk must end quietly when the data runs out; a second frame that was cut off is not
    // counted.
    QTest::newRow("cut inside the first frame") << gif(4, 4, 2).left(40) << false;
    QByteArray lateLoop = gif(4, 4);
    // The filler goes in before the last byte. Its 70000 bytes push the appended text beyond
    // offset 65536, outside the range searched for it.
    lateLoop.insert(lateLoop.size() - 1, QByteArray(70000, '\0'));
    lateLoop += "NETSCAPE2.0";
    QTest::newRow("looping text after 64 KiB") << lateLoop << false;
    // Sized so the text ends exactly on the limit: 13 header bytes + 65512 filler + 11 text bytes
    // = 65536. There is no frame, so the answer rests on the text alone.
    QByteArray early = QByteArray(65536 - 11 - 13, '\0');
    QTest::newRow("looping text ending at 64 KiB")
        << QByteArray("GIF89a\x04\x00\x04\x00\x00\x00\x00", 13) + early + "NETSCAPE2.0" << true;
}

void TestImageService::gifAnimation() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, animated);
    QCOMPARE(isAnimatedGif(bytes), animated);
}

void TestImageService::dimensionsFallBackToDecoding() {
    // A fill byte before the first marker is legal JPEG that the header
    // scan misreads as a segment running past the end; the decoder's size
    // is then the answer.
    QByteArray jpeg = encodedImage(7, 5, "JPEG");
    // For a file that starts FF D8 FF E0 00 10, the insertion gives FF D8 FF FF E0 00 10. The scan
    // then takes FF as the marker and E0 00 as the length, 57344 bytes, far more than this small
    // image holds.
    jpeg.insert(2, '\xFF');
    QVERIFY(!readHeaderDimensions(jpeg).has_value());
    QCOMPARE(getDimensions(jpeg), Size(7, 5));
}

namespace {

// Runs the work and returns the message of the E it throws, or a fixed marker text if nothing is
// thrown, so a missing error shows up as a readable mismatch. An exception of an unrelated type is
// not caught and escapes to the caller.
template <typename E>
QString messageOf(const std::function<void()> &work) {
    try {
        work();
    } catch (const E &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

void TestImageService::insertStoresTheRecord() {
    StoreFixture f;
    ImageService images(f.db);
    const QByteArray bytes = gif(12, 34);
    const ImageRecord rec = images.insertImage(f.manuscriptId, bytes, QString("cat.gif"), QString("Cat"), QString("pet fur"));
    QVERIFY(isCanonicalUuid(rec.id));
    QCOMPARE(rec.manuscriptId, f.manuscriptId);
    QCOMPARE(rec.name, std::optional<QString>("Cat"));
    QCOMPARE(rec.keywords, std::optional<QString>("pet fur"));
    QCOMPARE(rec.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(rec.mimeType, QStringLiteral("image/gif"));
    QCOMPARE(rec.byteSize, qint64(bytes.size()));
    QCOMPARE(rec.widthPx, 12);
    QCOMPARE(rec.heightPx, 34);
    QCOMPARE(rec.originalName, std::optional<QString>("cat.gif"));
    // Inserting makes no thumbnail; regenerateThumbnail fills this field later.
    QVERIFY(!rec.thumbWebp.has_value());
    QCOMPARE(rec.data, bytes);
    // The timestamp must be UTC written as +00:00, not Z, and the fraction is either absent or
    // exactly six digits.
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?\\+00:00$").match(rec.createdAt).hasMatch());
    const auto again = images.getImage(rec.id);
    QVERIFY(again.has_value());
    QCOMPARE(again->shortId, rec.shortId);
    QCOMPARE(images.getImageByShortId(f.manuscriptId, rec.shortId)->id, rec.id);
    // Short id lookup is case-sensitive. An id made only of digits, such as 123456, is unchanged
    // by toLower and is rightly found, hence the second condition.
    QVERIFY(!images.getImageByShortId(f.manuscriptId, rec.shortId.toLower()).has_value()
            || rec.shortId == rec.shortId.toLower());
    QVERIFY(!images.getImage(newUuid()).has_value());
    QCOMPARE(images.totalImageBytesForManuscript(f.manuscriptId), qint64(bytes.size()));
}

// Inserting bytes the manuscript already holds returns the existing record. The file name, name
// and keywords of the second call are dropped, not merged, even where the first record left them
// empty.
void TestImageService::sameBytesReturnTheFirstRecord() {
    StoreFixture f;
    ImageService images(f.db);
    const ImageRecord first = images.insertImage(f.manuscriptId, pngHeader(5, 5), std::nullopt, QString("First"));
    const ImageRecord second =
        images.insertImage(f.manuscriptId, pngHeader(5, 5), QString("b.png"), QString("Second"), QString("kw"));
    QCOMPARE(second.id, first.id);
    QCOMPARE(second.shortId, first.shortId);
    QCOMPARE(second.name, std::optional<QString>("First"));
    QVERIFY(!second.keywords.has_value());
    QVERIFY(!second.originalName.has_value());
    QCOMPARE(f.db.execute("SELECT COUNT(*) FROM images").scalar().toInt(), 1);
}

void TestImageService::shortIdsUseTheAlphabet() {
    StoreFixture f;
    ImageService images(f.db);
    // The character class spells out the alphabet: digits and capitals without I, L, O and U.
    const QRegularExpression shape("^[0-9A-HJKMNP-TV-Z]{6}$");
    QSet<QString> seen;
    // The size changes on each pass so that the bytes differ; identical bytes would return the
    // earlier record and leave fewer than 40 ids in the set.
    for (int i = 1; i <= 40; ++i) {
        const ImageRecord rec = images.insertImage(f.manuscriptId, pngHeader(i, i));
        QVERIFY2(shape.match(rec.shortId).hasMatch(), qPrintable(rec.shortId));
        seen.insert(rec.shortId);
    }
    QCOMPARE(seen.size(), 40);
    QCOMPARE(QByteArray(CROCKFORD_ALPHABET), QByteArray("0123456789ABCDEFGHJKMNPQRSTVWXYZ"));
}

void TestImageService::insertRefuses_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray() << "insert" << "Image data is empty.";
    QTest::newRow("unknown format") << QByteArray("BM\0\0\0\0", 6) << "format"
                                    << "Could not determine image format from bytes. Larkspan accepts PNG, JPEG, "
                                       "WebP, and still GIF only.";
    QTest::newRow("animated gif") << gif(4, 4, 2) << "animated"
                                  << "Animated GIFs are not supported.  Use a still frame, or export the "
                                     "animation as a static PNG.";
    QTest::newRow("looping gif") << gif(4, 4, 1, true) << "animated"
                                 << "Animated GIFs are not supported.  Use a still frame, or export the "
                                    "animation as a static PNG.";
    QTest::newRow("no size") << pngHeader(0, 0) << "insert"
                             << "Could not determine dimensions of png image (malformed header?).";
}

// The catch takes the base class and the casts then identify the subclass, so "insert" in the
// table means a plain ImageInsertError that is neither of the two special kinds. The final count
// shows that a refusal leaves no row behind.
void TestImageService::insertRefuses() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    StoreFixture f;
    ImageService images(f.db);
    try {
        images.insertImage(f.manuscriptId, bytes);
        QFAIL("expected an error");
    } catch (const ImageInsertError &e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(dynamic_cast<const FormatNotSupportedError *>(&e) != nullptr, kind == "format");
        QCOMPARE(dynamic_cast<const AnimatedImageNotSupportedError *>(&e) != nullptr, kind == "animated");
    }
    QCOMPARE(f.db.execute("SELECT COUNT(*) FROM images").scalar().toInt(), 0);
}

void TestImageService::hardCapIsInclusive() {
    StoreFixture f;
    ImageService images(f.db);
    QByteArray atCap = pngHeader(1, 1);
    // Pads to exactly 25 × 1048576 = 26214400 bytes. The size is read from the header, so the
    // zeros after it do not matter.
    atCap.append(QByteArray(25 * 1048576 - atCap.size(), '\0'));
    QCOMPARE(images.insertImage(f.manuscriptId, atCap).byteSize, 25 * 1048576);
    QByteArray over = pngHeader(2, 2);
    // One byte above the cap. Rounded to one decimal the message still says 25.0 MB, so the
    // comparison must be made on bytes, not on the rounded figure.
    over.append(QByteArray(25 * 1048576 + 1 - over.size(), '\0'));
    QCOMPARE(messageOf<ImageTooLargeError>([&] { images.insertImage(f.manuscriptId, over); }),
             QStringLiteral("Image is 25.0 MB; the hard cap is 25 MB.  Resize or compress and try again."));

    // Zero is a real cap, not a sign for "unset": any image with at least one byte is then too
    // large.
    f.exec("INSERT INTO manuscript_settings (key, value) VALUES ('image_cap_hard_mb', '0')");
    QCOMPARE(messageOf<ImageTooLargeError>([&] { images.insertImage(f.manuscriptId, pngHeader(3, 3)); }),
             QStringLiteral("Image is 0.0 MB; the hard cap is 0 MB.  Resize or compress and try again."));
}

// The stored value is text that is parsed as JSON, and a quoted number counts as a number. Values
// that are rejected give the built-in 25, so in those rows the expected result shows that the
// setting was skipped.
void TestImageService::capResolution_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint64>("hard");
    QTest::newRow("JSON number text") << "40" << qint64(40);
    QTest::newRow("JSON string of a number") << "\"40\"" << qint64(40);
    QTest::newRow("fraction cut towards zero") << "12.9" << qint64(12);
    QTest::newRow("zero") << "0" << qint64(0);
    // A boolean must not pass as the number 1, which would set a 1 MB cap.
    QTest::newRow("JSON true ignored") << "true" << qint64(25);
    QTest::newRow("negative ignored") << "-5" << qint64(25);
    QTest::newRow("unit ignored") << "25 MB" << qint64(25);
    QTest::newRow("list ignored") << "[40]" << qint64(25);
}

void TestImageService::capResolution() {
    QFETCH(QString, stored);
    QFETCH(qint64, hard);
    StoreFixture f;
    f.exec("INSERT INTO manuscript_settings (key, value) VALUES ('image_cap_hard_mb', ?)", {stored});
    // No SettingsService is passed, so the service has to read the manuscript's row itself. The
    // two keys without a row still appear in the result with their defaults.
    ImageService images(f.db);
    const auto caps = images.resolveCaps(f.manuscriptId);
    QCOMPARE(caps.value(CAP_KEY_HARD), hard);
    QCOMPARE(caps.value(CAP_KEY_WARN_IMAGE), 10);
    QCOMPARE(caps.value(CAP_KEY_WARN_TOTAL), 250);
    QCOMPARE(caps.size(), 3);
}

// A cap in MB is multiplied by 2^20 to get bytes, so a large stored number could overflow 64 bits.
// Too-large values are lowered to MAX_CAP_MB, while negative ones are not raised to zero but
// replaced by the default.
void TestImageService::capsClampedWhenRead_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint64>("hard");
    QTest::newRow("normal") << "40" << qint64(40);
    QTest::newRow("largest kept as it is") << QString::number(MAX_CAP_MB) << MAX_CAP_MB;
    // 8,796,093,022,208 MB is 2^63 bytes: the first cap whose byte count overflows.
    QTest::newRow("huge") << "8796093022208" << MAX_CAP_MB;
    QTest::newRow("huge as text") << "\"8796093022208\"" << MAX_CAP_MB;
    QTest::newRow("largest 64-bit") << "9223372036854775807" << MAX_CAP_MB;
    // This number does not fit in any 64-bit integer, so parsing has to recognise it as too large
    // instead of wrapping or discarding it.
    QTest::newRow("past 64-bit") << "99999999999999999999" << MAX_CAP_MB;
    QTest::newRow("past 64-bit as text") << "\"99999999999999999999\"" << MAX_CAP_MB;
    QTest::newRow("past 64-bit with exponent") << "1e30" << MAX_CAP_MB;
    QTest::newRow("negative") << "-5" << qint64(25);
    QTest::newRow("negative past 64-bit") << "-99999999999999999999" << qint64(25);
    QTest::newRow("non-number") << "plenty" << qint64(25);
}

// The same key is read here with a SettingsService attached, so a huge value must be clamped on
// that path as well. The insert afterwards catches a cap whose byte count has wrapped to something
// tiny or negative.
void TestImageService::capsClampedWhenRead() {
    QFETCH(QString, stored);
    QFETCH(qint64, hard);
    StoreFixture f;
    f.exec("INSERT INTO manuscript_settings (key, value) VALUES ('image_cap_hard_mb', ?)", {stored});
    SettingsService settings(f.db);
    ImageService images(f.db, &settings);
    QCOMPARE(images.resolveCaps(f.manuscriptId).value(CAP_KEY_HARD), hard);
    // Whatever the stored cap, a small image is within it.
    QCOMPARE(images.insertImage(f.manuscriptId, pngHeader(4, 4)).widthPx, 4);
}

void TestImageService::capFromSettingsService() {
    StoreFixture f;
    SettingsService settings(f.db);
    settings.setGlobal(CAP_KEY_WARN_TOTAL, 900);
    ImageService images(f.db, &settings);
    // With no manuscript row, the global value comes through the settings service. The later call
    // on the same object sees the new row, so caps are resolved again at each call.
    QCOMPARE(images.resolveCaps(f.manuscriptId).value(CAP_KEY_WARN_TOTAL), 900);
    // An invalid manuscript row is skipped; the settings service reads that
    // same row first, so the built-in default is what remains.
    f.exec("INSERT INTO manuscript_settings (key, value) VALUES ('image_cap_warn_total_mb', 'true')");
    QCOMPARE(images.resolveCaps(f.manuscriptId).value(CAP_KEY_WARN_TOTAL), 250);
}

// The thresholds are twice the default caps: 25 to 50, 10 to 20 and 250 to 500. The comparison is
// strict, so a cap of exactly 50 gives no warning and 51 does.
void TestImageService::capWarning() {
    QCOMPARE(ImageService::capWarningThresholdMb(CAP_KEY_HARD), 50);
    QCOMPARE(ImageService::capWarningThresholdMb(CAP_KEY_WARN_IMAGE), 20);
    QCOMPARE(ImageService::capWarningThresholdMb(CAP_KEY_WARN_TOTAL), 500);
    QVERIFY(!ImageService::capExceedsWarningThreshold(CAP_KEY_HARD, 50));
    QVERIFY(ImageService::capExceedsWarningThreshold(CAP_KEY_HARD, 51));
    QCOMPARE(messageOf<InvalidValue>([] { ImageService::capWarningThresholdMb("image_cap_soft_mb"); }),
             QStringLiteral("Unknown cap key 'image_cap_soft_mb'.  Use one of: ['image_cap_hard_mb', "
                            "'image_cap_warn_image_mb', 'image_cap_warn_total_mb']."));
}

void TestImageService::acknowledgeCapWarning() {
    StoreFixture f;
    ImageService bare(f.db);
    // Without a SettingsService the query simply answers false, but acknowledging throws because
    // there is nowhere to record it.
    QVERIFY(!bare.hasAcknowledgedCapWarning());
    QCOMPARE(messageOf<ImageServiceError>([&] { bare.acknowledgeCapWarning(); }),
             QStringLiteral("Cannot acknowledge cap warning -- no SettingsService."));

    SettingsService settings(f.db);
    ImageService images(f.db, &settings);
    QVERIFY(!images.hasAcknowledgedCapWarning());
    const QString when = images.acknowledgeCapWarning();
    QVERIFY(when.endsWith("+00:00"));
    QVERIFY(images.hasAcknowledgedCapWarning());
    // The acknowledgement is the returned timestamp, kept under "defaults" in the store's
    // configuration, so it is not tied to one manuscript.
    QCOMPARE(QString::fromStdString(f.db.loadConfig()["defaults"][CAP_KEY_WARNING_ACK.toStdString()].get<std::string>()), when);
}

void TestImageService::listFiltersAndSorts() {
    StoreFixture f;
    ImageService images(f.db);
    const ImageRecord a = images.insertImage(f.manuscriptId, pngHeader(1, 1), std::nullopt, QString("banana"), QString("Yellow fruit"));
    const ImageRecord b = images.insertImage(f.manuscriptId, pngHeader(2, 2), std::nullopt, QString("Apple"), QString("red"));
    const ImageRecord c = images.insertImage(f.manuscriptId, pngHeader(3, 3));
    auto ids = [](const QList<ImageRecord> &list) {
        QStringList out;
        for (const auto &r : list)
            out << r.id;
        return out;
    };

    // Nothing stands in the prose yet.
    QCOMPARE(images.listImages(f.manuscriptId, "name", "unused").size(), 3);
    QCOMPARE(images.listImages(f.manuscriptId, "name", "used").size(), 0);

    const QString chapter = f.addChapter("One", 1);
    const QString scene = f.addScene(chapter, "S", 1);
    const QString section = f.addSection(scene, "x", 1);
    PlacementFields at;
    at.nodeType = QString("section");
    at.nodeId = section;
    const PlacementRecord pa = images.createPlacement(f.manuscriptId, a.id, PLACEMENT_INLINE, at);
    const PlacementRecord pb = images.createPlacement(f.manuscriptId, b.id, PLACEMENT_INLINE, at);
    // Only a's token stands in prose, written in capitals; b's row has no token.
    f.setContent("sections", section, "<p>[[IMG:" + pa.id.toUpper() + "]]</p>");
    Q_UNUSED(pb);

    QCOMPARE(ids(images.listImages(f.manuscriptId, "name", "used")), QStringList{a.id});
    const QStringList unused = ids(images.listImages(f.manuscriptId, "name", "unused"));
    // Compared as sets because this check is about membership; the position of the unnamed image
    // is not fixed here.
    QCOMPARE(QSet<QString>(unused.begin(), unused.end()), (QSet<QString>{b.id, c.id}));
    QCOMPARE(ids(images.listImages(f.manuscriptId, "name", "content_scope", {}, "section", section)), QStringList{a.id});
    // The scope is the named node itself and does not reach into its children: the token is in a
    // section of this scene, yet the scene gives an empty list.
    QCOMPARE(ids(images.listImages(f.manuscriptId, "name", "content_scope", {}, "scene", scene)), QStringList{});
    // A node type that is not known gives an empty list, not an error.
    QCOMPARE(ids(images.listImages(f.manuscriptId, "name", "content_scope", {}, "volume", scene)), QStringList{});

    const QStringList byName = ids(images.listImages(f.manuscriptId, "name"));
    QVERIFY(byName.indexOf(b.id) < byName.indexOf(a.id)); // "Apple" before "banana", case aside
    const QStringList byKeywords = ids(images.listImages(f.manuscriptId, "keywords"));
    QVERIFY(byKeywords.indexOf(b.id) < byKeywords.indexOf(a.id)); // "red" before "Yellow fruit"
    QCOMPARE(images.listImages(f.manuscriptId, "date_added").size(), 3);

    // The search covers keywords as well as names and ignores case: "YELLOW" finds the image whose
    // keywords are "Yellow fruit".
    QCOMPARE(ids(images.listImages(f.manuscriptId, "name", "all", "YELLOW")), QStringList{a.id});
    // Searching by short id ignores case too, unlike getImageByShortId.
    QCOMPARE(ids(images.listImages(f.manuscriptId, "name", "all", c.shortId.toLower())), QStringList{c.id});
    // The underscore matches any single character, so all three images come back although none has
    // one in its name or keywords.
    QCOMPARE(images.listImages(f.manuscriptId, "name", "all", "_").size(), 3);
    QCOMPARE(images.listImages(f.manuscriptId, "name", "all", "nothing like it").size(), 0);

    // Research use is recorded by image_id in this table and is separate from prose: the same
    // image was listed as unused above.
    f.exec("INSERT INTO research_items (id, manuscript_id, kind, title, image_id, created_at, updated_at) "
           "VALUES (?, ?, 'image', 'r', ?, '', '')",
           {newUuid(), f.manuscriptId, c.id});
    QCOMPARE(ids(images.listImages(f.manuscriptId, "name", "used_in_research")), QStringList{c.id});
    QCOMPARE(images.listImages(newUuid()).size(), 0);
}

// Five images, of which the first four are each used in one different way: an inline token, a
// background placement, an entity attachment and a research item. Only the fifth may remain, so a
// use that the filter overlooks makes the count larger than one.
void TestImageService::listUnusedAnywhere() {
    StoreFixture f;
    ImageService images(f.db);
    const QString chapter = f.addChapter("One", 1);
    const QString entity = f.addEntity("Ann");
    QStringList id;
    for (int i = 1; i <= 5; ++i)
        id << images.insertImage(f.manuscriptId, pngHeader(i, 1), std::nullopt, QString("img%1").arg(i)).id;
    PlacementFields node;
    node.nodeType = QString("chapter");
    node.nodeId = chapter;
    const PlacementRecord inlined = images.createPlacement(f.manuscriptId, id[0], PLACEMENT_INLINE, node);
    // The tag is written in lower case here, so its own case must not matter either.
    f.setContent("chapters", chapter, "[[img:" + inlined.id + "]]");
    // A background placement counts through its row alone; no token is written for it.
    images.createPlacement(f.manuscriptId, id[1], PLACEMENT_BACKGROUND, node);
    images.attachImageToEntity(f.manuscriptId, id[2], entity);
    f.exec("INSERT INTO research_items (id, manuscript_id, kind, title, image_id, created_at, updated_at) "
           "VALUES (?, ?, 'image', 'r', ?, '', '')",
           {newUuid(), f.manuscriptId, id[3]});
    const auto unused = images.listImages(f.manuscriptId, "name", "unused_anywhere");
    QCOMPARE(unused.size(), 1);
    QCOMPARE(unused.first().id, id[4]);
}

void TestImageService::listRefuses() {
    StoreFixture f;
    ImageService images(f.db);
    QCOMPARE(messageOf<InvalidValue>([&] { images.listImages(f.manuscriptId, "size"); }),
             QStringLiteral("Unknown sort 'size'.  Use 'name', 'keywords', or 'date_added'."));
    // The node type is given but the id is not; content_scope needs both.
    QCOMPARE(messageOf<InvalidValue>([&] { images.listImages(f.manuscriptId, "name", "content_scope", {}, "scene"); }),
             QStringLiteral("content_scope filter requires scope_node_type and scope_node_id"));
}

// A missing optional leaves a field as it was, while an empty string clears it to no value. With
// the name cleared, label() falls back to the short id.
void TestImageService::metadataUpdateClears() {
    StoreFixture f;
    ImageService images(f.db);
    const ImageRecord rec = images.insertImage(f.manuscriptId, pngHeader(4, 4), std::nullopt, QString("Map"), QString("old"));
    ImageRecord updated = images.updateImageMetadata(rec.id, std::nullopt, QString("new words"));
    QCOMPARE(updated.name, std::optional<QString>("Map"));
    QCOMPARE(updated.keywords, std::optional<QString>("new words"));
    updated = images.updateImageMetadata(rec.id, QString(""));
    QVERIFY(!updated.name.has_value());
    QCOMPARE(updated.label(), rec.shortId);
    const QString missing = newUuid();
    QCOMPARE(messageOf<ImageServiceError>([&] { images.updateImageMetadata(missing, QString("x")); }),
             QStringLiteral("Image %1 not found.").arg(missing));
}

void TestImageService::deleteImageTakesPlacements() {
    StoreFixture f;
    ImageService images(f.db);
    const QString chapter = f.addChapter("One", 1);
    const ImageRecord rec = images.insertImage(f.manuscriptId, pngHeader(4, 4));
    PlacementFields node;
    node.nodeType = QString("chapter");
    node.nodeId = chapter;
    const PlacementRecord p = images.createPlacement(f.manuscriptId, rec.id, PLACEMENT_INLINE, node);
    // The return value tells whether a row was removed, so deleting the same id again gives false
    // and does not throw.
    QVERIFY(images.deleteImage(rec.id));
    QVERIFY(!images.getPlacement(p.id).has_value());
    QVERIFY(!images.deleteImage(rec.id));
}

void TestImageService::thumbnail() {
    StoreFixture f;
    ImageService images(f.db);
    const ImageRecord wide = images.insertImage(f.manuscriptId, encodedImage(600, 300));
    const auto thumb = images.regenerateThumbnail(wide.id);
    QVERIFY(thumb.has_value());
    const QImage decoded = QImage::fromData(*thumb, "WEBP");
    // The longer side is reduced to 256 and the other follows in proportion: 600 × 300 becomes 256
    // × 128.
    QCOMPARE(decoded.size(), QSize(256, 128));
    QCOMPARE(images.getImage(wide.id)->thumbWebp, thumb);

    const QImage small = QImage::fromData(generateThumbnailWebp(encodedImage(20, 90, "JPEG"), "jpeg"), "WEBP");
    // An image already within the limit keeps its size; it is never enlarged.
    QCOMPARE(small.size(), QSize(20, 90));
    const QImage tall = QImage::fromData(generateThumbnailWebp(encodedImage(100, 400), "png", 50), "WEBP");
    // With a limit of 50, 100 × 400 shrinks by 8, and the width of 12.5 is rounded up to 13.
    QCOMPARE(tall.size(), QSize(13, 50));
    QCOMPARE(messageOf<ImageInsertError>([] { generateThumbnailWebp("junk", "png"); }),
             QStringLiteral("Could not decode image bytes as png for thumbnail."));
    // An unknown id gives an empty optional here, whereas updateImageMetadata throws for one.
    QVERIFY(!images.regenerateThumbnail(newUuid()).has_value());
}

// The class is declared in a source file, so the moc output has to be included below it; otherwise
// the members that Q_OBJECT declares would have no definitions at link time.
LARKSPAN_TEST_MAIN(TestImageService)
#include "tst_imageservice.moc"
