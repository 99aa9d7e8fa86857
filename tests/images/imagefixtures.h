#pragma once

// Tiny hand-made image headers: just the bytes the header readers look at,
// so each case shows exactly which field carries the size.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace larkspan::test {

inline QByteArray bytes2(int a, int b) {
    QByteArray out;
    out.append(char(a & 0xFF)).append(char(b & 0xFF));
    return out;
}
inline QByteArray be16(int v) { return bytes2(v >> 8, v); }
inline QByteArray le16(int v) { return bytes2(v, v >> 8); }
inline QByteArray le24(int v) { return le16(v & 0xFFFF) + QByteArray(1, char((v >> 16) & 0xFF)); }
inline QByteArray be32(quint32 v) { return be16(int(v >> 16)) + be16(int(v & 0xFFFF)); }
inline QByteArray le32(quint32 v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }

inline QByteArray pngHeader(quint32 width, quint32 height) {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           QByteArray("\x08\x06\x00\x00\x00", 5) + be32(0);
}

// A JPEG whose frame header follows an APP0 segment and a Huffman table
// (C4, which is not a frame even though it sits in the C0..CF range).
inline QByteArray jpegHeader(int width, int height, char sofMarker = '\xC0') {
    QByteArray app0 = QByteArray("\xFF\xE0", 2) + be16(16) + QByteArray("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
    QByteArray dht = QByteArray("\xFF\xC4", 2) + be16(5) + QByteArray("\x00\x01\x02", 3);
    QByteArray sof = QByteArray("\xFF", 1) + QByteArray(1, sofMarker) + be16(17) + QByteArray(1, 8) + be16(height) +
                     be16(width) + QByteArray(1, 3) + QByteArray(9, '\x11');
    return QByteArray("\xFF\xD8", 2) + app0 + dht + sof + QByteArray("\xFF\xD9", 2);
}

inline QByteArray riff(const QByteArray &chunk) { return QByteArray("RIFF") + le32(quint32(chunk.size() + 4)) + "WEBP" + chunk; }

inline QByteArray webpVp8(int width, int height) {
    // frame tag (3), start code 9D 01 2A, then 14-bit sizes with 2 scale bits
    QByteArray payload = QByteArray("\x10\x02\x00\x9d\x01\x2a", 6) + le16(width | 0x4000) + le16(height | 0x8000);
    return riff(QByteArray("VP8 ") + le32(quint32(payload.size())) + payload);
}

inline QByteArray webpVp8l(int width, int height) {
    const quint32 bits = quint32(width - 1) | (quint32(height - 1) << 14);
    QByteArray payload = QByteArray(1, '\x2f') + le32(bits);
    return riff(QByteArray("VP8L") + le32(quint32(payload.size())) + payload);
}

inline QByteArray webpVp8x(int width, int height) {
    QByteArray payload = le32(0) + le24(width - 1) + le24(height - 1);
    return riff(QByteArray("VP8X") + le32(quint32(payload.size())) + payload);
}

// A GIF89a with a global colour table and `frames` image descriptors. The
// colour table and the compressed data are full of 0x2C bytes, the image
// descriptor's introducer, so a naive byte count would call it animated.
inline QByteArray gif(int width, int height, int frames = 1, bool looping = false) {
    QByteArray out = QByteArray("GIF89a") + le16(width) + le16(height) + QByteArray("\x80\x00\x00", 3);
    out += QByteArray(6, '\x2C'); // two colours, both 2C 2C 2C
    if (looping)
        out += QByteArray("\x21\xFF\x0B", 3) + "NETSCAPE2.0" + QByteArray("\x03\x01\x00\x00\x00", 5);
    for (int i = 0; i < frames; ++i) {
        out += QByteArray("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8); // graphic control extension
        out += QByteArray(1, '\x2C') + le16(0) + le16(0) + le16(width) + le16(height) + QByteArray(1, '\0');
        out += QByteArray("\x02\x03\x2C\x2C\x2C\x00", 6);
    }
    return out + QByteArray(1, '\x3B');
}

// A real, decodable picture of the given size.
inline QByteArray encodedImage(int width, int height, const char *format = "PNG", QColor colour = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

} // namespace larkspan::test
