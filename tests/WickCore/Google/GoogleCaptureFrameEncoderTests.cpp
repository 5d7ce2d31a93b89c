#include "WickCore/Google/GoogleCaptureFrameEncoder.h"

#include "Platform/Imaging/PngWriter.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using wick::GoogleCaptureCrop;
using wick::GoogleCaptureFrameEncoder;

namespace {

QImage filled(int width, int height, QRgb colour, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

QImage decoded(const QByteArray& png)
{
    QImage image;
    EXPECT_TRUE(image.loadFromData(png, "PNG"));
    return image;
}

TEST(GoogleCaptureFrameEncoder, DescribesAndTestsVisibilityOverTheGridThenEveryPixel)
{
    QImage offGrid = filled(64, 48, qRgba(0, 0, 0, 0));
    offGrid.setPixel(1, 1, qRgba(0, 0, 0, 255));  // grid columns and rows are multiples of 4 and 3
    QImage oneOnGrid = filled(64, 48, qRgba(0, 0, 0, 0));
    oneOnGrid.setPixel(4, 3, qRgba(9, 0, 0, 1));
    struct Case {
        const char* name;
        QImage image;
        bool visible;
        QString line;
    };
    const Case cases[] = {
        {"all transparent", filled(1920, 1080, qRgba(0, 0, 0, 0)), false,
         "Raw frame 1920 × 1080 · visible samples 0/256 · color samples 0/256"},
        {"transparent but coloured bytes", filled(40, 30, qRgba(255, 0, 0, 0), QImage::Format_ARGB32), false,
         "Raw frame 40 × 30 · visible samples 0/256 · color samples 256/256"},
        {"opaque black", filled(1920, 1080, qRgb(0, 0, 0), QImage::Format_RGB32), true,
         "Raw frame 1920 × 1080 · visible samples 256/256 · color samples 0/256"},
        {"opaque colour", filled(800, 600, qRgb(10, 20, 30), QImage::Format_RGB32), true,
         "Raw frame 800 × 600 · visible samples 256/256 · color samples 256/256"},
        {"one pixel off the grid", offGrid, true,
         "Raw frame 64 × 48 · visible samples 0/256 · color samples 0/256"},
        {"one faint sample on the grid", oneOnGrid, true,
         "Raw frame 64 × 48 · visible samples 1/256 · color samples 1/256"},
        // Smaller than the grid: points repeat, clamped to the last row and column.
        {"one pixel", filled(1, 1, qRgb(1, 2, 3), QImage::Format_RGB32), true,
         "Raw frame 1 × 1 · visible samples 256/256 · color samples 256/256"},
        {"premultiplied", filled(20, 20, qRgba(0, 0, 0, 128), QImage::Format_ARGB32_Premultiplied), true,
         "Raw frame 20 × 20 · visible samples 256/256 · color samples 0/256"},
        {"not BGRA", filled(20, 20, qRgb(255, 255, 255), QImage::Format_RGB888), false,
         "Unsupported raw frame format"},
        {"no picture", QImage(), false, "Unsupported raw frame format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GoogleCaptureFrameEncoder::hasVisiblePixels(c.image), c.visible);
        EXPECT_EQ(GoogleCaptureFrameEncoder::describe(c.image), c.line);
    }
}

// The rectangle as the lower-left-origin formula gives it, flipped to top-left rows.
QRect expectedRectangle(QSize size, GoogleCaptureCrop crop)
{
    const double w = size.width();
    const double h = size.height();
    const double minX = std::floor(crop.left * w);
    const double maxX = std::ceil(crop.left * w + (1 - crop.left - crop.right) * w);
    const double minY = std::floor(crop.bottom * h);
    const double maxY = std::ceil(crop.bottom * h + (1 - crop.top - crop.bottom) * h);
    return QRect(int(minX), int(h - maxY), int(maxX - minX), int(maxY - minY));
}

TEST(GoogleCaptureFrameEncoder, CropRectangleWidensToWholePixelsFromTheLowerLeft)
{
    struct Case {
        QSize size;
        GoogleCaptureCrop crop;
        QRect expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {0.1, 0.1, 0, 0}, QRect(0, 108, 1920, 864)},
        {{1920, 1080}, {}, QRect(0, 0, 1920, 1080)},
        // 0.25 of 3 rows is 0.75: the bottom edge moves down to whole row 0, the top edge up.
        {{10, 3}, {0, 0.25, 0, 0}, QRect(0, 0, 10, 3)},
        {{10, 3}, {0.34, 0, 0, 0}, QRect(0, 1, 10, 2)},
        {{7, 5}, {0.2, 0.2, 0.3, 0.1}, QRect()},
        {{1366, 768}, {0.07, 0.13, 0.21, 0.33}, QRect()},
        {{1001, 999}, {0.4, 0.39, 0.333, 0.111}, QRect()},
        {{1, 1}, {0.4, 0.39, 0.4, 0.39}, QRect(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " " << c.crop.top << " "
                                        << c.crop.bottom << " " << c.crop.left << " " << c.crop.right);
        const QRect got = GoogleCaptureFrameEncoder::cropRectangle(c.size, c.crop);
        EXPECT_EQ(got, expectedRectangle(c.size, c.crop));
        if (!c.expected.isNull()) {
            EXPECT_EQ(got, c.expected);
        }
        EXPECT_TRUE(QRect(QPoint(0, 0), c.size).contains(got));
    }
}

TEST(GoogleCaptureFrameEncoder, EncodesTheCroppedPictureTheRightWayUp)
{
    // Red top half, green bottom half, a blue column at the right.
    QImage image = filled(1920, 1080, qRgb(220, 0, 0), QImage::Format_RGB32);
    for (int y = 540; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            image.setPixel(x, y, qRgb(0, 200, 0));
    for (int y = 0; y < 1080; ++y)
        for (int x = 1800; x < 1920; ++x)
            image.setPixel(x, y, qRgb(0, 0, 210));

    const GoogleCaptureFrameEncoder encoder{};
    // The top cut more than the bottom: the kept area starts lower.
    const std::optional<QByteArray> png = encoder.encode(image, {0.3, 0.1, 0, 0.05});
    ASSERT_TRUE(png);
    const QImage result = decoded(*png);
    ASSERT_EQ(result.size(), QSize(1824, 648));
    EXPECT_EQ(result.pixel(10, 10), qRgb(220, 0, 0));      // row 324 of the original, in the red half
    EXPECT_EQ(result.pixel(10, 215), qRgb(220, 0, 0));     // row 539
    EXPECT_EQ(result.pixel(10, 216), qRgb(0, 200, 0));     // row 540
    EXPECT_EQ(result.pixel(1823, 10), qRgb(0, 0, 210));    // the blue column survives its cut
    EXPECT_FALSE(result.hasAlphaChannel()) << "an opaque window gives a PNG without alpha";

    const std::optional<QByteArray> tall = encoder.encode(image, {0.1, 0.1, 0, 0});
    ASSERT_TRUE(tall);
    EXPECT_EQ(decoded(*tall).size(), QSize(1920, 864));
}

// The PNG holds exactly the kept part's pixels, whichever edges are cut, for an opaque and a
// translucent picture of odd width.
TEST(GoogleCaptureFrameEncoder, EncodesExactlyTheKeptPart)
{
    const GoogleCaptureCrop crops[] = {
        {0, 0, 0.25, 0}, {0, 0, 0, 0.3}, {0.1, 0.2, 0.33, 0.07}, {0.4, 0.39, 0.4, 0.39}, {0, 0.01, 0.001, 0},
    };
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage image(1001, 377, format);
        QRandomGenerator random(11);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb colour = random.generate();
                image.setPixel(x, y, format == QImage::Format_RGB32 ? colour | 0xff000000u : qPremultiply(colour));
            }
        for (const GoogleCaptureCrop& crop : crops) {
            SCOPED_TRACE(testing::Message() << format << " " << crop.top << " " << crop.bottom << " " << crop.left
                                            << " " << crop.right);
            const std::optional<QByteArray> png = GoogleCaptureFrameEncoder{}.encode(image, crop);
            ASSERT_TRUE(png);
            const QImage kept = image.copy(GoogleCaptureFrameEncoder::cropRectangle(image.size(), crop));
            const QImage result = decoded(*png);
            EXPECT_TRUE(result.convertToFormat(QImage::Format_ARGB32) == kept.convertToFormat(QImage::Format_ARGB32));
        }
    }
}

TEST(GoogleCaptureFrameEncoder, EncodesNothingForAnInvalidCropOrAnInvisiblePicture)
{
    const GoogleCaptureFrameEncoder encoder{};
    const QImage opaque = filled(100, 100, qRgb(1, 2, 3), QImage::Format_RGB32);
    EXPECT_FALSE(encoder.encode(opaque, {0.4, 0.4, 0, 0}));
    EXPECT_FALSE(encoder.encode(filled(100, 100, qRgba(0, 0, 0, 0)), {}));
    EXPECT_FALSE(encoder.encode(filled(100, 100, qRgb(1, 2, 3), QImage::Format_RGB888), {}));

    // Straight and premultiplied alpha both come out as straight alpha in the PNG.
    QImage half = filled(10, 10, qRgba(200, 100, 50, 255), QImage::Format_ARGB32_Premultiplied);
    half.setPixel(0, 0, qPremultiply(qRgba(200, 100, 50, 128)));
    const std::optional<QByteArray> png = encoder.encode(half, {});
    ASSERT_TRUE(png);
    const QImage result = decoded(*png);
    EXPECT_EQ(qAlpha(result.pixel(0, 0)), 128);
    EXPECT_NEAR(qRed(result.pixel(0, 0)), 200, 2);
}

TEST(GoogleCaptureFrameEncoder, CompressesAFlatSlide)
{
    // A slide of flat colour must compress: a frame written uncompressed is over 6 MB at this size.
    QImage slide = filled(1920, 1080, qRgb(29, 53, 87), QImage::Format_RGB32);
    for (int y = 400; y < 700; ++y)
        for (int x = 200; x < 1700; ++x)
            slide.setPixel(x, y, qRgb(230, 57, 70));
    const std::optional<QByteArray> png = GoogleCaptureFrameEncoder::png(slide);
    ASSERT_TRUE(png);
    EXPECT_LT(png->size(), 200000);
}

std::atomic<int> bandsTakenByBandThreads{0};

TEST(GoogleCaptureFrameEncoder, EncodesASlideFrameOnTheCaptureQueueAlone)
{
    // Up to 15 pictures a second: for a frame as cheap to write as a drawn slide, the writer's
    // band pool would cost its wake-ups and a copy of every band's rows at each of them, more
    // processor time than all of the encoding. A frame of several bands, several times, and the
    // same PNG as the pool's.
    QImage frame = filled(1920, 1080, qRgb(29, 53, 87), QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int block = 0; block < 40; ++block) {
        const QRgb colour = random.generate() | 0xff000000u;
        const int left = random.bounded(1800), top = random.bounded(1000);
        for (int y = top; y < top + 60; ++y)
            for (int x = left; x < left + 100; ++x)
                frame.setPixel(x, y, colour);
    }
    const std::optional<QByteArray> pooled = wick::platform::PngWriter::encode(
        frame, wick::platform::PngWriter::Alpha::DropWhenOpaque, wick::platform::PngWriter::Effort::Live);
    ASSERT_TRUE(pooled);
    bandsTakenByBandThreads = 0;
    wick::platform::PngWriter::setBandThreadHook([] { ++bandsTakenByBandThreads; });
    for (int picture = 0; picture < 5; ++picture) {
        const std::optional<QByteArray> png = GoogleCaptureFrameEncoder::png(frame);
        ASSERT_TRUE(png);
        EXPECT_TRUE(*png == *pooled);
    }
    wick::platform::PngWriter::setBandThreadHook(nullptr);
    EXPECT_EQ(bandsTakenByBandThreads.load(), 0);
}

TEST(GoogleCaptureFrameEncoder, RefusesAPngOverSixteenMebibytes)
{
    // Noise does not compress: 3000 x 2000 with alpha is about 24 MB as PNG.
    QImage noise(3000, 2000, QImage::Format_ARGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = random.generate() | 0x01000000u;
    }
    EXPECT_FALSE(GoogleCaptureFrameEncoder::png(noise));
    const std::optional<QByteArray> small = GoogleCaptureFrameEncoder::png(noise.copy(0, 0, 300, 200));
    ASSERT_TRUE(small);
    EXPECT_LE(small->size(), GoogleCaptureFrameEncoder::maxPngBytes);
}

} // namespace
