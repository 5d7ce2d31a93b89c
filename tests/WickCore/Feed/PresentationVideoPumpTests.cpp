/*
 * Tests how the video pump encodes submitted pictures off the calling thread through a replaceable
 * encoder, reports each result or failure through two callbacks, and keeps statistics. HeldEncoder
 * and EncoderLog let a test stop an encode after it starts, so it can submit, invalidate, finish
 * or release the pump while that encode is under way. EncoderLog can also make the next encodes
 * throw, return nothing or return too many bytes. Reports gathers the callback lines so a test can
 * wait for them. Fixture drives the pump with a ManualClock, so the byte window and encode time
 * move only when a test advances it.
 */
#include "WickCore/Feed/PresentationVideoPump.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/PresentationFeedVideo.h"
#include "WickCore/Feed/PresentationVideoEncoder.h"
#include "Platform/Threads/SerialQueue.h"
#include "support/VideoPictures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace wick;
using platform::FeedPicture;
using platform::Uuid;
using namespace std::chrono_literals;

namespace {

// What every encoder call saw, in order, shared with the test while the pump owns the encoder.
struct EncoderLog {
    std::mutex mutex;
    std::condition_variable changed;
    QStringList events;
    // While true, each encode blocks after logging its start and before it takes an outcome, until
    // release() clears it.
    bool holding = false;
    int waiting = 0;
    // What the next encodes do: "ok", "throw", "empty", "oversized".
    QStringList outcomes;

    // Notifies so that waitForEncode, which waits on the same condition, sees each new event.
    void add(const QString& event)
    {
        std::lock_guard lock(mutex);
        events.append(event);
        changed.notify_all();
    }
    QStringList snapshot()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // Encodes already past their wait are unaffected; only those that reach the wait afterwards
    // block.
    void hold()
    {
        std::lock_guard lock(mutex);
        holding = true;
    }
    // notify_all is needed because a blocked encode waits on the same condition variable as
    // waitForEncode.
    void release()
    {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
    // Waits until an encode of SECONDS has started (and is held, when holding).
    bool waitForEncode(double seconds)
    {
        // Returns true as soon as the start event is logged, which comes before the hold wait, so
        // the encode is still blocked when this returns. Returns false after 20 seconds without
        // it. The text is built with the same arg(double) formatting as HeldEncoder, so 1 matches
        // "encode 1".
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return events.contains(QStringLiteral("encode %1").arg(seconds)); });
    }
};

class HeldEncoder final : public PresentationVideoPump::Encoder {
public:
    explicit HeldEncoder(std::shared_ptr<EncoderLog> log) : m_log(std::move(log)) {}
    // The start is logged first and outside the lock. Then the encode waits out any hold and takes
    // the next scripted outcome, with "ok" when none is left. Taking it under the hold's lock
    // means outcomes set before release() apply to the encode that was held.
    QByteArray encode(const FeedPicture&, double seconds) override
    {
        m_log->add(QStringLiteral("encode %1").arg(seconds));
        QString outcome = QStringLiteral("ok");
        {
            std::unique_lock lock(m_log->mutex);
            m_log->changed.wait(lock, [&] { return !m_log->holding; });
            if (!m_log->outcomes.isEmpty())
                outcome = m_log->outcomes.takeFirst();
        }
        if (outcome == QLatin1String("throw"))
            throw PresentationFeedError(QStringLiteral("Hardware encoder dropped or rejected a picture."));
        if (outcome == QLatin1String("empty"))
            return {};
        if (outcome == QLatin1String("oversized"))
            return QByteArray(PresentationFeedVideo::maximum + 1, 'x');
        // The size encodes the time: a picture at 4 seconds gives 104 bytes. Reports and byte
        // statistics in the tests rely on this.
        return QByteArray(100 + int(seconds), 'c');
    }
    // Logged so tests can check where the pump starts a fresh encoder session, such as the reset
    // before the first encode.
    void reset() override { m_log->add(QStringLiteral("reset")); }

private:
    std::shared_ptr<EncoderLog> m_log;
};

// The callbacks' reports, in order.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    QStringList lines;

    void install(PresentationVideoPump& pump)
    {
        // Lines read "encoded <seconds> <counter> <size>". For example, the picture at 4 seconds
        // with counter 7 gives "encoded 4 7 104".
        pump.setOnEncoded([this](const QByteArray& bytes, double seconds, const Uuid&, quint64 counter) {
            add(QStringLiteral("encoded %1 %2 %3").arg(seconds).arg(counter).arg(bytes.size()));
        });
        pump.setOnFailure([this](const Uuid&, quint64 counter) { add(QStringLiteral("failed %1").arg(counter)); });
    }
    void add(const QString& line)
    {
        std::lock_guard lock(mutex);
        lines.append(line);
        changed.notify_all();
    }
    // After 30 seconds it returns whatever lines exist, so a comparison then fails instead of the
    // test hanging.
    QStringList waitFor(qsizetype count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return lines.size() >= count; });
        return lines;
    }
};

// Declared before the pump so that they outlive it.
struct Fixture {
    Reports reports;
    std::shared_ptr<EncoderLog> log = std::make_shared<EncoderLog>();
    // Starts at 100 and moves only on advance(), so encode durations measured by the pump are
    // zero.
    platform::ManualClock clock{100};
    std::shared_ptr<PresentationVideoPump> pump = PresentationVideoPump::create(std::make_unique<HeldEncoder>(log), clock);
    FeedPicture picture{QImage(64, 32, QImage::Format_RGB32)};

    // Installed before any submit, so no result can arrive without a callback.
    Fixture() { reports.install(*pump); }
};

} // namespace

TEST(PresentationVideoPumpTests, StatisticsStartAtZero)
{
    Fixture fixture;
    const QMap<QString, double> expected = {
        {"encoded_frames", 0}, {"coalesced_frames", 0}, {"encoded_bytes", 0}, {"maximum_frame_bytes", 0},
        {"maximum_encode_seconds", 0}, {"maximum_one_second_encoded_bytes", 0}};
    // Every statistic is present and zero before any picture is submitted.
    EXPECT_EQ(fixture.pump->statistics(), expected);
}

TEST(PresentationVideoPumpTests, NewerPicturesReplaceTheWaitingOne)
{
    Fixture f;
    const Uuid take = Uuid::random();
    f.log->hold();
    f.pump->submit(f.picture, 1, take, 7);
    // Picture 1 is now held inside the encoder, so the next three submits find the pump busy.
    ASSERT_TRUE(f.log->waitForEncode(1));
    f.pump->submit(f.picture, 2, take, 7);
    f.pump->submit(f.picture, 3, take, 7);
    f.pump->submit(f.picture, 4, take, 7);
    // Pictures 2 and 3 were each replaced by a newer one while waiting, so 2 are coalesced and
    // only 4 is left.
    EXPECT_EQ(f.pump->statistics()["coalesced_frames"], 2);
    f.log->release();
    EXPECT_EQ(f.reports.waitFor(2), (QStringList{"encoded 1 7 101", "encoded 4 7 104"}));
    // The first event is "reset": a session begins before the first encode.
    EXPECT_EQ(f.log->snapshot(), (QStringList{"reset", "encode 1", "encode 4"}));
    const auto statistics = f.pump->statistics();
    EXPECT_EQ(statistics["encoded_frames"], 2);
    // 101 bytes for picture 1 plus 104 for picture 4.
    EXPECT_EQ(statistics["encoded_bytes"], 205);
    EXPECT_EQ(statistics["maximum_frame_bytes"], 104);
    // The clock never moved, so both frames fall in one second: 101 + 104 = 205.
    EXPECT_EQ(statistics["maximum_one_second_encoded_bytes"], 205);
}

TEST(PresentationVideoPumpTests, InvalidateDuringAnEncodeDropsItsResultAndResetsBeforeTheNextPicture)
{
    Fixture f;
    const Uuid take = Uuid::random();
    f.log->hold();
    f.pump->submit(f.picture, 1, take, 1);
    ASSERT_TRUE(f.log->waitForEncode(1));
    f.pump->submit(f.picture, 2, take, 1);
    // Called while picture 1 is held and picture 2 waits; both belong to the epoch being ended.
    f.pump->invalidate();
    f.log->release();
    f.pump->submit(f.picture, 5, take, 2);
    // Pictures are reported in order, so a report of the first would come before this one.
    EXPECT_EQ(f.reports.waitFor(1), QStringList{"encoded 5 2 105"});
    EXPECT_EQ(f.pump->statistics()["encoded_frames"], 1);
    EXPECT_EQ(f.pump->statistics()["encoded_bytes"], 105);
    const QStringList events = f.log->snapshot();
    // The later picture carries counter 2, so its report line differs from any report the old
    // epoch could give.
    ASSERT_EQ(events.count("encode 5"), 1);
    EXPECT_FALSE(events.contains("encode 2")) << "the waiting picture went with the old epoch";
    const qsizetype first = events.indexOf("encode 1");
    const qsizetype next = events.indexOf("encode 5");
    // Some reset lies between the dropped encode and the next one, so the new epoch does not
    // continue the old session.
    EXPECT_TRUE(events.mid(first, next - first).contains("reset")) << events.join(", ").toStdString();
}

TEST(PresentationVideoPumpTests, FailureReportsOnceAndDropsTheWaitingPicture)
{
    // Each outcome is a different way for the encoder to fail; all must give the same single
    // report.
    for (const char* outcome : {"throw", "empty", "oversized"}) {
        SCOPED_TRACE(outcome);
        Fixture f;
        const Uuid take = Uuid::random();
        // Scripts only the first encode; later ones fall back to "ok".
        f.log->outcomes = {QString::fromLatin1(outcome)};
        f.log->hold();
        f.pump->submit(f.picture, 1, take, 3);
        ASSERT_TRUE(f.log->waitForEncode(1));
        f.pump->submit(f.picture, 2, take, 3);
        f.log->release();
        EXPECT_EQ(f.reports.waitFor(1), QStringList{"failed 3"});
        // Picture 2 never reached the encoder, and the encoder was reset after the failure.
        EXPECT_EQ(f.log->snapshot(), (QStringList{"reset", "encode 1", "reset"}));
        EXPECT_EQ(f.pump->statistics()["encoded_frames"], 0);

        f.pump->submit(f.picture, 6, take, 3);
        EXPECT_EQ(f.reports.waitFor(2), (QStringList{"failed 3", "encoded 6 3 106"}));
        // mid(3) skips the three events above. A second reset opens the session for picture 6.
        EXPECT_EQ(f.log->snapshot().mid(3), (QStringList{"reset", "encode 6"})) << "a fresh session after a failure";
    }
}

TEST(PresentationVideoPumpTests, StaleFailureIsSilent)
{
    Fixture f;
    f.log->outcomes = {"throw"};
    f.log->hold();
    f.pump->submit(f.picture, 1, Uuid::random(), 1);
    ASSERT_TRUE(f.log->waitForEncode(1));
    // The throwing encode now belongs to an ended epoch.
    f.pump->invalidate();
    f.log->release();
    f.pump->submit(f.picture, 4, Uuid::random(), 2);
    // The only line is the later picture's, so the stale failure produced no "failed" report.
    EXPECT_EQ(f.reports.waitFor(1), QStringList{"encoded 4 2 104"});
}

TEST(PresentationVideoPumpTests, AnotherTokenResetsTheEncoderWithoutInvalidate)
{
    Fixture f;
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    f.pump->submit(f.picture, 1, a, 1);
    // Waiting for each report keeps the next picture from being coalesced, so every picture is
    // encoded.
    f.reports.waitFor(1);
    f.pump->submit(f.picture, 2, a, 1);
    f.reports.waitFor(2);
    f.pump->submit(f.picture, 3, b, 2);
    EXPECT_EQ(f.reports.waitFor(3), (QStringList{"encoded 1 1 101", "encoded 2 1 102", "encoded 3 2 103"}));
    // No reset between encode 1 and encode 2 under the same token; the new token b gets one before
    // encode 3.
    EXPECT_EQ(f.log->snapshot(), (QStringList{"reset", "encode 1", "encode 2", "reset", "encode 3"}));
}

TEST(PresentationVideoPumpTests, ByteWindowAndEncodeTimeFollowTheClock)
{
    Fixture f;
    const Uuid take = Uuid::random();
    f.pump->submit(f.picture, 10, take, 1); // 110 bytes
    f.reports.waitFor(1);
    f.pump->submit(f.picture, 20, take, 1); // 120 bytes, same window
    f.reports.waitFor(2);
    // Moves the clock a full second, so the next frame starts a new byte window.
    f.clock.advance(1.0);
    f.pump->submit(f.picture, 5, take, 1); // 105 bytes, a new window
    f.reports.waitFor(3);
    const auto statistics = f.pump->statistics();
    // The first window holds 110 + 120 = 230 bytes and the second only 105, so the maximum stays
    // 230.
    EXPECT_EQ(statistics["maximum_one_second_encoded_bytes"], 230);
    // 110 + 120 + 105 bytes in all.
    EXPECT_EQ(statistics["encoded_bytes"], 335);
    EXPECT_EQ(statistics["maximum_encode_seconds"], 0) << "the manual clock did not move during encodes";
}

TEST(PresentationVideoPumpTests, ReleasedPumpDrainsNoMore)
{
    auto log = std::make_shared<EncoderLog>();
    Reports reports;
    std::weak_ptr<PresentationVideoPump> released;
    {
        // Created without a clock argument.
        auto pump = PresentationVideoPump::create(std::make_unique<HeldEncoder>(log));
        released = pump;
        reports.install(*pump);
        log->hold();
        pump->submit(FeedPicture(QImage(64, 32, QImage::Format_RGB32)), 1, Uuid::random(), 1);
        ASSERT_TRUE(log->waitForEncode(1));
        pump->submit(FeedPicture(QImage(64, 32, QImage::Format_RGB32)), 2, Uuid::random(), 1);
        // The running drain holds the pump until its encode returns.
    }
    log->release();
    std::this_thread::sleep_for(100ms);
    // The waiting picture is not encoded once the last outside reference is gone, even though the
    // held encode finishes.
    EXPECT_FALSE(log->snapshot().contains("encode 2"));
    // The reports outlive every callback: the pump, which holds them, is gone before they go.
    for (int wait = 0; wait < 500 && !released.expired(); ++wait)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(released.expired());
}

// finish() returns once the encode under way has ended, reports nothing of it, and leaves the
// pump working for later pictures.
TEST(PresentationVideoPumpTests, FinishWaitsForTheEncodeUnderWayAndReportsNothingOfIt)
{
    Fixture f;
    f.log->hold();
    f.pump->submit(f.picture, 1, Uuid::random(), 1);
    ASSERT_TRUE(f.log->waitForEncode(1));
    f.pump->submit(f.picture, 2, Uuid::random(), 1);
    std::atomic<bool> finished{false};
    std::thread finishing([&] {
        f.pump->finish();
        finished = true;
    });
    // Gives finish() time to return if it did not wait for the held encode.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(finished);
    f.log->release();
    finishing.join();
    // Picture 2 was dropped without being encoded, and the encoder was reset after encode 1 ended.
    EXPECT_EQ(f.log->snapshot(), (QStringList{"reset", "encode 1", "reset"}));
    f.pump->submit(f.picture, 3, Uuid::random(), 2);
    // The only report is picture 3's, so encode 1's result was never reported.
    EXPECT_EQ(f.reports.waitFor(1), QStringList{"encoded 3 2 103"});
}

namespace {

// Signals when its encode has begun, then takes a while over it.
class SlowEncoder final : public PresentationVideoPump::Encoder {
public:
    // Holds a reference, so the flag must outlive the encoder; the death test keeps it in a
    // static.
    explicit SlowEncoder(std::atomic<bool>& started) : m_started(started) {}
    // The sleep keeps the encode running long enough for the program to exit during it.
    QByteArray encode(const FeedPicture&, double) override
    {
        m_started = true;
        std::this_thread::sleep_for(300ms);
        return QByteArray(100, 'c');
    }
    void reset() override {}

private:
    std::atomic<bool>& m_started;
};

} // namespace

// The program ends while the pump encodes. The shared threads, made before the system clock, are
// joined after it was torn down, and the encode then ends and reads the clock: it must still be
// there.
TEST(PresentationVideoPumpDeathTest, AnEncodeEndingWhileTheProgramExitsStillReadsTheSystemClock)
{
    // With the threadsafe style the child re-runs the test binary, so the statics below are
    // created fresh in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static auto* const queue = new std::shared_ptr<platform::SerialQueue>(platform::SerialQueue::create("first"));
            (void)platform::Clock::system().now();
            static std::atomic<bool> started{false};
            static auto* const pump = new std::shared_ptr<PresentationVideoPump>(
                PresentationVideoPump::create(std::make_unique<SlowEncoder>(started), platform::Clock::system()));
            (*pump)->submit(FeedPicture(QImage(64, 32, QImage::Format_RGB32)), 1, Uuid::random(), 1);
            while (!started)
                std::this_thread::sleep_for(1ms);
            (void)queue;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PresentationVideoPumpTests, RealEncoderAccountsForEveryPictureSubmitted)
{
    // Uses the pump's own encoder and clock, with no test doubles.
    auto pump = PresentationVideoPump::create();
    std::mutex mutex;
    std::condition_variable changed;
    QList<QByteArray> containers;
    QList<double> times;
    int failures = 0;
    pump->setOnEncoded([&](const QByteArray& bytes, double seconds, const Uuid&, quint64) {
        std::lock_guard lock(mutex);
        containers.append(bytes);
        times.append(seconds);
        changed.notify_all();
    });
    pump->setOnFailure([&](const Uuid&, quint64) {
        std::lock_guard lock(mutex);
        ++failures;
        changed.notify_all();
    });
    const Uuid take = Uuid::random();
    const QList<QImage> pictures = {wick::test::gradient(1920, 1080), wick::test::colourBars(1920, 1080)};
    constexpr int submitted = 60;
    for (int index = 0; index < submitted; ++index)
        pump->submit(FeedPicture(pictures[index % 2]), index / 30.0, take, 1);
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 120s, [&] {
            const auto statistics = pump->statistics();
            // Statistics can run ahead of the callbacks, so the wait also needs a container for
            // each encoded frame.
            return statistics["encoded_frames"] + statistics["coalesced_frames"] == submitted
                   && statistics["encoded_frames"] == containers.size();
        });
    }
    const auto statistics = pump->statistics();
    std::lock_guard lock(mutex);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(statistics["encoded_frames"] + statistics["coalesced_frames"], submitted);
    EXPECT_EQ(statistics["encoded_frames"], containers.size());
    ASSERT_FALSE(times.isEmpty());
    // Picture 59 at 59/30 seconds was never replaced by a newer one, so it cannot have been
    // coalesced.
    EXPECT_EQ(times.back(), (submitted - 1) / 30.0) << "the last picture always gets through";
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    double bytes = 0;
    double largest = 0;
    for (const QByteArray& container : containers) {
        EXPECT_EQ(PresentationFeedVideo::parse(container).height, 1080);
        bytes += container.size();
        largest = std::max(largest, double(container.size()));
    }
    EXPECT_EQ(statistics["encoded_bytes"], bytes);
    EXPECT_EQ(statistics["maximum_frame_bytes"], largest);
    EXPECT_GT(statistics["maximum_encode_seconds"], 0);
    // The one-second window holding the largest frame is at least that frame's size.
    EXPECT_GE(statistics["maximum_one_second_encoded_bytes"], largest);
}

TEST(PresentationVideoPumpTests, AFirstPictureEncodedAheadOutlivesInvalidateAndIsSentAsTheTakesOwn)
{
    auto pump = PresentationVideoPump::create();
    std::mutex mutex;
    std::condition_variable changed;
    QList<QByteArray> containers;
    pump->setOnEncoded([&](const QByteArray& bytes, double, const Uuid&, quint64) {
        std::lock_guard lock(mutex);
        containers.append(bytes);
        changed.notify_all();
    });
    const FeedPicture first(wick::test::gradient(640, 360));
    const FeedPicture second(wick::test::colourBars(640, 360));
    PresentationVideoEncoder fresh;
    // A new encoder given both pictures in order yields the bytes the pump is expected to send.
    const QList<QByteArray> expected{fresh.encode(first, 0), fresh.encode(second, 1 / 30.0)};

    // Encodes the first picture ahead of any take; firstReady() turns true once that result
    // exists.
    pump->prepareFirst(first, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!pump->firstReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(pump->firstReady());
    pump->invalidate();  // as every Take begins
    const Uuid take = Uuid::random();
    // The same picture at the same time as prepared, now with a take token and counter.
    pump->submit(first, 0, take, 1);
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return containers.size() == 1; });
    }
    pump->submit(second, 1 / 30.0, take, 1);
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 30s, [&] { return containers.size() == 2; });
    // The pump sends exactly what a fresh encoder produces for both pictures, even though
    // invalidate came between preparing and submitting.
    EXPECT_EQ(containers, expected);
    // The prepared picture is used up by its submission.
    EXPECT_FALSE(pump->firstReady());
}
