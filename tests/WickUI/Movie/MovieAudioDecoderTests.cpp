#include "WickUI/Movie/MovieAudioDecoder.h"
#include "WickUI/Movie/MovieSoundQueue.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/PresentationPacket.h"
#include "support/FakeAudioSource.h"
#include "support/MovieFixture.h"
#include "support/RunningTask.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <gtest/gtest.h>

using namespace wick;
using wick::platform::AudioBuffer;

namespace {

struct Block {
    double start;
    qint64 frames;
    bool silent;
};

QList<Block> shape(const QList<MovieAudioBlock>& blocks)
{
    QList<Block> result;
    for (const MovieAudioBlock& b : blocks)
        result.append({b.start, b.bytes.size() / 8, b.bytes.count('\0') == b.bytes.size()});
    return result;
}

bool operator==(const Block& a, const Block& b)
{
    return a.start == b.start && a.frames == b.frames && a.silent == b.silent;
}

std::ostream& operator<<(std::ostream& out, const Block& b)
{
    return out << "{" << b.start << " s, " << b.frames << (b.silent ? " silent}" : "}");
}

QString readError(MovieAudioDecoder& decoder, double until)
{
    try {
        decoder.read(until);
    } catch (const OperatorError& e) {
        return e.description();
    }
    return {};
}

std::shared_ptr<FakeAudioSource> source()
{
    return std::make_shared<FakeAudioSource>();
}

// What read() gives up to UNTIL once the reading ahead on the pool has caught up: a real movie's
// sound is read there, and a read hands on only what has been read so far.
QList<MovieAudioBlock> readCaughtUp(MovieAudioDecoder& decoder, double until)
{
    QList<MovieAudioBlock> blocks;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        blocks += decoder.read(until);
        if (decoder.endFrame() || decoder.nextOutputFrame() > audioFrameAt(until) || waited.elapsed() > 20000)
            return blocks;
        QThread::msleep(1);
    }
}

// Reads a real movie's sound to its end as the player does, a tick at a time, and checks that it
// comes on one unbroken clock in blocks of at most 2,400 frames. Returns the left channel.
QList<float> readToTheEnd(MovieAudioDecoder& decoder)
{
    QList<float> left;
    qint64 frames = 0;
    for (double t = 0; !decoder.endFrame() && t < 60; t += 1.0 / 30) {
        for (const MovieAudioBlock& block : readCaughtUp(decoder, t + 0.2)) {
            EXPECT_EQ(std::llround(block.start * 48000), frames);
            EXPECT_LE(block.bytes.size(), 2400 * 8);
            const QList<float> samples = PresentationPacket::samples(block.bytes);
            for (qsizetype i = 0; i < samples.size(); i += 2)
                left.append(samples[i]);
            frames += block.bytes.size() / 8;
        }
    }
    EXPECT_EQ(decoder.endFrame(), frames);
    return left;
}

} // namespace

TEST(MovieAudioDecoder, CutsBuffersIntoBlocksOnOneClock)
{
    struct Case {
        const char* label;
        std::function<void(FakeAudioSource&)> fill;
        double until;
        QList<Block> blocks;
        qint64 next;
        std::optional<qint64> end;
    };
    const Case cases[] = {
        {"5,000 frames at 0", [](FakeAudioSource& s) { s.add(0, 5000); }, 1.0,
         {{0, 2400, false}, {0.05, 2400, false}, {0.1, 200, false}}, 5000, 5000},
        {"late sound: silence up to the target", [](FakeAudioSource& s) { s.add(0.5, 2400); }, 0.2,
         {{0, 2400, true}, {0.05, 2400, true}, {0.1, 2400, true}, {0.15, 2400, true}, {0.2, 2400, true}}, 12000,
         std::nullopt},
        {"a head one frame early joins on", [](FakeAudioSource& s) { s.add(0, 2400).add(2399.0 / 48000, 100); }, 1.0,
         {{0, 2400, false}, {0.05, 100, false}}, 2500, 2500},
        {"not yet due", [](FakeAudioSource& s) { s.add(0.1, 2400); }, 0.0, {{0, 2400, true}}, 2400, std::nullopt},
        {"negative zero counts as zero", [](FakeAudioSource& s) { s.add(-0.0, 10); }, 1.0, {{0, 10, false}}, 10, 10},
        {"48,000 frames at once", [](FakeAudioSource& s) { s.add(0, 48000); }, 0.0, {{0, 2400, false}}, 2400,
         std::nullopt},
        // Sound that steps back loses what was handed out already; the clock goes on.
        {"a head two frames early loses them", [](FakeAudioSource& s) { s.add(0, 2400).add(2398.0 / 48000, 10); }, 1.0,
         {{0, 2400, false}, {0.05, 8, false}}, 2408, 2408},
        {"a join 21 ms back", [](FakeAudioSource& s) { s.add(0, 2400).add(0.05 - 0.021, 2400).add(0.0790, 2400); }, 1.0,
         {{0, 2400, false}, {0.05, 1392, false}, {0.079, 2400, false}}, 6192, 6192},
        {"a block wholly handed out already is dropped",
         [](FakeAudioSource& s) { s.add(0, 2400).add(0.01, 100).add(0.05, 100); }, 1.0,
         {{0, 2400, false}, {0.05, 100, false}}, 2500, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MovieAudioDecoder decoder;
        auto fake = source();
        c.fill(*fake);
        decoder.startReading(fake);
        EXPECT_EQ(shape(decoder.read(c.until)), c.blocks);
        EXPECT_EQ(decoder.nextOutputFrame(), c.next);
        EXPECT_EQ(decoder.endFrame(), c.end);
    }
}

TEST(MovieAudioDecoder, TheCallThatHandsOutTheLastBlockSetsTheEnd)
{
    MovieAudioDecoder decoder;
    auto fake = source();
    fake->add(0, 2400).add(0.05, 1000);
    decoder.startReading(fake);
    EXPECT_EQ(decoder.read(0.0).size(), 1);
    EXPECT_FALSE(decoder.endFrame());
    EXPECT_EQ(shape(decoder.read(0.05)), (QList<Block>{{0.05, 1000, false}}));
    EXPECT_EQ(decoder.endFrame(), 3400);
    EXPECT_TRUE(decoder.read(10).isEmpty());
    EXPECT_EQ(decoder.endFrame(), 3400);
    decoder.stop();
    EXPECT_FALSE(decoder.endFrame());
    EXPECT_FALSE(decoder.hasAudio());
    EXPECT_EQ(decoder.nextOutputFrame(), 0);
    EXPECT_TRUE(decoder.read(10).isEmpty());
}

TEST(MovieAudioDecoder, SkipsSoundThatFellBehindWithoutALookAheadLimit)
{
    // After a held main thread the picture is seconds ahead of the sound: what lies before it is
    // dropped, however much it is, and the clock moves on over it.
    struct Case {
        const char* what;
        std::function<void(FakeAudioSource&)> fill;
        double skipTo;
        qint64 nextFrame;             // after the skip
        QList<Block> thenUpTo01;      // read 0.1 s past the skip
    };
    const auto tenSeconds = [](FakeAudioSource& s) {
        for (int n = 0; n < 200; ++n)
            s.add(n * 0.05, 2400);
    };
    const QList<Case> cases{
        {"five seconds behind, more than the look-ahead", tenSeconds, 5.0, 240000,
         {{5.0, 2400, false}, {5.05, 2400, false}, {5.1, 2400, false}}},
        {"inside a block: that block is still handed out", tenSeconds, 5.01, 240000,
         {{5.0, 2400, false}, {5.05, 2400, false}, {5.1, 2400, false}}},
        {"nothing behind", tenSeconds, 0.0, 0, {{0, 2400, false}, {0.05, 2400, false}, {0.1, 2400, false}}},
        {"silence before late sound is skipped as time", [](FakeAudioSource& s) { s.add(2.0, 2400); }, 1.0, 48000,
         {{1.0, 2400, true}, {1.05, 2400, true}, {1.1, 2400, true}}},
        {"sound that steps back is skipped over", [](FakeAudioSource& s) { s.add(0, 2400).add(0.04, 2400).add(0.09, 2400).add(0.2, 10); },
         0.06, 2400, {{0.05, 1920, false}, {0.09, 2400, false}, {0.14, 2400, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovieAudioDecoder decoder;
        auto fake = source();
        c.fill(*fake);
        decoder.startReading(fake);
        decoder.skip(c.skipTo);
        EXPECT_EQ(decoder.nextOutputFrame(), c.nextFrame);
        EXPECT_EQ(shape(decoder.read(c.skipTo + 0.1)), c.thenUpTo01);
        EXPECT_FALSE(decoder.endFrame());
    }

    // Skipping past the end of the sound ends it there.
    MovieAudioDecoder decoder;
    auto fake = source();
    fake->add(0, 2400).add(0.05, 1000);
    decoder.startReading(fake);
    decoder.skip(10);
    EXPECT_EQ(decoder.endFrame(), 3400);
    EXPECT_TRUE(decoder.read(11).isEmpty());
}

TEST(MovieAudioDecoder, EndingHereEndsTheSoundWhereItWasHandedOut)
{
    // The movie ended while its track goes on: the sound ends with what was handed out.
    MovieAudioDecoder decoder;
    auto fake = source();
    for (int n = 0; n < 60; ++n)
        fake->add(n * 0.05, 2400);
    decoder.startReading(fake);
    EXPECT_EQ(decoder.read(0.2).size(), 5);
    decoder.endHere();
    EXPECT_EQ(decoder.endFrame(), 12000);
    EXPECT_TRUE(decoder.hasAudio());
    EXPECT_TRUE(decoder.read(2.0).isEmpty());
    EXPECT_EQ(decoder.endFrame(), 12000);

    // A track that had ended keeps its own end.
    MovieAudioDecoder ended;
    auto shortSound = source();
    shortSound->add(0, 1000);
    ended.startReading(shortSound);
    ended.read(1.0);
    ended.endHere();
    EXPECT_EQ(ended.endFrame(), 1000);
}

TEST(MovieAudioDecoder, ClampsSamples)
{
    MovieAudioDecoder decoder;
    auto fake = source();
    const float inf = std::numeric_limits<float>::infinity();
    const QList<float> samples{std::nanf(""), inf, 1.5f, -2.0f, -inf, 0.5f};
    fake->add(AudioBuffer{0, 3, PresentationPacket::pcm(samples)});
    decoder.startReading(fake);
    const QList<MovieAudioBlock> blocks = decoder.read(1);
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(PresentationPacket::samples(blocks[0].bytes), (QList<float>{0, 0, 1, -1, 0, 0.5f}));
}

TEST(MovieAudioDecoder, RefusesWhatBreaksTheRules)
{
    const QString format = QString::fromUtf8("Unexpected decoded audio format.");
    struct Case {
        const char* label;
        std::function<void(FakeAudioSource&)> fill;
        double until;
        QString error;
    };
    const Case cases[] = {
        {"no frames", [](FakeAudioSource& s) { s.add(0, 0); }, 1, format},
        {"48,001 frames", [](FakeAudioSource& s) { s.add(0, 48001); }, 1, format},
        {"before zero", [](FakeAudioSource& s) { s.add(-0.01, 100); }, 1, format},
        {"no time", [](FakeAudioSource& s) { s.add(std::nan(""), 100); }, 1, format},
        {"infinite time", [](FakeAudioSource& s) { s.add(HUGE_VAL, 100); }, 1, format},
        {"bytes short of the frames", [](FakeAudioSource& s) { s.add(AudioBuffer{0, 10, QByteArray(79, '\0')}); }, 1,
         format},
        {"no data", [](FakeAudioSource& s) { s.add(AudioBuffer{0, 10, QByteArray()}); }, 1, format},
        {"65 blocks", [](FakeAudioSource& s) { s.add(0, 48000).add(1, 48000).add(2, 48000).add(3, 9600).add(3.2, 2400); },
         10, QString::fromUtf8("Audio reader exceeded its bounded lookahead.")},
        {"65 blocks of silence", [](FakeAudioSource& s) { s.add(10, 10); }, 9,
         QString::fromUtf8("Audio reader exceeded its bounded lookahead.")},
        {"64 blocks pass", [](FakeAudioSource& s) { s.add(0, 48000).add(1, 48000).add(2, 48000).add(3, 9600); }, 10,
         QString()},
        {"a reader's own sentence passes", [](FakeAudioSource& s) { s.failAtEnd = [] { throw PresentationFeedError("Own."); }; },
         1, QString("Own.")},
        {"a reader failing without a sentence", [](FakeAudioSource& s) { s.failAtEnd = [] { throw std::runtime_error("x"); }; },
         1, QString::fromUtf8("Movie audio decoding failed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MovieAudioDecoder decoder;
        auto fake = source();
        c.fill(*fake);
        decoder.startReading(fake);
        EXPECT_EQ(readError(decoder, c.until), c.error);
    }
}

TEST(MovieAudioDecoder, PreparesRealMoviesOfNoneOneOrTwoTracks)
{
    MovieFixture movies;
    const QString silent = movies.pattern("silent.mp4", 64, 48, 0.5);
    const QString two = movies.make("two.mp4", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=1", "-f", "lavfi", "-i",
                                                "sine=d=1", "-f", "lavfi", "-i", "sine=f=500:d=1", "-map", "0",
                                                "-map", "1", "-map", "2", "-c:v", "libx264", "-c:a", "aac"});
    const QString mono = movies.make("mono.mp4", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1.5",
                                                  "-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=1.5", "-c:a", "aac",
                                                  "-ac", "1", "-c:v", "libx264"});

    MovieAudioDecoder decoder;
    RunningTask(decoder.prepare(silent)).wait();
    EXPECT_FALSE(decoder.hasAudio());
    EXPECT_TRUE(decoder.read(5).isEmpty());
    EXPECT_FALSE(decoder.endFrame());

    EXPECT_EQ(RunningTask(decoder.prepare(two)).failure(),
              QString::fromUtf8("Multiple embedded audio tracks need explicit selection before synchronized playback."));
    EXPECT_FALSE(decoder.hasAudio());

    RunningTask(decoder.prepare(mono)).wait();
    ASSERT_TRUE(decoder.hasAudio());
    const QList<float> left = readToTheEnd(decoder);
    int crossings = 0;
    for (qsizetype i = 1; i < left.size(); ++i)
        crossings += (left[i] < 0) != (left[i - 1] < 0);
    EXPECT_NEAR(double(left.size()) / 48000, 1.5, 0.005);
    EXPECT_NEAR(crossings, 3000, 20);
}

TEST(MovieAudioDecoder, ClipsJoinedWithoutReencodingPlayTheirSoundThrough)
{
    // At each of the four joins the sound steps back by the clip's encoder delay: the overlap is
    // dropped, the clock goes on, and the sound ends once, where the last clip's does.
    MovieFixture movies;
    const QString clip = movies.pattern("clip.mp4", 64, 48, 3.0, true);
    const QString joined = movies.joined(QStringList(5, clip), "joined.mp4");
    MovieAudioDecoder decoder;
    RunningTask(decoder.prepare(joined)).wait();
    ASSERT_TRUE(decoder.hasAudio());
    const QList<float> left = readToTheEnd(decoder);
    EXPECT_NEAR(double(left.size()) / 48000, 15.0, 0.03);
    // The 1 kHz tone goes on at every join: no stretch of silence longer than a codec frame.
    qsizetype quiet = 0, longestQuiet = 0;
    for (float sample : left) {
        quiet = std::abs(sample) < 1e-4f ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, 1100);
}

TEST(MovieAudioDecoder, ASlowSourceIsReadAheadAndNeverHoldsTheReadingThread)
{
    // A source that takes 400 ms a buffer, as a movie on a slow disk does: each read hands on at
    // once what was read ahead and nothing while nothing is, the source is never called on the
    // reading thread, and the sound comes whole and in order, then its failure in its turn.
    struct Slow : FakeAudioSource {
        std::atomic<int> callsHere{0};
        Qt::HANDLE reader = QThread::currentThreadId();
        std::optional<AudioBuffer> next() override
        {
            callsHere += QThread::currentThreadId() == reader ? 1 : 0;
            QThread::msleep(400);
            return FakeAudioSource::next();
        }
    };
    auto slow = std::make_shared<Slow>();
    for (int n = 0; n < 6; ++n)
        slow->add(n * 0.05, 2400);
    slow->failAtEnd = [] { throw PresentationFeedError("Gone."); };
    MovieAudioDecoder decoder;
    decoder.startReading(std::make_shared<MovieSoundQueue>(slow));
    QList<MovieAudioBlock> blocks;
    QString failure;
    qint64 longest = 0;
    QElapsedTimer overall;
    overall.start();
    while (failure.isEmpty() && overall.elapsed() < 20000) {
        QElapsedTimer call;
        call.start();
        try {
            blocks += decoder.read(10);
        } catch (const OperatorError& e) {
            failure = e.description();
        }
        longest = std::max(longest, call.elapsed());
        QThread::msleep(5);
    }
    EXPECT_EQ(slow->callsHere, 0);
    // Well under one read of the source, which a read that waited for it would take.
    EXPECT_LT(longest, 200);
    QList<Block> expected;
    for (int n = 0; n < 6; ++n)
        expected.append({double(n * 2400) / 48000, 2400, false});
    EXPECT_EQ(shape(blocks), expected);
    EXPECT_EQ(failure, QString("Gone."));

    // A stop while the source is in the middle of a read does not wait for it; the read ends on
    // the pool, into nothing.
    auto slower = std::make_shared<Slow>();
    for (int n = 0; n < 100; ++n)
        slower->add(n * 0.05, 2400);
    decoder.startReading(std::make_shared<MovieSoundQueue>(slower));
    EXPECT_TRUE(decoder.read(1).isEmpty());
    QElapsedTimer stopping;
    stopping.start();
    decoder.stop();
    EXPECT_LT(stopping.elapsed(), 200);
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return slower.use_count() == 1; }, 10000));
    // The read under way at most, then nothing more.
    EXPECT_LE(slower->pulls, 1);
}

TEST(MovieAudioDecoder, AStopWhileTheTracksLoadCancelsThePreparation)
{
    MovieAudioDecoder decoder;
    decoder.setOpener([](const QString&) {
        QThread::msleep(100);
        MovieAudioDecoder::Opened opened;
        opened.trackCount = 1;
        opened.decodable = true;
        opened.source = std::make_shared<FakeAudioSource>();
        return opened;
    });
    RunningTask preparation(decoder.prepare("any.mp4"));
    decoder.stop();
    EXPECT_TRUE(preparation.cancelled());
    EXPECT_FALSE(decoder.hasAudio());
    EXPECT_TRUE(decoder.read(1).isEmpty());

    platform::CancellationToken cancel;
    RunningTask cancelled(decoder.prepare("any.mp4", cancel));
    cancel.cancel();
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_FALSE(decoder.hasAudio());
}
