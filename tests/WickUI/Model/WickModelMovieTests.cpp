#include "WickUI/Model/WickModel.h"

#include "WickCore/Feed/PresentationFeedServer.h"
#include "WickCore/Feed/PresentationFeedVideo.h"
#include "WickCore/Feed/PresentationVideoEncoder.h"
#include "WickCore/Feed/PresentationVideoPump.h"
#include "Platform/Media/MovieEngine.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Package/TimelinePackage.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"
#include "support/FakeAudioDevices.h"
#include "support/FakeAudioOutput.h"
#include "support/ImageFixture.h"
#include "support/ModelRig.h"
#include "support/MovieFixture.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace wick;
using namespace wick::test;
using platform::Uuid;
using Kind = PresentationPacket::Kind;
using Mode = CleanFrame::Mode;

namespace {

const QString kHeld = QStringLiteral("Final video frame held. Advance manually when ready.");

TimelineItem movieItem(const WickModel& model)
{
    for (const TimelineItem& item : model.show().items()) {
        if (item.kind == TimelineItem::Kind::video)
            return item;
    }
    ADD_FAILURE() << "no movie item";
    return {};
}

bool showing(const WickModel& model)
{
    return model.status().startsWith(QStringLiteral("Showing "));
}

QString movieCopy(const WickModel& model, const TimelineItem& item)
{
    return QDir(model.mediaDirectory()).filePath(item.video->filename);
}

// What the receiver got since the last reset: whether there was one and it announced sound, the
// sound packets (first frame, frames), the ends of sound and the kinds of the other packets.
struct TakenSound {
    bool reset = false;
    bool announced = false;
    QList<std::pair<qint64, qint64>> audio;
    QList<qint64> ends;
    QList<Kind> others;
};

TakenSound takenSound(const ModelRig& rig)
{
    TakenSound sound;
    const QList<PresentationPacket> packets = rig.receiver->received();
    const qsizetype reset = rig.receiver->kinds().lastIndexOf(Kind::reset);
    if (reset < 0)
        return sound;
    sound.reset = true;
    sound.announced = packets[reset].audioExpected;
    for (qsizetype n = reset + 1; n < packets.size(); ++n) {
        const PresentationPacket& packet = packets[n];
        if (packet.kind == Kind::audio)
            sound.audio.append({packet.firstFrame, packet.payload.size() / 8});
        else if (packet.kind == Kind::endAudio)
            sound.ends.append(packet.firstFrame);
        else
            sound.others.append(packet.kind);
    }
    return sound;
}

// A receiver connected, then a still, a short movie and a long one imported: the items.
QList<TimelineItem> stillAndTwoMovies(ModelRig& rig, MovieFixture& movies)
{
    rig.connectReceiver();
    rig.import({rig.png("still.png"), movies.colourCounter("short.mp4", 8, 30, false),
                movies.colourCounter("long.mp4", 30, 30, false)});
    return rig->show().items();
}

// The feed's own encoder, counting the sessions it opens and keeping the latest picture it was
// given to encode ahead.
struct EncoderWatch {
    std::atomic<int> opened{0};
    std::mutex mutex;
    std::optional<platform::FeedPicture> first;
};

class WatchedEncoder final : public PresentationVideoPump::Encoder {
public:
    explicit WatchedEncoder(std::shared_ptr<EncoderWatch> watch)
        : m_watch(watch), m_encoder([watch](int width, int height) {
              ++watch->opened;
              return platform::VideoCompressionSession::open(width, height);
          })
    {
    }
    QByteArray encode(const platform::FeedPicture& picture, double seconds) override
    {
        return m_encoder.encode(picture, seconds);
    }
    void reset() override { m_encoder.reset(); }
    void prepare(int width, int height) override { m_encoder.prepare(width, height); }
    void prepareFirst(const platform::FeedPicture& picture, double seconds) override
    {
        {
            std::lock_guard lock(m_watch->mutex);
            m_watch->first = picture;
        }
        m_encoder.prepareFirst(picture, seconds);
    }
    void dropFirst() override { m_encoder.dropFirst(); }
    bool hasFirst() const override { return m_encoder.hasFirst(); }

private:
    std::shared_ptr<EncoderWatch> m_watch;
    PresentationVideoEncoder m_encoder;
};

// The check of one chosen movie held until the test lets it go on, as on a slow disk, and the
// files the player opens to play.
struct MovieCheckWatch {
    std::mutex mutex;
    std::condition_variable changed;
    QString heldName;
    bool held = false;
    bool released = false;
    bool returned = false;
    QStringList played;
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool seen(const std::function<bool()>& condition)
    {
        return waitUntil([&] {
            std::lock_guard lock(mutex);
            return condition();
        });
    }
};

} // namespace

TEST(WickModelMovie, AMovieTakeHoldsTheStillUntilReadyThenPlaysToEveryOutput)
{
    MovieFixture movies;
    ModelRig rig;
    rig.connectReceiver();
    rig.serve();
    rig.import({rig.png("still.png"), movies.colourCounter("counter.mp4", 15, 30, false)});
    WickModel& model = *rig;
    ASSERT_EQ(model.show().items().size(), 2);
    EXPECT_TRUE(QFileInfo(model.mediaDirectory()).isDir());
    model.take();
    const CleanFrame still = model.cleanFrame();
    const TimelineItem movie = movieItem(model);

    model.select(movie.id());
    model.take();
    EXPECT_EQ(model.status(), QStringLiteral("Preparing %1\u2026 Previous output is held.").arg(movie.title()));
    EXPECT_EQ(model.cleanFrame(), still);
    EXPECT_EQ(rig.state(), R"({"sequence":1,"mode":"slide"})");

    ASSERT_TRUE(waitUntil([&] { return showing(model); }, std::chrono::seconds(20)));
    ASSERT_TRUE(model.nativeMovieKey());
    EXPECT_EQ(model.nativeMovieKey()->generation, model.show().liveToken());
    ASSERT_TRUE(waitUntil([&] { return model.status() == kHeld; }, std::chrono::seconds(20)));
    const CleanFrame held = model.cleanFrame();
    EXPECT_EQ(held.mode, Mode::slide);
    ASSERT_TRUE(held.png);
    EXPECT_NE(held.png, movie.slide.png);
    EXPECT_FALSE(model.show().automationArmed());

    // The feed got a reset (no sound in this movie), then the movie's pictures in time order.
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().size() > 5; }, std::chrono::seconds(3)));
    const QList<PresentationPacket> packets = rig.receiver->received();
    const qsizetype reset = rig.receiver->kinds().lastIndexOf(Kind::reset);
    ASSERT_EQ(reset, 3);
    EXPECT_FALSE(packets[reset].audioExpected);
    qint64 lastPts = -1;
    for (qsizetype n = reset + 1; n < packets.size(); ++n) {
        EXPECT_EQ(packets[n].kind, Kind::picture);
        EXPECT_GT(packets[n].pts, lastPts);
        lastPts = packets[n].pts;
    }
    EXPECT_TRUE(model.mediaConnected());

    // The same end again changes nothing.
    const quint64 sequence = model.outputSequence();
    model.movie()->onEnd()(held.png, model.show().liveToken());
    EXPECT_EQ(model.outputSequence(), sequence);
    EXPECT_EQ(model.status(), kHeld);
}

TEST(WickModelMovie, EachEndRuleDoesWhatItSays)
{
    MovieFixture movies;
    const QString path = movies.colourCounter("short.mp4", 8, 30, false);
    struct Case {
        const char* name;
        VideoEnding ending;
        TimelineAdvance advance;
        QString status;
        Mode mode;
    };
    const QList<Case> cases{
        {"clear", VideoEnding::clear, TimelineAdvance::manual(),
         "Video ended. Output cleared; advance manually when ready.", Mode::clear},
        // The end rule took the movie's place in the order, not a timer: nothing was timed to stop.
        {"next at the end", VideoEnding::next, TimelineAdvance::manual(), "End of timeline. Current output is held.",
         Mode::slide},
        {"hold with a timer", VideoEnding::hold, TimelineAdvance::after(600),
         "Final video frame held until the item's automatic timer advances.", Mode::slide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.import({path});
        WickModel& model = *rig;
        TimelineItem item = movieItem(model);
        item.videoEnding = c.ending;
        item.advance = c.advance;
        model.update(item);
        model.take();
        ASSERT_TRUE(waitUntil([&] { return model.status() == c.status; }, std::chrono::seconds(20)))
            << model.status().toStdString();
        EXPECT_EQ(model.cleanFrame().mode, c.mode);
        EXPECT_EQ(model.cleanFrame().png.has_value(), c.mode == Mode::slide);
    }
}

TEST(WickModelMovie, TheMovieClockReadsOnlyWhileAMovieIsTheLiveOutput)
{
    MovieFixture movies;
    const QString path = movies.colourCounter("clock.mp4", 8, 30, true);
    QTemporaryDir packages;
    struct Case {
        const char* name;
        VideoEnding ending;
        // What takes the movie off the output; none: it plays to its end.
        std::function<void(ModelRig&)> leave;
        bool held;
    };
    const Case cases[] = {
        {"Clear", VideoEnding::hold, [](ModelRig& rig) { rig->clear(); }, false},
        {"Blackout", VideoEnding::hold, [](ModelRig& rig) { rig->blackout(); }, false},
        {"Disable", VideoEnding::hold, [](ModelRig& rig) { rig->disable(); }, false},
        {"New", VideoEnding::hold, [](ModelRig& rig) { rig->newTimeline(); }, false},
        {"Open",
         VideoEnding::hold,
         [&](ModelRig& rig) {
             const QString package = packages.filePath(QStringLiteral("Clock.stagelarkshow"));
             if (!QDir(package).exists()) {
                 ModelRig saver(true);
                 saver->save(package);
                 ASSERT_TRUE(waitUntil([&] { return !saver->working(); }));
             }
             rig->open(package);
             ASSERT_TRUE(waitUntil([&] { return !rig->working(); }, std::chrono::seconds(20)));
         },
         false},
        {"a still taken after it",
         VideoEnding::hold,
         [](ModelRig& rig) {
             rig->select(rig->show().items().first().id());
             rig->take();
         },
         false},
        {"its end, clearing", VideoEnding::clear, {}, false},
        {"its end, holding the final frame", VideoEnding::hold, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.import({rig.png("still.png"), path});
        WickModel& model = *rig;
        TimelineItem item = movieItem(model);
        item.videoEnding = c.ending;
        model.update(item);
        model.select(item.id());
        model.take();
        const TimelineMoviePlayer& player = *model.movie();
        ASSERT_TRUE(waitUntil([&] { return model.nativeMovieKey().has_value() && player.duration() > 0; },
                              std::chrono::seconds(20)));
        EXPECT_TRUE(player.hasAudio());
        if (c.leave) {
            c.leave(rig);
        } else {
            ASSERT_TRUE(waitUntil([&] { return model.status() == (c.held ? kHeld : QStringLiteral(
                "Video ended. Output cleared; advance manually when ready.")); }, std::chrono::seconds(20)))
                << model.status().toStdString();
        }
        if (c.held) {
            EXPECT_GT(player.duration(), 0.2);
            EXPECT_EQ(player.elapsed(), player.duration());
        } else {
            EXPECT_TRUE(waitUntil([&] { return player.duration() == 0; }, std::chrono::seconds(10)));
            EXPECT_EQ(player.elapsed(), 0);
        }
    }
}

TEST(WickModelMovie, ANewerCommandAlwaysWinsOverAPreparation)
{
    MovieFixture movies;
    ModelRig rig;
    rig.import({movies.colourCounter("a.mp4", 8, 30, false), movies.colourCounter("b.mp4", 8, 30, false)});
    WickModel& model = *rig;
    const QList<TimelineItem> items = model.show().items();
    QList<Uuid> everLive;
    QObject::connect(&model, &WickModel::showChanged, &model, [&] {
        if (model.show().liveItem() && !everLive.contains(model.show().liveItem()->id()))
            everLive.append(model.show().liveItem()->id());
    });

    // Two quick Takes: only the second reaches the output.
    model.take();
    model.select(items[1].id());
    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model); }, std::chrono::seconds(20)));
    EXPECT_EQ(everLive, QList<Uuid>{items[1].id()});

    // Clear during a preparation: Clear's status stands and nothing is taken.
    model.select(items[0].id());
    model.take();
    model.clear();
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(model.status(), "Output cleared. Automatic advancement stopped.");
    EXPECT_EQ(model.show().mode(), Mode::clear);
    EXPECT_EQ(everLive, QList<Uuid>{items[1].id()});

    // An edit during a preparation drops it as well. (Selected afresh: a movie that has been in
    // Preview a while is prepared already and taken at once.)
    model.select(items[1].id());
    model.select(items[0].id());
    model.take();
    model.rename("Late edit");
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(model.status(), WickModel::editedStatus);
    EXPECT_EQ(everLive, QList<Uuid>{items[1].id()});

    // A copy changed on disk is refused and the output held.
    QFile copy(movieCopy(model, items[0]));
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    copy.seek(copy.size() / 2);
    char byte = 0;
    copy.getChar(&byte);
    copy.seek(copy.size() / 2);
    copy.putChar(char(byte ^ 0x5A));
    copy.close();
    model.take();
    ASSERT_TRUE(waitUntil([&] { return model.error().has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(model.error(), "Movie is missing, changed, or failed its integrity check.");
    EXPECT_EQ(model.status(), "Video preparation failed. Previous output held; no item skipped.");
    EXPECT_EQ(model.show().mode(), Mode::clear);
}

TEST(WickModelMovie, ACopyRemovedOrReplacedSinceItPlayedIsRefusedWithTheIntegritySentence)
{
    // The copy's name is the application's own: the operator hears that the movie failed its
    // check, never a file-system sentence about a name they have never seen.
    MovieFixture movies;
    ModelRig rig;
    rig.import({movies.colourCounter("a.mp4", 8, 30, false), movies.colourCounter("b.mp4", 8, 30, false)});
    WickModel& model = *rig;
    const QList<TimelineItem> items = model.show().items();
    const QString other = movies.colourCounter("other.mp4", 12, 30, false);
    struct Case {
        const char* label;
        TimelineItem item;
        std::function<bool(const QString& copy)> change;
    };
    const Case cases[] = {
        {"removed", items[0], [](const QString& copy) { return QFile::remove(copy); }},
        {"replaced", items[1], [&](const QString& copy) { return QFile::remove(copy) && QFile::copy(other, copy); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        model.select(c.item.id());
        model.take();
        ASSERT_TRUE(waitUntil([&] { return model.status() == kHeld; }, std::chrono::seconds(20)));
        ASSERT_TRUE(c.change(movieCopy(model, c.item)));
        model.select(c.item.id());
        model.take();
        ASSERT_TRUE(waitUntil([&] { return model.error().has_value(); }, std::chrono::seconds(20)));
        EXPECT_EQ(model.error(), "Movie is missing, changed, or failed its integrity check.");
        EXPECT_EQ(model.status(), "Video preparation failed. Previous output held; no item skipped.");
        model.setError(std::nullopt);
    }
}

TEST(WickModelMovie, AMoviePreparedInPreviewIsTakenAtOnceAndAlwaysTheRightOne)
{
    MovieFixture movies;
    ModelRig rig;
    const QList<TimelineItem> items = stillAndTwoMovies(rig, movies);
    ASSERT_EQ(items.size(), 3);
    WickModel& model = *rig;
    auto select = [&](int index) { model.select(items[index].id()); };
    auto prepared = [&] { return waitUntil([&] { return model.movie()->aheadReady(); }); };
    struct Case {
        const char* name;
        std::function<void()> before;
        int taken;    // the item that must go on air
        bool atOnce;  // prepared ahead: on air within take() itself
    };
    const QList<Case> cases{
        {"prepared in Preview", [&] { select(1), prepared(); }, 1, true},
        {"Clear after it was prepared", [&] { select(1), prepared(), model.clear(); }, 1, true},
        {"the Preview changed while it was prepared",
         [&] {
             select(2);
             select(1);
         },
         1, false},
        {"taken while it is being prepared", [&] { select(2); }, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(0);
        model.take();
        ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().endsWith(Kind::picture); }));
        c.before();
        const quint64 sequence = model.outputSequence();
        const qsizetype packets = rig.receiver->kinds().size();
        model.take();
        if (c.atOnce) {
            EXPECT_TRUE(showing(model)) << model.status().toStdString();
            EXPECT_GT(model.outputSequence(), sequence);
        }
        ASSERT_TRUE(waitUntil([&] { return showing(model); }, std::chrono::seconds(20)));
        ASSERT_TRUE(model.show().liveItem());
        EXPECT_EQ(model.show().liveItem()->id(), items[c.taken].id());
        EXPECT_NEAR(model.movie()->duration(), items[c.taken].video->duration, 0.05);
        ASSERT_TRUE(model.nativeMovieKey());
        // The feed starts this Take afresh and carries its pictures.
        EXPECT_TRUE(waitUntil([&] {
            const QList<Kind> after = rig.receiver->kinds().mid(packets);
            const qsizetype reset = after.indexOf(Kind::reset);
            return reset >= 0 && after.mid(reset).contains(Kind::picture);
        }));
    }
}

TEST(WickModelMovie, AMovieCheckOvertakenInPreviewNeverHandsItsFileToTheNextMovie)
{
    MovieFixture movies;
    const auto watch = std::make_shared<MovieCheckWatch>();
    WickModelServices services;
    services.verifyMovie = [watch](const TimelineVideo& video, const QString& media) {
        {
            std::unique_lock lock(watch->mutex);
            if (video.filename == watch->heldName) {
                watch->held = true;
                watch->changed.wait(lock, [&] { return watch->released; });
            }
        }
        const QString path = TimelinePackage::verifiedMovie(video, media);
        std::lock_guard lock(watch->mutex);
        watch->returned = watch->returned || video.filename == watch->heldName;
        return path;
    };
    services.makePlayer = [watch](QObject* parent) {
        auto* player = new TimelineMoviePlayer(platform::Clock::system(), parent);
        player->setEngineFactory([watch](const QString& path) {
            {
                std::lock_guard lock(watch->mutex);
                watch->played.append(path);
            }
            return platform::MovieEngine::open(path);
        });
        return player;
    };
    // The held check waits on a pool thread while the others go on beside it.
    struct PoolSize {
        int before = platform::workPool().maxThreadCount();
        PoolSize() { platform::workPool().setMaxThreadCount(std::max(before, 4)); }
        ~PoolSize() { platform::workPool().setMaxThreadCount(before); }
    } pool;
    ModelRig rig(false, services);
    struct Releases {
        std::shared_ptr<MovieCheckWatch> watch;
        ~Releases() { watch->release(); }
    } releases{watch};
    // Two movies of one length, so that either file would pass for the other's record.
    rig.import({rig.png("still.png"), movies.pattern("a.mp4", 320, 180, 1.0),
                movies.colourCounter("b.mp4", 30, 30, false)});
    WickModel& model = *rig;
    const QList<TimelineItem> items = model.show().items();
    ASSERT_EQ(items.size(), 3);
    const TimelineItem& a = items[1];
    const TimelineItem& b = items[2];
    ASSERT_NEAR(a.video->duration, b.video->duration, 0.05);
    const QString bFile = movieCopy(model, b);

    model.select(items[0].id());
    {
        std::lock_guard lock(watch->mutex);
        watch->heldName = a.video->filename;
        watch->played.clear();
    }
    model.select(a.id());
    ASSERT_TRUE(watch->seen([&] { return watch->held; }));
    model.select(b.id());
    ASSERT_TRUE(waitUntil([&] { return model.movie()->aheadReady(); }, std::chrono::seconds(20)));
    // A's check returns only now, long after B's, and the model hears of it.
    watch->release();
    ASSERT_TRUE(watch->seen([&] { return watch->returned; }));
    // Its result travels back to the main thread once its pool task is over.
    waitUntil([] { return platform::workPool().activeThreadCount() == 0; });
    waitUntil([] { return false; }, std::chrono::milliseconds(300));

    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model); }, std::chrono::seconds(20)));
    ASSERT_TRUE(model.show().liveItem());
    EXPECT_EQ(model.show().liveItem()->id(), b.id());
    std::lock_guard lock(watch->mutex);
    ASSERT_FALSE(watch->played.isEmpty());
    EXPECT_TRUE(std::all_of(watch->played.begin(), watch->played.end(), [&](const QString& path) { return path == bFile; }))
        << watch->played.join(", ").toStdString();
}

TEST(WickModelMovie, TheFeedsFirstPictureOfTheMovieInPreviewIsEncodedAheadAndItsTakeGoesOnWithIt)
{
    MovieFixture movies;
    const auto watch = std::make_shared<EncoderWatch>();
    const auto pump = PresentationVideoPump::create(std::make_unique<WatchedEncoder>(watch));
    ModelRig rig(false, {}, pump);
    const QList<TimelineItem> items = stillAndTwoMovies(rig, movies);
    ASSERT_EQ(items.size(), 3);
    WickModel& model = *rig;
    auto select = [&](int index) { model.select(items[index].id()); };
    auto ready = [&] { return waitUntil([&] { return model.movie()->aheadReady() && pump->firstReady(); }); };
    select(0);
    model.take();
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().endsWith(Kind::picture); }));

    // Whatever means no Take will begin with it drops it; the movie back in Preview has it again.
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const QList<Case> cases{
        {"a still in Preview", [&] { select(0); }},
        {"another movie in Preview", [&] { select(2); }},
        {"the receiver gone", [&] { rig.receiver->client->stop(); }},
        {"the feed stopped", [&] { model.stopMediaFeed(); }},
    };
    auto reconnect = [&] {
        rig.receiver->client->stop();
        model.stopMediaFeed();
        rig.receiver = std::make_shared<ModelRig::Receiver>();
        rig.connectReceiver();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!model.mediaConnected())
            reconnect();
        select(1);
        ASSERT_TRUE(ready());
        c.change();
        EXPECT_TRUE(waitUntil([&] { return !pump->firstReady(); }));
    }
    // Not while no receiver is connected; a receiver connecting has it made.
    select(0);
    select(1);
    ASSERT_TRUE(waitUntil([&] { return model.movie()->aheadReady(); }));
    QThread::msleep(100);
    EXPECT_FALSE(pump->firstReady());
    reconnect();
    ASSERT_TRUE(ready());
    const int opened = watch->opened;
    const qsizetype packets = rig.receiver->kinds().size();
    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model); }));
    ASSERT_TRUE(waitUntil([&] {
        const QList<PresentationPacket> after = rig.receiver->received().mid(packets);
        return std::any_of(after.begin(), after.end(), [](const PresentationPacket& packet) {
            return packet.kind == Kind::picture && PresentationFeedVideo::isVideo(packet.payload);
        });
    }));
    // The Take sent the picture encoded ahead and went on with its session: no other was opened.
    EXPECT_EQ(watch->opened, opened);
    EXPECT_FALSE(pump->firstReady());
    // It is the picture a session of the Take's own gives the movie's first picture.
    std::optional<QByteArray> sent;
    for (const PresentationPacket& packet : rig.receiver->received().mid(packets)) {
        if (!sent && packet.kind == Kind::picture && PresentationFeedVideo::isVideo(packet.payload))
            sent = packet.payload;
    }
    std::lock_guard lock(watch->mutex);
    ASSERT_TRUE(watch->first);
    PresentationVideoEncoder fresh;
    EXPECT_EQ(sent, fresh.encode(*watch->first, 0));
}

TEST(WickModelMovie, ALiveMovieKeepsItsFileUntilTheOutputLeavesIt)
{
    MovieFixture movies;
    ModelRig rig;
    rig.import({rig.png("still.png"), movies.colourCounter("long.mp4", 90, 30, false)});
    WickModel& model = *rig;
    const TimelineItem movie = movieItem(model);
    const QString file = movieCopy(model, movie);
    model.select(movie.id());
    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model); }, std::chrono::seconds(20)));
    model.remove(movie.id());
    EXPECT_TRUE(QFileInfo::exists(file));
    model.clear();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(model.nativeMovieKey());
}

TEST(WickModelMovie, TheLiveWindowWinsOverAPlayingMovie)
{
    MovieFixture movies;
    ModelRig rig;
    rig.import({movies.colourCounter("long.mp4", 90, 30, false)});
    WickModel& model = *rig;
    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model) && model.nativeMovieKey(); }, std::chrono::seconds(20)));
    const QByteArray frame = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
    rig.google->frame(frame, {1, 1});
    EXPECT_FALSE(model.nativeMovieKey());
    EXPECT_EQ(model.cleanFrame().png, frame);
    EXPECT_EQ(model.cleanFrame().width, 1);
    EXPECT_EQ(model.status(), "Live Google window on air. Automatic advancement stopped.");
}

// The pictures the player hands on are measured away from the main thread before they reach the
// clean frame: each one lands, with its own size, while its Take still owns the output, and none
// lands after something else took the output over meanwhile, or after its model went.
TEST(WickModelMovie, AMoviePictureReachesTheCleanFrameOnlyWhileItsTakeOwnsTheOutput)
{
    MovieFixture movies;
    ModelRig rig;
    rig.import({rig.png("still.png", 320, 180), movies.colourCounter("long.mp4", 2700, 30, false)});
    WickModel& model = *rig;
    ASSERT_EQ(model.show().items().size(), 2);
    const TimelineItem still = model.show().items()[0];
    const TimelineItem movie = movieItem(model);
    const QByteArray picture = ImageFixture::encoded(ImageFixture::split(96, 54, Qt::green, Qt::blue), "png");
    const QByteArray finalFrame = ImageFixture::encoded(ImageFixture::split(48, 27, Qt::yellow, Qt::red), "png");
    // Its header says 640 x 360, but it does not decode.
    const QByteArray unmeasurable = ImageFixture::pngDeclaring(640, 360);
    auto allMeasured = [] { return waitUntil([] { return WickModel::preparationsRunning() == 0; }); };
    struct Case {
        const char* name;
        QByteArray handedOn;
        std::function<void(const Uuid& token)> meanwhile;  // before the event loop runs again
        Mode mode;
        std::optional<QByteArray> shown;
        double width;
        double height;
        std::optional<QString> status = std::nullopt;
    };
    const QList<Case> cases{
        {"its Take owns the output", picture, nullptr, Mode::slide, picture, 96, 54},
        {"a picture that cannot be measured", unmeasurable, nullptr, Mode::slide, unmeasurable, 1280, 720},
        {"Clear meanwhile", picture, [&](const Uuid&) { model.clear(); }, Mode::clear, std::nullopt, 0, 0},
        {"a still taken meanwhile", picture,
         [&](const Uuid&) {
             model.select(still.id());
             model.take();
         },
         Mode::slide, still.slide.png, still.slide.width, still.slide.height},
        {"the movie's end with its final frame meanwhile", picture,
         [&](const Uuid& token) { model.movie()->onEnd()(finalFrame, token); }, Mode::slide, finalFrame, 48, 27,
         kHeld},
        // The final frame is measured too: the Clear that follows the end wins over it.
        {"the movie's end, then Clear, meanwhile", picture,
         [&](const Uuid& token) {
             model.movie()->onEnd()(finalFrame, token);
             model.clear();
         },
         Mode::clear, std::nullopt, 0, 0, "Output cleared. Automatic advancement stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.select(movie.id());
        model.take();
        ASSERT_TRUE(waitUntil([&] { return showing(model) && model.nativeMovieKey(); }, std::chrono::seconds(20)));
        // The Take's own first picture is in place first (no page watches: no other follows).
        ASSERT_TRUE(waitUntil([&] { return model.cleanFrame().png && model.cleanFrame().png != movie.slide.png; }));
        ASSERT_TRUE(allMeasured());
        const Uuid token = model.show().liveToken();
        model.movie()->onFrame()(c.handedOn, token);
        if (c.meanwhile)
            c.meanwhile(token);
        ASSERT_TRUE(allMeasured());
        const CleanFrame frame = model.cleanFrame();
        EXPECT_EQ(frame.mode, c.mode);
        EXPECT_EQ(frame.png, c.shown);
        if (c.shown) {
            EXPECT_EQ(frame.width, c.width);
            EXPECT_EQ(frame.height, c.height);
        }
        if (c.status) {
            EXPECT_EQ(model.status(), *c.status);
        }
        // Nothing lands later: each picture handed on is shown once at the most.
        const quint64 sequence = model.outputSequence();
        waitUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(model.outputSequence(), sequence);
    }

    // A picture still being measured when its model goes finds it gone and ends.
    model.select(movie.id());
    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model) && model.nativeMovieKey(); }, std::chrono::seconds(20)));
    model.movie()->onFrame()(picture, model.show().liveToken());
    rig.model.reset();
    EXPECT_TRUE(allMeasured());
}

TEST(WickModelMovie, AMovieWithSoundKeepsItsReceiverAndSendsAllItsSound)
{
    // Every tick hands over the sound due by then and 0.2 s ahead, at once: the first tick, and
    // the one after the main thread was held for a moment, carry several blocks. However many
    // packets that takes must never look like a slow receiver to the feed, which drops one when
    // too many packets wait.
    MovieFixture movies;
    ModelRig rig;
    rig.connectReceiver();
    rig.import({movies.colourCounter("sound.mp4", 30, 30, true)});
    WickModel& model = *rig;
    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model); }, std::chrono::seconds(20)));
    QThread::msleep(250);
    ASSERT_TRUE(waitUntil([&] { return model.status() == kHeld; }, std::chrono::seconds(20))) << model.status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().contains(Kind::endAudio); }, std::chrono::seconds(5)));
    EXPECT_TRUE(model.mediaConnected());
    EXPECT_EQ(model.mediaStatus(), PresentationFeedServer::connectedStatus);

    // A reset announcing sound, then the sound on one unbroken clock up to its end.
    const TakenSound sound = takenSound(rig);
    ASSERT_TRUE(sound.reset);
    EXPECT_TRUE(sound.announced);
    qint64 position = 0;
    for (const auto& [first, frames] : sound.audio) {
        EXPECT_EQ(first, position);
        position += frames;
    }
    EXPECT_EQ(sound.ends, QList<qint64>{position});
    for (const Kind kind : sound.others)
        EXPECT_EQ(kind, Kind::picture);
    EXPECT_NEAR(double(position) / 48000, 1.0, 0.03);
    EXPECT_GT(sound.audio.size(), 0);
}

TEST(WickModelMovie, AHeldMainThreadNeitherDropsTheReceiverNorFailsTheMovie)
{
    // The main thread held for half a second, two and five seconds while a movie with sound plays
    // to a real receiver: the sound that fell behind comes joined into the feed's largest packets
    // or is skipped to the picture's time, the receiver stays, and the movie plays to its end.
    MovieFixture movies;
    ModelRig rig;
    rig.connectReceiver();
    rig.import({movies.colourCounter("long-sound.mp4", 360, 30, true)});
    WickModel& model = *rig;
    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model); }, std::chrono::seconds(20)));
    for (const int hold : {500, 2000, 5000}) {
        SCOPED_TRACE(hold);
        // Some playing between the holds, so each hold meets a tick that is due.
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        QThread::msleep(hold);
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_TRUE(model.mediaConnected());
        EXPECT_TRUE(showing(model)) << model.status().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return model.status() == kHeld; }, std::chrono::seconds(30))) << model.status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return rig.receiver->kinds().contains(Kind::endAudio); }, std::chrono::seconds(5)));
    EXPECT_FALSE(model.error()) << model.error()->toStdString();
    EXPECT_TRUE(model.mediaConnected());
    EXPECT_EQ(model.mediaStatus(), PresentationFeedServer::connectedStatus);

    // The sound in order, never overlapping, with a gap only where it was skipped, up to its end.
    const TakenSound sound = takenSound(rig);
    ASSERT_TRUE(sound.reset);
    qint64 position = 0;
    int skips = 0;
    for (const auto& [first, frames] : sound.audio) {
        EXPECT_GE(first, position);
        skips += first > position;
        EXPECT_LE(frames, 4800);
        position = first + frames;
    }
    EXPECT_EQ(sound.ends, QList<qint64>{position});
    // At least the two long holds left more behind than is worth sending.
    EXPECT_GE(skips, 2);
    EXPECT_NEAR(double(position) / 48000, 12.0, 0.05);
}

TEST(WickModelMovie, AMoviesSoundReachesTheMonitorWithoutAReceiver)
{
    MovieFixture movies;
    auto sinks = std::make_shared<FakeAudioDevices::State>();
    sinks->sinks = {{"desk", 7, "Desk Speaker"}};
    auto log = std::make_shared<FakeAudioOutput::Log>();
    WickModelServices services;
    services.makeMonitor = [sinks, log](QObject* parent) {
        auto outputs = [log](const platform::AudioSink& sink, platform::AudioOutput::Events events)
            -> std::unique_ptr<platform::AudioOutput> { return std::make_unique<FakeAudioOutput>(sink, std::move(events), log); };
        return new PresentationMonitor(std::make_unique<FakeAudioDevices>(sinks), outputs, parent);
    };
    ModelRig rig(false, std::move(services));
    rig.import({movies.colourCounter("sound.mp4", 30, 30, true)});
    WickModel& model = *rig;
    PresentationMonitor& monitor = *model.monitor();
    monitor.setSelected("desk");
    monitor.enable();
    ASSERT_TRUE(waitUntil([&] { return !monitor.starting(); }));
    ASSERT_TRUE(monitor.enabled()) << monitor.status().toStdString();

    ASSERT_FALSE(model.mediaConnected());
    model.take();
    ASSERT_TRUE(waitUntil([&] { return model.status() == kHeld; }, std::chrono::seconds(20))) << model.status().toStdString();
    qint64 frames = 0;
    for (const qint64 scheduled : log->scheduledFrames)
        frames += scheduled;
    EXPECT_GT(frames, 0);
}

TEST(WickModelMovie, APlayingMoviesPicturesReachTheLocalOutputOnlyWhileAPageWatchesIt)
{
    MovieFixture movies;
    ModelRig rig;
    rig.serve();
    // Long enough to be still playing when the page has polled, however slow the machine.
    rig.import({movies.colourCounter("watched.mp4", 240, 30, false)});
    WickModel& model = *rig;
    model.select(movieItem(model).id());
    model.take();
    ASSERT_TRUE(waitUntil([&] { return showing(model); }, std::chrono::seconds(20)));
    // The movie's first picture replaces the slide's at once, watched or not.
    ASSERT_TRUE(waitUntil([&] { return model.cleanFrame().png != movieItem(model).slide.png; }));
    auto idle = [](std::chrono::milliseconds time) { waitUntil([] { return false; }, time); };

    // Nobody has asked the output anything since it started: no picture is made for it.
    idle(std::chrono::milliseconds(300));
    const quint64 unwatched = model.outputSequence();
    const std::optional<QByteArray> held = model.cleanFrame().png;
    idle(std::chrono::milliseconds(600));
    EXPECT_EQ(model.outputSequence(), unwatched);
    EXPECT_EQ(model.cleanFrame().png, held);
    ASSERT_TRUE(model.movie()->playing());

    // A page polling as the output page does gets the pictures as they play.
    for (int poll = 0; poll < 12 && model.movie()->playing(); ++poll) {
        EXPECT_FALSE(rig.state().isEmpty());
        idle(std::chrono::milliseconds(50));
    }
    EXPECT_GE(model.outputSequence(), unwatched + 3);
    EXPECT_NE(model.cleanFrame().png, held);
}

// An opened package that begins with a movie has it prepared ahead from its own session folder,
// so the first Take puts it on air at once. The package comes from another session, so nothing
// of it is in the folder this model used before.
TEST(WickModelMovie, TheMovieFirstInAnOpenedPackageIsPreparedAheadFromTheNewFolder)
{
    MovieFixture movies;
    const QString package = [&] {
        ModelRig writer;
        writer.import({movies.colourCounter("first.mp4", 30, 30, false), writer.png("after.png")});
        const QString target = QDir(QFileInfo(writer.folder.path()).path()).filePath(
            QStringLiteral("movie-first-%1.stagelarkshow").arg(Uuid::random().text()));
        bool saved = false;
        writer->save(target, [&](bool ok) { saved = ok; });
        EXPECT_TRUE(waitUntil([&] { return !writer->working(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(saved) << writer->error().value_or("").toStdString();
        return target;
    }();
    struct Remove {
        QString path;
        ~Remove() { QDir(path).removeRecursively(); }
    } remove{package};

    ModelRig rig;
    WickModel& model = *rig;
    model.open(package);
    ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(model.error()) << model.error()->toStdString();
    const TimelineItem movie = movieItem(model);
    ASSERT_EQ(model.show().previewID(), movie.id());
    ASSERT_TRUE(waitUntil([&] { return model.movie()->aheadReady(); }, std::chrono::seconds(20)));
    model.take();
    EXPECT_TRUE(showing(model)) << model.status().toStdString();
    ASSERT_TRUE(model.show().liveItem());
    EXPECT_EQ(model.show().liveItem()->id(), movie.id());
    EXPECT_TRUE(model.nativeMovieKey());
}

// A package that is refused changes nothing that was there before: an armed automatic advance
// still fires and a movie Take being prepared still goes on air.
TEST(WickModelMovie, ARefusedOpenLeavesAnArmedAdvanceAndAPendingMovieTakeRunning)
{
    MovieFixture movies;
    const QString movieFile = movies.colourCounter("clip.mp4", 15, 30, false);
    const QString refused = "Open failed. Current timeline and output were retained.";
    struct Case {
        const char* name;
        bool pendingMovie;  // else an armed advance of the first still
    };
    for (const Case c : {Case{"armed advance", false}, Case{"pending movie Take", true}}) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        rig.import({rig.png("first.png"), movieFile, rig.png("last.png")});
        WickModel& model = *rig;
        const QList<TimelineItem> items = model.show().items();
        ASSERT_EQ(items.size(), 3);
        QDir().mkpath(rig.folder.filePath("broken.stagelarkshow"));
        const Uuid expected = items[1].id();
        if (c.pendingMovie) {
            model.select(items[0].id());
            model.take();
            model.select(items[1].id());
            model.take();
            ASSERT_FALSE(showing(model)) << "the movie must still be being prepared";
        } else {
            TimelineItem first = items[0];
            first.advance = TimelineAdvance::after(1.5);
            model.update(first);
            model.select(items[0].id());
            model.take();
            ASSERT_TRUE(model.show().automationArmed());
        }
        model.open(rig.folder.filePath("broken.stagelarkshow"));
        ASSERT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(model.error());
        if (!showing(model) || model.show().liveItem()->id() != expected) {
            EXPECT_EQ(model.status(), refused);
        }
        if (!c.pendingMovie) {
            EXPECT_TRUE(model.show().automationArmed());
        }
        EXPECT_TRUE(waitUntil([&] { return model.show().liveItem() && model.show().liveItem()->id() == expected &&
                                           showing(model); },
                              std::chrono::seconds(20)))
            << model.status().toStdString();
    }
}
