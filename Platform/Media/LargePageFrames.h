#pragma once

// Decoded movie frames on large pages. Internal to Platform: it exposes FFmpeg types.

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <mutex>

namespace wick::platform {

// The memory a decoder writes its frames into, from a pool of buffers on the processor's large
// (2 MB) pages where the system allows. A decoder reads its reference frames block by block at
// every point of the picture, and on small pages a 1080p frame spans some eight hundred of them,
// each a miss of the address cache (with the playing movie's pictures on large pages too, the
// whole player took a few percent less processor time a 1080p picture). Software frames of the decoder's own formats only; anything else (hardware frames,
// palettes, a decoder that cannot take frames from outside) is left to libavcodec's own buffers.
// As the system may compact memory to find a large page when a buffer is first touched, it is
// for decoding threads, never the main thread.
//
// Frames may outlive this object and the decoder: each buffer holds the pool, which goes once
// the last buffer is back.
class LargePageFrames {
public:
    LargePageFrames() = default;
    ~LargePageFrames();
    LargePageFrames(const LargePageFrames&) = delete;
    LargePageFrames& operator=(const LargePageFrames&) = delete;

    // Makes CONTEXT, not yet opened, take its frames from here; this must outlive the decoder.
    void serve(AVCodecContext* context);

private:
    static int getBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    // Lays out frames of FRAME's format and size for CONTEXT; false when it cannot.
    bool prepare(AVCodecContext* context, const AVFrame* frame);

    std::mutex m_mutex;  // decoders with frame threads ask from several threads
    AVBufferPool* m_pool = nullptr;
    int m_format = -1;
    int m_width = 0;
    int m_height = 0;
    int m_linesize[4] = {};
    size_t m_offsets[4] = {};
};

} // namespace wick::platform
