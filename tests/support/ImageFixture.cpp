/*
 * Builds still-image byte fixtures. Qt's QImageWriter encodes painted images, and PNG and ICO
 * containers are put together byte by byte, with chunk CRCs from ZipBuilder::crc32. A JPEG gets a
 * hand-made EXIF APP1 segment spliced in after its start marker. HEIC and GIF come from running
 * heif-enc, a Python script and ffmpeg through runTool inside a QTemporaryDir. The HEIC patchers
 * overwrite bytes in place at fixed offsets and return an empty array when the layout they expect
 * is absent. pixel and near read decoded results and compare them channel by channel.
 */
#include "support/ImageFixture.h"

#include "support/Command.h"
#include "support/ZipBuilder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdlib>
#include <zlib.h>

namespace ImageFixture {

namespace {

QByteArray bigEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// A chunk is four bytes of big-endian length (counting the data only), the type, the data, and a
// CRC over type and data; for example, IEND with no data is 00 00 00 00, "IEND" and its CRC, 12
// bytes in all.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    return bigEndian32(quint32(data.size())) + type + data + bigEndian32(ZipBuilder::crc32(type + data));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

QImage split(int width, int height, QColor left, QColor right, QColor marker)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, left);
    // The right half takes the odd column: for width 5, the left fill covers 2 columns and the
    // right covers 5 - 2 = 3.
    painter.fillRect(width / 2, 0, width - width / 2, height, right);
    if (marker.isValid()) {
        // The marker side is an eighth of the shorter side, but at least 1: 100x64 gives 8, and
        // 20x6 gives 1.
        const int side = std::max(1, std::min(width, height) / 8);
        painter.fillRect(0, 0, side, side, marker);
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A negative quality leaves the writer at its default.
    if (quality >= 0)
        writer.setQuality(quality);
    // On a write failure, such as an unsupported format, the result is an empty array, not partial
    // bytes.
    if (!writer.write(image))
        return {};
    return bytes;
}

QByteArray jpegWithOrientation(const QImage& image, int orientation)
{
    // The image is converted to opaque RGB32 and encoded at quality 90 before the segment is
    // spliced in.
    const QByteArray jpeg = encoded(image.convertToFormat(QImage::Format_RGB32), "jpeg", 90);
    // A big-endian TIFF structure with one IFD entry: Orientation (0x0112), SHORT, count 1.
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    // The SHORT value fills the first two bytes of the four-byte value field, big-endian;
    // char(orientation) keeps only the low byte, which is enough for 1..8, and two zero bytes pad
    // the field.
    tiff += char(0);
    tiff += char(orientation);
    tiff += QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next IFD
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // The length counts its own two bytes plus the payload, but not the FF E1 marker: the TIFF
    // part is 8 + 2 + 12 + 4 = 26 bytes and the payload is 6 + 26 = 32, so the length is 34.
    segment += char((app1.size() + 2) >> 8);
    segment += char((app1.size() + 2) & 0xFF);
    segment += app1;
    // The segment goes right after the two-byte SOI marker, ahead of every segment Qt wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header += QByteArray("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    // qCompress puts four bytes of uncompressed length ahead of the zlib stream, and mid(4) drops
    // them so IDAT holds a bare zlib stream; 16 zero bytes are far fewer than the declared size
    // needs.
    const QByteArray zlib = qCompress(QByteArray(16, '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib)
        + pngChunk("IEND", {});
}

QByteArray zeroPng(quint32 width, quint32 height, int bitDepth, int colourType)
{
    // Colour type 2 has three samples, 6 has four, and any other type is counted as one.
    const int channels = colourType == 2 ? 3 : colourType == 6 ? 4 : 1;
    // For example, width 10 at 1 bit grey gives (10 + 7) / 8 = 2 bytes plus the filter byte, 3;
    // width 1000 in 8-bit RGBA gives 4000 + 1.
    const qsizetype rowBytes = 1 + (qsizetype(width) * channels * bitDepth + 7) / 8; // filter byte first
    const QByteArray row(rowBytes, '\0');
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    QByteArray zlib;
    QByteArray out(1 << 16, Qt::Uninitialized);
    // The loop runs height + 1 times: each row pass feeds the same zero row with Z_NO_FLUSH, and
    // the extra pass at y == height feeds nothing and calls Z_FINISH. Memory therefore stays at
    // one row plus the 64 KiB output buffer, whatever the height.
    for (quint32 y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
        stream.avail_in = last ? 0 : uInt(rowBytes);
        int status = Z_OK;
        // Output is drained while deflate fills the whole buffer, since more may be pending; on
        // the last pass it is also drained until deflate stops returning Z_OK.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            zlib.append(out.constData(), out.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0 || (last && status == Z_OK));
    }
    deflateEnd(&stream);
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header += char(bitDepth);
    header += char(colourType);
    // These are the compression method, filter method and interlace bytes.
    header += QByteArray(3, '\0'); // deflate, adaptive filtering, no interlace
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib)
        + pngChunk("IEND", {});
}

QByteArray icoHolding(const QByteArray& image, int side)
{
    QByteArray ico("\0\0\1\0\1\0", 6); // reserved, type 1 (icon), one entry
    // side & 0xFF turns 256 into 0, the ICO value for 256.
    ico += char(side & 0xFF);            // 0 stands for 256
    ico += char(side & 0xFF);
    ico += QByteArray("\0\0\1\0\x20\0", 6); // no palette, reserved, one plane, 32 bits a pixel
    QByteArray little(8, '\0');
    qToLittleEndian(quint32(image.size()), little.data());
    // The image's byte count comes first, then its offset, 22: the 6-byte header plus one 16-byte
    // directory entry.
    qToLittleEndian(quint32(6 + 16), little.data() + 4);
    return ico + little + image;
}

QByteArray withIspe(QByteArray heic, quint32 width, quint32 height)
{
    // heif-enc writes the metadata before the picture data, so the first 'ispe' is the box.
    const qsizetype at = heic.indexOf("ispe");
    // at < 4 covers both a missing 'ispe' (-1) and a match too near the start to have the box's
    // four-byte size before it.
    if (at < 4)
        return {};
    // at points at the box type, so at + 8 skips the 4 type bytes and the 4 bytes of version and
    // flags, landing on width and height.
    heic.replace(at + 8, 8, bigEndian32(width) + bigEndian32(height)); // after version and flags
    return heic;
}

QByteArray withBrands(QByteArray heic, QByteArray major, const QList<QByteArray>& compatible)
{
    // The file must start with an ftyp box whose size is 16 (size, type, major brand, minor
    // version) plus 4 for each brand; three brands give 28. Otherwise the result is empty, so the
    // brand replacement never changes the box size.
    if (heic.mid(4, 4) != "ftyp" || qFromBigEndian<quint32>(heic.constData()) != quint32(16 + 4 * compatible.size()))
        return {};
    // The major brand sits at offset 8; the minor version at 12 is left as it is, and the
    // compatible brands start at 16.
    heic.replace(8, 4, major);
    for (qsizetype i = 0; i < compatible.size(); ++i)
        heic.replace(16 + 4 * i, 4, compatible[i]);
    return heic;
}

QByteArray heic(const QImage& image)
{
    // The directory and its files are removed when dir goes out of scope, so the output is read
    // before return; readFile gives an empty array when the tool wrote nothing.
    QTemporaryDir dir;
    const QString source = QDir(dir.path()).filePath("source.png");
    const QString target = QDir(dir.path()).filePath("photo.heic");
    image.convertToFormat(QImage::Format_RGB32).save(source, "png");
    runTool("heif-enc", {"-q", "80", source, "-o", target});
    return readFile(target);
}

QByteArray heicRotated(const QImage& image, int angle)
{
    QTemporaryDir dir;
    const QString source = QDir(dir.path()).filePath("plain.heic");
    const QString target = QDir(dir.path()).filePath("rotated.heic");
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        // The inner scope closes the file, so the HEIC bytes are flushed before the script opens
        // it.
        file.write(heic(image));
    }
    runTool("python3", {QStringLiteral(WICK_FIXTURES_DIR "/heif-rotate.py"), source, target, QString::number(angle)});
    return readFile(target);
}

QByteArray animatedGif(QSize size, const QList<QColor>& frames)
{
    QTemporaryDir dir;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QImage frame(size, QImage::Format_RGB32);
        frame.fill(frames[i]);
        // Frames are named frame1.png, frame2.png and so on, the names the frame%d.png input
        // pattern reads in order.
        frame.save(QDir(dir.path()).filePath(QString("frame%1.png").arg(i + 1)), "png");
    }
    const QString target = QDir(dir.path()).filePath("animation.gif");
    // An input frame rate of 4 shows each frame for 250 ms.
    runTool("ffmpeg", {"-loglevel", "error", "-y", "-framerate", "4", "-i",
                       QDir(dir.path()).filePath("frame%d.png"), target});
    return readFile(target);
}

QColor pixel(const QImage& image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

bool near(QColor a, QColor b, int tolerance)
{
    // Every channel, alpha included, must be within tolerance on its own.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace ImageFixture
