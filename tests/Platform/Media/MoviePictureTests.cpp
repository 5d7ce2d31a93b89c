#include "Platform/Media/MoviePicture.h"
#include "Platform/Media/PictureScaler.h"

#include <QColor>
#include <QList>
#include <gtest/gtest.h>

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
