#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

// Still-image fixtures made in the test: Qt's writers, a hand-written EXIF segment, a PNG header
// declaring any size, and the real heif-enc and ffmpeg tools.
namespace ImageFixture {

// WIDTH x HEIGHT, the left half LEFT and the right half RIGHT; a small marker square of MARKER
// in the top-left corner when MARKER is valid.
QImage split(int width, int height, QColor left, QColor right, QColor marker = {});

// IMAGE encoded by Qt's writer for FORMAT ("png", "jpeg", "tiff", "webp").
QByteArray encoded(const QImage& image, const char* format, int quality = -1);

// A JPEG of IMAGE carrying an EXIF APP1 segment whose Orientation tag is ORIENTATION (1..8).
QByteArray jpegWithOrientation(const QImage& image, int orientation);

// A well-formed PNG whose IHDR declares WIDTH x HEIGHT (8-bit RGBA) but whose image data is a
// few bytes: readers see the size from the header; decoding fails.
QByteArray pngDeclaring(quint32 width, quint32 height);

// A real PNG of WIDTH x HEIGHT whose samples are all zero, at BITDEPTH bits and PNG colour type
// COLOURTYPE (0 grey, 2 RGB, 6 RGBA), deflated row by row: a large picture costs little to make.
QByteArray zeroPng(quint32 width, quint32 height, int bitDepth, int colourType);

// An ICO container with one entry declaring SIDE x SIDE (1..256) whose data is IMAGE (a PNG).
QByteArray icoHolding(const QByteArray& image, int side);

// IMAGE as HEIC made by heif-enc (the test fails when the tool does).
QByteArray heic(const QImage& image);

// HEIC with its primary image's 'ispe' box rewritten to claim WIDTH x HEIGHT.
QByteArray withIspe(QByteArray heic, quint32 width, quint32 height);

// HEIC whose file-type box names MAJOR and then the compatible brands COMPATIBLE, written over
// the ones heif-enc wrote (the same count: heif-enc writes three, mif1, heic and miaf).
QByteArray withBrands(QByteArray heic, QByteArray major, const QList<QByteArray>& compatible);

// As heic, with an 'irot' property turning the primary image ANGLE degrees anticlockwise.
QByteArray heicRotated(const QImage& image, int angle);

// An animated GIF made by ffmpeg whose frames are filled with the given colours in order.
QByteArray animatedGif(QSize size, const QList<QColor>& frames);

// The pixel at (X, Y) as a QColor with alpha.
QColor pixel(const QImage& image, int x, int y);

// True when A and B differ by at most TOLERANCE in every channel (alpha included).
bool near(QColor a, QColor b, int tolerance = 8);

} // namespace ImageFixture
