/*
 * Checks ExactFrame::extract, which decodes the picture shown at a given time, fitted within a
 * maximum size, and ExactFrame::fitted, the size rule it uses. Timing cases use MovieFixture's
 * colour counter, whose picture n has colour colourOf(n), and pictureShown finds n again from the
 * decoded centre pixel. Other cases check orientation and aspect ratio, fitting without
 * enlargement, cancellation, movies with no pictures, and conversion of narrow or tall pictures.
 */
#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Core/OperatorError.h"

#include "support/MovieFixture.h"

#include <gtest/gtest.h>

using namespace wick;
using namespace wick::platform;

namespace {

// Which picture of the colour counter IMAGE shows, or -1.
int pictureShown(const QImage& image, int frames)
{
    // Only the centre pixel is compared, against each counter colour in turn within 6 per channel
    // to allow for compression; the first match wins.
    const QColor seen = image.pixelColor(image.width() / 2, image.height() / 2);
    for (int n = 0; n < frames; ++n) {
        const QColor c = MovieFixture::colourOf(n);
        if (std::abs(c.red() - seen.red()) <= 6 && std::abs(c.green() - seen.green()) <= 6 &&
            std::abs(c.blue() - seen.blue()) <= 6)
            return n;
    }
    return -1;
}

} // namespace

// At 30 pictures a second picture n is shown from n/30 s: 1/30 − 0.001 s still shows 0 and 1/30
// shows 1. Times at or past the end give the last picture, 59. The three encodings differ in B
// frames and keyframe spacing, which changes decode order.
TEST(ExactFrame, GivesThePictureShownAtTheTimeEvenWithBFrames)
{
    MovieFixture movies;
    const QString plain = movies.colourCounter("plain.mp4", 60, 30, false, {"-x264-params", "bframes=0:keyint=15"});
    const QString bframes =
        movies.colourCounter("bframes.mp4", 60, 30, false, {"-x264-params", "bframes=3:b-adapt=0:keyint=24"});
    const QString mov = movies.colourCounter("long-gop.mov", 60, 30, false, {"-x264-params", "bframes=2:keyint=250"});
    // A millisecond before the probed end, never below 0.
    const double end = std::max(MovieAsset::probe(bframes).duration - 0.001, 0.0);
    struct Case {
        double seconds;
        int picture;
    };
    const Case cases[] = {{0.0, 0}, {1.0 / 30 - 0.001, 0}, {1.0 / 30, 1}, {1.0, 30}, {1.0 - 0.001, 29},
                          {end, 59}, {100.0, 59}};
    for (const QString& path : {plain, bframes, mov}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(path.toStdString() + " at " + std::to_string(c.seconds));
            // 3840 by 3840 is larger than the 64 by 48 source, so no scaling takes place here.
            const QImage picture = ExactFrame::extract(path, c.seconds, {3840, 3840});
            EXPECT_EQ(picture.size(), QSize(64, 48));
            EXPECT_EQ(pictureShown(picture, 60), c.picture);
        }
    }
}

TEST(ExactFrame, OrientsAndFitsLikePlaybackPictures)
{
    MovieFixture movies;
    const QString counter = movies.colourCounter("counter.mp4", 4, 30, false);
    const QString rotated = movies.rotated(counter, "rotated.mp4", 90);
    const QString large = movies.pattern("large.mp4", 1600, 1200, 0.1);
    const QString wide = movies.pattern("wide.mov", 160, 120, 0.1, false, {"-vf", "setsar=2/1"});
    const QString hdv = movies.pattern("hdv.mov", 64, 48, 0.1, false, {"-vf", "setsar=4/3"});
    // A quarter turn swaps 64 by 48 to 48 by 64; 1600 by 1200 fitted in 1280 by 720 is scaled by
    // 720/1200 = 0.6, giving 960 by 720.
    EXPECT_EQ(ExactFrame::extract(rotated, 1.0, {3840, 3840}).size(), QSize(48, 64));
    EXPECT_EQ(ExactFrame::extract(large, 1.0, {1280, 720}).size(), QSize(960, 720));
    // Ignoring the aspect ratio keeps the decoded pixel size; applying it widens the picture as
    // playback pictures are (final frames, posters), to an even width.
    EXPECT_EQ(ExactFrame::extract(wide, 1.0, {3840, 3840}).size(), QSize(160, 120));
    EXPECT_EQ(ExactFrame::extract(wide, 1.0, {3840, 3840}, ExactFrame::Aspect::Apply).size(), QSize(320, 120));
    // With a 4/3 pixel aspect 64 becomes 85.33, carried to the even width 86; a larger maximum
    // cannot enlarge it further.
    EXPECT_EQ(ExactFrame::extract(hdv, 1.0, {3840, 3840}, ExactFrame::Aspect::Apply).size(), QSize(86, 48));
    EXPECT_EQ(ExactFrame::extract(hdv, 1.0, {1280, 720}, ExactFrame::Aspect::Apply).size(), QSize(86, 48));
}

// Scale is the smaller of the two ratios and never above 1: 1920 by 1200 in 1280 by 720 is scaled
// by min(0.667, 0.6) = 0.6, giving 1152 by 720, and 1080 by 1920 by 0.375, giving 405 by 720. A
// side that would round below 1 comes back as 1 (5 by 1 in 2 by 2 gives height 0.4); a zero side
// gives an empty size.
TEST(ExactFrame, FitsWithoutEnlargingAndRoundsHalfAway)
{
    struct Case {
        QSizeF source;
        QSize maximum;
        QSize expected;
    };
    const Case cases[] = {
        {{3840, 2160}, {1280, 720}, {1280, 720}}, {{1920, 1200}, {1280, 720}, {1152, 720}},
        {{640, 480}, {1280, 720}, {640, 480}},    {{1080, 1920}, {1280, 720}, {405, 720}},
        {{7680, 4320}, {3840, 3840}, {3840, 2160}}, {{3, 1}, {2, 2}, {2, 1}},
        {{5, 1}, {2, 2}, {2, 1}},                   {{0, 10}, {1280, 720}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source.width()) + "x" + std::to_string(c.source.height()));
        EXPECT_EQ(ExactFrame::fitted(c.source, c.maximum), c.expected);
    }
}

TEST(ExactFrame, StopsWhenCancelledAndRefusesWhatHasNoPicture)
{
    MovieFixture movies;
    const QString counter = movies.colourCounter("counter.mp4", 30, 30, false);
    std::stop_source stop;
    // The token is stopped before the call, so extract must throw Cancelled without producing a
    // picture.
    stop.request_stop();
    EXPECT_THROW(ExactFrame::extract(counter, 0.5, {3840, 3840}, ExactFrame::Aspect::Ignore, stop.get_token()),
                 wick::Cancelled);
    const QString sound = movies.make("sound.mp4", {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac"});
    // A movie with sound only has no picture to give, which is an OperatorError rather than an
    // empty image.
    EXPECT_THROW(ExactFrame::extract(sound, 0.0, {3840, 3840}), wick::OperatorError);
}

TEST(ExactFrame, ConvertsNarrowAndTallPicturesWhole)
{
    // The converter's vector code writes whole groups of pixels. Narrow pictures, and widths that
    // are not a whole number of groups, must come back right without the last group running past
    // the picture's memory (a 16 by 528 picture fetched at 2 by 64 once overwrote its neighbour on
    // the heap). Several rounds, because such an overwrite shows only once the neighbour is freed.
    struct Case {
        const char* name;
        const char* size;
        const char* codec;
        const char* pixels;
        QSize maximum;
        QSize expected;
    };
    // Each maximum is fitted like any other: 16 by 528 in 64 by 64 is scaled by 64/528, about 2 by
    // 64; 10 by 20 in 5 by 40 by 0.5, giving 5 by 10.
    const Case cases[] = {
        {"tall.mov", "16x528", "mjpeg", "yuvj420p", {64, 64}, {2, 64}},
        {"tall.mp4", "16x528", "libx264", "yuv420p", {64, 64}, {2, 64}},
        {"two.mov", "2x64", "mjpeg", "yuvj420p", {2, 64}, {2, 64}},
        {"two.mp4", "2x64", "libx264", "yuv420p", {2, 64}, {2, 64}},
        {"six.mp4", "6x16", "libx264", "yuv420p", {6, 16}, {6, 16}},
        {"twelve.mp4", "12x8", "libx264", "yuv420p", {12, 8}, {12, 8}},
        {"fourteen.mov", "14x30", "mjpeg", "yuvj420p", {14, 30}, {14, 30}},
        {"odd.mp4", "14x30", "libx264", "yuv420p", {7, 15}, {7, 15}},
        {"fourfour.mp4", "10x20", "libx264", "yuv444p", {5, 40}, {5, 10}},
    };
    MovieFixture movies;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = movies.make(
            c.name, {"-f", "lavfi", "-i", QStringLiteral("color=c=red:s=%1:r=10").arg(QLatin1String(c.size)),
                     "-frames:v", "3", "-c:v", c.codec, "-pix_fmt", c.pixels});
        for (int round = 0; round < 8; ++round) {
            const QImage picture = ExactFrame::extract(path, 0.0, c.maximum);
            ASSERT_EQ(picture.size(), c.expected);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor seen = picture.pixelColor(x, y);
                    // Every pixel must be close to pure red; the source is one flat colour, so any
                    // stray value means a wrongly converted group.
                    ASSERT_TRUE(seen.red() > 230 && seen.green() < 25 && seen.blue() < 25)
                        << "pixel " << x << "," << y << " is " << qPrintable(seen.name());
                }
        }
    }
}
