#pragma once

// Turning decoded movie frames into BGRA pictures. Internal to Platform: it exposes FFmpeg types.

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QSize>

namespace wick::platform {

// swscale's vector code writes whole groups of pixels, so the last group of a row may run on past
// the row's end. Packed tightly, a picture whose width is not a whole number of groups then has its
// last row's run go past the end of its memory, over whatever lies after it on the heap (a 2 by 64
// picture by 56 bytes). Rows are padded to this many bytes, and one spare row follows as margin.
inline constexpr qsizetype kScalerRowAlignment = 64;

// An opaque BGRA picture of SIZE laid out for swscale to write into; a null image when SIZE is
// empty or cannot be allocated.
QImage scalerDestination(QSize size);

// Converts decoded frames to opaque BGRA QImages (QImage::Format_RGB32, bytes B, G, R, 0xFF) with the
// frame's own colour matrix and range. swscale assumes BT.601 unless told, which shifts the colours
// of HD material, so the matrix is always set; an unspecified matrix is read as BT.709 for HD
// sizes and BT.601 below, as players do.
class MoviePictureConverter {
public:
    MoviePictureConverter() = default;
    ~MoviePictureConverter();
    MoviePictureConverter(const MoviePictureConverter&) = delete;
    MoviePictureConverter& operator=(const MoviePictureConverter&) = delete;

    // The frame scaled to TARGET (its own size when empty); a null image when it cannot be converted.
    QImage convert(const AVFrame* frame, QSize target = {});

private:
    SwsContext* m_context = nullptr;
};

} // namespace wick::platform
