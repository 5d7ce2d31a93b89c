#include "Platform/Media/LargePageFrames.h"
#include "Platform/Media/MovieContainer.h"

#include "support/MovieFixture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace wick::platform;

namespace {

using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

// Every picture of PATH's picture track, decoded on THREADS threads, from FRAMES when given.
std::vector<Frame> decodeAll(const QString& path, int threads, LargePageFrames* frames)
{
    MovieContainer container(path);
    std::unique_ptr<AVCodecContext, CodecContextDeleter> decoder(
        openMovieDecoder(container, container.videoStream(), threads, frames));
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::vector<Frame> pictures;
    auto receive = [&] {
        for (;;) {
            Frame frame(av_frame_alloc());
            if (avcodec_receive_frame(decoder.get(), frame.get()) < 0)
                return;
            pictures.push_back(std::move(frame));
        }
    };
    while (av_read_frame(container.context(), packet.get()) >= 0) {
        if (packet->stream_index == container.videoStream() && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
            receive();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return pictures;
}

// Whether A and B hold the same visible samples in every plane.
bool samePictures(const AVFrame* a, const AVFrame* b)
{
    if (a->format != b->format || a->width != b->width || a->height != b->height)
        return false;
    const auto format = AVPixelFormat(a->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    int rowBytes[4] = {};
    if (av_image_fill_linesizes(rowBytes, format, a->width) < 0)
        return false;
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int rows = plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(a->height, descriptor->log2_chroma_h) : a->height;
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(a->data[plane] + qsizetype(y) * a->linesize[plane],
                            b->data[plane] + qsizetype(y) * b->linesize[plane], size_t(rowBytes[plane])) != 0)
                return false;
    }
    return true;
}

} // namespace

// Decoded into our own buffers a movie must come out sample for sample as into libavcodec's, for
// the formats movies come in, on one thread and on frame threads that ask for buffers side by
// side; and a frame must stay whole after the decoder and the buffers' source are gone.
TEST(LargePageFrames, DecodesAsIntoLibavcodecsOwnBuffers)
{
    MovieFixture fixture;
    struct Case {
        const char* name;
        QString size;
        const char* pixelFormat;
        int threads;
    };
    const Case cases[] = {
        {"hd.mp4", "1920x1080", "yuv420p", 1},
        {"hd-threads.mp4", "1920x1080", "yuv420p", 4},
        {"small444.mp4", "70x38", "yuv444p", 2},
        {"ten-bit.mp4", "66x38", "yuv420p10le", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = fixture.make(c.name, {"-f", "lavfi", "-i", "testsrc2=s=" + c.size + ":r=30:d=0.5", "-c:v",
                                                   "libx264", "-preset", "ultrafast", "-pix_fmt", c.pixelFormat});
        const std::vector<Frame> theirs = decodeAll(path, c.threads, nullptr);
        std::optional<LargePageFrames> frames(std::in_place);
        std::vector<Frame> ours = decodeAll(path, c.threads, &*frames);
        ASSERT_EQ(theirs.size(), 15u);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_TRUE(samePictures(ours[i].get(), theirs[i].get())) << "picture " << i;
        // A 1080p frame is large enough for large pages: its memory starts on one.
        if (c.size == "1920x1080") {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ours.front()->buf[0]->data) % (2u << 20), 0u);
        }
        // The source of the buffers gone (the decoder went with decodeAll), the frames still read.
        frames.reset();
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_TRUE(samePictures(ours[i].get(), theirs[i].get())) << "picture " << i << " afterwards";
    }
}
