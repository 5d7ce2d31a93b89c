#pragma once

// Turning decoded movie frames into BGRA pictures. Internal to Platform: it exposes FFmpeg types.

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QSize>

namespace wick::platform {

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
