#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <optional>

namespace wick::platform {

// Still-image decoding and PNG encoding: Qt's readers (PNG, JPEG, TIFF, WebP, GIF, ...) and
// libheif for HEIC/HEIF. Only the first image of a file is ever read (the first frame of an
// animation, the first TIFF page, the HEIF primary image). No limits of the system's own live
// here: callers check the stored size first and then ask for a bounded decode.
namespace Image {

// The first image's stored pixel size, read from its header without decoding the picture
// (before any orientation is applied); nullopt when no reader recognises the bytes.
std::optional<QSize> storedSize(QByteArrayView bytes);

// SIZE scaled so that its longer side is at most MAXLONGERSIDE, keeping the aspect ratio and
// rounding the shorter side to the nearest pixel (never below 1). Smaller sizes are kept.
QSize fitted(QSize size, int maxLongerSide);

// The first image decoded upright (EXIF or HEIF orientation applied), its longer side at most
// MAXLONGERSIDE (large JPEGs decode directly at a reduced scale), converted to sRGB and to 8-bit
// ARGB32. ALLOCATIONLIMITMB bounds what a reader may allocate for the full-size picture.
std::optional<QImage> decodeUpright(QByteArrayView bytes, int maxLongerSide, int allocationLimitMB);

// An already decoded, upright picture treated as decodeUpright treats a decoded file: its longer
// side fitted to MAXLONGERSIDE, converted to sRGB and to 8-bit ARGB32.
std::optional<QImage> fittedUpright(QImage image, int maxLongerSide);

// The first image as stored (no orientation, no scaling), with Qt's default allocation limit.
std::optional<QImage> decodeStored(QByteArrayView bytes);

} // namespace Image

} // namespace wick::platform
