#include "WickUI/Movie/TimelineMoviePlayer.h"

#include "Platform/Media/MovieAsset.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/PresentationVideoDecoder.h"
#include "WickCore/Feed/PresentationVideoEncoder.h"
#include "WickUI/Movie/MovieSoundQueue.h"
#include "support/FakeAudioSource.h"
#include "support/FakeMovieEngine.h"
#include "support/MovieFixture.h"
#include "support/RunningTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <qcorotimer.h>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace wick;
using wick::platform::ManualClock;
using wick::platform::MovieAsset;
using wick::platform::MovieEngine;
using wick::platform::Uuid;

namespace {

TimelineVideo recorded(double duration)
{
    TimelineVideo video;
    video.filename = "movie.mp4";
    video.duration = duration;
    return video;
}

MovieAsset fakeAsset(QSizeF size = {64, 48}, double duration = 2.0)
{
    MovieAsset asset;
    asset.path = "fake.mp4";
    asset.duration = duration;
    asset.hasVideo = true;
    asset.pixelSize = size.toSize();
    asset.naturalSize = size;
    return asset;
}

// A player whose movies are measured and opened by fakes, with a silent sound track.
struct FakePlayer {
    ManualClock clock{100};
    TimelineMoviePlayer player{clock};
    MovieAsset asset = fakeAsset();
    std::deque<std::shared_ptr<FakeMovieEngine>> engines;  // handed out in order
    std::shared_ptr<FakeMovieEngine> lastOpened;

    FakePlayer()
    {
        player.setProbe([this](const QString&) { return asset; });
        player.setEngineFactory([this](const QString&) -> std::shared_ptr<MovieEngine> {
            lastOpened = engines.empty() ? FakeMovieEngine::make() : engines.front();
            if (!engines.empty())
                engines.pop_front();
            return lastOpened;
        });
        player.audioDecoder()->setOpener([](const QString&) { return MovieAudioDecoder::Opened{}; });
    }
    std::shared_ptr<FakeMovieEngine> prepared(MovieEngine::Status status = MovieEngine::Status::Ready)
    {
        auto engine = FakeMovieEngine::make(status);
        engines.push_back(engine);
        RunningTask(player.prepare("fake.mp4", recorded(asset.duration))).wait();
        return engine;
    }
};

struct Recorder {
    QList<std::pair<qint64, qint64>> audio;  // first frame, frames
    QList<qint64> audioEnds;
    QList<double> sourceTimes;
    QList<platform::FeedPicture> sourcePictures;
    QList<QByteArray> pngs;
    QList<std::optional<QByteArray>> ends;
    QList<std::pair<QString, Uuid>> errors;
    bool audioAfterEnd = false;

    void install(TimelineMoviePlayer& player)
    {
        player.setOnAudio([this](const QByteArray& bytes, qint64 first, const Uuid&) {
            audioAfterEnd = audioAfterEnd || !audioEnds.isEmpty();
            audio.append({first, bytes.size() / 8});
        });
        player.setOnAudioEnd([this](qint64 end, const Uuid&) { audioEnds.append(end); });
        player.setOnSourceFrame([this](const platform::FeedPicture& picture, double seconds, const Uuid&) {
            sourceTimes.append(seconds);
            sourcePictures.append(picture);
        });
        player.setOnFrame([this](const QByteArray& png, const Uuid&) { pngs.append(png); });
        player.setOnEnd([this](const std::optional<QByteArray>& png, const Uuid&) { ends.append(png); });
        player.setOnError([this](const QString& sentence, const Uuid& token) { errors.append({sentence, token}); });
    }
    bool finished() const { return !ends.isEmpty() || !errors.isEmpty(); }
    // Where the sound handed on ended, checked to run unbroken from 0 on one clock and to be ended
    // once, after its last block.
    qint64 unbrokenSound() const
    {
        qint64 position = 0;
        for (const auto& [first, frames] : audio) {
            EXPECT_EQ(first, position);
            position += frames;
        }
        EXPECT_EQ(audioEnds, QList<qint64>{position});
        EXPECT_FALSE(audioAfterEnd);
        return position;
    }
};

int pictureShown(const QImage& image, int frames)
{
    const QColor seen = image.pixelColor(image.width() / 2, image.height() / 2);
    for (int n = 0; n < frames; ++n) {
        const QColor c = MovieFixture::colourOf(n);
        if (std::abs(c.red() - seen.red()) <= 8 && std::abs(c.green() - seen.green()) <= 8 &&
            std::abs(c.blue() - seen.blue()) <= 8)
            return n;
    }
    return -1;
}

// What a played colour counter of FRAMES pictures hands on at any speed: however many pictures a
// busy machine lets through, the first is picture 0 at 0 s, the last is the movie's last picture,
// and none goes back in time or in the counter.
void expectPicturesFromFirstToLast(const Recorder& recorder, int frames)
{
    ASSERT_GE(recorder.sourcePictures.size(), 2) << "the first picture and the final one";
    EXPECT_EQ(recorder.sourceTimes.first(), 0.0);
    EXPECT_EQ(pictureShown(recorder.sourcePictures.first().image, frames), 0);
    EXPECT_EQ(pictureShown(recorder.sourcePictures.last().image, frames), frames - 1);
    for (qsizetype i = 1; i < recorder.sourcePictures.size(); ++i) {
        SCOPED_TRACE(recorder.sourceTimes[i]);
        EXPECT_GT(recorder.sourceTimes[i], recorder.sourceTimes[i - 1]);
        EXPECT_GE(pictureShown(recorder.sourcePictures[i].image, frames),
                  pictureShown(recorder.sourcePictures[i - 1].image, frames));
    }
}

const QString kDurationSentence =
    QString::fromUtf8("Movie duration does not match the saved timeline. Reimport it; previous output was held.");

} // namespace

TEST(TimelineMoviePlayer, PreparesOnlyTheMovieTheTimelineRecorded)
{
    MovieFixture movies;
    const QString counter = movies.colourCounter("counter.mp4", 30, 30, true);
    const double duration = MovieAsset::probe(counter).duration;
    const QString rotated = movies.rotated(movies.pattern("wide.mp4", 320, 180, 1.0), "rotated.mp4", 90);
    const QString sound = movies.make("sound.mp4", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    const QString mpeg2 = movies.make("mpeg2.mov", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=1", "-c:v", "mpeg2video"});
    const QString two = movies.make("two.mp4", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=1", "-f", "lavfi", "-i",
                                                "sine=d=1", "-f", "lavfi", "-i", "sine=f=500:d=1", "-map", "0",
                                                "-map", "1", "-map", "2", "-c:v", "libx264", "-c:a", "aac"});
    QFile noise(movies.path("noise.mov"));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    noise.write(QByteArray(4096, 'z'));
    noise.close();

    struct Case {
        const char* label;
        QString path;
        double recordedDuration;
        QString error;
    };
    const Case cases[] = {
        {"0.04 s longer record", counter, duration + 0.04, {}},
        {"0.04 s shorter record", counter, duration - 0.04, {}},
        {"0.06 s longer record", counter, duration + 0.06, kDurationSentence},
        {"0.06 s shorter record", counter, duration - 0.06, kDurationSentence},
        {"no pictures", sound, MovieAsset::probe(sound).duration, QString::fromUtf8("The selected movie has no video track.")},
        {"pictures that do not decode", mpeg2, MovieAsset::probe(mpeg2).duration,
         QString::fromUtf8("This movie could not be decoded. Output was not replaced.")},
        {"not a movie", movies.path("noise.mov"), 1.0,
         QString::fromUtf8("The movie “noise.mov” couldn’t be opened because it isn’t a movie this computer can play.")},
        {"two sound tracks", two, MovieAsset::probe(two).duration,
         QString::fromUtf8("Multiple embedded audio tracks need explicit selection before synchronized playback.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TimelineMoviePlayer player;
        // A picture already on the output, which every failure must leave there, paused.
        auto previous = FakeMovieEngine::make();
        player.nativeOutput()->promote(previous, Uuid::random(), Uuid::random(), {10, 10});
        previous->play();
        const auto shown = player.nativeOutput()->key();

        const QString error = RunningTask(player.prepare(c.path, recorded(c.recordedDuration))).failure();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(player.preparedReady(), c.error.isEmpty());
        EXPECT_EQ(player.nativeOutput()->key(), shown);
        EXPECT_FALSE(previous->playing);
        if (c.error.isEmpty()) {
            EXPECT_DOUBLE_EQ(player.duration(), duration);
            EXPECT_TRUE(player.hasAudio());
        }
    }

    // A quarter turn exchanges width and height.
    TimelineMoviePlayer player;
    RunningTask(player.prepare(rotated, recorded(MovieAsset::probe(rotated).duration))).wait();
    player.start(Uuid::random());
    EXPECT_EQ(player.nativeOutput()->sourceWidth(), 180);
    EXPECT_EQ(player.nativeOutput()->sourceHeight(), 320);
    player.stop(false);
}

TEST(TimelineMoviePlayer, RefusesAFifoInThePlaceOfTheMovieAtOnce)
{
    // A FIFO where the verified copy should be (a session folder or an opened package's Media
    // folder) would hold the preparation, a pool thread and the process's exit for good.
    MovieFixture movies;
    const QString fifo = movies.path("fifo.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TimelineMoviePlayer player;
    RunningTask task(player.prepare(fifo, recorded(2.0)));
    const bool prompt = MovieFixture::spinUntil([&] { return task.done(); }, 10000);
    // A preparation that waits for a writer is let go, so that the failure is reported, not a hang.
    while (!task.done()) {
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        MovieFixture::spinUntil([&] { return task.done(); }, 50);
    }
    EXPECT_TRUE(prompt);
    EXPECT_EQ(task.failure(), QString::fromUtf8("The file “fifo.mp4” couldn’t be opened: Invalid argument."));
    EXPECT_FALSE(player.preparedReady());
}

TEST(TimelineMoviePlayer, RefusesDisplaySizesBeyondTheLimit)
{
    const QString sentence = QString::fromUtf8("Invalid native video dimensions. Previous output was held.");
    struct Case {
        QSizeF size;
        QTransform transform;
        bool accepted;
    };
    const Case cases[] = {
        {{16384, 100}, {}, true},
        {{16385, 100}, {}, false},
        {{100, 16385}, QTransform(0, 1, -1, 0, 16385, 0), false},
        {{16385, 100}, QTransform(0, 1, -1, 0, 100, 0), false},
        {{0, 100}, {}, false},
        {{std::nan(""), 100}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        FakePlayer fake;
        fake.asset = fakeAsset(c.size);
        fake.asset.transform = c.transform;
        fake.engines.push_back(FakeMovieEngine::make());
        auto previous = FakeMovieEngine::make();
        fake.player.nativeOutput()->promote(previous, Uuid::random(), Uuid::random(), {10, 10});
        previous->play();
        const auto shown = fake.player.nativeOutput()->key();
        const QString error = RunningTask(fake.player.prepare("fake.mp4", recorded(2.0))).failure();
        EXPECT_EQ(error, c.accepted ? QString() : sentence);
        EXPECT_EQ(fake.player.nativeOutput()->key(), shown);
        EXPECT_FALSE(previous->playing);
    }
    // The bound is inclusive: exactly 0.05 s apart passes.
    FakePlayer fake;
    fake.asset.duration = 2.25;
    EXPECT_EQ(RunningTask(fake.player.prepare("fake.mp4", recorded(2.2))).failure(), QString());
    fake.asset.duration = 0;
    EXPECT_EQ(RunningTask(fake.player.prepare("fake.mp4", recorded(0))).failure(), kDurationSentence);
}

TEST(TimelineMoviePlayer, GivesUpOnAnEngineThatNeverBecomesReady)
{
    FakePlayer fake;
    auto engine = FakeMovieEngine::make(MovieEngine::Status::Unknown);
    std::weak_ptr<FakeMovieEngine> watched = engine;
    fake.engines.push_back(engine);
    engine.reset();
    auto previous = FakeMovieEngine::make();
    fake.player.nativeOutput()->promote(previous, Uuid::random(), Uuid::random(), {10, 10});
    previous->play();
    const auto shown = fake.player.nativeOutput()->key();
    RunningTask preparation(fake.player.prepare("fake.mp4", recorded(2.0)));
    MovieFixture::spinUntil([] { return false; }, 120);
    EXPECT_FALSE(preparation.done());
    fake.clock.advance(11.9);
    MovieFixture::spinUntil([] { return false; }, 120);
    EXPECT_FALSE(preparation.done());
    fake.clock.advance(0.2);
    EXPECT_EQ(preparation.failure(), QString::fromUtf8("Video did not become ready. Output was not replaced."));
    EXPECT_FALSE(fake.player.preparedReady());
    EXPECT_EQ(fake.player.nativeOutput()->key(), shown);
    EXPECT_FALSE(previous->playing);
    // What it built is released, and the clock goes with it.
    fake.lastOpened.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(fake.player.duration(), 0);
}

TEST(TimelineMoviePlayer, TheClockReturnsToNothingWhenItsMovieLeavesAndStaysAtTheEndOfAHeldOne)
{
    struct Case {
        const char* name;
        std::function<void(FakePlayer&, FakeMovieEngine&)> act;
        bool held;  // the final frame stays on the output
    };
    const Case cases[] = {
        {"stopped", [](FakePlayer& fake, FakeMovieEngine&) { fake.player.stop(false); }, false},
        {"blacked out", [](FakePlayer& fake, FakeMovieEngine&) { fake.player.stop(true); }, false},
        {"held for its replacement", [](FakePlayer& fake, FakeMovieEngine&) { fake.player.holdForReplacement(); },
         false},
        {"failed while playing",
         [](FakePlayer&, FakeMovieEngine& engine) { engine.post(MovieEngine::Event::FailedToPlayToEnd); }, false},
        {"played to its end",
         [](FakePlayer& fake, FakeMovieEngine& engine) {
             fake.player.setFinalImageLoader([](QString, double, std::stop_token) -> QCoro::Task<QImage> {
                 co_return flatPicture({64, 48}, Qt::red);
             });
             engine.post(MovieEngine::Event::PlayedToEnd);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlayer fake;
        Recorder recorder;
        recorder.install(fake.player);
        auto engine = fake.prepared();
        ASSERT_EQ(fake.player.duration(), 2.0);
        fake.player.start(Uuid::random());
        engine->time = 1.0;
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return fake.player.elapsed() == 1.0; }, 5000));
        c.act(fake, *engine);
        if (c.held) {
            ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 5000));
            EXPECT_TRUE(recorder.errors.isEmpty());
            EXPECT_EQ(fake.player.duration(), 2.0);
            EXPECT_EQ(fake.player.elapsed(), 2.0);
        } else {
            EXPECT_TRUE(MovieFixture::spinUntil([&] { return fake.player.duration() == 0; }, 5000));
            EXPECT_EQ(fake.player.elapsed(), 0);
        }
    }
}

TEST(TimelineMoviePlayer, ANewerPreparationOvertakesTheOlderOne)
{
    FakePlayer fake;
    auto slow = FakeMovieEngine::make(MovieEngine::Status::Unknown);
    auto quick = FakeMovieEngine::make(MovieEngine::Status::Ready);
    fake.engines = {slow, quick};
    RunningTask first(fake.player.prepare("fake.mp4", recorded(2.0)));
    MovieFixture::spinUntil([&] { return fake.lastOpened == slow; }, 10000);
    RunningTask second(fake.player.prepare("fake.mp4", recorded(2.0)));
    EXPECT_TRUE(first.cancelled());
    second.wait();
    EXPECT_TRUE(fake.player.preparedReady());
    // The first did not hold again: the second's engine is still the prepared one.
    const Uuid token = Uuid::random();
    fake.player.start(token);
    EXPECT_TRUE(quick->playing);
    EXPECT_FALSE(slow->playing);

    // Cancelling the task during a readiness sleep holds for replacement.
    FakePlayer other;
    other.engines.push_back(FakeMovieEngine::make(MovieEngine::Status::Unknown));
    platform::CancellationToken cancel;
    RunningTask waiting(other.player.prepare("fake.mp4", recorded(2.0), cancel));
    MovieFixture::spinUntil([] { return false; }, 60);
    cancel.cancel();
    EXPECT_TRUE(waiting.cancelled());
    EXPECT_FALSE(other.player.preparedReady());
    other.player.start(Uuid::random());
    EXPECT_FALSE(other.player.playing());
}

TEST(TimelineMoviePlayer, PlaysPicturesPngFramesAndSoundToTheExactLastFrame)
{
    MovieFixture movies;
    struct Case {
        const char* label;
        QString path;
    };
    // A time table that promises 30 pictures more than the file holds plays what it holds.
    const QString promising = movies.colourCounter("promising.mp4", 60, 30, true, {"-x264-params", "bframes=3:b-adapt=0"});
    MovieFixture::promiseMorePictures(promising, 30);
    const Case cases[] = {
        {"plain", movies.colourCounter("plain.mp4", 60, 30, true, {"-x264-params", "bframes=0"})},
        {"B-frames", movies.colourCounter("bframes.mp4", 60, 30, true, {"-x264-params", "bframes=3:b-adapt=0"})},
        {"more pictures promised than held", promising},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TimelineMoviePlayer player;
        Recorder recorder;
        recorder.install(player);
        RunningTask(player.prepare(c.path, recorded(MovieAsset::probe(c.path).duration))).wait();
        ASSERT_TRUE(player.preparedReady());
        const Uuid token = Uuid::random();
        player.start(token);
        EXPECT_TRUE(player.playing());
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 30000));
        ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();

        // At most one picture per new frame, plus the final one; PNGs only on even slots. How many
        // of them a busy machine lets through is its load, not the player's behaviour.
        expectPicturesFromFirstToLast(recorder, 60);
        EXPECT_LE(recorder.sourceTimes.size(), 61);
        ASSERT_FALSE(recorder.pngs.isEmpty());
        EXPECT_LE(recorder.pngs.size(), 31);
        // Picture n shows at n/30 s, so an even slot is an even picture.
        int previous = -1;
        for (const QByteArray& png : recorder.pngs) {
            const QImage image = QImage::fromData(png, "PNG");
            EXPECT_EQ(image.size(), QSize(64, 48));
            const int n = pictureShown(image, 60);
            EXPECT_TRUE(n >= 0 && n % 2 == 0) << "PNG of picture " << n;
            EXPECT_GT(n, previous) << "PNGs in the order they played";
            previous = n;
        }
        EXPECT_EQ(pictureShown(QImage::fromData(recorder.pngs.first(), "PNG"), 60), 0);
        // Sound contiguous from 0 in blocks of at most 2,400 frames (joined up to 4,800 when the
        // ticks fell behind or at the first), one end after the last block.
        qint64 position = 0;
        for (const auto& [first, frames] : recorder.audio) {
            EXPECT_EQ(first, position);
            EXPECT_LE(frames, 4800);
            position += frames;
        }
        EXPECT_EQ(recorder.audioEnds, QList<qint64>{position});
        EXPECT_FALSE(recorder.audioAfterEnd);
        // The fixture cuts its sound where the 60th picture ends, a little short of 2 s.
        EXPECT_NEAR(double(position) / 48000, 2.0, 0.03);
        // The end carries the last frame's colour, not the one before, and it stays held.
        ASSERT_EQ(recorder.ends.size(), 1);
        ASSERT_TRUE(recorder.ends[0].has_value());
        EXPECT_EQ(pictureShown(QImage::fromData(*recorder.ends[0], "PNG"), 60), 59);
        EXPECT_EQ(pictureShown(recorder.sourcePictures.last().image, 60), 59);
        EXPECT_NEAR(recorder.sourceTimes.last(), 2.0 - 0.001, 1e-4);
        EXPECT_TRUE(player.nativeOutput()->holdingFinalImage());
        EXPECT_FALSE(player.playing());
        EXPECT_EQ(player.elapsed(), player.duration());
        ASSERT_TRUE(player.naturalEndHostTime().has_value());
        // Nothing revokes the held frame after the natural end.
        MovieFixture::spinUntil([] { return false; }, 300);
        EXPECT_TRUE(recorder.errors.isEmpty());
        EXPECT_TRUE(player.nativeOutput()->holdingFinalImage());
    }
}

TEST(TimelineMoviePlayer, ClipsJoinedWithoutReencodingPlayToTheirEndWithOneSoundEnd)
{
    // Five 3 s clips joined as the ffmpeg command joins them without re-encoding: the sound steps
    // back at each of the four joins, and the movie still plays to its end, its sound unbroken on
    // one clock and ended once.
    MovieFixture movies;
    const QString clip = movies.pattern("clip.mp4", 64, 48, 3.0, true);
    const QString joined = movies.joined(QStringList(5, clip), "joined.mp4");
    TimelineMoviePlayer player;
    Recorder recorder;
    recorder.install(player);
    RunningTask(player.prepare(joined, recorded(MovieAsset::probe(joined).duration))).wait();
    ASSERT_TRUE(player.preparedReady());
    player.start(Uuid::random());
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 90000));
    ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();
    ASSERT_EQ(recorder.ends.size(), 1);
    // The sound ends with the movie.
    EXPECT_NEAR(double(recorder.unbrokenSound()) / 48000, 15.0, 0.25);
}

TEST(TimelineMoviePlayer, AHeaderShorterThanItsTracksEndsTheSoundAndHoldsTheLastPictureShown)
{
    // The header says 1 s, the tracks hold 3 s: the movie plays for the header's second, its sound
    // ends with it (the receiver hears of the end, and nothing after it), and the held frame is
    // the last picture that was shown, not one before it.
    MovieFixture movies;
    const QString path = movies.colourCounter("long-tracks.mp4", 90, 30, true, {"-x264-params", "bframes=0"});
    MovieFixture::setMovieHeaderDuration(path, 1.0);
    ASSERT_DOUBLE_EQ(MovieAsset::probe(path).duration, 1.0);
    TimelineMoviePlayer player;
    // The real engine, kept to see what the surfaces showed last.
    std::shared_ptr<MovieEngine> engine;
    player.setEngineFactory([&](const QString& movie) { return engine = MovieEngine::open(movie); });
    Recorder recorder;
    recorder.install(player);
    RunningTask(player.prepare(path, recorded(1.0))).wait();
    ASSERT_TRUE(player.preparedReady());
    player.start(Uuid::random());
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 30000));
    ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();

    const qint64 position = recorder.unbrokenSound();
    EXPECT_EQ(player.audioEndFrame(), position);
    // No more than the header's second and the lead the ticks read ahead.
    EXPECT_LE(position, 48000 + 48000 * 3 / 10);

    ASSERT_EQ(recorder.ends.size(), 1);
    ASSERT_TRUE(recorder.ends[0].has_value());
    ASSERT_GE(recorder.sourcePictures.size(), 2);
    int latestShown = -1;
    for (qsizetype n = 0; n + 1 < recorder.sourcePictures.size(); ++n)
        latestShown = std::max(latestShown, pictureShown(recorder.sourcePictures[n].image, 90));
    const int held = pictureShown(QImage::fromData(*recorder.ends[0], "PNG"), 90);
    EXPECT_GE(held, latestShown);
    EXPECT_EQ(pictureShown(recorder.sourcePictures.last().image, 90), held);
    ASSERT_TRUE(engine);
    EXPECT_EQ(pictureShown(engine->currentPicture(), 90), held);
}

TEST(TimelineMoviePlayer, StartReadsNothingOfTheMovieOnTheMainThread)
{
    // start() hands on the first 0.2 s of sound at once: that sound is read and decoded while the
    // movie is prepared, on the pool, so that a busy disk or a busy machine never holds the Take.
    MovieFixture movies;
    const QString path = movies.pattern("sound.mp4", 640, 360, 2.0, true);
    TimelineMoviePlayer player;
    Recorder recorder;
    recorder.install(player);
    RunningTask(player.prepare(path, recorded(MovieAsset::probe(path).duration))).wait();
    ASSERT_TRUE(player.preparedReady());
    const quint64 opens = MovieAsset::mainThreadOpens();
    const quint64 reads = MovieAsset::mainThreadReads();
    player.start(Uuid::random());
    EXPECT_EQ(MovieAsset::mainThreadOpens(), opens);
    EXPECT_EQ(MovieAsset::mainThreadReads(), reads);
    // And the sound handed on at once is the lead.
    qint64 frames = 0;
    for (const auto& [first, count] : recorder.audio)
        frames += count;
    EXPECT_GE(frames, 9600);
    player.stop(false);
}

TEST(TimelineMoviePlayer, SoundFromASlowSourceNeverHoldsTheMainThread)
{
    // The movie's sound comes through a source that takes 1 s for each 50 ms buffer, as from a
    // disk far slower than the movie: the main thread never calls it and never reads the file, a
    // tick that finds no sound hands on none, what comes too late is skipped, and the movie plays
    // to its end with its sound on one clock, ended once.
    MovieFixture movies;
    const QString path = movies.pattern("sound.mp4", 64, 48, 3.0, true);
    struct Slow : MovieAudioSource {
        explicit Slow(const QString& movie) : reader(movie) { EXPECT_TRUE(reader.selectOnlyTrack()); }
        std::optional<platform::AudioBuffer> next() override
        {
            onMainThread += QThread::currentThread() == QCoreApplication::instance()->thread() ? 1 : 0;
            QThread::msleep(1000);
            return reader.next();
        }
        platform::AudioTrackReader reader;
        std::atomic<int> onMainThread{0};
    };
    std::shared_ptr<Slow> slow;
    TimelineMoviePlayer player;
    player.audioDecoder()->setOpener([&slow](const QString& movie) {
        slow = std::make_shared<Slow>(movie);
        return MovieAudioDecoder::Opened{1, true, std::make_shared<MovieSoundQueue>(slow)};
    });
    Recorder recorder;
    recorder.install(player);
    RunningTask(player.prepare(path, recorded(MovieAsset::probe(path).duration))).wait();
    ASSERT_TRUE(player.preparedReady());
    ASSERT_TRUE(slow);

    // The watchdog: the longest the main thread went without turning its event loop.
    QElapsedTimer sinceTurn;
    qint64 longestHold = 0;
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        longestHold = std::max(longestHold, sinceTurn.restart());
    });
    const quint64 reads = MovieAsset::mainThreadReads();
    sinceTurn.start();
    watchdog.start(5);
    player.start(Uuid::random());
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 60000));
    watchdog.stop();
    ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();
    EXPECT_EQ(recorder.ends.size(), 1);
    EXPECT_EQ(slow->onMainThread, 0);
    EXPECT_EQ(MovieAsset::mainThreadReads(), reads);
    // Half of one read of the source, which a main thread that waited for it would be held.
    EXPECT_LT(longestHold, 500);
    // Sound skipped as late leaves a gap on the clock; what is handed on never goes back.
    qint64 position = 0;
    for (const auto& [first, frames] : recorder.audio) {
        EXPECT_GE(first, position);
        position = first + frames;
    }
    ASSERT_EQ(recorder.audioEnds.size(), 1);
    EXPECT_GE(recorder.audioEnds[0], position);
    EXPECT_FALSE(recorder.audioAfterEnd);
}

TEST(TimelineMoviePlayer, HandsTheFeedUprightPicturesOfOneSizeUpToTheFinalFrame)
{
    MovieFixture movies;
    const QString counter = movies.colourCounter("counter.mp4", 20, 30, false, {"-x264-params", "bframes=3:b-adapt=0"});
    // Declared 200 times larger by its matrix: within the size limit, and never drawn that large.
    const QString scaled = movies.colourCounter("scaled.mp4", 20, 30, false, {"-x264-params", "bframes=3:b-adapt=0"});
    MovieFixture::setDisplayMatrix(scaled, 200, 0, 0, 200);
    const QString wide = movies.pattern("wide.mp4", 4000, 40, 0.2);
    // Pixels 4:3 as wide as tall (as HDV's 1440 x 1080 is shown at 1920 x 1080): 64 x 48 is shown
    // at 16:9, and the loopback page and the receiver must see it so, not a quarter too narrow.
    const QString widePixels = movies.colourCounter("wide-pixels.mp4", 20, 30, true, {"-vf", "setsar=4/3"});
    ASSERT_DOUBLE_EQ(MovieAsset::probe(widePixels).pixelAspect, 4.0 / 3);
    struct Case {
        const char* label;
        QString path;
        QSize size;
        bool landscape;  // only landscape movies go on to the feed's encoder
    };
    const Case cases[] = {
        {"upright", counter, {64, 48}, true},
        {"half turn", movies.rotated(counter, "half.mp4", 180), {64, 48}, true},
        {"quarter turn", movies.rotated(counter, "quarter.mp4", 90), {48, 64}, false},
        {"scaled by its matrix", scaled, {64, 48}, true},
        // Wider than the largest final frame: every picture, the final one included, fitted alike.
        {"wider than 3840", wide, {3840, 38}, true},
        // 85.3 x 48 in whole pixels, of an even width for the feed's 4:2:0 pictures.
        {"wide pixels", widePixels, {86, 48}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TimelineMoviePlayer player;
        Recorder recorder;
        recorder.install(player);
        RunningTask(player.prepare(c.path, recorded(MovieAsset::probe(c.path).duration))).wait();
        player.start(Uuid::random());
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 30000));
        ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();
        ASSERT_GE(recorder.sourcePictures.size(), 2);
        for (const platform::FeedPicture& picture : recorder.sourcePictures) {
            EXPECT_EQ(picture.image.size(), c.size);
            EXPECT_EQ(picture.extent, QRectF(QPointF(0, 0), QSizeF(c.size)));
        }
        // The clean frame's pictures, the final one included, have the same shape.
        ASSERT_FALSE(recorder.pngs.isEmpty());
        ASSERT_EQ(recorder.ends.size(), 1);
        ASSERT_TRUE(recorder.ends[0].has_value());
        const QList<QByteArray> pngs = QList<QByteArray>(recorder.pngs) << *recorder.ends[0];
        for (const QByteArray& png : pngs)
            EXPECT_EQ(QImage::fromData(png, "PNG").size(), MovieEngine::reducedSize(c.size));
        if (!c.landscape)
            continue;
        // One encoder for the whole Take, as the feed has it: the final frame must not change its size.
        PresentationVideoEncoder encoder;
        QByteArray last;
        for (qsizetype n = 0; n < recorder.sourcePictures.size(); ++n) {
            try {
                last = encoder.encode(recorder.sourcePictures[n], recorder.sourceTimes[n]);
            } catch (const PresentationFeedError& error) {
                FAIL() << "picture " << n << ": " << error.message().toStdString();
            }
        }
        EXPECT_EQ(QSize(encoder.width(), encoder.height()), c.size);
        PresentationVideoDecoder decoder;
        if (c.path != wide) {  // a test pattern, not the colour counter
            EXPECT_EQ(pictureShown(decoder.decode(last), 20), 19);
        }
    }

    // Prepared ahead of its Take, the movie of wide pixels tells the feed the size its pictures
    // come in, and its first picture has that size.
    TimelineMoviePlayer player;
    std::optional<QSize> measured;
    RunningTask(player.prepareAhead(widePixels, recorded(MovieAsset::probe(widePixels).duration), {},
                                    [&](QSize size) { measured = size; }))
        .wait();
    EXPECT_EQ(measured, QSize(86, 48));
    ASSERT_TRUE(player.aheadReady());
    ASSERT_TRUE(player.aheadFirstPicture());
    EXPECT_EQ(player.aheadFirstPicture()->image.size(), QSize(86, 48));
}

TEST(TimelineMoviePlayer, ATruncatedMovieFailsOnceAndLeavesNoBlack)
{
    MovieFixture movies;
    const QString path = movies.pattern("cut.mp4", 160, 120, 2.0, false, {"-movflags", "+faststart"});
    const double duration = MovieAsset::probe(path).duration;
    MovieFixture::truncate(path, QFileInfo(path).size() / 2);
    TimelineMoviePlayer player;
    Recorder recorder;
    recorder.install(player);
    RunningTask(player.prepare(path, recorded(duration))).wait();
    const Uuid token = Uuid::random();
    player.start(token);
    NativeMovieSurface surface(true);
    ASSERT_TRUE(player.nativeOutput()->bind(&surface, *player.nativeOutput()->key()));
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 30000));
    MovieFixture::spinUntil([] { return false; }, 500);
    ASSERT_EQ(recorder.errors.size(), 1);
    EXPECT_EQ(recorder.errors[0].first,
              QString::fromUtf8("Video decoding stopped. Output cleared; take an item explicitly to resume."));
    EXPECT_EQ(recorder.errors[0].second, token);
    EXPECT_TRUE(recorder.ends.isEmpty());
    EXPECT_FALSE(player.nativeOutput()->key().has_value());
    EXPECT_TRUE(surface.maskHidden());
    EXPECT_TRUE(surface.videoHidden());
    EXPECT_FALSE(player.playing());
}

TEST(TimelineMoviePlayer, TheFinalFrameIsThePlayedMoviesOwnWhateverBecomesOfItsCopy)
{
    // Wider than the largest final frame: the engine's pictures are fitted, so the exact final
    // frame is decoded again at the end. It must come from the movie as it was opened to play, not
    // from whatever stands at its path by then.
    MovieFixture movies;
    const QSize wide(4000, 48);
    // Tagged with the matrix its colours were converted by: untagged, a movie this wide is read as HD.
    const QStringList plain{"-x264-params", "bframes=0", "-colorspace", "smpte170m"};
    // Another movie of the same size, white throughout: no picture of the played one.
    const QString other = movies.make("other.mp4", QStringList{"-f", "lavfi", "-i", "color=c=white:s=4000x48:r=30:d=1.5",
                                                               "-c:v", "libx264", "-pix_fmt", "yuv444p"} + plain);
    struct Case {
        const char* label;
        std::function<bool(const QString& copy)> change;
    };
    const Case cases[] = {
        {"left alone", [](const QString&) { return true; }},
        {"replaced", [&](const QString& copy) {
             const QString next = copy + ".next";
             return QFile::copy(other, next) && ::rename(next.toLocal8Bit().constData(), copy.toLocal8Bit().constData()) == 0;
         }},
        {"removed", [](const QString& copy) { return QFile::remove(copy); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = movies.colourCounter(QStringLiteral("%1.mp4").arg(c.label), 30, 30, false, plain, wide);
        TimelineMoviePlayer player;
        Recorder recorder;
        recorder.install(player);
        RunningTask(player.prepare(path, recorded(MovieAsset::probe(path).duration))).wait();
        ASSERT_TRUE(player.preparedReady());
        player.start(Uuid::random());
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.sourcePictures.isEmpty(); }, 30000));
        ASSERT_TRUE(c.change(path));
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 30000));
        ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();
        ASSERT_EQ(recorder.ends.size(), 1);
        ASSERT_TRUE(recorder.ends[0].has_value());
        EXPECT_EQ(pictureShown(QImage::fromData(*recorder.ends[0], "PNG"), 30), 29);
        EXPECT_EQ(pictureShown(recorder.sourcePictures.last().image, 30), 29);
        EXPECT_EQ(recorder.sourcePictures.last().image.size(), QSize(3840, 46));
        EXPECT_TRUE(player.nativeOutput()->holdingFinalImage());
    }
}

TEST(TimelineMoviePlayer, StoppedPicturesFailAfterFourSeconds)
{
    FakePlayer fake;
    Recorder recorder;
    recorder.install(fake.player);
    auto engine = fake.prepared();
    const Uuid token = Uuid::random();
    fake.player.start(token);
    engine->addFrame(flatPicture({64, 48}, Qt::red), 0);
    MovieFixture::spinUntil([&] { return !recorder.sourceTimes.isEmpty(); }, 10000);
    fake.clock.advance(4.0);
    MovieFixture::spinUntil([] { return false; }, 100);
    EXPECT_TRUE(recorder.errors.isEmpty());
    fake.clock.advance(0.01);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.errors.isEmpty(); }, 10000));
    EXPECT_EQ(recorder.errors[0].first, QString::fromUtf8("Video frames stopped. Output cleared; no automatic resume."));
    EXPECT_EQ(recorder.errors[0].second, token);
    EXPECT_FALSE(fake.player.playing());
    EXPECT_FALSE(fake.player.preparedReady());
    EXPECT_FALSE(fake.player.nativeOutput()->key().has_value());
}

TEST(TimelineMoviePlayer, PictureTimesAndTheSoundClockFollowTheirRules)
{
    FakePlayer fake;
    Recorder recorder;
    recorder.install(fake.player);
    QList<qint64> firsts;
    fake.player.setOnAudio([&](const QByteArray&, qint64 first, const Uuid&) { firsts.append(first); });
    auto sound = std::make_shared<FakeAudioSource>();
    sound->add(0, 4800);
    fake.player.audioDecoder()->setOpener([sound](const QString&) {
        return MovieAudioDecoder::Opened{1, true, sound};
    });
    auto engine = fake.prepared();
    fake.player.start(Uuid::random());
    // Slots 0 and 2 give PNGs; 1/60 s rounds to slot 1 (halves away from zero), as does 1/30 s.
    engine->addFrame(flatPicture({64, 48}, Qt::red), 0);
    MovieFixture::spinUntil([&] { return recorder.sourceTimes.size() == 1; }, 10000);
    for (double t : {1.0 / 60, 1.0 / 30, 2.0 / 30}) {
        engine->time = t;
        engine->addFrame(flatPicture({64, 48}, Qt::red), t);
        const auto seen = recorder.sourceTimes.size();
        MovieFixture::spinUntil([&] { return recorder.sourceTimes.size() > seen; }, 10000);
    }
    EXPECT_EQ(recorder.sourceTimes, (QList<double>{0, 1.0 / 60, 1.0 / 30, 2.0 / 30}));
    MovieFixture::spinUntil([&] { return recorder.pngs.size() >= 2; }, 10000);
    MovieFixture::spinUntil([] { return false; }, 100);
    EXPECT_EQ(recorder.pngs.size(), 2);
    EXPECT_EQ(firsts, (QList<qint64>{0, 2400}));
    // Elapsed stays within 0 and the duration.
    engine->time = -0.1;
    MovieFixture::spinUntil([] { return false; }, 60);
    EXPECT_EQ(fake.player.elapsed(), 0);
    engine->time = 99;
    MovieFixture::spinUntil([] { return false; }, 60);
    EXPECT_EQ(fake.player.elapsed(), fake.player.duration());
    engine->time = std::nan("");
    MovieFixture::spinUntil([] { return false; }, 60);
    EXPECT_EQ(fake.player.elapsed(), 0);
    // A picture without a time fails the playback.
    engine->addFrame(flatPicture({64, 48}, Qt::red), std::nan(""));
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.errors.isEmpty(); }, 10000));
    EXPECT_EQ(recorder.errors[0].first, QString::fromUtf8("Invalid movie picture time. Output cleared."));
}

TEST(TimelineMoviePlayer, TheEndHandsOnTheSoundNoTickReachedBeforeItsEnd)
{
    // A main thread held near the end can see the engine's end before the ticks that would have
    // handed on the last of the sound: the end itself hands on what is left, then the sound's end.
    FakePlayer fake;
    Recorder recorder;
    recorder.install(fake.player);
    auto sound = std::make_shared<FakeAudioSource>();
    for (int n = 0; n < 40; ++n)
        sound->add(n * 0.05, 2400);
    fake.player.audioDecoder()->setOpener([sound](const QString&) {
        return MovieAudioDecoder::Opened{1, true, sound};
    });
    auto engine = fake.prepared();
    fake.player.start(Uuid::random());
    // The ticks hand on the first 0.2 s while the engine's clock stands at its start.
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.audio.isEmpty(); }, 10000));
    engine->post(MovieEngine::Event::PlayedToEnd);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.audioEnds.isEmpty(); }, 10000));
    qint64 position = 0;
    for (const auto& [first, frames] : recorder.audio) {
        EXPECT_EQ(first, position);
        position += frames;
    }
    EXPECT_EQ(position, 96000);
    EXPECT_EQ(recorder.audioEnds, QList<qint64>{96000});
    EXPECT_FALSE(recorder.audioAfterEnd);
}

TEST(TimelineMoviePlayer, LateEventsAndLateFinalFramesChangeNothing)
{
    FakePlayer fake;
    Recorder recorder;
    recorder.install(fake.player);
    auto first = fake.prepared();
    const Uuid firstToken = Uuid::random();
    fake.player.start(firstToken);
    // Already on its way when the next Take begins.
    first->post(MovieEngine::Event::PlayedToEnd);
    auto second = fake.prepared();
    const Uuid secondToken = Uuid::random();
    fake.player.start(secondToken);
    // The first engine's handler is gone; a late end or stall of it reaches nobody.
    EXPECT_FALSE(first->handler);
    first->post(MovieEngine::Event::Stalled);
    MovieFixture::spinUntil([] { return false; }, 60);
    EXPECT_TRUE(recorder.errors.isEmpty());
    EXPECT_TRUE(fake.player.playing());

    // A stop while the final frame loads: no hold, no picture, no end, no error.
    bool loaderStarted = false;
    std::shared_ptr<bool> release = std::make_shared<bool>(false);
    fake.player.setFinalImageLoader([&loaderStarted, release](QString, double, std::stop_token) -> QCoro::Task<QImage> {
        loaderStarted = true;
        while (!*release)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return flatPicture({64, 48}, Qt::green);
    });
    second->post(MovieEngine::Event::PlayedToEnd);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return loaderStarted; }, 10000));
    const auto sourcesBefore = recorder.sourceTimes.size();
    fake.player.stop(false);
    *release = true;
    MovieFixture::spinUntil([] { return false; }, 100);
    EXPECT_EQ(recorder.sourceTimes.size(), sourcesBefore);
    EXPECT_TRUE(recorder.ends.isEmpty());
    EXPECT_TRUE(recorder.errors.isEmpty());
    EXPECT_FALSE(fake.player.nativeOutput()->holdingFinalImage());

    // A new Take while the final frame loads: the late frame neither holds nor reaches the feed.
    auto fourth = fake.prepared();
    fake.player.start(Uuid::random());
    *release = false;
    loaderStarted = false;
    fourth->post(MovieEngine::Event::PlayedToEnd);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return loaderStarted; }, 10000));
    auto fifth = fake.prepared();
    const Uuid fifthToken = Uuid::random();
    fake.player.start(fifthToken);
    const auto fifthKey = fake.player.nativeOutput()->key();
    *release = true;
    MovieFixture::spinUntil([] { return false; }, 100);
    EXPECT_EQ(recorder.sourceTimes.size(), sourcesBefore);
    EXPECT_TRUE(recorder.ends.isEmpty());
    EXPECT_TRUE(recorder.errors.isEmpty());
    EXPECT_FALSE(fake.player.nativeOutput()->holdingFinalImage());
    EXPECT_EQ(fake.player.nativeOutput()->key(), fifthKey);
    EXPECT_TRUE(fifth->playing);
    EXPECT_TRUE(fake.player.playing());
    fake.player.stop(false);

    // A stop while the end's PNG is made: the end never comes.
    auto sixth = fake.prepared();
    fake.player.start(Uuid::random());
    fake.player.setFinalImageLoader([](QString, double, std::stop_token) -> QCoro::Task<QImage> {
        co_return flatPicture({3840, 2160}, Qt::green);
    });
    bool finalSeen = false;
    fake.player.setOnSourceFrame([&](const platform::FeedPicture&, double, const Uuid&) {
        finalSeen = true;
        QTimer::singleShot(0, &fake.player, [&] { fake.player.stop(false); });
    });
    sixth->post(MovieEngine::Event::PlayedToEnd);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return finalSeen; }, 10000));
    MovieFixture::spinUntil([] { return false; }, 300);
    EXPECT_TRUE(recorder.ends.isEmpty());
    EXPECT_TRUE(recorder.errors.isEmpty());
    EXPECT_FALSE(fake.player.nativeOutput()->key().has_value());
    recorder.install(fake.player);

    // A failing loader, or a final frame that arrives for this playback, are reported.
    auto third = fake.prepared();
    const Uuid thirdToken = Uuid::random();
    fake.player.start(thirdToken);
    fake.player.setFinalImageLoader([](QString, double, std::stop_token) -> QCoro::Task<QImage> {
        co_return QImage();
    });
    third->post(MovieEngine::Event::PlayedToEnd);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.errors.isEmpty(); }, 10000));
    EXPECT_EQ(recorder.errors[0],
              std::make_pair(QString::fromUtf8("The exact final video frame was unavailable. Output cleared."), thirdToken));
}

TEST(TimelineMoviePlayer, NotifiesObserversOnlyOfChangesButOfEveryCallbackAssignment)
{
    struct Count {
        int value = 0;
        int count() const { return value; }
    };
    // Before the player, which still notifies while it is destroyed.
    Count ready, playing, elapsed, duration, callbacks;
    FakePlayer fake;
    const std::pair<Count*, void (TimelineMoviePlayer::*)()> watched[] = {
        {&ready, &TimelineMoviePlayer::preparedReadyChanged}, {&playing, &TimelineMoviePlayer::playingChanged},
        {&elapsed, &TimelineMoviePlayer::elapsedChanged},     {&duration, &TimelineMoviePlayer::durationChanged},
        {&callbacks, &TimelineMoviePlayer::callbackChanged},
    };
    for (const auto& [counter, signal] : watched)
        QObject::connect(&fake.player, signal, [counter] { ++counter->value; });

    auto engine = fake.prepared();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(duration.count(), 1);
    fake.player.stop(false);
    fake.player.stop(false);
    EXPECT_EQ(ready.count(), 2);
    EXPECT_EQ(playing.count(), 0);
    // The stop took the clock back to nothing, once; the same movie again sets it again.
    EXPECT_EQ(duration.count(), 2);
    engine = fake.prepared();
    EXPECT_EQ(duration.count(), 3);
    fake.player.start(Uuid::random());
    EXPECT_EQ(playing.count(), 1);
    EXPECT_EQ(ready.count(), 4);
    engine->time = 0.5;
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return elapsed.count() == 1; }, 10000));
    MovieFixture::spinUntil([] { return false; }, 100);
    EXPECT_EQ(elapsed.count(), 1);

    fake.player.setOnFrame({});
    fake.player.setOnFrame({});
    fake.player.setOnError({});
    EXPECT_EQ(callbacks.count(), 3);
}

TEST(TimelineMoviePlayer, EncodesFittedToTheCleanFrameNeverEnlarged)
{
    struct Case {
        double width;
        double height;
        QSize expected;
    };
    const Case cases[] = {
        {3840, 2160, {1280, 720}}, {1920, 1200, {1152, 720}}, {640, 480, {640, 480}},
        {1080, 1920, {405, 720}},  {16385, 100, {}},          {16384, 9216, {1280, 720}},
        {0, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(TimelineMoviePlayer::encodedSize(c.width, c.height), c.expected);
    }
    const auto png = TimelineMoviePlayer::encode(flatPicture({3840, 2160}, Qt::blue));
    ASSERT_TRUE(png.has_value());
    const QImage back = QImage::fromData(*png, "PNG");
    EXPECT_EQ(back.size(), QSize(1280, 720));
    EXPECT_EQ(back.pixelColor(640, 360), QColor(Qt::blue));
}

TEST(TimelineMoviePlayer, CountsAStallOnlyWhileAPictureIsDue)
{
    MovieFixture movies;
    // A 0.4 s limit stands in for the 4 s one; each movie spends a whole second without a new picture.
    constexpr double kLimit = 0.4;
    struct Case {
        const char* label;
        QString path;
        int lastPicture;
    };
    const Case cases[] = {
        // Six pictures, then sound on to 1.2 s: no picture is due after the track's last one.
        {"sound past the last picture",
         movies.make("short.mp4", {"-f", "lavfi", "-i",
                                   "color=c=black:s=64x48:r=30:d=0.2,format=gbrp,"
                                   "geq=r='mod(N*37+20\\,256)':g='mod(N*91+60\\,256)':b='mod(N*53+100\\,256)'",
                                   "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=1.2", "-c:v",
                                   "libx264", "-qp", "0", "-pix_fmt", "yuv444p", "-c:a", "aac", "-ac", "2"}),
         5},
        // A screen recording's way: picture 2 holds from 2/30 s to 1.1 s, as long as its own time says.
        {"one picture held a second",
         movies.colourCounter("held.mp4", 45, 30, false,
                              {"-vf", "select='not(between(n\\,3\\,32))'", "-fps_mode", "vfr"}),
         44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TimelineMoviePlayer player;
        player.setStallLimit(kLimit);
        Recorder recorder;
        recorder.install(player);
        RunningTask(player.prepare(c.path, recorded(MovieAsset::probe(c.path).duration))).wait();
        ASSERT_GT(player.duration(), 1.1);
        player.start(Uuid::random());
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 30000));
        ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();
        ASSERT_EQ(recorder.ends.size(), 1);
        EXPECT_EQ(pictureShown(QImage::fromData(*recorder.ends[0], "PNG"), 45), c.lastPicture);
    }

    // A picture that is due and does not come is still a stall, under the same limit.
    FakePlayer fake;
    fake.player.setStallLimit(kLimit);
    Recorder recorder;
    recorder.install(fake.player);
    auto engine = fake.prepared();
    fake.player.start(Uuid::random());
    engine->addFrame(flatPicture({64, 48}, Qt::red), 0);
    MovieFixture::spinUntil([&] { return !recorder.sourceTimes.isEmpty(); }, 10000);
    fake.clock.advance(kLimit + 0.01);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.errors.isEmpty(); }, 10000));
    EXPECT_EQ(recorder.errors[0].first, QString::fromUtf8("Video frames stopped. Output cleared; no automatic resume."));
}

TEST(TimelineMoviePlayer, TheFirstPictureIsHandedOnAtStart)
{
    MovieFixture movies;
    const QString path = movies.colourCounter("first.mp4", 30, 30, false);
    TimelineMoviePlayer player;
    Recorder recorder;
    recorder.install(player);
    RunningTask(player.prepare(path, recorded(MovieAsset::probe(path).duration))).wait();
    player.start(Uuid::random());
    // A main loop busy for two picture periods right after the Take: picture 0 has gone on already.
    QThread::msleep(70);
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.pngs.isEmpty(); }, 5000));
    ASSERT_FALSE(recorder.sourcePictures.isEmpty());
    EXPECT_EQ(recorder.sourceTimes.first(), 0.0);
    EXPECT_EQ(pictureShown(recorder.sourcePictures.first().image, 30), 0);
    EXPECT_EQ(pictureShown(QImage::fromData(recorder.pngs.first(), "PNG"), 30), 0);
    player.stop(false);
}

TEST(TimelineMoviePlayer, TheFirstPictureIsHandedOnEvenWhenTheClockRunsAheadAtStart)
{
    FakePlayer fake;
    Recorder recorder;
    recorder.install(fake.player);
    auto engine = fake.prepared();
    engine->addFrame(flatPicture({64, 48}, Qt::red), 0);
    engine->addFrame(flatPicture({64, 48}, Qt::green), 1.0 / 30);
    engine->addFrame(flatPicture({64, 48}, Qt::blue), 2.0 / 30);
    // The main thread held past picture 2's time as soon as the engine's clock started.
    engine->onPlay = [&] { engine->time = 2.5 / 30; };
    fake.player.start(Uuid::random());
    ASSERT_TRUE(MovieFixture::spinUntil(
        [&] { return !recorder.sourceTimes.isEmpty() && recorder.sourceTimes.last() == 2.0 / 30; }, 10000));
    EXPECT_EQ(recorder.sourceTimes, (QList<double>{0, 2.0 / 30}));
    EXPECT_EQ(recorder.sourcePictures.first().image.pixelColor(32, 24), QColor(Qt::red));
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return !recorder.pngs.isEmpty(); }, 10000));
    EXPECT_EQ(QImage::fromData(recorder.pngs.first(), "PNG").pixelColor(32, 24), QColor(Qt::red));
    fake.player.stop(false);
}

TEST(TimelineMoviePlayer, MakesThePlayingPicturesPngsOnlyWhileSomebodyWatches)
{
    MovieFixture movies;
    const QString path = movies.colourCounter("watched.mp4", 60, 30, false);
    struct Case {
        const char* label;
        double watchedFrom;  // seconds of playback; never when past the end
    };
    const Case cases[] = {{"nobody watches", 10}, {"a page opens after a second", 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TimelineMoviePlayer player;
        Recorder recorder;
        recorder.install(player);
        player.setFrameDemand([&] { return player.elapsed() >= c.watchedFrom; });
        RunningTask(player.prepare(path, recorded(MovieAsset::probe(path).duration))).wait();
        ASSERT_TRUE(player.preparedReady());
        player.start(Uuid::random());
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 30000));
        ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();

        // The first picture is always made, so the clean frame shows this movie at once; then
        // nothing until somebody watches, and from then on the pictures as they play.
        ASSERT_FALSE(recorder.pngs.isEmpty());
        EXPECT_EQ(pictureShown(QImage::fromData(recorder.pngs.first(), "PNG"), 60), 0);
        if (c.watchedFrom > 2) {
            EXPECT_EQ(recorder.pngs.size(), 1);
        } else {
            EXPECT_GE(recorder.pngs.size(), 2) << "pictures made once somebody watches";
            for (const QByteArray& png : recorder.pngs.mid(1))
                EXPECT_GE(pictureShown(QImage::fromData(png, "PNG"), 60), 28);
        }
        // The final frame is made whoever watches.
        ASSERT_EQ(recorder.ends.size(), 1);
        ASSERT_TRUE(recorder.ends[0].has_value());
        EXPECT_EQ(pictureShown(QImage::fromData(*recorder.ends[0], "PNG"), 60), 59);
        // The engine still hands the pictures to the surfaces and the feed, watched or not.
        expectPicturesFromFirstToLast(recorder, 60);
    }
}

TEST(TimelineMoviePlayer, AHeaderThatClaimsADayOverTracksOfASecondEndsWithItsTracks)
{
    // Played by its header the movie would show its last picture as playing for a day, and an
    // automatic advance after it would wait as long: it ends with its tracks, on their last picture.
    MovieFixture movies;
    const QString path = movies.colourCounter("a-day.mp4", 30, 30, true, {"-x264-params", "bframes=0"});
    MovieFixture::setMovieHeaderDuration(path, 86'400);
    const double duration = MovieAsset::probe(path).duration;
    ASSERT_NEAR(duration, 1.0, 0.05);
    TimelineMoviePlayer player;
    Recorder recorder;
    recorder.install(player);
    RunningTask(player.prepare(path, recorded(duration))).wait();
    ASSERT_TRUE(player.preparedReady());
    EXPECT_DOUBLE_EQ(player.duration(), duration);
    player.start(Uuid::random());
    // Generous: the movie itself lasts a second.
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return recorder.finished(); }, 30000));
    ASSERT_TRUE(recorder.errors.isEmpty()) << recorder.errors.first().first.toStdString();
    ASSERT_EQ(recorder.ends.size(), 1);
    ASSERT_TRUE(recorder.ends[0].has_value());
    EXPECT_EQ(pictureShown(QImage::fromData(*recorder.ends[0], "PNG"), 30), 29);
    EXPECT_DOUBLE_EQ(player.elapsed(), duration);
    EXPECT_EQ(recorder.audioEnds.size(), 1);
}
