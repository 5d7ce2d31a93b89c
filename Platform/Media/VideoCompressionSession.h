#pragma once

#include "Platform/Media/EncodedSample.h"
#include "Platform/Media/VideoSessionFailure.h"

#include <QImage>

#include <memory>

namespace wick::platform {

// An H.264 compression session for one picture size: real time, no frame reordering, every
// picture an IDR, High profile. Pictures are encoded one at a time and synchronously. Failures
// throw VideoSessionFailure.
class VideoCompressionSession {
public:
    virtual ~VideoCompressionSession() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // PICTURE is opaque BGRA (QImage::Format_RGB32) of exactly width() x height().
    virtual EncodedSample encode(const QImage& picture, qint64 presentationMicros) = 0;

    // libx264 through libavcodec. Both sides must be even: 4:2:0 pictures are cropped in steps of
    // two samples, so an odd size cannot be signalled (sizes that are not whole macroblocks, such
    // as 1080 lines, are cropped in the sequence parameter set).
    static std::unique_ptr<VideoCompressionSession> open(int width, int height);

    // The settings every session is made with.
    static constexpr int expectedFrameRate = 30;
    static constexpr qint64 averageBitRate = 40'000'000;
    // The data rate limit: 7,500,000 bytes in any one second.
    static constexpr qint64 maximumBitRate = 7'500'000 * 8;
    // Small enough that no single picture, with its parameter sets and container header, can
    // pass the feed's 2,097,152-byte picture limit.
    static constexpr qint64 bufferBits = 16'000'000;
    static constexpr int level = 51;
};

} // namespace wick::platform
