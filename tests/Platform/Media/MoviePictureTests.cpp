#include "Platform/Media/MoviePicture.h"
#include "Platform/Media/PictureScaler.h"
#include "Platform/Media/ThreeHalvesReduction.h"

#include <QColor>
#include <QList>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <random>
#include <memory>
#include <thread>

using namespace wick::platform;

TEST(MoviePicturePool, ReusesTheMemoryOfPicturesNoOneHoldsAnyMore)
{
    const auto pool = MoviePicturePool::make();
    const QSize size(64, 48);
    QList<QImage> held;
    for (int i = 0; i < 3; ++i)
        held.append(pool->take(size));
    EXPECT_EQ(pool->freshBuffers(), 3u);
    const uchar* first = held.first().constBits();
    for (const QImage& image : held) {
        EXPECT_EQ(image.size(), size);
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        EXPECT_EQ(image.bytesPerLine() % kScalerRowAlignment, 0);
    }

    // A copy still held keeps its memory out of the pool; the last copy let go on another thread
    // gives it back.
    QImage copy = held.first();
    held.clear();
    QImage next = pool->take(size);
    EXPECT_NE(next.constBits(), first);
    std::thread([moved = std::move(copy)]() mutable { moved = QImage(); }).join();
    for (int i = 0; i < 2; ++i)
        held.append(pool->take(size));
    EXPECT_EQ(pool->freshBuffers(), 3u);
    EXPECT_TRUE(held[0].constBits() == first || held[1].constBits() == first);

    // Another size starts afresh; a picture outliving its pool frees its own memory.
    held.clear();
    next = QImage();
    const QImage other = pool->take({32, 32});
    EXPECT_EQ(pool->freshBuffers(), 4u);
    const QImage survivor = [&] {
        auto local = MoviePicturePool::make();
        return local->take(size);
    }();
    EXPECT_EQ(survivor.size(), size);
}

TEST(PictureScaler, ScalesToTheExactSizeKeepingFlatColours)
{
    struct Case {
        QSize from;
        QSize to;
        QImage::Format format;
    };
    const Case cases[] = {
        {{3840, 2160}, {1280, 720}, QImage::Format_RGB32},
        {{1920, 1200}, {1152, 720}, QImage::Format_RGB32},
        {{64, 48}, {640, 480}, QImage::Format_ARGB32_Premultiplied},
        {{3, 5}, {1, 1}, QImage::Format_RGB888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.width() << "x" << c.from.height());
        QImage source(c.from, c.format);
        source.fill(QColor(200, 40, 90));
        const QImage scaled = scaledPicture(source, c.to);
        ASSERT_EQ(scaled.size(), c.to);
        const QColor centre = scaled.pixelColor(c.to.width() / 2, c.to.height() / 2);
        EXPECT_NEAR(centre.red(), 200, 2);
        EXPECT_NEAR(centre.green(), 40, 2);
        EXPECT_NEAR(centre.blue(), 90, 2);
    }
    EXPECT_TRUE(scaledPicture(QImage(), {10, 10}).isNull());
    EXPECT_TRUE(scaledPicture(QImage(10, 10, QImage::Format_RGB32), {}).isNull());
}

TEST(TurnedPicture, TurnsAndFlipsPixelForPixelAsQtDoes)
{
    // Larger than one tile in both directions and of odd sides, so tile edges and far ends show.
    QImage picture(131, 70, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 37 + y) & 255, (y * 11 + x / 3) & 255, (x ^ y) & 255));
    struct Case {
        const char* label;
        QTransform orientation;
    };
    const Case cases[] = {
        {"upright", QTransform()},
        {"quarter turn", QTransform(0, 1, -1, 0, 0, 0)},
        {"half turn", QTransform(-1, 0, 0, -1, 0, 0)},
        {"three quarters", QTransform(0, -1, 1, 0, 0, 0)},
        {"mirrored", QTransform(-1, 0, 0, 1, 0, 0)},
        {"upside down", QTransform(1, 0, 0, -1, 0, 0)},
        {"transposed", QTransform(0, 1, 1, 0, 0, 0)},
        {"anti-transposed", QTransform(0, -1, -1, 0, 0, 0)},
        {"with a translation", QTransform(0, 1, -1, 0, 40, -7)},
        // Not onto pixels: Qt's own turning.
        {"doubled", QTransform(2, 0, 0, 2, 0, 0)},
    };
    const auto pool = MoviePicturePool::make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QImage expected = picture.transformed(c.orientation).convertToFormat(QImage::Format_RGB32);
        for (MoviePicturePool* memory : {static_cast<MoviePicturePool*>(nullptr), pool.get()}) {
            const QImage turned = turnedPicture(picture, c.orientation, memory);
            ASSERT_EQ(turned.size(), expected.size());
            EXPECT_EQ(turned.format(), QImage::Format_RGB32);
            EXPECT_TRUE(turned == expected);
        }
    }
    EXPECT_TRUE(turnedPicture(QImage(), QTransform(0, 1, -1, 0, 0, 0)).isNull());
}

namespace {

// The mean of the source pixels an output pixel of a reduction to two thirds covers, weighted by
// how much of each it covers, worked out from the areas themselves.
QImage areaMeans(const QImage& source)
{
    QImage reduced(source.width() / 3 * 2, source.height() / 3 * 2, QImage::Format_RGB32);
    // How much of source index I lies within output index O's span [1.5 O, 1.5 O + 1.5).
    auto overlap = [](int o, int i) {
        return std::max(0.0, std::min(1.5 * o + 1.5, i + 1.0) - std::max(1.5 * o, double(i)));
    };
    for (int y = 0; y < reduced.height(); ++y) {
        for (int x = 0; x < reduced.width(); ++x) {
            double sums[4] = {0, 0, 0, 0};
            for (int sy = y * 3 / 2; sy <= (y * 3 + 2) / 2 && sy < source.height(); ++sy) {
                for (int sx = x * 3 / 2; sx <= (x * 3 + 2) / 2 && sx < source.width(); ++sx) {
                    const double weight = overlap(x, sx) * overlap(y, sy);
                    const QRgb pixel = source.pixel(sx, sy);
                    sums[0] += weight * qBlue(pixel);
                    sums[1] += weight * qGreen(pixel);
                    sums[2] += weight * qRed(pixel);
                    sums[3] += weight * qAlpha(pixel);
                }
            }
            auto mean = [&](int i) { return int(std::lround(sums[i] / 2.25)); };
            reduced.setPixel(x, y, qRgba(mean(2), mean(1), mean(0), mean(3)));
        }
    }
    return reduced;
}

// PICTURE reduced to two thirds in one go.
QImage reducedAtOnce(const QImage& picture)
{
    ThreeHalvesReducer reducer(picture.size());
    reducer.reduce(picture, 0);
    return reducer.result();
}

QImage noise(QSize size, unsigned seed)
{
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return image;
}

} // namespace

// Whole groups of twelve source pixels go through the vector code, what is left of a row
// through the plain one: both must give each pixel its exact area mean, whether the picture is
// reduced at once or row by row as it is written, in pieces that do not fall on whole groups of
// three rows.
TEST(ThreeHalvesReduction, EachPixelIsTheMeanOfTheAreaItCovers)
{
    const QSize sizes[] = {{48, 6}, {30, 9}, {6, 3}, {3, 3}, {1926, 12}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        const QImage source = noise(size, unsigned(size.width() * 7 + size.height()));
        const QImage want = areaMeans(source);
        const QImage whole = reducedAtOnce(source);
        ASSERT_EQ(whole.size(), want.size());
        ASSERT_EQ(whole.format(), QImage::Format_RGB32);
        for (int y = 0; y < want.height(); ++y) {
            const auto* seen = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            const auto* wanted = reinterpret_cast<const QRgb*>(want.constScanLine(y));
            for (int x = 0; x < want.width(); ++x)
                ASSERT_EQ(seen[x], wanted[x]) << "at " << x << ", " << y;
        }

        // In strips of three and six rows, each in memory of its own.
        ThreeHalvesReducer rows(size);
        for (int first = 0, strip = 3; first < size.height(); first += strip, strip = 9 - strip) {
            EXPECT_TRUE(rows.result().isNull()) << "before all rows, at " << first;
            rows.reduce(source.copy(0, first, size.width(), std::min(strip, size.height() - first)), first);
        }
        EXPECT_TRUE(rows.result() == whole);
    }

    // Rows out of order, or not in whole groups of three, are refused.
    const QImage source = noise(QSize(12, 9), 3);
    for (const auto& [first, count] : {std::pair{3, 3}, std::pair{0, 4}, std::pair{0, 2}}) {
        ThreeHalvesReducer refused(source.size());
        refused.reduce(source.copy(0, first, 12, count), first);
        refused.reduce(source.copy(0, first + count, 12, 9 - first - count), first + count);
        EXPECT_TRUE(refused.result().isNull()) << first << " " << count;
    }

    // A flat colour stays exactly itself; another size or format is not reduced at all.
    QImage flat(1920, 1080, QImage::Format_RGB32);
    flat.fill(QColor(201, 37, 90));
    const QImage reduced = reducedAtOnce(flat);
    ASSERT_EQ(reduced.size(), QSize(1280, 720));
    QImage flatReduced(1280, 720, QImage::Format_RGB32);
    flatReduced.fill(QColor(201, 37, 90));
    EXPECT_TRUE(reduced == flatReduced);
    EXPECT_TRUE(reducedAtOnce(QImage(1920, 1081, QImage::Format_RGB32)).isNull());
    EXPECT_TRUE(reducedAtOnce(QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied)).isNull());
    ThreeHalvesReducer wrong(QSize(30, 9));
    wrong.reduce(QImage(33, 9, QImage::Format_RGB32), 0);
    EXPECT_TRUE(wrong.result().isNull());
}

// Converted in strips so that a reader can take the rows while they are still in the cache, a
// picture must come out exactly as converted at once, and every row must be reported written,
// in order, once: the rows reported, put together, are the picture.
TEST(MoviePictureConverter, RowsReportedAsTheyAreWrittenMakeTheSamePicture)
{
    struct Case {
        AVPixelFormat format;
        QSize size;
        QSize target;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, {64, 50}, {}},          // strips, the last a short one
        {AV_PIX_FMT_YUVJ420P, {1920, 1080}, {}},     // strips, full range
        {AV_PIX_FMT_YUV420P, {48, 30}, {64, 40}},    // strips through a scaling
        {AV_PIX_FMT_YUV444P, {40, 26}, {}},          // at once, told once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(c.format) << " " << c.size.width() << "x"
                                        << c.size.height());
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        frame->format = c.format;
        frame->width = c.size.width();
        frame->height = c.size.height();
        ASSERT_GE(av_frame_get_buffer(frame.get(), 64), 0);
        std::mt19937 random(7);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(c.format);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane ? AV_CEIL_RSHIFT(c.size.height(), descriptor->log2_chroma_h) : c.size.height();
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < frame->linesize[plane]; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] = uint8_t(random());
        }
        MoviePictureConverter atOnce;
        const QImage whole = atOnce.convert(frame.get(), c.target);
        ASSERT_FALSE(whole.isNull());

        MoviePictureConverter inStrips;
        QImage reported(whole.size(), QImage::Format_RGB32);
        reported.fill(Qt::magenta);
        int next = 0;
        int strips = 0;
        const QImage stripped = inStrips.convert(frame.get(), c.target, nullptr, [&](const QImage& rows, int first) {
            EXPECT_EQ(first, next);
            EXPECT_EQ(rows.width(), whole.width());
            EXPECT_EQ(rows.format(), QImage::Format_RGB32);
            for (int y = 0; y < rows.height() && first + y < reported.height(); ++y)
                std::copy_n(rows.constScanLine(y), rows.width() * 4, reported.scanLine(first + y));
            next = first + rows.height();
            ++strips;
        });
        EXPECT_EQ(next, whole.height());
        EXPECT_EQ(strips > 1, c.format != AV_PIX_FMT_YUV444P);
        EXPECT_TRUE(stripped == whole);
        EXPECT_TRUE(reported == whole);
    }
}
