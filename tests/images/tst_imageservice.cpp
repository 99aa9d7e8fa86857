#include "images/imagefixtures.h"
#include "services/imageservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

using Size = std::pair<qint64, qint64>;
Q_DECLARE_METATYPE(Size)

class TestImageService : public QObject {
    Q_OBJECT
private slots:
    void headerSizes_data();
    void headerSizes();
    void truncatedHeadersGiveNoSize_data();
    void truncatedHeadersGiveNoSize();
    void sniffRefuses_data();
    void sniffRefuses();
    void gifAnimation_data();
    void gifAnimation();
    void dimensionsFallBackToDecoding();
};

void TestImageService::headerSizes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::addColumn<Size>("size");
    QTest::newRow("png") << pngHeader(640, 480) << "png" << Size{640, 480};
    QTest::newRow("png wide") << pngHeader(70000, 3) << "png" << Size{70000, 3};
    QTest::newRow("gif") << gif(320, 200) << "gif" << Size{320, 200};
    QTest::newRow("jpeg baseline after APP0 and DHT") << jpegHeader(1024, 768) << "jpeg" << Size{1024, 768};
    QTest::newRow("jpeg progressive") << jpegHeader(33, 44, '\xC2') << "jpeg" << Size{33, 44};
    QTest::newRow("webp VP8") << webpVp8(300, 150) << "webp" << Size{300, 150};
    QTest::newRow("webp VP8L") << webpVp8l(16384, 1) << "webp" << Size{16384, 1};
    QTest::newRow("webp VP8X") << webpVp8x(5000, 4000) << "webp" << Size{5000, 4000};
}

void TestImageService::headerSizes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QFETCH(Size, size);
    QCOMPARE(sniff_image_format(bytes), format);
    const auto read = read_header_dimensions(bytes);
    QVERIFY(read.has_value());
    QCOMPARE(*read, size);
    QCOMPARE(_get_dimensions(bytes), size);
}

void TestImageService::truncatedHeadersGiveNoSize_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::newRow("png before height") << pngHeader(10, 10).left(22) << "png";
    QTest::newRow("png zero width") << pngHeader(0, 10) << "png";
    QTest::newRow("gif before height") << QByteArray("GIF89a\x0A\x00\x0A", 9) << "gif";
    QTest::newRow("jpeg without frame") << jpegHeader(10, 10).left(30) << "jpeg";
    QTest::newRow("jpeg zero height") << jpegHeader(10, 0) << "jpeg";
    QTest::newRow("jpeg huge segment length") << QByteArray("\xFF\xD8\xFF\xE0\xFF\xFF\0\0\0\0\0\0\0\0", 14) << "jpeg";
    QTest::newRow("webp VP8 cut") << webpVp8(10, 10).left(28) << "webp";
    QTest::newRow("webp VP8L cut") << webpVp8l(10, 10).left(23) << "webp";
    QTest::newRow("webp VP8X cut") << webpVp8x(10, 10).left(29) << "webp";
    QTest::newRow("webp unknown chunk") << riff(QByteArray("ALPH") + le32(0)) << "webp";
    QTest::newRow("webp bare") << QByteArray("RIFF\0\0\0\0WEBP", 12) << "webp";
}

void TestImageService::truncatedHeadersGiveNoSize() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    // Copy into a buffer of exactly that length so a read past its end
    // would be caught by the sanitizers.
    const QByteArray exact(bytes.constData(), bytes.size());
    QCOMPARE(sniff_image_format(exact), format);
    QVERIFY(!read_header_dimensions(exact).has_value());
    try {
        _get_dimensions(exact);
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
    QTest::newRow("riff shorter than 12") << QByteArray("RIFF\0\0\0\0WEB", 11) << unknown;
    QTest::newRow("riff wave") << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) << unknown;
    QTest::newRow("png signature cut") << QByteArray("\x89PNG\r\n\x1a", 7) << unknown;
    QTest::newRow("two jpeg bytes") << QByteArray("\xFF\xD8", 2) << unknown;
    QTest::newRow("gif version") << QByteArray("GIF88a") << unknown;
    QTest::newRow("bmp") << QByteArray("BM\0\0\0\0", 6) << unknown;
}

void TestImageService::sniffRefuses() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    try {
        sniff_image_format(bytes);
        QFAIL("expected FormatNotSupportedError");
    } catch (const FormatNotSupportedError &e) {
        QCOMPARE(e.message(), message);
    }
}

void TestImageService::gifAnimation_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("animated");
    QTest::newRow("still, 2C bytes in table and data") << gif(4, 4) << false;
    QTest::newRow("two frames") << gif(4, 4, 2) << true;
    QTest::newRow("one frame with looping extension") << gif(4, 4, 1, true) << true;
    QTest::newRow("cut inside the first frame") << gif(4, 4, 2).left(40) << false;
    QByteArray lateLoop = gif(4, 4);
    lateLoop.insert(lateLoop.size() - 1, QByteArray(70000, '\0'));
    lateLoop += "NETSCAPE2.0";
    QTest::newRow("looping text after 64 KiB") << lateLoop << false;
    QByteArray early = QByteArray(65536 - 11 - 13, '\0');
    QTest::newRow("looping text ending at 64 KiB")
        << QByteArray("GIF89a\x04\x00\x04\x00\x00\x00\x00", 13) + early + "NETSCAPE2.0" << true;
}

void TestImageService::gifAnimation() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, animated);
    QCOMPARE(is_animated_gif(bytes), animated);
}

void TestImageService::dimensionsFallBackToDecoding() {
    // A fill byte before the first marker is legal JPEG that the header
    // scan misreads as a segment running past the end; the decoder's size
    // is then the answer.
    QByteArray jpeg = encodedImage(7, 5, "JPEG");
    jpeg.insert(2, '\xFF');
    QVERIFY(!read_header_dimensions(jpeg).has_value());
    QCOMPARE(_get_dimensions(jpeg), Size(7, 5));
}

LARKSPAN_TEST_MAIN(TestImageService)
#include "tst_imageservice.moc"
