#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <optional>

namespace wick::platform {

// HEIC and HEIF stills through libheif (Qt has no reader for them here). Only the primary image
// is read: the first picture of a sequence or collection.
namespace HeifImage {

// The largest side libheif is allowed to parse or decode; the callers' own limits are within it.
inline constexpr int maxSide = 8192;

// True when the bytes begin with a HEIF file-type box whose major or compatible brands name a
// still-image codec libheif decodes here (HEVC: heic, heix, heim, heis; AV1: avif). A generic
// major brand such as mif1 is fine when a compatible brand names the codec; whether the file
// really opens is decided by opening it.
bool looksLikeHeif(QByteArrayView bytes);

// The primary image's stored size (its 'ispe' box: before rotation or mirroring), read without
// decoding any picture; nullopt when the file cannot be parsed or states a side above maxSide.
std::optional<QSize> storedSize(QByteArrayView bytes);

// The primary image decoded with its rotation, mirroring and cropping applied, as 8-bit RGBA
// tagged with its colour space (its ICC profile, or Display P3 when it declares those primaries).
// libheif may not decode a picture with a side longer than the longer side its header states,
// and a picture that comes out at another size than the header's (after the transformations)
// is refused: nullopt, as for a file that does not decode.
std::optional<QImage> decodeUpright(QByteArrayView bytes);

} // namespace HeifImage

} // namespace wick::platform
