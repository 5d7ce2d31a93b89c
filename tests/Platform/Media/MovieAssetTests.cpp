/*
 * Checks MovieAsset's probing (duration, pixel, natural and display sizes, sound track count), its
 * poster, its refusal of files that are not plain movies, and orientationOf's reduction of a
 * display matrix to quarter turns and mirrors. Movies come from MovieFixture, which can also
 * rewrite a made file's header duration or display matrix. errorOf turns a thrown OperatorError
 * into its text so tests can compare the exact message shown. Some tests also check ExactFrame and
 * MovieEngine on the same file, so all three agree on orientation.
 */
#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/MovieAsset.h"
#include "Platform/Media/MovieEngine.h"
#include "Platform/Core/OperatorError.h"

#include "support/MovieFixture.h"

#include <QFile>
#include <QFileInfo>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::platform;

namespace {

// Returns the thrown OperatorError's description, or an empty string when work throws nothing; any
// other exception passes through to the test.
QString errorOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const OperatorError& e) {
        return e.description();
    }
    return {};
}

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // A failed open ends only this helper, not the test, since gtest's fatal assertions return
    // from the function they are in.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

// A quarter turn keeps pixel and natural size but swaps the display size; a 2/1 pixel aspect
// doubles the natural width, 160 to 320; a half turn changes no size.
TEST(MovieAsset, ProbesDurationSizeAndTracksAsPlayersShowThem)
{
    MovieFixture movies;
    const QString plain = movies.pattern("plain.mp4", 320, 180, 2.0, true);
    struct Case {
        const char* label;
        QString path;
        QSize pixels;
        QSizeF natural;
        QSizeF display;
        int audioTracks;
    };
    const Case cases[] = {
        {"mp4 with sound", plain, {320, 180}, {320, 180}, {320, 180}, 1},
        {"mov", movies.pattern("plain.mov", 160, 120, 1.0), {160, 120}, {160, 120}, {160, 120}, 0},
        {"m4v", movies.pattern("Talk.M4V", 160, 120, 1.0), {160, 120}, {160, 120}, {160, 120}, 0},
        {"rotated 90", movies.rotated(plain, "rotated.mp4", 90), {320, 180}, {320, 180}, {180, 320}, 1},
        {"rotated 180", movies.rotated(plain, "upside.mp4", 180), {320, 180}, {320, 180}, {320, 180}, 1},
        {"anamorphic", movies.pattern("wide.mov", 160, 120, 1.0, false, {"-vf", "setsar=2/1"}), {160, 120},
         {320, 120}, {320, 120}, 0},
        {"two sound tracks",
         movies.make("two.mp4", {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=1", "-f", "lavfi", "-i",
                                 "sine=d=1", "-f", "lavfi", "-i", "sine=f=500:d=1", "-map", "0", "-map", "1",
                                 "-map", "2", "-c:v", "libx264", "-c:a", "aac"}),
         {64, 48}, {64, 48}, {64, 48}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const MovieAsset asset = MovieAsset::probe(c.path);
        EXPECT_TRUE(asset.hasVideo);
        EXPECT_EQ(asset.pixelSize, c.pixels);
        EXPECT_EQ(asset.naturalSize, c.natural);
        EXPECT_EQ(asset.displaySize(), c.display);
        EXPECT_EQ(asset.audioTrackCount, c.audioTracks);
        // The container's own duration, as ffprobe reads it.
        EXPECT_NEAR(asset.duration, MovieFixture::ffprobeDuration(c.path), 1e-6);
    }
}

TEST(MovieAsset, DurationFollowsTheMovieHeaderToTheLastFrame)
{
    MovieFixture movies;
    // Two MJPEG pictures whose second ends at 86,400 s: one day, the longest an import accepts.
    const QString day = movies.make("day.mov", {"-f", "lavfi", "-i", "color=c=red:s=32x32:r=1/43200:d=86400",
                                                "-frames:v", "2", "-c:v", "mjpeg", "-video_track_timescale", "1"});
    const MovieAsset asset = MovieAsset::probe(day);
    EXPECT_NEAR(asset.duration, MovieFixture::ffprobeDuration(day), 1e-6);
    EXPECT_NEAR(asset.duration, 86400.0, 1e-6);
}

// A header that claims far more than every picture and sound track holds (a day over tracks of a
// second) is not believed: the movie lasts as long as its tracks. A header a little beyond them,
// or one that claims less than they hold, is the movie's duration as before.
TEST(MovieAsset, AHeaderFarBeyondEveryTrackGivesWayToTheTracksEnd)
{
    MovieFixture movies;
    const QString source = movies.colourCounter("second.mp4", 30, 30, true);
    const double tracks = MovieFixture::ffprobeDuration(source);
    ASSERT_NEAR(tracks, 1.0, 0.05);
    struct Case {
        const char* label;
        double header;
        double duration;
    };
    // A header 1.1 s beyond the tracks is ignored but one 0.9 s beyond is believed, so the limit
    // lies between the two; a header shorter than the tracks is always taken, and headerDuration
    // keeps the raw value in every case.
    const Case cases[] = {
        {"a day", 86'400, tracks},
        {"an hour", 3'600, tracks},
        {"a second too many", tracks + 1.1, tracks},
        {"within a second", tracks + 0.9, tracks + 0.9},
        {"shorter than the tracks", 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own copy named after its label, e.g. "a-day.mp4", so one rewritten
        // header cannot affect another.
        const QString path = movies.path(QString::fromLatin1(c.label).replace(' ', '-') + ".mp4");
        ASSERT_TRUE(QFile::copy(source, path));
        MovieFixture::setMovieHeaderDuration(path, c.header);
        const MovieAsset asset = MovieAsset::probe(path);
        EXPECT_NEAR(asset.headerDuration, c.header, 1e-3);
        EXPECT_NEAR(asset.duration, c.duration, 1e-3);
    }
}

// With no pictures the pixel size stays empty and a poster fails with an OperatorError.
TEST(MovieAsset, AMovieWithoutPicturesHasNoVideoTrack)
{
    MovieFixture movies;
    const QString sound = movies.make("sound.mp4", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    const MovieAsset asset = MovieAsset::probe(sound);
    EXPECT_FALSE(asset.hasVideo);
    EXPECT_EQ(asset.audioTrackCount, 1);
    EXPECT_TRUE(asset.pixelSize.isEmpty());
    EXPECT_FALSE(errorOf([&] { MovieAsset::poster(sound, {1280, 720}); }).isEmpty());
}

// A concat list and an HLS playlist under movie names, an empty file and 4 KiB of noise must all
// fail with the same message, with no other file opened and no connection made.
TEST(MovieAsset, RefusesFilesThatAreNotMoviesWithoutReadingAnythingElse)
{
    MovieFixture movies;
    const QString plain = movies.pattern("plain.mp4", 64, 48, 0.5);
    // A listener the HLS list names, which must never see a connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port)) + "/segment.ts";

    writeText(movies.path("concat.mp4"), "ffconcat version 1.0\nfile 'plain.mp4'\n");
    // The playlist names both a local file and the listener's address, so following either would
    // show up in the checks below.
    writeText(movies.path("hls.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:" +
                                          plain.toUtf8() + "\n#EXTINF:1,\n" + url + "\n#EXT-X-ENDLIST\n");
    writeText(movies.path("empty.mov"), "");
    writeText(movies.path("noise.mov"), QByteArray(4096, '\x5a'));

    // Taken before the probes so only opens refused during this test count.
    const quint64 nestedBefore = MovieAsset::refusedNestedOpens();
    for (const char* name : {"concat.mp4", "hls.mp4", "empty.mov", "noise.mov"}) {
        SCOPED_TRACE(name);
        const QString error = errorOf([&] { MovieAsset::probe(movies.path(name)); });
        EXPECT_EQ(error, QString::fromUtf8("The movie “%1” couldn’t be opened because it isn’t a movie this "
                                           "computer can play.").arg(name));
    }
    // The restricted reader never even asks for another file or address.
    EXPECT_EQ(MovieAsset::refusedNestedOpens(), nestedBefore);
    // The listener is non-blocking, so accept returns at once and fails when no connection is
    // waiting.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    ::close(listener);
}

// A missing file, a symbolic link and a folder are each refused with the system's reason; the link
// gets the loop error rather than being followed.
TEST(MovieAsset, RefusesWhatIsNotARegularFile)
{
    MovieFixture movies;
    const QString plain = movies.pattern("plain.mp4", 64, 48, 0.5);
    ASSERT_TRUE(QFile::link(plain, movies.path("link.mp4")));
    EXPECT_EQ(errorOf([&] { MovieAsset::probe(movies.path("missing.mp4")); }),
              QString::fromUtf8("The file “missing.mp4” couldn’t be opened: No such file or directory."));
    EXPECT_EQ(errorOf([&] { MovieAsset::probe(movies.path("link.mp4")); }),
              QString::fromUtf8("The file “link.mp4” couldn’t be opened: Too many levels of symbolic links."));
    EXPECT_EQ(errorOf([&] { MovieAsset::probe(movies.folder()); }).left(9), QString("The file "));
}

TEST(MovieAsset, PosterIsTheFirstPictureOrientedAndFittedNeverEnlarged)
{
    MovieFixture movies;
    const QString counter = movies.colourCounter("counter.mp4", 10, 30, false);
    const QString large = movies.pattern("large.mp4", 1920, 1080, 0.2);
    const QString small = movies.pattern("small.mp4", 320, 180, 0.2);
    const QString wide = movies.pattern("wide.mov", 160, 120, 0.2, false, {"-vf", "setsar=2/1"});
    struct Case {
        const char* label;
        QString path;
        QSize expected;
    };
    // Fitted within 1280 by 720 and never enlarged: 1920 by 1080 to 1280 by 720, its quarter turn
    // to 405 by 720, 320 by 180 unchanged, and the 2/1 aspect widens 160 to 320.
    const Case cases[] = {
        {"1080p", large, {1280, 720}},
        {"small stays", small, {320, 180}},
        {"portrait", movies.rotated(large, "portrait.mp4", 90), {405, 720}},
        {"anamorphic", wide, {320, 120}},
        {"counter", counter, {64, 48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MovieAsset::poster(c.path, {1280, 720}).size(), c.expected);
    }
    // The centre of the 64 by 48 poster must show picture 0's colour.
    const QColor first = MovieAsset::poster(counter, {1280, 720}).pixelColor(32, 24);
    const QColor wanted = MovieFixture::colourOf(0);
    EXPECT_NEAR(first.red(), wanted.red(), 6);
    EXPECT_NEAR(first.green(), wanted.green(), 6);
    EXPECT_NEAR(first.blue(), wanted.blue(), 6);
}

// A movie whose first picture lies after 0 (joined clips, phone movies, sound-led edit lists) has
// no picture at or before the poster's time: the first picture is the poster, found without
// decoding the rest. Counted in reads of the file (made here on the main thread, where the
// movie layer counts them), not in time.
TEST(MovieAsset, APosterOfAMovieWhosePicturesStartLateReadsOnlyItsStart)
{
    MovieFixture movies;
    const QString counter = movies.colourCounter("late.mp4", 10, 30, false, {"-output_ts_offset", "0.05"});
    const QColor first = MovieAsset::poster(counter, {1280, 720}).pixelColor(32, 24);
    const QColor wanted = MovieFixture::colourOf(0);
    EXPECT_NEAR(first.red(), wanted.red(), 6);
    EXPECT_NEAR(first.green(), wanted.green(), 6);
    EXPECT_NEAR(first.blue(), wanted.blue(), 6);

    // Ten seconds of noise that barely compresses: some 9 MB, about 140 reads of the whole file.
    const QStringList noise{"-f", "lavfi", "-i", "nullsrc=s=160x120:r=30:d=10,geq=random(1)*255:128:128",
                            "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0"};
    const QString onTime = movies.make("on-time.mp4", noise);
    const QString late = movies.make("late-noise.mp4", noise + QStringList{"-output_ts_offset", "0.05"});
    // The number of 64 KiB reads it takes to read the whole file; over 100 makes a full decode
    // easy to tell from a short one.
    const qint64 wholeReads = QFileInfo(late).size() / (64 * 1024);
    ASSERT_GT(wholeReads, 100);
    auto readsFor = [](const QString& path) {
        const quint64 before = MovieAsset::mainThreadReads();
        EXPECT_FALSE(MovieAsset::poster(path, {1280, 720}).isNull());
        return qint64(MovieAsset::mainThreadReads() - before);
    };
    const qint64 onTimeReads = readsFor(onTime);
    const qint64 lateReads = readsFor(late);
    // The late movie may cost at most 4 reads more than the one starting at 0, and under a quarter
    // of the file.
    EXPECT_LE(lateReads, onTimeReads + 4);
    EXPECT_LT(lateReads, wholeReads / 4);
}

TEST(MovieAsset, PicturesTurnOnlyByQuarterTurnsAndMirrors)
{
    struct Case {
        const char* label;
        QTransform matrix;
        QTransform orientation;
    };
    const double nan = std::nan("");
    // Translation and scale are dropped and only quarter turns and mirrors survive; 40 degrees
    // gives upright and 50 a quarter turn, so turns go to the nearest quarter, while shear, a flat
    // matrix and NaN give upright.
    const Case cases[] = {
        {"none", {}, {}},
        {"quarter turn as ffmpeg writes it", QTransform(0, 1, -1, 0, 1080, 0), QTransform(0, 1, -1, 0, 0, 0)},
        {"half turn", QTransform(-1, 0, 0, -1, 1920, 1080), QTransform(-1, 0, 0, -1, 0, 0)},
        {"three quarters", QTransform(0, -1, 1, 0, 0, 1920), QTransform(0, -1, 1, 0, 0, 0)},
        {"mirrored", QTransform(-1, 0, 0, 1, 1920, 0), QTransform(-1, 0, 0, 1, 0, 0)},
        {"upside down", QTransform(1, 0, 0, -1, 0, 1080), QTransform(1, 0, 0, -1, 0, 0)},
        {"mirrored across the diagonal", QTransform(0, 1, 1, 0, 0, 0), QTransform(0, 1, 1, 0, 0, 0)},
        {"scaled 200 times", QTransform(200, 0, 0, 200, 0, 0), {}},
        {"turned and shrunk", QTransform(0, 0.25, -0.25, 0, 0, 0), QTransform(0, 1, -1, 0, 0, 0)},
        {"a hair off upright", QTransform(0.99999986, -0.0005236, 0.0005236, 0.99999986, 0, 0), {}},
        {"sheared", QTransform(1, 0, 0.7, 1, 0, 0), {}},
        {"40 degrees", QTransform(0.766, 0.643, -0.643, 0.766, 0, 0), {}},
        {"50 degrees", QTransform(0.643, 0.766, -0.766, 0.643, 0, 0), QTransform(0, 1, -1, 0, 0, 0)},
        {"flat", QTransform(0, 0, 0, 0, 0, 0), {}},
        {"not a number", QTransform(nan, 0, 0, 1, 0, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MovieAsset::orientationOf(c.matrix), c.orientation);
    }
}

TEST(MovieAsset, AMatrixThatScalesNeitherBlowsUpNorTurnsPictures)
{
    MovieFixture movies;
    const QString scaled = movies.colourCounter("scaled.mp4", 4, 30, false);
    // One matrix scales by 30000 and one is a hair off upright; neither may turn or enlarge what
    // is shown.
    MovieFixture::setDisplayMatrix(scaled, 30000, 0, 0, 30000);
    const QString tilted = movies.colourCounter("tilted.mp4", 4, 30, false);
    MovieFixture::setDisplayMatrix(tilted, 0.99999986, -0.0005236, 0.0005236, 0.99999986);
    for (const QString& path : {scaled, tilted}) {
        SCOPED_TRACE(path.toStdString());
        const MovieAsset asset = MovieAsset::probe(path);
        EXPECT_EQ(asset.orientation(), QTransform());
        // The declared size still counts where sizes are checked.
        EXPECT_EQ(asset.displaySize().width() > 1e6, path == scaled);
        EXPECT_EQ(MovieAsset::poster(path, {1280, 720}).size(), QSize(64, 48));
        EXPECT_EQ(ExactFrame::extract(path, 1.0, {3840, 3840}).size(), QSize(64, 48));
        const auto engine = MovieEngine::open(path);
        // Waits until the engine has settled its status, so its orientation is read after opening
        // has finished.
        ASSERT_TRUE(MovieFixture::spinUntil([&] { return engine->status() != MovieEngine::Status::Unknown; }, 20000));
        EXPECT_EQ(engine->orientation(), QTransform());
    }
}
