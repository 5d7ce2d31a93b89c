// The scaler of large window pictures gives Qt's smooth scaling pixel for pixel, for the whole
// picture and after any part of it changed, on both of its kernels.
#include "Platform/Capture/WindowPictureScaler.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <random>

using namespace wick;
using platform::WindowPictureScaler;

namespace {

using Kernels = WindowPictureScaler::Kernels;

// Noise in every byte: a filter that weighs one sample wrongly shows at once. Premultiplied
// pictures keep each colour within its alpha; RGB32 pictures have noise in the fourth byte too,
// as a depth-24 window's undefined byte.
QImage noise(QSize size, QImage::Format format, uint32_t seed)
{
    QImage image(size, format);
    std::mt19937 random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const uint32_t bits = random();
            if (format == QImage::Format_ARGB32_Premultiplied) {
                const uint32_t alpha = bits >> 24;
                auto within = [&](int shift) { return ((bits >> shift) & 0xff) * alpha / 255; };
                line[x] = (alpha << 24) | (within(16) << 16) | (within(8) << 8) | within(0);
            } else {
                line[x] = bits;
            }
        }
    }
    return image;
}

QImage qtScaled(const QImage& image, QSize target)
{
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

WindowPictureScaler::Picture scaled(WindowPictureScaler& scaler, const QImage& image, QSize target)
{
    return scaler.scale(image.constBits(), image.bytesPerLine(), image.size(), image.format(), target);
}

// Where two pictures first differ, for the failure message.
std::string firstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return "different shapes";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("first at %1,%2: %3 instead of %4")
                    .arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16).toStdString();
    return "none";
}

// SCALER's picture of SOURCE, expected to be Qt's scaling of it, which is left in QT.
WindowPictureScaler::Picture expectScaledAsQt(WindowPictureScaler& scaler, const QImage& source, QSize target, QImage& qt)
{
    const WindowPictureScaler::Picture picture = scaled(scaler, source, target);
    qt = qtScaled(source, target);
    EXPECT_TRUE(picture.image == qt) << firstDifference(picture.image, qt);
    return picture;
}

struct Shape {
    QSize source;
    QSize target;
};

// Fitted windows (3000x1500 and 8192x1000 to 1920 wide), odd sizes, one row or column left, a
// ratio just above 1 and exactly 2, a source beyond the kept copy's bound, and a side kept at its
// size (which Qt scales another way), and odd widths of the result (the fast kernel's last
// column is the plain one's).
const Shape kShapes[] = {
    {{2003, 1001}, {1917, 958}},  {{5000, 1203}, {1919, 461}},
    {{3000, 1500}, {1920, 960}},  {{8192, 1000}, {1920, 234}}, {{1921, 1081}, {1920, 1080}},
    {{2001, 999}, {1920, 958}},   {{7, 5}, {3, 2}},            {{4097, 3}, {1920, 1}},
    {{3, 4096}, {1, 1080}},       {{1000, 2000}, {540, 1080}}, {{3840, 2160}, {1920, 1080}},
    {{4300, 4100}, {1132, 1080}}, {{1921, 100}, {1920, 100}},  {{2, 2}, {1, 1}},
};

// What is drawn on a picture before it is scaled again.
struct Step {
    const char* name;
    std::function<void(QImage&)> draw;
};

std::string caseName(const Shape& shape, QImage::Format format, Kernels kernels)
{
    return QStringLiteral("%1x%2, %3, %4")
        .arg(shape.source.width()).arg(shape.source.height())
        .arg(format == QImage::Format_RGB32 ? "opaque" : "premultiplied")
        .arg(kernels == Kernels::fastest ? "fastest" : "portable")
        .toStdString();
}

// Runs CHECK(shape, format, kernels) for each of SHAPES, on both kernels and both formats.
template <typename Check>
void forEveryKernelAndFormat(std::initializer_list<Shape> shapes, Check check)
{
    for (const Kernels kernels : {Kernels::fastest, Kernels::portable})
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied})
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(caseName(shape, format, kernels));
                check(shape, format, kernels);
            }
}

TEST(WindowPictureScaler, ScalesAsQtSmoothScalingDoes)
{
    for (const Kernels kernels : {Kernels::fastest, Kernels::portable})
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied})
            for (const Shape& shape : kShapes) {
                SCOPED_TRACE(QStringLiteral("%1x%2 to %3x%4, %5, %6")
                                 .arg(shape.source.width()).arg(shape.source.height())
                                 .arg(shape.target.width()).arg(shape.target.height())
                                 .arg(format == QImage::Format_RGB32 ? "opaque" : "premultiplied")
                                 .arg(kernels == Kernels::fastest ? "fastest" : "portable")
                                 .toStdString());
                WindowPictureScaler scaler(kernels);
                // A stream's first picture is Qt's own; the scaler's kernels scale those after it.
                for (const uint32_t seed : {1u, 2u}) {
                    const QImage source = noise(shape.source, format, seed * uint32_t(shape.source.width()));
                    const WindowPictureScaler::Picture picture = scaled(scaler, source, shape.target);
                    const QImage expected = qtScaled(source, shape.target);
                    EXPECT_TRUE(picture.changed);
                    EXPECT_TRUE(picture.image == expected) << seed << ": " << firstDifference(picture.image, expected);
                }
            }
}

// A picture and what is drawn on it next, each step scaled by one scaler and compared with Qt's
// scaling of the whole picture as it then is.
TEST(WindowPictureScaler, APictureChangedInPartScalesAsTheWholePictureDoes)
{
    // Areas in the picture's own size: W and H stand for its width and height.
    const auto fill = [](std::function<QRect(int, int)> area, QRgb colour) {
        return [=](QImage& image) {
            QPainter painter(&image);
            painter.fillRect(area(image.width(), image.height()), QColor::fromRgba(colour));
        };
    };
    const Step steps[] = {
        {"the same pixels", [](QImage&) {}},
        {"one row in the middle", fill([](int w, int h) { return QRect(0, h / 2, w, 1); }, 0xff102030)},
        {"one pixel", fill([](int w, int h) { return QRect(w / 3, h / 5, 1, 1); }, 0xffffffff)},
        {"the last row", fill([](int w, int h) { return QRect(0, h - 1, w, 1); }, 0xff00ff00)},
        {"the last column", fill([](int w, int h) { return QRect(w - 1, 0, 1, h); }, 0xffff0000)},
        {"the last two rows", fill([](int w, int h) { return QRect(0, h - 2, w, 2); }, 0xff00ffff)},
        {"the first row and the top left corner", fill([](int, int) { return QRect(0, 0, 40, 1); }, 0xff0000ff)},
        {"a block across row and column boundaries",
         fill([](int w, int h) { return QRect(w / 3 - 3, h / 3 - 2, 29, 17); }, 0x80402010)},
        {"the bottom right corner", fill([](int w, int h) { return QRect(w - 5, h - 5, 5, 5); }, 0xff800000)},
        {"everything", fill([](int w, int h) { return QRect(0, 0, w, h); }, 0xff336699)},
        {"drawn again the same", fill([](int w, int h) { return QRect(0, 0, w, h); }, 0xff336699)},
        {"one row after a picture changed whole", fill([](int w, int h) { return QRect(0, h / 3, w, 1); }, 0xff010203)},
    };
    // A window that changes whole at every picture for a while, then in one row, then not at all:
    // the pictures scaled whole without a kept copy, and those after, are Qt's too.
    std::vector<Step> busy;
    for (int n = 0; n < 12; ++n)
        busy.push_back({"changed whole again", fill([](int w, int h) { return QRect(0, 0, w, h); }, 0xff000000u | uint32_t(n * 0x10101))});
    for (const Step& step : {steps[1], steps[2], steps[0], steps[6], steps[4]})
        busy.push_back(step);
    forEveryKernelAndFormat(
        {{{3000, 1500}, {1920, 960}}, {{8192, 1000}, {1920, 234}}, {{2001, 999}, {1920, 958}},
         {{4300, 4100}, {1132, 1080}}},
        [&](const Shape& shape, QImage::Format format, Kernels kernels) {
            QImage source = noise(shape.source, format, 7);
            WindowPictureScaler scaler(kernels);
            ASSERT_TRUE(scaled(scaler, source, shape.target).changed);
            QImage before = qtScaled(source, shape.target);
            std::vector<Step> all(std::begin(steps), std::end(steps));
            // (A picture beyond the kept copy's bound is scaled whole every time anyway.)
            if (qsizetype(shape.source.width()) * shape.source.height() * 4 <= WindowPictureScaler::maxKeptSourceBytes)
                all.insert(all.end(), busy.begin(), busy.end());
            for (const Step& step : all) {
                SCOPED_TRACE(step.name);
                step.draw(source);
                QImage expected;
                const WindowPictureScaler::Picture picture = expectScaledAsQt(scaler, source, shape.target, expected);
                // Changed exactly when the scaled picture is another: Qt's filter gives the last
                // row or column of some sizes no weight, and a drawing there changes nothing.
                EXPECT_EQ(picture.changed, expected != before);
                before = expected;
            }
            EXPECT_FALSE(scaled(scaler, source, shape.target).changed) << "unchanged at the end";
        });
}

// Runs of rows that repeat the row above them, as flat backgrounds, margins and the bars beside a
// slide do, of every length from one row up; each run's row is noise, so a row of the result taken
// from the wrong rows shows at once.
QImage runsOfRows(QSize size, QImage::Format format, uint32_t seed)
{
    const QImage rows = noise(size, format, seed);
    QImage image(size, format);
    const int lengths[] = {1, 2, 3, 1, 4, 5, 1, 1, 7, 13, 2, 64, 3, 200};
    int y = 0;
    for (int run = 0; y < size.height(); ++run) {
        const int length = lengths[run % std::size(lengths)];
        for (int r = 0; r < length && y < size.height(); ++r, ++y)
            std::memcpy(image.scanLine(y), rows.constScanLine(y - r), size_t(image.bytesPerLine()));
    }
    return image;
}

TEST(WindowPictureScaler, RunsOfTheSameRowScaleAsQtSmoothScalingDoes)
{
    // A row of the result read from the same rows as the row above it is taken from that row. Each
    // picture after the first is scaled by the kernels: runs of rows, then one of its rows changed
    // in the middle of a long run, then the last one in it, then only the undefined byte of an
    // opaque row (the same pixels; its row no longer the same bytes as the one above), then runs
    // that start a row later.
    const auto row = [](QImage& image, int y, QRgb colour) {
        std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), image.width(), colour);
    };
    const Step steps[] = {
        {"runs of rows", [](QImage&) {}},
        {"a row in a long run", [&](QImage& image) { row(image, image.height() - 100, 0xff204060); }},
        {"the last row of a run", [&](QImage& image) { row(image, 306, 0xff0000ff); }},
        {"the undefined byte",
         [](QImage& image) {
             if (image.format() == QImage::Format_RGB32)
                 image.scanLine(10)[4 * 5 + 3] ^= 0x5a;
         }},
        {"runs a row later",
         [](QImage& image) {
             const QImage shifted = image.copy();
             for (int y = 1; y < image.height(); ++y)
                 std::memcpy(image.scanLine(y), shifted.constScanLine(y - 1), size_t(image.bytesPerLine()));
         }},
    };
    forEveryKernelAndFormat(
        {{{3000, 1500}, {1920, 960}}, {{2001, 999}, {1920, 958}}, {{8192, 1000}, {1920, 234}},
         {{1000, 2000}, {540, 1080}}},
        [&](const Shape& shape, QImage::Format format, Kernels kernels) {
            WindowPictureScaler scaler(kernels);
            ASSERT_TRUE(scaled(scaler, noise(shape.source, format, 11), shape.target).changed);
            QImage source = runsOfRows(shape.source, format, 12);
            for (const Step& step : steps) {
                SCOPED_TRACE(step.name);
                step.draw(source);
                QImage expected;
                expectScaledAsQt(scaler, source, shape.target, expected);
            }
        });
}

TEST(WindowPictureScaler, APictureStillHeldKeepsItsPixels)
{
    const QSize size(3000, 1500);
    const QSize target(1920, 960);
    QImage source = noise(size, QImage::Format_RGB32, 3);
    WindowPictureScaler scaler;
    const QImage held = scaled(scaler, source, target).image;
    const QImage before = qtScaled(source, target);
    // A change while the receiver still holds the last picture, and the next one once it let go.
    for (int round = 0; round < 3; ++round) {
        source.setPixel(100 + round, 100, qRgb(round, 2, 3));
        const WindowPictureScaler::Picture picture = scaled(scaler, source, target);
        EXPECT_TRUE(picture.changed);
        EXPECT_TRUE(picture.image == qtScaled(source, target)) << round;
    }
    EXPECT_TRUE(held == before) << firstDifference(held, before);
}

TEST(WindowPictureScaler, OnlyTheUndefinedByteOfAnOpaquePictureChangedIsNoChange)
{
    QImage source = noise({3000, 1500}, QImage::Format_RGB32, 5);
    WindowPictureScaler scaler;
    const QImage first = scaled(scaler, source, {1920, 960}).image.copy();
    for (int y = 0; y < source.height(); y += 3)
        source.scanLine(y)[4 * 17 + 3] ^= 0x5a;
    const WindowPictureScaler::Picture picture = scaled(scaler, source, {1920, 960});
    EXPECT_FALSE(picture.changed);
    EXPECT_TRUE(picture.image == first);
}

TEST(WindowPictureScaler, ANewShapeStartsAfresh)
{
    WindowPictureScaler scaler;
    const QImage wide = noise({3000, 1500}, QImage::Format_RGB32, 1);
    const QImage tall = noise({1500, 3000}, QImage::Format_RGB32, 2);
    for (const auto& [image, target] : {std::pair{wide, QSize(1920, 960)}, std::pair{tall, QSize(540, 1080)},
                                        std::pair{wide, QSize(1920, 960)}}) {
        const WindowPictureScaler::Picture picture = scaled(scaler, image, target);
        EXPECT_TRUE(picture.changed);
        EXPECT_TRUE(picture.image == qtScaled(image, target));
    }
    scaler.release();
    EXPECT_TRUE(scaled(scaler, wide, {1920, 960}).changed) << "released: the next picture is new";
}

} // namespace
