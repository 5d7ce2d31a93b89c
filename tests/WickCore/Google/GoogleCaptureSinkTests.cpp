/*
 * Drives the capture sink with scripted samples at set times on a manual clock. It records each
 * callback as a short string, so that whole sequences can be compared at once. The cases cover how
 * each sample status becomes a picture, a repeat or nothing, and the crop with the size reported
 * for each PNG. They also cover the 0.06 s spacing below which samples are skipped, a frame that
 * fails to encode, and idle repeats that reuse the last encoding instead of encoding again.
 */
#include "WickCore/Google/GoogleCaptureSink.h"

#include "support/QtPrinters.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace wick;
using platform::CaptureSample;
using Status = platform::CaptureSample::Status;

namespace {

// The default format has no alpha channel, so a transparent test image must pass an ARGB format
// explicitly.
QImage solid(int width, int height, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// What one callback carried, in words: "picture WxH" with its line, "repeat", "none" with its line.
struct Recorder {
    QStringList calls;
    QList<QByteArray> pngs;
    platform::Uuid generation;

    GoogleCaptureSink::Callback callback()
    {
        // Every result must carry the generation the sink was built with. A result with a PNG is
        // decoded here both to get its dimensions and to check the size the sink reported
        // alongside it.
        return [this](GoogleCaptureResult result) {
            EXPECT_EQ(result.generation, generation);
            QString call;
            if (result.png) {
                EXPECT_TRUE(result.heartbeat);
                QImage image;
                image.loadFromData(*result.png, "PNG");
                // The size handed on is the PNG's own, repeats included: nobody decodes it again.
                EXPECT_EQ(result.size, image.size());
                // Identical bytes count as "repeat" only without a diagnostic, so a new encoding
                // that happens to give the same bytes, which arrives with its diagnostic line,
                // still reads as "picture".
                call = (!pngs.isEmpty() && pngs.last() == *result.png && !result.diagnostic)
                    ? QStringLiteral("repeat")
                    : QStringLiteral("picture %1x%2").arg(image.width()).arg(image.height());
                pngs.append(*result.png);
            } else {
                EXPECT_FALSE(result.heartbeat);
                EXPECT_EQ(result.size, QSize());
                call = QStringLiteral("none");
            }
            if (result.diagnostic)
                call += QStringLiteral(" | ") + *result.diagnostic;
            calls.append(call);
        };
    }
};

struct Step {
    double time;
    Status status;
    QImage image;
};

QStringList run(const QList<Step>& steps, GoogleCaptureCrop crop = {})
{
    Recorder recorder;
    recorder.generation = platform::Uuid::random();
    platform::ManualClock clock(100);
    GoogleCaptureSink sink(recorder.generation, crop, recorder.callback(), clock);
    for (const Step& step : steps) {
        // The clock is set to each step's time before its sample is handled, so the constructor's
        // start value of 100 is never the time of a handled sample.
        clock.set(step.time);
        sink.handle(CaptureSample{step.status, step.image});
    }
    return recorder.calls;
}

TEST(GoogleCaptureSink, TurnsEachStatusIntoItsResult)
{
    const QImage red = solid(320, 200, qRgb(200, 0, 0));
    const QImage green = solid(320, 200, qRgb(0, 200, 0));
    const QImage clear = solid(320, 200, qRgba(0, 0, 0, 0), QImage::Format_ARGB32);
    const QString redLine = "Raw frame 320 × 200 · visible samples 256/256 · color samples 256/256";
    struct Case {
        const char* name;
        QList<Step> steps;
        QStringList calls;
        GoogleCaptureCrop crop{};
    };
    const Case cases[] = {
        {"a picture, then idle repeats it",
         {{1, Status::complete, red}, {1.1, Status::idle, {}}, {1.2, Status::idle, {}}},
         {"picture 320x200 | " + redLine, "repeat", "repeat"}},
        {"idle before any picture is unusable", {{1, Status::idle, {}}}, {"none"}},
        {"blank and suspended are unusable and forget the picture",
         {{1, Status::complete, red}, {1.1, Status::suspended, {}}, {1.2, Status::idle, {}},
          {1.3, Status::complete, red}, {1.4, Status::blank, {}}, {1.5, Status::idle, {}}},
         {"picture 320x200 | " + redLine, "none", "none", "picture 320x200 | " + redLine, "none", "none"}},
        {"a complete sample without a picture is unusable",
         {{1, Status::complete, red}, {1.1, Status::complete, {}}, {1.2, Status::idle, {}}},
         {"picture 320x200 | " + redLine, "none", "none"}},
        {"a transparent window",
         {{1, Status::complete, red}, {1.1, Status::complete, clear}, {1.2, Status::idle, {}}},
         {"picture 320x200 | " + redLine,
          "none | Transparent frame · no visible pixels · Raw frame 320 × 200 · visible samples 0/256 · color "
          "samples 0/256",
          "none"}},
        {"an invalid crop encodes nothing",
         {{1, Status::complete, red}},
         {"none"},
         {0.4, 0.4, 0, 0}},
        {"the crop applies", {{1, Status::complete, red}}, {"picture 320x100 | " + redLine}, {0.25, 0.25, 0, 0}},
        {"samples closer than 0.06 s are not looked at, ignored ones count too",
         {{0, Status::complete, red}, {0.05, Status::blank, {}}, {0.06, Status::idle, {}},
          {0.11, Status::blank, {}}, {0.119, Status::blank, {}}, {0.2, Status::blank, {}}},
         {"picture 320x200 | " + redLine, "repeat", "none"}},
        {"a picture that came too soon is the one an idle sample repeats",
         {{0, Status::complete, red}, {0.05, Status::complete, green}, {0.1, Status::idle, {}},
          {0.2, Status::idle, {}}},
         {"picture 320x200 | " + redLine, "picture 320x200 | " + redLine, "repeat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.steps, c.crop), c.calls);
    }
}

// The size that goes with each picture is the one it was encoded at, for crops that fall between
// pixels too (the kept part is widened to whole pixels); the recorder checks it against the PNG.
TEST(GoogleCaptureSink, HandsOnEachPictureWithTheSizeItWasEncodedAt)
{
    struct Case {
        const char* name;
        QSize window;
        GoogleCaptureCrop crop;
        QString picture;
    };
    const Case cases[] = {
        {"uncropped", {333, 201}, {}, "picture 333x201"},
        {"a tenth off the top and the bottom", {1920, 1080}, {0.1, 0.1, 0, 0}, "picture 1920x864"},
        {"between pixels on every edge", {333, 201}, {0.013, 0.29, 0.111, 0.077}, "picture 272x141"},
        {"the largest crop", {640, 360}, {0.4, 0.39, 0.4, 0.39}, "picture 135x76"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage window = solid(c.window.width(), c.window.height(), qRgb(30, 60, 200));
        const QStringList calls = run({{1, Status::complete, window}, {1.1, Status::idle, {}}}, c.crop);
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[0].section(QStringLiteral(" | "), 0, 0), c.picture);
        EXPECT_EQ(calls[1], "repeat");
    }
}

TEST(GoogleCaptureSink, AFailedEncodingForgetsThePicture)
{
    // Visible noise too large for a frame PNG.
    QImage noise(3000, 2000, QImage::Format_ARGB32);
    quint32 state = 1;
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) {
            // A multiplicative-congruential step gives pixels with no pattern for PNG to compress;
            // the OR keeps the top byte, the alpha in ARGB32, nonzero so no pixel is fully
            // transparent.
            state = state * 1664525u + 1013904223u;
            line[x] = state | 0x01000000u;
        }
    }
    const QImage red = solid(320, 200, qRgb(200, 0, 0));
    const QStringList calls =
        run({{1, Status::complete, red}, {2, Status::complete, noise}, {3, Status::idle, {}}});
    ASSERT_EQ(calls.size(), 3);
    EXPECT_TRUE(calls[0].startsWith("picture 320x200"));
    // A failed encoding reports its diagnostic with no PNG and drops the red picture, so the idle
    // sample that follows has nothing to repeat.
    EXPECT_EQ(calls[1], "none | Frame conversion failed");
    EXPECT_EQ(calls[2], "none");
}

TEST(GoogleCaptureSink, IdleRepeatsEncodeNothing)
{
    Recorder recorder;
    recorder.generation = platform::Uuid::random();
    platform::ManualClock clock;
    GoogleCaptureSink sink(recorder.generation, {}, recorder.callback(), clock);
    sink.handle({Status::complete, solid(1920, 1080, qRgb(0, 0, 0))});
    // Each idle sample comes 0.0667 s after the one before it, more than the 0.06 s spacing, so
    // all 60 produce a repeat callback, while encodedFrames stays at the single encoding of the
    // first picture.
    for (int i = 1; i <= 60; ++i) {
        clock.set(i * 0.0667);
        sink.handle({Status::idle, {}});
    }
    EXPECT_EQ(sink.encodedFrames(), 1);
    EXPECT_EQ(recorder.calls.size(), 61);
    EXPECT_EQ(recorder.calls.count("repeat"), 60);
}

} // namespace
