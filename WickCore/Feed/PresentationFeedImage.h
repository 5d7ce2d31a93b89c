#pragma once

#include "Platform/Imaging/PngWriter.h"
#include "WickCore/Feed/PresentationPacket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

// A still picture on the paired feed: one PNG of at most 3840 x 2160 pixels and 2 MiB. Both
// directions verify every bound; neither adapts (a picture that does not fit is refused, never
// recompressed lossily or cropped). Stateless; safe on any thread. Failures throw
// PresentationFeedError.
namespace wick::PresentationFeedImage {

// Input accepted by bounded(), checked before any decoding.
inline constexpr qsizetype maximumInputBytes = 33'554'432;
// Largest side of a picture bounded() will read.
inline constexpr int maximumInputSide = 4096;
// The frame every feed picture fits within.
inline constexpr int maximumWidth = 3840;
inline constexpr int maximumHeight = 2160;
// The picture payload limit of a feed packet.
inline constexpr qsizetype maximumPictureBytes = PresentationPacket::maximumPictureBytes;

// Reads a picture in one of the formats a slide can hold (PNG, JPEG, TIFF, WebP, GIF, HEIF), chosen
// by its signature and refused when it decodes to another size than its header states, scales it
// down to fit 3840 x 2160 (never up, stored orientation not applied) and always re-encodes it as
// PNG: at maximum compression unless EFFORT says otherwise. Every effort gives the same pixels;
// a quicker one costs a fraction of the time for a larger file, which a picture near the limit
// may no longer fit.
QByteArray bounded(QByteArrayView picture, platform::PngWriter::Effort effort = platform::PngWriter::Effort::Smallest);

// The size bounded() gives a picture of the given size (both sides in 1...4096).
QSize boundedSize(QSize source);

// Checks a received payload (PNG by its signature, one image, sides within the feed's frame, read
// from the header before anything is decoded) and decodes it.
QImage decode(QByteArrayView png);

} // namespace wick::PresentationFeedImage
