/*
 * Makes test pictures and hand-built PNG and JPEG bytes: solid and seeded-noise images, Qt-encoded
 * bytes, and helpers that compute chunk CRCs, splice chunks in at fixed offsets and list chunk
 * types. Encoding failure aborts the program instead of returning empty data. The splice offsets
 * assume a PNG that starts with IHDR and ends with a 12-byte IEND.
 */
#include "support/ImageFixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

namespace wick::test {

QImage solidImage(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage noiseImage(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator generator(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = 0xFF000000u | (generator.generate() & 0xFFFFFFu);
    }
    return image;
}

QByteArray encode(const QImage& image, const char* format, const QString& textKey, const QString& textValue)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!textKey.isEmpty())
        writer.setText(textKey, textValue);
    if (!writer.write(image))
        qFatal("cannot encode a test picture as %s", format);
    return bytes;
}

quint32 pngChunkCrc(QByteArrayView typeAndData)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : typeAndData) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

static QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray pngChunk(QByteArrayView type, QByteArrayView data)
{
    const QByteArray typeAndData = type.toByteArray() + data.toByteArray();
    return bigEndian(quint32(data.size())) + typeAndData + bigEndian(pngChunkCrc(typeAndData));
}

QByteArray insertAfterHeader(const QByteArray& png, const QByteArray& chunk)
{
    // 33 bytes: the 8-byte signature, 12 bytes of chunk length, type and CRC, and 13 bytes of IHDR
    // data.
    constexpr qsizetype afterHeader = 8 + 12 + 13;
    return png.left(afterHeader) + chunk + png.mid(afterHeader);
}

QByteArray insertBeforeEnd(const QByteArray& png, const QByteArray& chunk)
{
    constexpr qsizetype endChunk = 12;
    // An IEND with no data is 12 bytes; the chunk is inserted ahead of the last 12 bytes, whatever
    // they are.
    return png.left(png.size() - endChunk) + chunk + png.right(endChunk);
}

QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    QByteArray header = bigEndian(width) + bigEndian(height);
    // Bit depth 8 and colour type 2 (RGB), then zero compression, filter and interlace bytes.
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
}

QList<QByteArray> pngChunkTypes(const QByteArray& png)
{
    QList<QByteArray> types;
    qsizetype offset = 8;
    // The walk stops once fewer than 12 bytes remain; a length that points past the end ends it
    // too, and a partial trailing chunk is ignored.
    while (offset + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + offset);
        types.append(png.mid(offset + 4, 4));
        offset += 12 + qsizetype(length);
    }
    return types;
}

QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation)
{
    // TIFF header (big-endian), one IFD with the single Orientation entry, no next IFD.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2);                       // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8);     // tag 0x0112, SHORT, count 1
    QByteArray value(4, '\0');
    // The value is written big-endian into the first two of four bytes, with the last two left
    // zero.
    qToBigEndian(orientation, value.data());
    tiff += value;
    tiff += QByteArray(4, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    QByteArray length(2, '\0');
    // The payload is 6 + 26 = 32 bytes, so the length field is 34.
    qToBigEndian(quint16(payload.size() + 2), length.data());
    segment += length + payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace wick::test
