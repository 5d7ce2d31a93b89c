#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <functional>
#include <optional>

namespace wick::platform {

// Still-image decoding and PNG encoding: Qt's readers for PNG, JPEG, TIFF, WebP and GIF, and
// libheif for HEIC/HEIF. Nothing else is decoded: the format is chosen from the file's leading
// bytes, and only that format's reader is asked, so no other image plugin that happens to
// recognise the bytes (ICO, TGA, ...) ever runs. Only the first image of a file is read (the first
// frame of an animation, the first TIFF page, the HEIF primary image), and a picture that decodes
// to another size than its header stated is refused before anything is done with it. No limits
// of the system's own live here: callers check the stored size first and then ask for a decode.
namespace Image {

enum class Format { png, jpeg, tiff, webp, gif, heif };

// The format the bytes' signature names, or nullopt for anything else.
std::optional<Format> formatOf(QByteArrayView bytes);

// Qt's image allocation limit is one setting for the whole process, read by every decode on any
// thread: it is set once, at start-up before any thread decodes, and never per call. 512 MB lets
// the largest picture the system accepts (32,000,000 pixels) decode even at 16 bytes a pixel;
// the callers' own size checks come first, so this only catches a reader that allocates more
// than the header it was judged by.
inline constexpr int processAllocationLimitMB = 512;
void setProcessAllocationLimit();

// The first image's stored pixel size, read from its header without decoding the picture
// (before any orientation is applied); nullopt when the bytes are none of the formats above or
// their reader does not take them.
std::optional<QSize> storedSize(QByteArrayView bytes);

// SIZE scaled so that its longer side is at most MAXLONGERSIDE, keeping the aspect ratio and
// rounding the shorter side to the nearest pixel (never below 1). Smaller sizes are kept.
QSize fitted(QSize size, int maxLongerSide);

// The first image decoded upright (EXIF or HEIF orientation applied), its longer side at most
// MAXLONGERSIDE (large JPEGs decode directly at a reduced scale), converted to sRGB and to 8-bit
// ARGB32. nullopt when it does not decode, or decodes to another size than its header stated.
std::optional<QImage> decodeUpright(QByteArrayView bytes, int maxLongerSide);

// An already decoded, upright picture treated as decodeUpright treats a decoded file: its longer
// side fitted to MAXLONGERSIDE, converted to sRGB and to 8-bit ARGB32.
std::optional<QImage> fittedUpright(QImage image, int maxLongerSide);

// The first image as stored (no orientation, no scaling); nullopt as for decodeUpright.
std::optional<QImage> decodeStored(QByteArrayView bytes);

// The first image as stored, at the size FIT gives for the size it decodes at (the stored size;
// for HEIF the size after its own rotation and cropping, which belong to its picture): a JPEG
// decodes directly at a reduced scale, the others in full and are then scaled smoothly. FIT must
// not enlarge. nullopt as for decodeStored.
std::optional<QImage> decodeStoredFitted(QByteArrayView bytes, const std::function<QSize(QSize)>& fit);

} // namespace Image

} // namespace wick::platform
