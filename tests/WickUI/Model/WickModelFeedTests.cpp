// The feed's picture of a still, made while the still is in Preview so that its Take sends it at
// once, with a real feed and a real receiver.
#include "WickUI/Model/WickModel.h"

#include "WickCore/Feed/PresentationFeedImage.h"
#include "support/ModelRig.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using Kind = PresentationPacket::Kind;

namespace {

// The model's feed picture maker: PresentationFeedImage::bounded itself, counted per source and,
// while held, kept from finishing so that a test can act while a picture is being made.
class CountedPictures {
public:
    CountedPictures() = default;
    CountedPictures(const CountedPictures&) = delete;
    ~CountedPictures() { release(); }

    WickModelServices services() const
    {
        WickModelServices services;
        services.makeFeedPicture = [state = m_state](QByteArrayView png) {
            const QByteArray source = png.toByteArray();
            std::unique_lock lock(state->mutex);
            state->started.append(source);
            state->changed.wait(lock, [&] { return !state->held; });
            lock.unlock();
            const QByteArray picture = PresentationFeedImage::bounded(png);
            lock.lock();
            state->finished.append(source);
            return picture;
        };
        return services;
    }
    int started(const QByteArray& png) const
    {
        std::lock_guard lock(m_state->mutex);
        return int(m_state->started.count(png));
    }
    int finished(const QByteArray& png) const
    {
        std::lock_guard lock(m_state->mutex);
        return int(m_state->finished.count(png));
    }
    void hold()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->held = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->held = false;
        }
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        QList<QByteArray> started;
        QList<QByteArray> finished;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Two stills on a model whose feed has a receiver; the first is in Preview.
struct FeedRig {
    explicit FeedRig(CountedPictures& pictures, bool connect = true) : rig(false, pictures.services())
    {
        rig.import({rig.png("first.png", 640, 360, Qt::red, Qt::blue), rig.png("second.png", 480, 270, Qt::green, Qt::black)});
        first = rig->show().items().at(0).slide.png;
        second = rig->show().items().at(1).slide.png;
        if (connect)
            rig.connectReceiver();
    }
    // The pictures the receiver got, in order.
    QList<QByteArray> sent() const
    {
        QList<QByteArray> pictures;
        for (const PresentationPacket& packet : rig.receiver->received()) {
            if (packet.kind == Kind::picture)
                pictures.append(packet.payload);
        }
        return pictures;
    }
    void select(const QByteArray& png)
    {
        for (const TimelineItem& item : rig->show().items()) {
            if (item.slide.png == png)
                rig->select(item.id());
        }
    }

    ModelRig rig;
    QByteArray first;
    QByteArray second;
};

void spin(int milliseconds)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// Waits for CONDITION without running the main thread's event loop: whatever makes it true must
// already have been handed to the other threads.
bool holdsWithoutTheEventLoop(const std::function<bool()>& condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10'000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(WickModelFeed, AStillInPreviewHasItsPictureMadeAheadAndItsTakeSendsItAtOnce)
{
    CountedPictures pictures;
    FeedRig feed(pictures, false);
    WickModel& model = *feed.rig;
    spin(100);
    // Without a receiver nothing is made.
    EXPECT_EQ(pictures.started(feed.first), 0);

    feed.rig.connectReceiver();
    ASSERT_TRUE(waitUntil([&] { return pictures.finished(feed.first) == 1; }));
    spin(50);
    model.take();
    ASSERT_TRUE(holdsWithoutTheEventLoop([&] { return feed.sent().size() == 1; }));
    EXPECT_EQ(feed.sent().first(), PresentationFeedImage::bounded(feed.first));
    EXPECT_EQ(feed.rig.receiver->kinds().mid(1), (QList<Kind>{Kind::reset, Kind::picture}));

    // Kept while the still stays in Preview; the next one is made when it comes into Preview.
    model.clear();
    model.take();
    feed.select(feed.second);
    ASSERT_TRUE(waitUntil([&] { return pictures.finished(feed.second) == 1; }));
    spin(50);
    model.take();
    ASSERT_TRUE(holdsWithoutTheEventLoop([&] { return feed.sent().size() == 3; }));
    EXPECT_EQ(feed.sent().at(1), feed.sent().at(0));
    EXPECT_EQ(feed.sent().at(2), PresentationFeedImage::bounded(feed.second));
    EXPECT_EQ(pictures.started(feed.first), 1);
    EXPECT_EQ(pictures.started(feed.second), 1);
}

TEST(WickModelFeed, APreviewChangeWhileAPictureIsMadeDropsTheStalePicture)
{
    CountedPictures pictures;
    pictures.hold();
    FeedRig feed(pictures);
    WickModel& model = *feed.rig;
    ASSERT_TRUE(waitUntil([&] { return pictures.started(feed.first) == 1; }));

    // One picture in flight at a time: the new Preview waits for it.
    feed.select(feed.second);
    spin(100);
    EXPECT_EQ(pictures.started(feed.second), 0);
    pictures.release();
    ASSERT_TRUE(waitUntil([&] { return pictures.finished(feed.second) == 1; }));
    spin(50);
    model.take();
    ASSERT_TRUE(holdsWithoutTheEventLoop([&] { return feed.sent().size() == 1; }));
    EXPECT_EQ(feed.sent().first(), PresentationFeedImage::bounded(feed.second));

    // The stale picture was not kept: the first still is made again when it returns to Preview.
    feed.select(feed.first);
    ASSERT_TRUE(waitUntil([&] { return pictures.finished(feed.first) == 2; }));
    spin(100);
    EXPECT_EQ(feed.sent().size(), 1);
    EXPECT_EQ(pictures.started(feed.second), 1);
}

TEST(WickModelFeed, ATakeBeforeThePictureIsReadySendsTheRightPictureOnce)
{
    struct Case {
        const char* name;
        bool takeSecond;  // the still waiting behind the one in flight, else the one in flight
    };
    for (const Case& c : {Case{"the picture in flight", false}, Case{"the Preview waiting behind it", true}}) {
        SCOPED_TRACE(c.name);
        CountedPictures pictures;
        pictures.hold();
        FeedRig feed(pictures);
        WickModel& model = *feed.rig;
        ASSERT_TRUE(waitUntil([&] { return pictures.started(feed.first) == 1; }));
        if (c.takeSecond)
            feed.select(feed.second);
        const QByteArray taken = c.takeSecond ? feed.second : feed.first;
        model.take();
        // The Take reached the other outputs; the feed got its reset and waits for the picture.
        EXPECT_EQ(model.cleanFrame().png, taken);
        ASSERT_TRUE(waitUntil([&] { return feed.rig.receiver->kinds().endsWith(Kind::reset); }));
        EXPECT_TRUE(feed.sent().isEmpty());

        pictures.release();
        ASSERT_TRUE(waitUntil([&] { return feed.sent().size() == 1; }));
        spin(200);
        ASSERT_EQ(feed.sent().size(), 1);
        EXPECT_EQ(feed.sent().first(), PresentationFeedImage::bounded(taken));
        EXPECT_EQ(feed.rig.receiver->kinds().mid(1), (QList<Kind>{Kind::reset, Kind::picture}));
        EXPECT_EQ(pictures.started(feed.first), 1);
        EXPECT_EQ(pictures.started(feed.second), c.takeSecond ? 1 : 0);
    }
}

TEST(WickModelFeed, TheModelGoesCleanlyWhileAPictureIsMade)
{
    CountedPictures pictures;
    pictures.hold();
    FeedRig feed(pictures);
    ASSERT_TRUE(waitUntil([&] { return pictures.started(feed.first) == 1; }));
    feed.rig->take();
    feed.select(feed.second);
    feed.rig.model.reset();
    pictures.release();
    ASSERT_TRUE(waitUntil([&] { return pictures.finished(feed.first) == 1; }));
    spin(100);
    EXPECT_TRUE(feed.sent().isEmpty());
    EXPECT_EQ(pictures.started(feed.second), 0);
}
