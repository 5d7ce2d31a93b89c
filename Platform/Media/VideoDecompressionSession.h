#pragma once

#include "Platform/Media/VideoSessionFailure.h"

#include <QByteArrayView>
#include <QImage>

#include <memory>

namespace wick::platform {

// An H.264 decompression session bound to one configuration (an avcC record with 4-byte NAL
// lengths). Each access unit must decode on its own: the picture comes out of the same call.
// Failures throw VideoSessionFailure.
class VideoDecompressionSession {
public:
    virtual ~VideoDecompressionSession() = default;

    // One access unit of length-prefixed NAL units -> an opaque BGRA picture (Format_RGB32) of
    // the decoded (cropped) size.
    virtual QImage decode(QByteArrayView accessUnit) = 0;

    // libavcodec's H.264 decoder with low delay and a single thread.
    static std::unique_ptr<VideoDecompressionSession> open(QByteArrayView decoderConfiguration);
};

} // namespace wick::platform
