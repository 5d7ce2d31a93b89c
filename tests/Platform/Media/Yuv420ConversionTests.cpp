#include "Platform/Media/MoviePicture.h"
#include "Platform/Media/Yuv420Conversion.h"

#include <QImage>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace wick::platform;

namespace {

struct Matrix {
    const char* name;
    int colorspace;
};
const Matrix matrices[] = {{"BT.709", SWS_CS_ITU709},     {"BT.601", SWS_CS_ITU601},
                           {"BT.2020", SWS_CS_BT2020},    {"SMPTE 240M", SWS_CS_SMPTE240M},
                           {"FCC", SWS_CS_FCC}};

std::vector<std::uint8_t> randomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes)
        byte = std::uint8_t(random());
    return bytes;
}

// The colour of Y, U, V by the matrix in real numbers, as swscale reads its table, rounded and
// clamped: what each channel must lie within one of.
void exactColour(const int* coefficients, bool fullRange, int y, int u, int v, int out[3])
{
    const double chroma = fullRange ? 224.0 / 255.0 : 1.0;
    const double luma = fullRange ? y : (y - 16) * 255.0 / 219.0;
    const double cr = (v - 128) * chroma / 65536.0, cb = (u - 128) * chroma / 65536.0;
    const double blue = luma + coefficients[1] * cb;
    const double green = luma - coefficients[2] * cb - coefficients[3] * cr;
    const double red = luma + coefficients[0] * cr;
    for (const auto& [index, value] : {std::pair{0, blue}, std::pair{1, green}, std::pair{2, red}})
        out[index] = int(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

// The vector code takes whole groups of sixteen pixels and the plain code the rest of a row: for
// every width, odd ones too, a row, alone or in a pair, and with its copy in picture memory, must
// come out byte for byte as the plain code alone makes it.
TEST(Yuv420ToBgra, TheVectorCodeGivesThePlainCodesBytes)
{
    if (!Yuv420ToBgra::available())
        GTEST_SKIP() << "no AVX2 on this processor: the plain code alone converts";
    for (const bool fullRange : {false, true}) {
        const Yuv420ToBgra colours(sws_getCoefficients(SWS_CS_ITU709), fullRange);
        for (const int width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 1920, 1921}) {
            SCOPED_TRACE(testing::Message() << "width " << width << (fullRange ? " full range" : ""));
            const auto y = randomBytes(size_t(width), unsigned(width));
            const auto u = randomBytes(size_t(width + 1) / 2, unsigned(width) + 1);
            const auto v = randomBytes(size_t(width + 1) / 2, unsigned(width) + 2);
            // One more pixel than the row, to see that nothing is written past it.
            std::vector<std::uint8_t> vector(size_t(width + 1) * 4, 0xA5), plain(size_t(width + 1) * 4, 0xA5);
            colours.row(y.data(), u.data(), v.data(), vector.data(), width);
            colours.plainRow(y.data(), u.data(), v.data(), plain.data(), 0, width);
            ASSERT_EQ(vector, plain);
            EXPECT_EQ(vector[size_t(width) * 4], 0xA5);

            // Two rows under the one chroma row, the second another luma row.
            const auto below = randomBytes(size_t(width), unsigned(width) + 3);
            std::vector<std::uint8_t> pair0(vector.size(), 0xA5), pair1(vector.size(), 0xA5), plainBelow(vector.size(), 0xA5);
            colours.rows(y.data(), below.data(), u.data(), v.data(), pair0.data(), pair1.data(), width);
            colours.plainRow(below.data(), u.data(), v.data(), plainBelow.data(), 0, width);
            ASSERT_EQ(pair0, plain);
            ASSERT_EQ(pair1, plainBelow);

            // The same pair with its copy in picture memory, streamed where the rows lie on 32
            // bytes and copied where they do not (a misaligned row, or the rest of one).
            for (const size_t misalignment : {size_t(0), size_t(4)}) {
                SCOPED_TRACE(testing::Message() << "picture rows " << misalignment << " bytes off 32");
                const size_t rowBytes = size_t(width) * 4;
                const size_t room = (rowBytes + 4 + 31) / 32 * 32;
                std::vector<std::uint8_t> picture(2 * room + 64, 0xA5);
                const auto base = reinterpret_cast<std::uintptr_t>(picture.data());
                std::uint8_t* const first = picture.data() + ((32 - base % 32) % 32) + misalignment;
                std::uint8_t* const second = first + room;
                std::vector<std::uint8_t> strip0(vector.size(), 0xA5), strip1(vector.size(), 0xA5);
                colours.rows(y.data(), below.data(), u.data(), v.data(), strip0.data(), strip1.data(), first, second,
                             width);
                streamedStoresDone();
                ASSERT_EQ(strip0, plain);
                ASSERT_EQ(strip1, plainBelow);
                ASSERT_TRUE(std::equal(first, first + rowBytes, plain.begin()));
                ASSERT_TRUE(std::equal(second, second + rowBytes, plainBelow.begin()));
                EXPECT_EQ(first[rowBytes], 0xA5);
                EXPECT_EQ(second[rowBytes], 0xA5);
            }
        }
    }
}

// Every luma value with a spread of chroma values, for every matrix swscale knows and both
// ranges: each channel within one of the exact colour, and opaque.
TEST(Yuv420ToBgra, EachColourLiesWithinOneOfTheExactOne)
{
    for (const Matrix& matrix : matrices) {
        for (const bool fullRange : {false, true}) {
            SCOPED_TRACE(testing::Message() << matrix.name << (fullRange ? " full range" : " limited range"));
            const int* coefficients = sws_getCoefficients(matrix.colorspace);
            const Yuv420ToBgra colours(coefficients, fullRange);
            // A row of 256 pixels, every luma value, under one chroma pair per two pixels.
            std::vector<std::uint8_t> y(256), u(128), v(128), out(256 * 4);
            for (int i = 0; i < 256; ++i)
                y[size_t(i)] = std::uint8_t(i);
            int worst = 0;
            for (int cb = 0; cb < 256; cb += 15) {
                for (int cr = 0; cr < 256; cr += 17) {
                    std::fill(u.begin(), u.end(), std::uint8_t(cb));
                    std::fill(v.begin(), v.end(), std::uint8_t(cr));
                    colours.row(y.data(), u.data(), v.data(), out.data(), 256);
                    for (int i = 0; i < 256; ++i) {
                        int want[3];
                        exactColour(coefficients, fullRange, i, cb, cr, want);
                        for (int c = 0; c < 3; ++c)
                            worst = std::max(worst, std::abs(int(out[size_t(i) * 4 + size_t(c)]) - want[c]));
                        ASSERT_EQ(out[size_t(i) * 4 + 3], 0xFF);
                    }
                }
            }
            EXPECT_LE(worst, 1);
        }
    }
}

// The converter's own conversion of 8-bit 4:2:0 against swscale's, which it stands in for: a
// picture of random samples comes out within three of swscale's colours, which swscale's vector
// code rounds on the way to within two of the exact ones.
TEST(Yuv420ToBgra, PicturesComeOutAsSwscaleConvertsThem)
{
    if (!Yuv420ToBgra::available())
        GTEST_SKIP() << "no AVX2 on this processor: swscale converts";
    struct Case {
        int width, height;
        AVPixelFormat format;
        AVColorSpace colorspace;
        AVColorRange range;
    };
    const Case cases[] = {
        {1920, 1080, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
        {70, 40, AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
        // Odd sides, where swscale places chroma otherwise, are left to swscale.
        {67, 40, AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
        {70, 41, AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
        {64, 36, AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED},
        {66, 38, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_JPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << av_color_space_name(c.colorspace));
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        frame->format = c.format;
        frame->width = c.width;
        frame->height = c.height;
        frame->colorspace = c.colorspace;
        frame->color_range = c.range;
        ASSERT_GE(av_frame_get_buffer(frame.get(), 64), 0);
        std::mt19937 random(11);
        // Smooth areas and noise: a gradient with noise on top, so that neighbouring chroma differs.
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane ? (c.height + 1) / 2 : c.height;
            const int columns = plane ? (c.width + 1) / 2 : c.width;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] =
                        std::uint8_t((x * 3 + y * 5 + plane * 70 + int(random() % 64)) & 0xFF);
        }
        MoviePictureConverter converter;
        const QImage ours = converter.convert(frame.get());
        ASSERT_FALSE(ours.isNull());
        ASSERT_EQ(ours.size(), QSize(c.width, c.height));

        // swscale's own conversion, set up as the converter sets it up for every other format.
        const bool full = c.format == AV_PIX_FMT_YUVJ420P || c.range == AVCOL_RANGE_JPEG;
        const int matrix = c.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709
                           : c.colorspace == AVCOL_SPC_BT2020_NCL ? SWS_CS_BT2020
                                                                  : SWS_CS_ITU601;
        SwsContext* context = sws_getContext(c.width, c.height, c.format, c.width, c.height, AV_PIX_FMT_BGRA,
                                             SWS_POINT, nullptr, nullptr, nullptr);
        ASSERT_NE(context, nullptr);
        sws_setColorspaceDetails(context, sws_getCoefficients(matrix), full ? 1 : 0, sws_getCoefficients(matrix), 1, 0,
                                 1 << 16, 1 << 16);
        QImage theirs = scalerDestination(QSize(c.width, c.height));
        uint8_t* const target[4] = {theirs.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(theirs.bytesPerLine()), 0, 0, 0};
        ASSERT_EQ(sws_scale(context, frame->data, frame->linesize, 0, c.height, target, strides), c.height);
        sws_freeContext(context);

        int worst = 0;
        for (int y = 0; y < c.height; ++y) {
            const std::uint8_t* a = ours.constScanLine(y);
            const std::uint8_t* b = theirs.constScanLine(y);
            for (int i = 0; i < c.width * 4; ++i) {
                const int d = i % 4 == 3 ? (a[i] == 0xFF ? 0 : 255) : std::abs(int(a[i]) - int(b[i]));
                worst = std::max(worst, d);
            }
        }
        EXPECT_LE(worst, 3);
    }
}
