// The feed's picture of a still, made while the still is in Preview so that its Take sends it at
// once, with a real feed and a real receiver.
#include "WickUI/Model/WickModel.h"

#include "WickCore/Feed/PresentationFeedImage.h"
#include "support/ModelRig.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using Kind = PresentationPacket::Kind;

namespace {

using Effort = platform::PngWriter::Effort;

// The model's feed picture maker: PresentationFeedImage::bounded itself, counted per source and
// effort and, while held, kept from finishing so that a test can act while a picture is being made.
class CountedPictures {
public:
    CountedPictures() = default;
    CountedPictures(const CountedPictures&) = delete;
    ~CountedPictures() { release(); }

    WickModelServices services() const
    {
        WickModelServices services;
        services.makeFeedPicture = [state = m_state](QByteArrayView png, Effort effort) {
            const Made made{png.toByteArray(), effort};
            std::unique_lock lock(state->mutex);
            state->started.append(made);
            state->changed.wait(lock, [&] { return !state->held || (state->onlySmallest && effort != Effort::Smallest); });
            lock.unlock();
            const QByteArray picture = PresentationFeedImage::bounded(png, effort);
            lock.lock();
            state->finished.append(made);
            return picture;
        };
        return services;
    }
    // Pictures of PNG begun or made, at EFFORT or at any effort.
    int started(const QByteArray& png, std::optional<Effort> effort = std::nullopt) const
    {
        std::lock_guard lock(m_state->mutex);
        return count(m_state->started, png, effort);
    }
    int finished(const QByteArray& png, std::optional<Effort> effort = std::nullopt) const
    {
        std::lock_guard lock(m_state->mutex);
        return count(m_state->finished, png, effort);
    }
    // Holds every picture, or only those made at the smallest effort.
    void hold(bool onlySmallest = false)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->held = true;
        m_state->onlySmallest = onlySmallest;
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
    struct Made {
        QByteArray png;
        Effort effort;
    };
    static int count(const QList<Made>& made, const QByteArray& png, std::optional<Effort> effort)
    {
        return int(std::count_if(made.begin(), made.end(), [&](const Made& one) {
            return one.png == png && (!effort || one.effort == *effort);
        }));
    }
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool onlySmallest = false;
        QList<Made> started;
        QList<Made> finished;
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
        // The smallest picture the Preview goes on to make is not sent as well.
        ASSERT_TRUE(waitUntil([&] { return pictures.finished(taken, Effort::Smallest) == 1; }));
        spin(200);
        ASSERT_EQ(feed.sent().size(), 1);
        // The Take made its own at the quick effort rather than wait: the same pixels.
        EXPECT_EQ(feed.sent().first(), PresentationFeedImage::bounded(taken, Effort::Live));
        EXPECT_EQ(PresentationFeedImage::decode(feed.sent().first()),
                  PresentationFeedImage::decode(PresentationFeedImage::bounded(taken)));
        EXPECT_EQ(feed.rig.receiver->kinds().mid(1), (QList<Kind>{Kind::reset, Kind::picture}));
        EXPECT_EQ(pictures.started(feed.first, Effort::Smallest), 1);
        EXPECT_EQ(pictures.started(taken, Effort::Live), 1);
        EXPECT_EQ(pictures.started(c.takeSecond ? feed.first : feed.second, Effort::Live), 0);
    }
}

TEST(WickModelFeed, AQuickPictureNeverWaitsForThePreviewsAndIsAlwaysTheTakensOwn)
{
    struct Case {
        const char* name;
        std::function<void(FeedRig&)> commands;  // with the first still's smallest picture in flight
        QList<Kind> kinds;                       // the receiver's packets after the Takes
        QList<int> pictures;                     // the stills the pictures show: 0 the first, 1 the second
    };
    const QList<Case> cases{
        {"a Take", [](FeedRig& feed) { feed.rig->take(); }, {Kind::reset, Kind::picture}, {0}},
        {"a Take after the Preview changed",
         [](FeedRig& feed) {
             feed.select(feed.second);
             feed.rig->take();
         },
         {Kind::reset, Kind::picture},
         {1}},
        {"Clear at once after the Take",
         [](FeedRig& feed) {
             feed.rig->take();
             feed.rig->clear();
         },
         {Kind::reset, Kind::picture, Kind::clear},
         {0}},
        {"Blackout at once after the Take",
         [](FeedRig& feed) {
             feed.rig->take();
             feed.rig->blackout();
         },
         {Kind::reset, Kind::picture, Kind::blackout},
         {0}},
        {"another Take at once",
         [](FeedRig& feed) {
             feed.rig->take();
             feed.select(feed.second);
             feed.rig->take();
         },
         {Kind::reset, Kind::picture, Kind::reset, Kind::picture},
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedPictures pictures;
        pictures.hold(true);
        FeedRig feed(pictures);
        ASSERT_TRUE(waitUntil([&] { return pictures.started(feed.first, Effort::Smallest) == 1; }));
        c.commands(feed);
        // Everything arrives while the smallest picture is still held.
        ASSERT_TRUE(waitUntil([&] { return feed.rig.receiver->kinds().mid(1) == c.kinds; }))
            << feed.rig.receiver->kinds().size();
        EXPECT_EQ(pictures.finished(feed.first, Effort::Smallest), 0);
        QList<QByteArray> expected;
        for (const int still : c.pictures)
            expected.append(PresentationFeedImage::bounded(still == 0 ? feed.first : feed.second, Effort::Live));
        EXPECT_EQ(feed.sent(), expected);

        pictures.release();
        ASSERT_TRUE(waitUntil([&] { return pictures.finished(feed.first, Effort::Smallest) == 1; }));
        spin(150);
        EXPECT_EQ(feed.rig.receiver->kinds().mid(1), c.kinds);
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
    // The Preview's picture and the Take's own.
    ASSERT_TRUE(waitUntil([&] { return pictures.finished(feed.first) == 2; }));
    spin(100);
    EXPECT_TRUE(feed.sent().isEmpty());
    EXPECT_EQ(pictures.started(feed.second), 0);
}

TEST(WickModelFeed, ACommandAfterATakeNeverWaitsForItsPictureAndTheFeedKeepsTheOrder)
{
    struct Case {
        const char* name;
        std::function<void(FeedRig&)> command;
        QList<Kind> after;  // what the feed carries after the taken still's picture
    };
    const QList<Case> cases{
        {"Clear", [](FeedRig& feed) { feed.rig->clear(); }, {Kind::clear}},
        {"Blackout", [](FeedRig& feed) { feed.rig->blackout(); }, {Kind::blackout}},
        {"Take of another still",
         [](FeedRig& feed) {
             feed.select(feed.second);
             feed.rig->take();
         },
         {Kind::reset, Kind::picture}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedPictures pictures;
        pictures.hold();
        FeedRig feed(pictures);
        WickModel& model = *feed.rig;
        model.take();
        ASSERT_TRUE(waitUntil([&] { return feed.rig.receiver->kinds().endsWith(Kind::reset); }));
        // Released once the command is back, or from elsewhere after a while, so that a command
        // that waits comes back at all.
        std::promise<void> back;
        std::thread releaser([&pictures, returned = back.get_future()] {
            returned.wait_for(std::chrono::seconds(2));
            pictures.release();
        });
        c.command(feed);
        EXPECT_EQ(pictures.finished(feed.first), 0) << "the command waited for the picture";
        back.set_value();
        releaser.join();
        const QList<Kind> expected = QList<Kind>{Kind::reset, Kind::picture} + c.after;
        EXPECT_TRUE(waitUntil([&] { return feed.rig.receiver->kinds().mid(1) == expected; }))
            << feed.rig.receiver->kinds().size();
        ASSERT_FALSE(feed.sent().isEmpty());
        EXPECT_EQ(PresentationFeedImage::decode(feed.sent().first()),
                  PresentationFeedImage::decode(PresentationFeedImage::bounded(feed.first)));
    }
}
