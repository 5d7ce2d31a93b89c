#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

// Pictures made by the tests themselves: encoded images, hand-made PNG chunks and JPEG segments.
namespace wick::test {

// A picture of one colour, or of random pixels (incompressible), in 32-bit RGB.
QImage solidImage(QSize size, QColor colour);
QImage noiseImage(QSize size, quint32 seed = 1);

// The image encoded by Qt's writers ("png", "jpeg", ...), optionally with a PNG text chunk.
QByteArray encode(const QImage& image, const char* format, const QString& textKey = {},
                  const QString& textValue = {});

// CRC-32 of the PNG chunk's type and data, as the format defines it.
quint32 pngChunkCrc(QByteArrayView typeAndData);
// One complete chunk: length, type, data, CRC.
QByteArray pngChunk(QByteArrayView type, QByteArrayView data);
// The PNG with a chunk inserted right after IHDR, or right before IEND.
QByteArray insertAfterHeader(const QByteArray& png, const QByteArray& chunk);
QByteArray insertBeforeEnd(const QByteArray& png, const QByteArray& chunk);
// A PNG signature and an IHDR of the given size (8-bit RGB) with a correct CRC, nothing else.
QByteArray pngHeaderOnly(quint32 width, quint32 height);
// The names of the PNG's chunks in order.
QList<QByteArray> pngChunkTypes(const QByteArray& png);

// The JPEG with an EXIF segment holding only the given orientation, right after its start marker.
QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation);

} // namespace wick::test
