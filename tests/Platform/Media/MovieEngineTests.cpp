#include "Platform/Media/MovieEngine.h"

#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/PictureScaler.h"

#include "support/MovieFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

using namespace wick::platform;
using Event = MovieEngine::Event;

namespace {

// An engine opened on PATH with its events recorded.
struct Watched {
    std::shared_ptr<MovieEngine> engine;
    std::shared_ptr<QList<Event>> events = std::make_shared<QList<Event>>();

    explicit Watched(const QString& path, MovieEngine::Clock clock = {}) : engine(MovieEngine::open(path, std::move(clock)))
    {
        auto list = events;
        engine->setEventHandler([list](Event e) { list->append(e); });
    }
    bool settle()
    {
        return MovieFixture::spinUntil([&] { return engine->status() != MovieEngine::Status::Unknown; }, 20000);
    }
    // Plays the movie and takes every new picture it hands out until its first event.
    QList<MovieEngine::Frame> playUntilEvent()
    {
        engine->play();
        QList<MovieEngine::Frame> frames;
        MovieFixture::spinUntil(
            [&] {
                if (auto frame = engine->copyNewFrame(engine->currentTime()))
                    frames.append(*frame);
                return !events->isEmpty();
            },
            20000);
        return frames;
    }
};

// A clock that stands still until the test moves it.
class ManualClock {
public:
    using Steady = std::chrono::steady_clock;
    MovieEngine::Clock clock() const
    {
        return [ticks = m_ticks] { return Steady::time_point(Steady::duration(ticks->load())); };
    }
    void set(double seconds)
    {
        m_ticks->store(std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds)).count());
    }

private:
    std::shared_ptr<std::atomic<Steady::rep>> m_ticks = std::make_shared<std::atomic<Steady::rep>>(0);
};

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(MovieEngine, PlaysEveryPictureOnTimeAndEndsOnce)
{
    MovieFixture movies;
    const QString counter = movies.colourCounter("counter.mp4", 30, 30, false, {"-x264-params", "bframes=2"});
    Watched watched(counter);
    ASSERT_TRUE(watched.settle());
    ASSERT_EQ(watched.engine->status(), MovieEngine::Status::Ready);
    // Prerolled: the first picture is ready before play, and the clock has not moved.
    const QImage first = watched.engine->currentPicture();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(near(first.pixelColor(32, 24), MovieFixture::colourOf(0), 6));
    EXPECT_EQ(watched.engine->currentTime(), 0.0);

    const QList<MovieEngine::Frame> frames = watched.playUntilEvent();
    ASSERT_EQ(*watched.events, QList<Event>{Event::PlayedToEnd});
    EXPECT_DOUBLE_EQ(watched.engine->currentTime(), 1.0);
    // At most one handed out per picture, each the colour of its own time, in order, up to the last
    // one; how many a busy machine's loop gets to see is its load, not the engine's behaviour.
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_LE(frames.size(), 30);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].time);
        if (i > 0) {
            EXPECT_GT(frames[i].time, frames[i - 1].time);
        }
        const int index = int(std::lround(frames[i].time * 30));
        EXPECT_TRUE(near(frames[i].image.pixelColor(32, 24), MovieFixture::colourOf(index), 6));
        EXPECT_EQ(frames[i].image.size(), QSize(64, 48));
    }
    EXPECT_NEAR(frames.last().time, 29.0 / 30, 1e-6);
    // Nothing more after the natural end.
    MovieFixture::spinUntil([] { return false; }, 150);
    EXPECT_EQ(watched.events->size(), 1);
}

TEST(MovieEngine, ConvertsColourWithTheMoviesOwnMatrix)
{
    MovieFixture movies;
    const QColor red(200, 40, 60);
    struct Case {
        const char* label;
        QString path;
    };
    auto movie = [&](const char* name, const char* size, const char* matrix, const char* range, const char* format,
                     const char* colorspace) {
        return movies.make(name, {"-f", "lavfi", "-i", QStringLiteral("color=c=0xC8283C:s=%1:r=30:d=0.2").arg(size),
                                  "-vf", QStringLiteral("scale=out_color_matrix=%1:out_range=%2").arg(matrix, range),
                                  "-c:v", "libx264", "-pix_fmt", format, "-colorspace", colorspace, "-color_range",
                                  range});
    };
    // The larger ones are reduced for the clean frame: their reduced pictures go another way.
    const Case cases[] = {
        {"HD BT.709", movie("hd.mp4", "1280x720", "bt709", "tv", "yuv420p", "bt709")},
        {"SD BT.601", movie("sd.mp4", "320x240", "bt601", "tv", "yuv420p", "smpte170m")},
        {"full range", movie("full.mp4", "320x240", "bt709", "pc", "yuvj420p", "bt709")},
        {"full HD BT.709, reduced", movie("fullhd.mp4", "1920x1080", "bt709", "tv", "yuv420p", "bt709")},
        {"BT.601 reduced", movie("sd-large.mp4", "1920x1080", "bt601", "tv", "yuv420p", "smpte170m")},
        {"full range reduced", movie("full-large.mp4", "1920x1080", "bt709", "pc", "yuvj420p", "bt709")},
        {"4:4:4 reduced", movie("444.mp4", "1920x1080", "bt709", "tv", "yuv444p", "bt709")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Watched watched(c.path);
        ASSERT_TRUE(watched.settle());
        for (const QImage& picture : {watched.engine->currentPicture(), watched.engine->currentReduced()}) {
            ASSERT_FALSE(picture.isNull());
            for (const QPoint at : {QPoint(picture.width() / 2, picture.height() / 2), QPoint(0, 0),
                                    QPoint(picture.width() - 1, picture.height() - 1)}) {
                const QColor seen = picture.pixelColor(at);
                EXPECT_TRUE(near(seen, red, 5)) << picture.width() << "x" << picture.height() << " at " << at.x()
                                                << "," << at.y() << ": " << seen.red() << "," << seen.green() << ","
                                                << seen.blue();
            }
        }
    }
}

TEST(MovieEngine, ATruncatedMovieFailsOnceAfterItsGoodPictures)
{
    MovieFixture movies;
    const QString path = movies.pattern("cut.mp4", 160, 120, 1.0, false, {"-movflags", "+faststart"});
    MovieFixture::truncate(path, QFileInfo(path).size() * 6 / 10);
    Watched watched(path);
    ASSERT_TRUE(watched.settle());
    ASSERT_EQ(watched.engine->status(), MovieEngine::Status::Ready);
    watched.engine->play();
    int pictures = 0;
    MovieFixture::spinUntil(
        [&] {
            if (watched.engine->copyNewFrame(watched.engine->currentTime()))
                ++pictures;
            return !watched.events->isEmpty();
        },
        20000);
    MovieFixture::spinUntil([] { return false; }, 1200);
    EXPECT_EQ(*watched.events, QList<Event>{Event::FailedToPlayToEnd});
    EXPECT_GT(pictures, 3);
    // Its last good picture is not the movie's final frame.
    EXPECT_FALSE(watched.engine->decodingToEnd());
    EXPECT_FALSE(watched.engine->finalPicture());
}

TEST(MovieEngine, PlaysWhatItsIndexHoldsToTheEndWhateverItsTimeTablePromises)
{
    // The time table counts 30 pictures more than the sample index names: the file holds 60, all
    // of them decode, and the movie ends where its header says, on its own last picture.
    MovieFixture movies;
    struct Case {
        const char* label;
        QString path;
    };
    const Case cases[] = {
        {"plain", movies.colourCounter("plain.mp4", 60, 30, false, {"-x264-params", "bframes=0"})},
        {"B-frames", movies.colourCounter("bframes.mp4", 60, 30, false, {"-x264-params", "bframes=3:b-adapt=0"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MovieFixture::promiseMorePictures(c.path, 30);
        const MovieAsset asset = MovieAsset::probe(c.path);
        ASSERT_TRUE(asset.samplesInsideFile);
        Watched watched(c.path);
        ASSERT_TRUE(watched.settle());
        ASSERT_EQ(watched.engine->status(), MovieEngine::Status::Ready);
        const QList<MovieEngine::Frame> frames = watched.playUntilEvent();
        MovieFixture::spinUntil([] { return false; }, 150);
        EXPECT_EQ(*watched.events, QList<Event>{Event::PlayedToEnd});
        EXPECT_DOUBLE_EQ(watched.engine->currentTime(), asset.duration);
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return !watched.engine->decodingToEnd(); }, 20000));
        const std::optional<MovieEngine::Frame> last = watched.engine->finalPicture();
        ASSERT_TRUE(last);
        EXPECT_NEAR(last->time, 59.0 / 30, 1e-6);
        EXPECT_TRUE(near(last->image.pixelColor(32, 24), MovieFixture::colourOf(59), 6));
        ASSERT_FALSE(frames.isEmpty());
        EXPECT_TRUE(near(frames.first().image.pixelColor(32, 24), MovieFixture::colourOf(0), 6));
    }
}

TEST(MovieEngine, FailsWhatCannotBePlayed)
{
    MovieFixture movies;
    QFile noise(movies.path("noise.mov"));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    noise.write(QByteArray(2048, 'x'));
    noise.close();
    const QString sound = movies.make("sound.mp4", {"-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac"});
    for (const QString& path : {movies.path("noise.mov"), sound, movies.path("missing.mp4")}) {
        SCOPED_TRACE(path.toStdString());
        Watched watched(path);
        ASSERT_TRUE(watched.settle());
        EXPECT_EQ(watched.engine->status(), MovieEngine::Status::Failed);
        watched.engine->play();
        MovieFixture::spinUntil([] { return false; }, 50);
        EXPECT_TRUE(watched.events->isEmpty());
    }
}

TEST(MovieEngine, PauseHoldsTheClockAndThePicture)
{
    MovieFixture movies;
    Watched watched(movies.colourCounter("counter.mp4", 60, 30, false));
    ASSERT_TRUE(watched.settle());
    watched.engine->play();
    MovieFixture::spinUntil([&] { return watched.engine->currentTime() > 0.3; }, 5000);
    watched.engine->pause();
    const double held = watched.engine->currentTime();
    const quint64 serial = watched.engine->pictureSerial();
    MovieFixture::spinUntil([] { return false; }, 200);
    EXPECT_EQ(watched.engine->currentTime(), held);
    EXPECT_EQ(watched.engine->pictureSerial(), serial);
    EXPECT_FALSE(watched.engine->isPlaying());
    EXPECT_TRUE(watched.events->isEmpty());
}

TEST(MovieEngine, KeepsTheTracksLastPictureAsTheExactFinalFrameGivesIt)
{
    MovieFixture movies;
    const QString counter = movies.colourCounter("counter.mp4", 12, 30, false, {"-x264-params", "bframes=3:b-adapt=0"});
    struct Case {
        const char* label;
        QString path;
    };
    const Case cases[] = {
        {"B-frames", counter},
        {"quarter turn", movies.rotated(movies.pattern("pattern.mp4", 96, 64, 0.4), "quarter.mp4", 90)},
        {"half turn", movies.rotated(counter, "half.mp4", 180)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Watched watched(c.path);
        ASSERT_TRUE(watched.settle());
        EXPECT_FALSE(watched.engine->finalPicture());
        watched.engine->play();
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return !watched.events->isEmpty(); }, 20000));
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return !watched.engine->decodingToEnd(); }, 20000));
        const std::optional<MovieEngine::Frame> last = watched.engine->finalPicture();
        ASSERT_TRUE(last);
        const double end = MovieAsset::probe(c.path).duration - 0.001;
        EXPECT_LE(last->time, end);
        const QImage exact = ExactFrame::extract(c.path, end, {ExactFrame::kMaximumSide, ExactFrame::kMaximumSide},
                                                 ExactFrame::Aspect::Ignore);
        ASSERT_EQ(last->image.size(), exact.size());
        ASSERT_EQ(last->image.format(), exact.format());
        EXPECT_TRUE(last->image == exact);
    }
}

TEST(MovieEngine, ReducesEachPictureToTheCleanFramesBoxAsTheFullPictureScaledWouldLook)
{
    MovieFixture movies;
    // Sides a little above the box's, so each is reduced, and small enough to decode quickly.
    const QString wide = movies.pattern("wide.mp4", 1344, 756, 0.1);
    struct Case {
        const char* label;
        QString path;
        QSize full;     // upright
        QSize reduced;  // upright, within 1280 x 720
    };
    const Case cases[] = {
        {"wide", wide, {1344, 756}, {1280, 720}},
        {"tall", movies.pattern("tall.mp4", 1000, 960, 0.1), {1000, 960}, {750, 720}},
        {"quarter turn", movies.rotated(wide, "upright.mp4", 90), {756, 1344}, {405, 720}},
        {"half turn", movies.rotated(wide, "upside-down.mp4", 180), {1344, 756}, {1280, 720}},
        {"within the box", movies.pattern("small.mp4", 640, 360, 0.1), {640, 360}, {640, 360}},
        // Reduced from the full picture as it is converted, where the others come from the planes.
        {"two thirds", movies.pattern("thirds.mp4", 1920, 600, 0.1), {1920, 600}, {1280, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Watched watched(c.path);
        ASSERT_TRUE(watched.settle());
        ASSERT_EQ(watched.engine->status(), MovieEngine::Status::Ready);
        const QImage full = watched.engine->currentPicture();
        const QImage reduced = watched.engine->currentReduced();
        EXPECT_EQ(full.size(), c.full);
        EXPECT_EQ(reduced.size(), c.reduced);
        EXPECT_EQ(reduced.size(), MovieEngine::reducedSize(full.size()));
        if (full.size() != c.full || reduced.size() != c.reduced)
            continue;
        EXPECT_EQ(reduced.format(), QImage::Format_RGB32);
        // Converted straight from the decoded frame, it must show what the upright full picture
        // shows: the same way up, the same colours, nothing shifted.
        const QImage reference = scaledPicture(full, reduced.size());
        double total = 0;
        int largest = 0;
        for (int y = 0; y < reduced.height(); ++y) {
            const auto* seen = reinterpret_cast<const QRgb*>(reduced.constScanLine(y));
            const auto* want = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
            for (int x = 0; x < reduced.width(); ++x) {
                for (int shift : {0, 8, 16}) {
                    const int d = std::abs(int((seen[x] >> shift) & 0xFF) - int((want[x] >> shift) & 0xFF));
                    total += d;
                    largest = std::max(largest, d);
                }
            }
        }
        const double mean = total / (3.0 * reduced.width() * reduced.height());
        EXPECT_LT(mean, 2.0) << "largest difference " << largest;
    }
}

// However far the clock runs ahead of the decoder (a machine that looked away for a while), the
// decoder catches up by dropping the pictures already late unconverted, in favour of the one on
// screen, instead of converting each in turn: after each leap it converts only the picture due at
// the clock, the pictures it holds ahead of it and the one late picture a picture held too long
// gives way to; and the first picture it hands out that is not older than one interval is the
// one due at the clock. The clock stands still between leaps and each leap waits until the
// engine has filled its pictures ahead, so nothing here depends on how fast the machine is.
TEST(MovieEngine, ALatePictureIsDroppedInFavourOfTheCurrentOne)
{
    MovieFixture movies;
    // Wider than the reduced box, so that every picture converted is counted; every picture a
    // reference, so that the decoder leaves none out of its own.
    const QString path = movies.colourCounter("wide.mp4", 150, 30, false, {"-bf", "0"}, QSize(1296, 16));
    constexpr double interval = 1.0 / 30;
    constexpr quint64 ahead = MovieEngine::kPicturesAhead;
    ManualClock clock;
    Watched watched(path, clock.clock());
    ASSERT_TRUE(watched.settle());
    ASSERT_EQ(watched.engine->status(), MovieEngine::Status::Ready);
    // Before play: the first picture and those ahead of it.
    quint64 converted = 1 + ahead;
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return watched.engine->fullConversions() >= converted; }, 20000));
    ASSERT_EQ(watched.engine->fullConversions(), converted);
    watched.engine->play();
    for (const double at : {1.01, 2.51, 4.01}) {
        SCOPED_TRACE(at);
        clock.set(at);
        converted += 1 + 1 + ahead;
        std::optional<MovieEngine::Frame> caughtUp;
        ASSERT_TRUE(MovieFixture::spinUntil(
            [&] {
                const auto frame = watched.engine->copyNewFrame(watched.engine->currentTime());
                if (frame && frame->time > at - interval)
                    caughtUp = frame;
                return caughtUp && watched.engine->fullConversions() >= converted;
            },
            20000));
        EXPECT_LE(caughtUp->time, at);
        const QColor seen = caughtUp->image.pixelColor(32, 8);
        const QColor wanted = MovieFixture::colourOf(int(std::lround(caughtUp->time * 30)));
        // Loosely: a picture this wide is read with the high-definition colour matrix, which is not
        // the one its colours were written with; neighbouring pictures lie much further apart.
        EXPECT_TRUE(near(seen, wanted, 24)) << seen.name().toStdString() << " for " << wanted.name().toStdString();
        // Converting the pictures the leap passed over (some 45 of them) would be far more.
        EXPECT_EQ(watched.engine->fullConversions(), converted);
    }
    EXPECT_GT(watched.engine->latePictures(), 0u);
}

// A picture converted in time but asked for only after its successor was due (the tap came late,
// or the picture was queued just before) is dropped at the tap in favour of the one on screen and
// counted as late, so that what is handed on never lags the clock by more than one interval; and
// it is not owed any more. Only when nothing has been handed out for the held limit does a late
// picture go on all the same, so that a machine that cannot keep up still shows pictures moving.
// The movie's pictures end long before its sound, so that once the clock leaps past them the
// decoding thread has nothing more to bring: nothing here depends on how fast the machine is.
TEST(MovieEngine, APictureWhoseSuccessorIsDueIsNotHandedOnUnlessNothingWasForTooLong)
{
    MovieFixture movies;
    constexpr int pictures = 12;
    constexpr double interval = 1.0 / 30;
    constexpr int ahead = MovieEngine::kPicturesAhead;
    // Wider than the reduced box, so that every picture converted is counted; every picture a
    // reference, so that the decoder leaves none out of its own.
    const QString path = movies.make(
        "short-pictures.mp4",
        {"-f", "lavfi", "-i", QStringLiteral("color=c=gray:s=1296x16:r=30:d=%1").arg(pictures * interval, 0, 'f', 4),
         "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-c:v", "libx264", "-bf", "0",
         "-frames:v", QString::number(pictures), "-c:a", "aac", "-ac", "2"});
    // Picture 4 goes on screen and the pictures after it fill the queue up to picture 4 + ahead
    // (10), then the clock leaps past the last picture (11) before the held limit has passed since
    // those conversions: the decoder drops picture 11 as late (keeping it as the final frame), and
    // picture 10 is the one on screen, its successor long due.
    const double filled = (5 - 0.15) * interval;
    const double leap = pictures * interval + 0.15 * interval;
    ASSERT_LT(leap - filled, MovieEngine::kLongestHeldSeconds);
    ASSERT_GT(leap, MovieEngine::kLongestHeldSeconds);
    struct Case {
        const char* label;
        bool handedOutWhenFilled;  // picture 4 handed out at the filling, within the held limit of the leap
    };
    const Case cases[] = {
        {"a picture handed out within the held limit", true},
        {"nothing handed out for longer than the held limit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ManualClock clock;
        Watched watched(path, clock.clock());
        ASSERT_TRUE(watched.settle());
        ASSERT_EQ(watched.engine->status(), MovieEngine::Status::Ready);
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return watched.engine->fullConversions() >= 1 + ahead; }, 20000));
        watched.engine->play();
        const auto first = watched.engine->copyNewFrame(watched.engine->currentTime());
        ASSERT_TRUE(first);
        EXPECT_NEAR(first->time, 0.0, 1e-6);

        clock.set(filled);
        ASSERT_TRUE(MovieFixture::spinUntil(
            [&] { return watched.engine->fullConversions() >= quint64(1 + 4 + ahead); }, 20000));
        if (c.handedOutWhenFilled) {
            const auto fourth = watched.engine->copyNewFrame(watched.engine->currentTime());
            ASSERT_TRUE(fourth);
            EXPECT_NEAR(fourth->time, 4 * interval, 1e-6);
        }

        clock.set(leap);
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return !watched.engine->decodingToEnd(); }, 20000));
        ASSERT_TRUE(watched.engine->finalPicture());
        EXPECT_NEAR(watched.engine->finalPicture()->time, (pictures - 1) * interval, 1e-6);
        ASSERT_NEAR(watched.engine->shownPicture()->time, 10 * interval, 1e-6);

        const double now = watched.engine->currentTime();
        const auto late = watched.engine->copyNewFrame(now);
        const MovieEngine::Lateness lateness = watched.engine->lateness();
        EXPECT_EQ(lateness.droppedDecoded, 1u);
        EXPECT_EQ(lateness.convertedLate, 0u);
        if (!c.handedOutWhenFilled) {
            ASSERT_TRUE(late);
            EXPECT_NEAR(late->time, 10 * interval, 1e-6);
            EXPECT_EQ(lateness.handedHeld, 1u);
            EXPECT_EQ(lateness.droppedAtTap, 0u);
        } else {
            EXPECT_FALSE(late) << "handed on at " << late->time << " s with the clock at " << now << " s";
            EXPECT_EQ(lateness.droppedAtTap, 1u);
            EXPECT_EQ(lateness.handedHeld, 0u);
            EXPECT_EQ(watched.engine->latePictures(), 2u);
        }
        // Either way the picture came, and nothing more is owed or handed out.
        EXPECT_FALSE(watched.engine->pictureDue(now));
        EXPECT_FALSE(watched.engine->copyNewFrame(now));
        // What surfaces show and the exact final frame are untouched.
        EXPECT_NEAR(watched.engine->shownPicture()->time, 10 * interval, 1e-6);
        EXPECT_NEAR(watched.engine->finalPicture()->time, (pictures - 1) * interval, 1e-6);
    }
}

// With full pictures on demand, playback converts only the reduced ones until a consumer asks; a
// consumer that asks mid-movie gets, from then on, exactly the full pictures an engine that always
// converts gives, and the exact final frame comes in full either way. A quarter turn is among the
// cases, since the full picture is turned after conversion. The clock moves a picture at a time,
// and only once both engines have handed out the picture due and filled their pictures ahead (no
// conversion is under way, so none seems to take the clock's step), so that neither ever drops
// one as late, however slow the machine.
TEST(MovieEngine, ConvertsFullPicturesOnlyOnDemand)
{
    MovieFixture movies;
    constexpr int pictures = 24;
    const QString wide = movies.pattern("wide.mp4", 1344, 756, pictures / 30.0);
    const QStringList paths{wide, movies.rotated(wide, "upright.mp4", 90)};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        ManualClock clock;
        Watched always(path, clock.clock());
        Watched lazy(path, clock.clock());
        lazy.engine->convertFullPicturesOnDemand();
        const quint64 before = lazy.engine->fullConversions();
        ASSERT_TRUE(always.settle());
        ASSERT_TRUE(lazy.settle());
        ASSERT_EQ(lazy.engine->status(), MovieEngine::Status::Ready);

        std::map<qint64, QImage> reference;
        std::map<qint64, MovieEngine::Frame> seen;
        MovieEngine::Demand demand;
        ASSERT_TRUE(MovieFixture::spinUntil(
            [&] {
                return always.engine->convertedPictures() >= 1 + MovieEngine::kPicturesAhead &&
                       lazy.engine->convertedPictures() >= 1 + MovieEngine::kPicturesAhead;
            },
            20000));
        always.engine->play();
        lazy.engine->play();
        for (int n = 0; n < pictures; ++n) {
            // In the middle of each picture's interval, as the player's ticks look.
            clock.set((n + 0.5) / 30);
            const qint64 key = std::llround(n * 1000.0 / 30);
            // Halfway through, a consumer asks.
            if (n == pictures / 2) {
                EXPECT_EQ(lazy.engine->fullConversions(), before) << "converted in full with nobody asking";
                demand = lazy.engine->demandFullPictures();
            }
            ASSERT_TRUE(MovieFixture::spinUntil(
                [&] {
                    for (auto* watched : {&always, &lazy}) {
                        auto frame = watched->engine->copyNewFrame(watched->engine->currentTime());
                        if (!frame)
                            continue;
                        const qint64 at = std::llround(frame->time * 1000);
                        if (watched == &always)
                            reference[at] = frame->image;
                        else
                            seen[at] = *frame;
                    }
                    const quint64 filled = quint64(std::min(n + 1 + MovieEngine::kPicturesAhead, pictures));
                    return reference.count(key) && seen.count(key) && always.engine->convertedPictures() >= filled &&
                           lazy.engine->convertedPictures() >= filled;
                },
                20000))
                << "picture " << n;
        }
        clock.set(pictures / 30.0);
        ASSERT_TRUE(MovieFixture::spinUntil(
            [&] {
                return always.events->contains(Event::PlayedToEnd) && lazy.events->contains(Event::PlayedToEnd) &&
                       always.engine->finalPicture() && lazy.engine->finalPicture();
            },
            20000));
        ASSERT_TRUE(demand);
        EXPECT_EQ(reference.size(), size_t(pictures));
        EXPECT_EQ(seen.size(), size_t(pictures));
        EXPECT_EQ(always.engine->latePictures() + lazy.engine->latePictures(), 0u);
        int compared = 0;
        for (const auto& [key, frame] : seen) {
            EXPECT_FALSE(frame.reduced.isNull());
            if (frame.image.isNull())
                continue;
            const auto same = reference.find(key);
            ASSERT_NE(same, reference.end());
            EXPECT_EQ(frame.image, same->second) << "picture at " << key << " ms";
            ++compared;
        }
        // The pictures decoded after the demand, beyond those it found ahead of the one on screen,
        // carry their full form; those it found get theirs soon after, as the decoding thread comes
        // to them.
        EXPECT_GE(compared, pictures / 2 - MovieEngine::kPicturesAhead);

        const auto lastAlways = always.engine->finalPicture();
        const auto lastLazy = lazy.engine->finalPicture();
        ASSERT_TRUE(lastAlways && lastLazy);
        EXPECT_EQ(lastLazy->image, lastAlways->image);
        EXPECT_FALSE(lastLazy->image.isNull());
    }
}

// Nobody asking, a whole movie costs one conversion in full: the exact final frame.
TEST(MovieEngine, ConvertsOnlyTheFinalPictureInFullWhenNobodyAsks)
{
    MovieFixture movies;
    Watched lazy(movies.pattern("wide.mp4", 1344, 756, 0.5));
    lazy.engine->convertFullPicturesOnDemand();
    const quint64 before = lazy.engine->fullConversions();
    ASSERT_TRUE(lazy.settle());
    lazy.engine->play();
    ASSERT_TRUE(MovieFixture::spinUntil(
        [&] {
            lazy.engine->copyNewFrame(lazy.engine->currentTime());
            return lazy.events->contains(Event::PlayedToEnd) && lazy.engine->finalPicture();
        },
        20000));
    EXPECT_EQ(lazy.engine->fullConversions(), before + 1);
    EXPECT_EQ(lazy.engine->finalPicture()->image.size(), QSize(1344, 756));
    EXPECT_FALSE(lazy.engine->currentReduced().isNull());
}

// The last holder lets an engine go without waiting for its decoding thread (it ends on the work
// pool): it still ends, and lets its file go, also when it is released in the middle of playing.
TEST(MovieEngine, AReleasedEngineEndsAndLetsItsFileGo)
{
    MovieFixture movies;
    const QString path = QFileInfo(movies.colourCounter("counter.mp4", 300, 30, false)).canonicalFilePath();
    auto opened = [&] {
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(descriptors.filePath(name)) == path)
                return true;
        }
        return false;
    };
    Watched watched(path);
    ASSERT_TRUE(watched.settle());
    watched.engine->play();
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return watched.engine->currentTime() > 0.2; }, 5000));
    ASSERT_TRUE(opened());
    const std::weak_ptr<MovieEngine> released = watched.engine;
    watched.engine.reset();
    EXPECT_TRUE(released.expired());
    EXPECT_TRUE(MovieFixture::spinUntil([&] { return !opened(); }, 20000));
}

// The picture after the one on screen need not be the next one queued: the decoder drops a late
// picture before converting it, and while it is behind it leaves out the pictures nothing refers
// to. The one on screen is late as soon as its own successor is due, not only once the next
// queued picture is: else it would be handed on up to as many intervals behind the clock as
// pictures went missing. A movie of fixed groups (I or P, then two B-pictures) on a manual clock:
// picture 3 is handed out, the clock leaps within the held limit to 11.1 intervals, where picture
// 9 (P) comes on screen unhanded, picture 10 (B) is dropped as late and picture 11 (B) is left out
// by the decoder, so the next queued picture is 12.
TEST(MovieEngine, APictureIsLateOnceItsOwnSuccessorIsDueWhateverWentMissingAfterIt)
{
    MovieFixture movies;
    constexpr double interval = 1.0 / 30;
    constexpr int ahead = MovieEngine::kPicturesAhead;
    // Two seconds, so that the leap lies well before the track's last stretch, which the decoder
    // never leaves pictures out of.
    const QString path = movies.make(
        "fixed-groups.mp4",
        {"-f", "lavfi", "-i", "color=c=gray:s=1296x16:r=30:d=2", "-f", "lavfi", "-i",
         "sine=frequency=1000:sample_rate=48000:duration=2", "-c:v", "libx264", "-x264-params",
         "keyint=60:bframes=2:b-adapt=0:b-pyramid=none:scenecut=0", "-c:a", "aac", "-ac", "2"});
    const double filled = 3.85 * interval;
    const double leap = 11.1 * interval;
    ASSERT_LT(leap - filled, MovieEngine::kLongestHeldSeconds);
    ManualClock clock;
    Watched watched(path, clock.clock());
    ASSERT_TRUE(watched.settle());
    ASSERT_EQ(watched.engine->status(), MovieEngine::Status::Ready);
    // Each step waits until the decoder has filled its pictures ahead, so that the clock never
    // moves during a conversion (nothing is estimated to take time) and every drop is the clock's.
    ASSERT_TRUE(MovieFixture::spinUntil([&] { return watched.engine->convertedPictures() >= 1 + ahead; }, 20000));
    watched.engine->play();
    ASSERT_TRUE(watched.engine->copyNewFrame(watched.engine->currentTime()));
    clock.set(filled);
    ASSERT_TRUE(MovieFixture::spinUntil(
        [&] { return watched.engine->convertedPictures() >= quint64(1 + 3 + ahead); }, 20000));
    const auto third = watched.engine->copyNewFrame(watched.engine->currentTime());
    ASSERT_TRUE(third);
    EXPECT_NEAR(third->time, 3 * interval, 1e-6);

    clock.set(leap);
    // Pictures 12 to 17 come; 10 was dropped and 11 never decoded.
    ASSERT_TRUE(MovieFixture::spinUntil(
        [&] { return watched.engine->convertedPictures() >= quint64(1 + 9 + ahead); }, 20000));
    ASSERT_NEAR(watched.engine->shownPicture()->time, 9 * interval, 1e-6);
    ASSERT_EQ(watched.engine->lateness().droppedDecoded, 1u);
    const auto late = watched.engine->copyNewFrame(watched.engine->currentTime());
    EXPECT_FALSE(late) << "handed on at " << late->time << " s with the clock at " << leap << " s";
    EXPECT_EQ(watched.engine->lateness().droppedAtTap, 1u);

    // The next picture there is goes on once it is due.
    clock.set(12.5 * interval);
    const auto next = watched.engine->copyNewFrame(watched.engine->currentTime());
    ASSERT_TRUE(next);
    EXPECT_NEAR(next->time, 12 * interval, 1e-6);
}
