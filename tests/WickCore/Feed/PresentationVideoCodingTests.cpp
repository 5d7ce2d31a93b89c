/*
 * Tests PresentationVideoEncoder, which turns a FeedPicture and a time in seconds into a container
 * that PresentationFeedVideo::parse reads, and PresentationVideoDecoder, which turns such
 * containers back into images. An encoder holds one compression session per Take, fixed to the
 * first picture's size until reset(). A session or an encoded first picture can be prepared ahead;
 * it survives the next reset and serves that Take only. Factories passed to the constructors and
 * ScriptedSession replace the platform session, so the tests can check which sentence each session
 * failure becomes and whether the session is kept. Decoded quality is compared with the source by
 * psnr, with 35 as the bar.
 */
#include "WickCore/Feed/PresentationVideoDecoder.h"
#include "WickCore/Feed/PresentationVideoEncoder.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/H264ParameterSets.h"
#include "WickCore/Feed/PresentationFeedVideo.h"
#include "support/QtPrinters.h"
#include "support/VideoPictures.h"
#include "support/FeedFailure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace wick;
using namespace wick::test;
using platform::FeedPicture;
using platform::VideoSessionFailure;

namespace {

// The sentence feedFailure gives when the call threw nothing; rows expecting success compare with
// it.
const QString ok = QStringLiteral("(no error)");
const QString outsideFormat = QStringLiteral("Movie is outside the paired 4K landscape format.");
const QString dimensionsChanged = QStringLiteral("Movie dimensions changed inside a Take.");

// A new decoder for each container, so every picture must decode with no state left by an earlier
// one.
QImage decodeAlone(const QByteArray& container)
{
    PresentationVideoDecoder decoder;
    return decoder.decode(container);
}

} // namespace

TEST(PresentationVideoCodingTests, RoundTripKeepsExactSizeAndPictureQuality)
{
    // Covers landscape, 4K at the maximum, a 2160 square, and a small even size that is not a
    // round number.
    const QList<QSize> sizes = {{1920, 1080}, {1280, 720}, {3840, 2160}, {2160, 2160}, {642, 362}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        PresentationVideoEncoder encoder;
        const QList<QImage> sources = {colourBars(size.width(), size.height()), gradient(size.width(), size.height())};
        QList<QByteArray> containers;
        for (int index = 0; index < sources.size(); ++index)
            containers.append(encoder.encode(FeedPicture(sources[index]), index / 30.0));

        for (int index = 0; index < containers.size(); ++index) {
            const QByteArray& bytes = containers[index];
            // Every container, even at 3840 x 2160, stays within PresentationFeedVideo::maximum.
            ASSERT_LE(bytes.size(), PresentationFeedVideo::maximum);
            const PresentationFeedVideo::Picture picture = PresentationFeedVideo::parse(bytes);
            EXPECT_EQ(QSize(picture.width, picture.height), size);
            const auto sps = H264SequenceParameterSet::parse(picture.format.sequenceParameterSet);
            ASSERT_TRUE(sps);
            EXPECT_EQ(sps->profile, 100) << "High profile";
            // H.264 writes level 5.1 as the value 51.
            EXPECT_EQ(sps->level, 51);
            const QImage decoded = decodeAlone(bytes);
            EXPECT_EQ(decoded.size(), size);
            EXPECT_GE(psnr(sources[index], decoded), 35.0) << "picture " << index;
        }
        // One decoder takes the pictures of one Take in any order.
        PresentationVideoDecoder decoder;
        // Decoding in reverse order on one decoder works only if no picture depends on another.
        for (qsizetype index = containers.size() - 1; index >= 0; --index)
            EXPECT_GE(psnr(sources[index], decoder.decode(containers[index])), 35.0) << "reverse " << index;
    }
}

TEST(PresentationVideoCodingTests, EncoderRefusesPicturesOutsideTheFormat)
{
    struct Row {
        const char* name;
        QSize image;
        QRectF extent;
        double seconds;
        QString message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The accepted format: a width of at most 3840 and a height of at most 2160, landscape or
    // square. Both dimensions are even and at least 2. The extent's width and height are whole
    // numbers, though its origin may be fractional. Times run from 0 to 86,400 s inclusive, with
    // -0 accepted and NaN or infinities refused.
    const QList<Row> rows = {
        {"portrait", {2160, 3840}, {0, 0, 2160, 3840}, 0, outsideFormat},
        {"3841 wide", {3841, 2160}, {0, 0, 3841, 2160}, 0, outsideFormat},
        {"2161 high", {2161, 2161}, {0, 0, 2161, 2161}, 0, outsideFormat},
        {"fractional width", {1920, 1080}, {0, 0, 1919.5, 1080}, 0, outsideFormat},
        {"fractional height", {1920, 1080}, {0, 0, 1920, 1079.5}, 0, outsideFormat},
        {"empty extent", {64, 64}, {0, 0, 0, 0}, 0, outsideFormat},
        {"infinite extent", {64, 64}, {0, 0, infinity, 64}, 0, outsideFormat},
        {"86,400.001 s", {64, 32}, {0, 0, 64, 32}, 86'400.001, outsideFormat},
        {"-1 s", {64, 32}, {0, 0, 64, 32}, -1, outsideFormat},
        {"NaN s", {64, 32}, {0, 0, 64, 32}, nan, outsideFormat},
        {"infinite s", {64, 32}, {0, 0, 64, 32}, infinity, outsideFormat},
        {"86,400 s", {64, 32}, {0, 0, 64, 32}, 86'400, ok},
        {"-0 s", {64, 32}, {0, 0, 64, 32}, -0.0, ok},
        {"square", {2160, 2160}, {0, 0, 2160, 2160}, 0, ok},
        {"odd width", {641, 360}, {0, 0, 641, 360}, 0, outsideFormat},
        {"odd height", {640, 359}, {0, 0, 640, 359}, 0, outsideFormat},
        {"1 x 1", {1, 1}, {0, 0, 1, 1}, 0, outsideFormat},
        {"2 x 2", {2, 2}, {0, 0, 2, 2}, 0, ok},
        {"fractional origin", {66, 34}, {0.5, 0.25, 64, 32}, 0, ok},
    };
    for (const Row& row : rows) {
        PresentationVideoEncoder encoder;
        QImage image(row.image, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_EQ(feedFailure([&] { encoder.encode(FeedPicture(image, row.extent), row.seconds); }), row.message)
            << row.name;
        // A session exists only for accepted rows, so the format is checked before a session is
        // opened.
        EXPECT_EQ(encoder.hasSession(), row.message == ok) << row.name << ": a refused format makes no session";
    }
}

TEST(PresentationVideoCodingTests, SizeIsFixedForOneTakeUntilReset)
{
    PresentationVideoEncoder encoder;
    encoder.encode(FeedPicture(gradient(1920, 1080)), 0);
    const FeedPicture smaller(gradient(1280, 720));
    // 1280 x 720 after 1920 x 1080 is refused within the same Take.
    EXPECT_EQ(feedFailure([&] { encoder.encode(smaller, 0.1); }), dimensionsChanged);
    EXPECT_TRUE(encoder.hasSession()) << "a refused picture keeps the session";
    encoder.reset();
    EXPECT_FALSE(encoder.hasSession());
    // After reset the next picture fixes the Take's size again, so 1280 x 720 is accepted.
    const QByteArray bytes = encoder.encode(smaller, 0.1);
    EXPECT_EQ(PresentationFeedVideo::parse(bytes).width, 1280);
}

TEST(PresentationVideoCodingTests, TimesOfOneTakeNeedNotIncrease)
{
    // The movie's exact final frame may carry a time at or before the last picture's; the frame
    // gate refuses it, but the encoder must not fail on it, or the end of the movie would clear
    // the feed.
    PresentationVideoEncoder encoder;
    const FeedPicture picture(gradient(64, 32));
    // Times go back and repeat (1.0, 0.999, 0.999, 0.0), and each one still gives a parsable,
    // decodable container.
    for (const double seconds : {1.0, 0.999, 0.999, 0.0, 2.0}) {
        const QByteArray bytes = encoder.encode(picture, seconds);
        EXPECT_EQ(PresentationFeedVideo::parse(bytes).width, 64) << seconds;
        EXPECT_EQ(decodeAlone(bytes).size(), QSize(64, 32)) << seconds;
    }
}

TEST(PresentationVideoCodingTests, PictureIsReadFromTheExtentsOwnOrigin)
{
    QImage wide = gradient(1400, 800);
    const QRect extent(100, 50, 1280, 720);
    PresentationVideoEncoder encoder;
    const QImage decoded = decodeAlone(encoder.encode(FeedPicture(wide, extent), 0));
    ASSERT_EQ(decoded.size(), extent.size());
    EXPECT_GE(psnr(wide.copy(extent), decoded), 35.0);
    // A psnr below 30 against the top-left crop shows the pixels were taken from (100, 50) and not
    // from the image's corner.
    EXPECT_LT(psnr(wide.copy(0, 0, 1280, 720), decoded), 30.0) << "not read from (0, 0)";
}

TEST(PresentationVideoCodingTests, NoisyPictureStaysWithinTheContainerLimitOrIsRefused)
{
    PresentationVideoEncoder encoder;
    for (quint32 seed = 1; seed <= 2; ++seed) {
        try {
            // Random noise at the maximum size may not fit; either its container fits within the
            // limit and decodes, or the encoder refuses with the limit sentence.
            const QByteArray bytes = encoder.encode(FeedPicture(noise(3840, 2160, seed)), seed / 30.0);
            EXPECT_LE(bytes.size(), PresentationFeedVideo::maximum);
            EXPECT_EQ(decodeAlone(bytes).size(), QSize(3840, 2160));
        } catch (const PresentationFeedError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Encoded video picture exceeded its limit."));
        }
    }
}

namespace {

// A session that hands back a prepared sample or throws a prepared failure.
class ScriptedSession final : public platform::VideoCompressionSession {
public:
    // Reports the size it was opened with and answers every encode with the script's result for
    // the requested micros, ignoring the image.
    ScriptedSession(int width, int height, std::function<platform::EncodedSample(qint64)> script)
        : m_width(width), m_height(height), m_script(std::move(script)) {}
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    platform::EncodedSample encode(const QImage&, qint64 micros) override { return m_script(micros); }

private:
    int m_width;
    int m_height;
    std::function<platform::EncodedSample(qint64)> m_script;
};

} // namespace

TEST(PresentationVideoCodingTests, SessionFailuresBecomeTheirSentencesWithoutAnotherEncoder)
{
    int opened = 0;
    // Each factory counts the attempt and then throws the given failure, so no session is ever
    // returned.
    const auto refusing = [&](VideoSessionFailure failure) {
        return [&opened, failure](int, int) -> std::unique_ptr<platform::VideoCompressionSession> {
            ++opened;
            throw failure;
        };
    };
    using Kind = VideoSessionFailure::Kind;
    const FeedPicture picture(gradient(64, 32));
    struct Row {
        PresentationVideoEncoder::SessionFactory factory;
        QString message;
    };
    const QList<Row> rows = {
        {refusing({Kind::Unavailable, -38}), QStringLiteral("Required hardware video encoder is unavailable (-38).")},
        {refusing({Kind::RejectedSetting, -22, QStringLiteral("tune")}),
         QStringLiteral("Hardware encoder rejected required setting tune (-22).")},
        {refusing({Kind::CouldNotPrepare, -12}), QStringLiteral("Hardware encoder could not prepare (-12).")},
    };
    for (const Row& row : rows) {
        opened = 0;
        PresentationVideoEncoder encoder(row.factory);
        EXPECT_EQ(feedFailure([&] { encoder.encode(picture, 0); }), row.message);
        EXPECT_EQ(feedFailure([&] { encoder.encode(picture, 0.1); }), row.message);
        // A failed open is not remembered: the second picture opens again, which gives the count
        // of 2.
        EXPECT_EQ(opened, 2) << "each picture asks the one session again";
        EXPECT_FALSE(encoder.hasSession());
    }
}

TEST(PresentationVideoCodingTests, FaultsOfAnOpenSessionPassThroughAndKeepIt)
{
    using Kind = VideoSessionFailure::Kind;
    const auto throwing = [](Kind kind) {
        // These failures come from encode on a session that opened successfully, unlike the
        // factory failures above.
        return [kind](qint64) -> platform::EncodedSample { throw VideoSessionFailure(kind, -11); };
    };
    // A sample built in the shape of a real one, whose data the encoder classifies as dependent,
    // going by the expected sentence.
    const auto dependent = [](qint64 micros) {
        platform::EncodedSample sample;
        sample.presentationMicros = micros;
        sample.sampleCount = 1;
        sample.dataReady = true;
        sample.parameterSets = {QByteArray("\x67\x64"), QByteArray("\x68\xee")};
        sample.data = QByteArray("\0\0\0\2\x41\x9a", 6);
        return sample;
    };
    // The same sample with its time one microsecond later than requested, so the returned time
    // must equal the requested one.
    const auto retimed = [&](qint64 micros) {
        auto sample = dependent(micros);
        sample.presentationMicros = micros + 1;
        return sample;
    };
    const QList<std::pair<std::function<platform::EncodedSample(qint64)>, QString>> rows = {
        {throwing(Kind::Dropped), QStringLiteral("Hardware encoder dropped or rejected a picture.")},
        {throwing(Kind::DidNotComplete), QStringLiteral("Hardware picture encoding did not complete.")},
        {throwing(Kind::SurfaceAllocation), QStringLiteral("Bounded encoder surface allocation failed.")},
        {dependent, QStringLiteral("Encoder produced a dependent picture.")},
        {retimed, QStringLiteral("Encoder changed picture time or decode order.")},
    };
    for (const auto& [script, message] : rows) {
        // The factory wraps the script in a ScriptedSession of the picture's size.
        PresentationVideoEncoder encoder([script](int width, int height) {
            return std::make_unique<ScriptedSession>(width, height, script);
        });
        EXPECT_EQ(feedFailure([&] { encoder.encode(FeedPicture(gradient(64, 32)), 0.5); }), message);
        // These failures keep the open session, unlike failures while opening, which leave none.
        EXPECT_TRUE(encoder.hasSession()) << message.toStdString();
    }
}

TEST(PresentationVideoCodingTests, DecoderServesOneConfigurationUntilReset)
{
    PresentationVideoEncoder first;
    PresentationVideoEncoder second;
    // Separate encoders at different sizes give two different video configurations.
    const QByteArray a = first.encode(FeedPicture(gradient(320, 240)), 0);
    const QByteArray b = second.encode(FeedPicture(gradient(640, 360)), 0);
    PresentationVideoDecoder decoder;
    EXPECT_EQ(decoder.decode(a).size(), QSize(320, 240));
    // The decoder is bound to the configuration of the first container: b is refused and a still
    // decodes afterwards, until reset.
    EXPECT_EQ(feedFailure([&] { decoder.decode(b); }), QStringLiteral("Video configuration changed without a new Take."));
    EXPECT_EQ(decoder.decode(a).size(), QSize(320, 240));
    decoder.reset();
    EXPECT_EQ(decoder.decode(b).size(), QSize(640, 360));
    // An eight-byte value that is not a valid picture gets its own sentence.
    EXPECT_EQ(feedFailure([&] { decoder.decode(QByteArray("SLKAVC02")); }),
              QStringLiteral("Invalid independent video picture."));

    // The decoder's factory receives the configuration bytes; its Unavailable sentence carries no
    // error code, unlike the encoder's.
    PresentationVideoDecoder unavailable([](QByteArrayView) -> std::unique_ptr<platform::VideoDecompressionSession> {
        throw VideoSessionFailure(VideoSessionFailure::Kind::Unavailable, -38);
    });
    EXPECT_EQ(feedFailure([&] { unavailable.decode(a); }), QStringLiteral("Required hardware video decoder is unavailable."));

}

TEST(PresentationVideoCodingTests, ASessionOpenedAheadGivesTheSamePicturesAndServesOneTake)
{
    int opened = 0;
    // Counts every session opened through the platform.
    auto factory = [&opened](int width, int height) {
        ++opened;
        return platform::VideoCompressionSession::open(width, height);
    };
    PresentationVideoEncoder fresh(factory);
    const QList<QImage> pictures{gradient(640, 360), gradient(640, 360).mirrored()};
    QList<QByteArray> expected;
    for (qsizetype n = 0; n < pictures.size(); ++n)
        expected.append(fresh.encode(FeedPicture(pictures[n]), n / 30.0));
    // A whole Take on one encoder opens a single session.
    ASSERT_EQ(opened, 1);

    PresentationVideoEncoder ahead(factory);
    ahead.prepare(640, 360);
    ahead.prepare(640, 360);  // one is enough
    ahead.reset();            // kept for the next Take
    // One session from fresh plus the one prepared ahead: the second prepare opened nothing, and
    // reset kept the session.
    EXPECT_EQ(opened, 2);
    for (qsizetype n = 0; n < pictures.size(); ++n)
        EXPECT_EQ(ahead.encode(FeedPicture(pictures[n]), n / 30.0), expected[n]);
    EXPECT_EQ(opened, 2);
    // Used up by that Take: the next opens its own, and one of another size is never used.
    ahead.reset();
    ahead.prepare(320, 240);
    EXPECT_EQ(ahead.encode(FeedPicture(pictures[0]), 0), expected[0]);
    // prepare(320, 240) opens a third session; a 640 x 360 picture cannot use it, so encoding
    // opens a fourth.
    EXPECT_EQ(opened, 4);
}

TEST(PresentationVideoCodingTests, AFirstPictureEncodedAheadServesOnlyATakeThatBeginsWithIt)
{
    const QList<QImage> pictures{gradient(640, 360), gradient(640, 360).mirrored(), gradient(640, 360).rgbSwapped()};
    // Encodes the three pictures as one Take at n / 30 s and returns their containers.
    auto take = [&](PresentationVideoEncoder& encoder) {
        QList<QByteArray> containers;
        for (qsizetype n = 0; n < pictures.size(); ++n)
            containers.append(encoder.encode(FeedPicture(pictures[n]), n / 30.0));
        return containers;
    };
    PresentationVideoEncoder fresh;
    const QList<QByteArray> expected = take(fresh);

    struct Case {
        const char* name;
        std::function<void(PresentationVideoEncoder&)> ahead;
        bool kept;   // a picture is held ahead when the Take begins
        int opened;  // sessions opened in all
    };
    // An opened count of 1 means the session and first container prepared ahead were reused. A
    // copy with the same pixels still matches, so the match is by content. A count of 2 means the
    // held picture did not match in pixels, time or extent, so the Take opened its own session.
    // "dropped" shows that dropFirst discards the held session too. A picture outside the format
    // is not held and opens nothing, leaving only the Take's own session.
    const QList<Case> cases{
        {"its very picture at its time", [&](auto& e) { e.prepareFirst(FeedPicture(pictures[0]), 0); }, true, 1},
        {"the same pixels in another image", [&](auto& e) { e.prepareFirst(FeedPicture(pictures[0].copy()), 0); },
         true, 1},
        {"with the session opened ahead",
         [&](auto& e) {
             e.prepare(640, 360);
             e.prepareFirst(FeedPicture(pictures[0]), 0);
         },
         true, 1},
        {"encoded twice", [&](auto& e) { e.prepareFirst(FeedPicture(pictures[0]), 0), e.prepareFirst(FeedPicture(pictures[0]), 0); },
         true, 1},
        {"another picture", [&](auto& e) { e.prepareFirst(FeedPicture(pictures[1]), 0); }, true, 2},
        {"its picture at another time", [&](auto& e) { e.prepareFirst(FeedPicture(pictures[0]), 0.5); }, true, 2},
        {"another extent of it",
         [&](auto& e) { e.prepareFirst(FeedPicture(pictures[0], QRectF(2, 0, 640, 360)), 0); }, true, 2},
        {"dropped",
         [&](auto& e) {
             e.prepareFirst(FeedPicture(pictures[0]), 0);
             e.dropFirst();
         },
         false, 2},
        {"outside the format", [&](auto& e) { e.prepareFirst(FeedPicture(gradient(641, 360)), 0); }, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int opened = 0;
        PresentationVideoEncoder encoder([&opened](int width, int height) {
            ++opened;
            return platform::VideoCompressionSession::open(width, height);
        });
        c.ahead(encoder);
        // kept records whether prepareFirst left a picture waiting for the next Take.
        EXPECT_EQ(encoder.hasFirst(), c.kept);
        // The first reset does not discard what was prepared ahead; only the Take that follows
        // uses it up.
        encoder.reset();  // kept through the Take's reset
        // The Take's pictures are those of a session of its own, whatever was encoded ahead.
        EXPECT_EQ(take(encoder), expected);
        EXPECT_EQ(opened, c.opened);
        EXPECT_FALSE(encoder.hasFirst());
        // Used up: the next Take opens its own session.
        encoder.reset();
        EXPECT_EQ(encoder.encode(FeedPicture(pictures[0]), 0), expected[0]);
        // The next Take finds nothing prepared and opens exactly one more session.
        EXPECT_EQ(opened, c.opened + 1);
    }
}
