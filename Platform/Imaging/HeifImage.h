#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>

#include <optional>

namespace wick::platform {

// HEIC and HEIF stills through libheif (Qt has no reader for them here). Only the primary image
// is read: the first picture of a sequence or collection.
namespace HeifImage {

// True when the bytes begin with a HEIF file-type box that libheif claims.
bool looksLikeHeif(QByteArrayView bytes);

// The primary image's stored size (its 'ispe' box: before rotation or mirroring), read without
// decoding any picture; nullopt when the file cannot be parsed.
std::optional<QSize> storedSize(QByteArrayView bytes);

// The primary image decoded with its rotation, mirroring and cropping applied, as 8-bit RGBA
// tagged with its colour space (its ICC profile, or Display P3 when it declares those primaries).
std::optional<QImage> decodeUpright(QByteArrayView bytes);

} // namespace HeifImage

} // namespace wick::platform
