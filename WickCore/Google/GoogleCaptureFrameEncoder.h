#pragma once

#include "WickCore/Google/GoogleCaptureCrop.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <optional>

namespace wick {

// Turns a captured window picture into the PNG that goes on towards the owner: the visibility
// test, the crop and the encoding. Pictures are 32-bit BGRA in memory (QImage's RGB32, ARGB32 and
// premultiplied ARGB32 on a little-endian machine); any other format counts as unusable.
class GoogleCaptureFrameEncoder {
public:
    static constexpr qsizetype maxPngBytes = 16777216;  // 16 MiB
    // The sample grid is gridSize x gridSize points spread over the picture.
    static constexpr int gridSize = 16;

    // PNG of the cropped picture; none for an invalid crop, a picture without visible pixels or a
    // failed encoding.
    std::optional<QByteArray> encode(const QImage& image, const GoogleCaptureCrop& crop) const;

    // Any pixel whose alpha is not 0, the sample grid looked at first. Colour does not matter:
    // opaque black is visible.
    static bool hasVisiblePixels(const QImage& image);

    // "Raw frame W × H · visible samples V/256 · color samples C/256", counted over the grid.
    static QString describe(const QImage& image);

    // The rectangle the crop keeps of a picture of SIZE, in top-left rows: computed with the
    // origin at the lower left and widened to whole pixels, then flipped.
    static QRect cropRectangle(QSize size, const GoogleCaptureCrop& crop);

    // PNG through the shared writer at its live effort, on the calling thread alone while the
    // frame is cheap to write (opaque pictures without an alpha channel); none when encoding
    // fails or the result exceeds 16 MiB.
    static std::optional<QByteArray> png(const QImage& image);
};

} // namespace wick
