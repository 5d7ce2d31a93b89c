/*
 * Tests SlideThumbnailCache. thumbnail() answers at once as pending, ready or undecodable, while
 * decoding runs off the main thread, at most decodesInFlight at a time, and each finished decode
 * is announced through thumbnailReady. prepare() queues pictures behind those asked for, and
 * retain() forgets the other slides. CountingDecoder wraps the real static decode with counters
 * and a gate, so a test can hold decoders and watch what the main thread does meanwhile. settled()
 * polls one request until it is no longer pending.
 */
#include "WickUI/Window/SlideThumbnailCache.h"

#include "Platform/Core/Uuid.h"
#include "WickCore/Show/Slide.h"
#include "support/ImageFixture.h"
#include "support/WaitUntil.h"


#include <QSet>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using platform::Uuid;
using State = SlideThumbnailCache::State;

namespace {

// The card box used by most cases; the first case shows a 16:9 picture filling it exactly.
const QSize kCard(144, 81);

// Each picture is split into two coloured halves, so scaling checks can sample each side.
QByteArray png(int width, int height, QColor left = Qt::red, QColor right = Qt::blue)
{
    return ImageFixture::encoded(ImageFixture::split(width, height, left, right), "png");
}

// The real decoder, counted; optionally held at a gate until the test opens it, so the test can
// see what the main thread does while decodes are running.
struct CountingDecoder {
    // Each decoder closure holds its own reference to this, so the counters stay readable after
    // the cache that ran them is gone.
    struct Shared {
        std::mutex mutex;
        std::condition_variable opened;
        bool held = false;
        int passes = 0; // decodes let through while held, under the mutex
        // calls is counted on entry, before the gate, so a held decoder already counts as called.
        std::atomic<int> calls{0};
        std::atomic<int> running{0};
        std::atomic<int> mostAtOnce{0};
        QList<QByteArray> started; // under the mutex
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    SlideThumbnailCache::Decoder decoder() const
    {
        // Runs on pool threads. It counts the call, records the bytes, waits at the gate, then
        // does the real decode.
        return [shared = shared](const QByteArray& bytes, QSize box) {
            ++shared->calls;
            const int now = ++shared->running;
            int most = shared->mostAtOnce.load();
            // Raises mostAtOnce to now unless a larger value is already stored; a failed exchange
            // reloads most, so the loop ends once now <= most. E.g. most 1 and now 2 stores 2.
            while (now > most && !shared->mostAtOnce.compare_exchange_weak(most, now)) {
            }
            {
                std::unique_lock lock(shared->mutex);
                // Recorded before the wait, so started keeps the order in which decodes reached
                // the gate.
                shared->started.append(bytes);
                // While held, a decoder passes only by spending one of the passes; once released,
                // all pass without spending any.
                shared->opened.wait(lock, [&] { return !shared->held || shared->passes > 0; });
                if (shared->held)
                    --shared->passes;
            }
            auto image = SlideThumbnailCache::decode(bytes, box);
            --shared->running;
            return image;
        };
    }
    // Closes the gate only for decoders that reach it afterwards; one already past it keeps
    // running.
    void hold()
    {
        std::lock_guard lock(shared->mutex);
        shared->held = true;
    }
    // The flag is cleared under the lock before the notify, so every waiter re-checks and sees the
    // gate open.
    void release()
    {
        {
            std::lock_guard lock(shared->mutex);
            shared->held = false;
        }
        shared->opened.notify_all();
    }
    // Lets COUNT decodes that wait (or come) finish while the others stay held.
    void let(int count)
    {
        {
            std::lock_guard lock(shared->mutex);
            shared->passes += count;
        }
        shared->opened.notify_all();
    }
    int calls() const { return shared->calls.load(); }
    QList<QByteArray> started() const
    {
        std::lock_guard lock(shared->mutex);
        return shared->started;
    }
};

// The first ask may start the decode; later asks with the same arguments poll until the answer
// settles. If waitUntil gives up, the last pending answer is returned and the caller's state check
// fails.
SlideThumbnailCache::Thumbnail settled(SlideThumbnailCache& cache, const Uuid& id, const QByteArray& bytes,
                                       QSize box = kCard)
{
    SlideThumbnailCache::Thumbnail answer = cache.thumbnail(id, bytes, box);
    waitUntil([&] {
        answer = cache.thumbnail(id, bytes, box);
        return answer.state != State::pending;
    });
    return answer;
}

} // namespace

// Traced through the cases: portrait 1080x1920 scales by 81/1920 to 45.6, rounded to 46 wide; 4:3
// 1024x768 scales by 81/768 to 108 wide; 100x50 is already inside the card and is not enlarged.
TEST(SlideThumbnailCache, FitsEachPictureInsideTheBoxKeepingItsShapeAndNeverEnlarging)
{
    const struct {
        const char* name;
        QSize picture;
        QSize box;
        QSize expected;
    } cases[] = {
        {"landscape 16:9 fills the card", {1920, 1080}, kCard, {144, 81}},
        {"portrait is bounded by the height", {1080, 1920}, kCard, {46, 81}},
        {"4:3 is bounded by the height", {1024, 768}, kCard, {108, 81}},
        {"two device pixels a point", {1920, 1080}, {288, 162}, {288, 162}},
        {"a small picture stays as it is", {100, 50}, kCard, {100, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlideThumbnailCache cache;
        const auto answer = settled(cache, Uuid::random(), png(c.picture.width(), c.picture.height()), c.box);
        ASSERT_EQ(answer.state, State::ready);
        EXPECT_EQ(answer.image.size(), c.expected);
        // The two halves of the picture survive the scaling.
        EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(answer.image, 2, answer.image.height() / 2), Qt::red, 40));
        EXPECT_TRUE(ImageFixture::near(
            ImageFixture::pixel(answer.image, answer.image.width() - 3, answer.image.height() / 2), Qt::blue, 40));
    }
}

TEST(SlideThumbnailCache, DecodesEachSlideOnceHoweverOftenItIsAskedFor)
{
    CountingDecoder counting;
    SlideThumbnailCache cache(counting.decoder());
    const Uuid first = Uuid::random();
    const Uuid second = Uuid::random();
    const QByteArray bytes = png(1920, 1080);
    ASSERT_EQ(settled(cache, first, bytes).state, State::ready);
    ASSERT_EQ(settled(cache, second, png(640, 360, Qt::green, Qt::yellow)).state, State::ready);
    EXPECT_EQ(counting.calls(), 2);

    // Redraws after every click ask again: with the same array, and with an equal copy of it as
    // an opened package brings.
    const QByteArray copy(bytes.constData(), bytes.size());
    ASSERT_NE(copy.constData(), bytes.constData());
    for (int redraw = 0; redraw < 50; ++redraw) {
        EXPECT_EQ(cache.thumbnail(first, redraw % 2 ? bytes : copy, kCard).state, State::ready);
        EXPECT_EQ(cache.thumbnail(second, png(640, 360, Qt::green, Qt::yellow), kCard).state, State::ready);
    }
    EXPECT_EQ(counting.calls(), 2);

    // New bytes for the slide, or another size, are a new picture.
    const auto changed = settled(cache, first, png(1920, 1080, Qt::white, Qt::white));
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(changed.image, 2, 40), Qt::white, 8));
    EXPECT_EQ(counting.calls(), 3);
    EXPECT_EQ(settled(cache, second, png(640, 360, Qt::green, Qt::yellow), {288, 162}).image.size(), QSize(288, 162));
    EXPECT_EQ(counting.calls(), 4);
}

TEST(SlideThumbnailCache, AnswersAtOnceWhileDecodesRunAFewAtATimeOffTheMainThread)
{
    CountingDecoder counting;
    counting.hold();
    SlideThumbnailCache cache(counting.decoder());
    QList<Uuid> ids;
    QList<QByteArray> pictures;
    QList<Uuid> announced;
    QObject::connect(&cache, &SlideThumbnailCache::thumbnailReady, &cache,
                     [&](const Uuid& id) { announced.append(id); });
    for (int n = 0; n < 6; ++n) {
        ids.append(Uuid::random());
        pictures.append(png(320 + n, 180));
    }
    // Every decoder is held, yet each ask returns.
    for (int n = 0; n < 6; ++n)
        EXPECT_EQ(cache.thumbnail(ids[n], pictures[n], kCard).state, State::pending);
    // Waits until the cap of held decoders has started. The idle 50 ms at 687 gives any decode
    // beyond the cap time to start, so an excess would show in the count.
    waitUntil([&] { return counting.calls() == SlideThumbnailCache::decodesInFlight; }, std::chrono::seconds(5));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(counting.calls(), SlideThumbnailCache::decodesInFlight);
    // No thumbnail can be ready while every decoder is held at the gate.
    EXPECT_TRUE(announced.isEmpty());

    counting.release();
    ASSERT_TRUE(waitUntil([&] { return announced.size() == 6; }));
    EXPECT_LE(counting.shared->mostAtOnce.load(), SlideThumbnailCache::decodesInFlight);
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(announced.count(ids[n]), 1);
        EXPECT_EQ(cache.thumbnail(ids[n], pictures[n], kCard).state, State::ready);
    }
    EXPECT_EQ(counting.calls(), 6);
}

// The gate makes the order visible. Prepared 0 and 1 take both places. Then the asked picture and
// prepared 3, now asked for, must start before prepared 2.
TEST(SlideThumbnailCache, PicturesPreparedAheadWaitBehindThoseAskedFor)
{
    CountingDecoder counting;
    counting.hold();
    SlideThumbnailCache cache(counting.decoder());
    QList<Slide> prepared;
    for (int n = 0; n < 4; ++n) {
        Slide slide;
        slide.id = Uuid::random();
        slide.png = png(320 + n, 180);
        prepared.append(slide);
        cache.prepare(slide, kCard);
    }
    // The first two take both decoding places; then a picture asked for, and the last prepared one
    // asked for while it waits.
    ASSERT_TRUE(waitUntil([&] { return counting.calls() == SlideThumbnailCache::decodesInFlight; }));
    const Uuid asked = Uuid::random();
    const QByteArray askedPng = png(400, 180);
    EXPECT_EQ(cache.thumbnail(asked, askedPng, kCard).state, State::pending);
    EXPECT_EQ(cache.thumbnail(prepared[3], kCard).state, State::pending);
    // Known already: preparing it again decodes nothing.
    cache.prepare(prepared[0], kCard);
    // The first two end; both asked pictures take the places they free (and are held there, so
    // that a pool thread slow to run one cannot let the prepared one be seen to start first).
    counting.let(SlideThumbnailCache::decodesInFlight);
    ASSERT_TRUE(waitUntil([&] { return counting.calls() == 4; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(counting.calls(), 4) << "the prepared one waits for a free place";
    // Opening the gate frees all the held decodes, so prepared 2 finally gets a place; that makes
    // call five.
    counting.release();
    ASSERT_TRUE(waitUntil([&] { return counting.calls() == 5; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(counting.calls(), 5);
    const QList<QByteArray> started = counting.started();
    ASSERT_EQ(started.size(), 5);
    // Both asked pictures start before the one only prepared, which waits for a free place.
    EXPECT_EQ(started[4], prepared[2].png);
    EXPECT_EQ(QSet<QByteArray>(started.begin() + 2, started.begin() + 4), (QSet<QByteArray>{askedPng, prepared[3].png}));
    // All four prepared slides settle from decodes already done, with no new call.
    for (const Slide& slide : prepared)
        EXPECT_EQ(settled(cache, slide.id, slide.png).state, State::ready);
    EXPECT_EQ(counting.calls(), 5);
}

// The red decode is held while the slide's bytes change to green. After release, the red result
// must not land, so only green is shown, from two calls.
TEST(SlideThumbnailCache, AResultForBytesReplacedMeanwhileIsDropped)
{
    CountingDecoder counting;
    counting.hold();
    SlideThumbnailCache cache(counting.decoder());
    const Uuid id = Uuid::random();
    const QByteArray red = png(320, 180, Qt::red, Qt::red);
    const QByteArray green = png(320, 180, Qt::green, Qt::green);
    EXPECT_EQ(cache.thumbnail(id, red, kCard).state, State::pending);
    ASSERT_TRUE(waitUntil([&] { return counting.calls() == 1; }));
    EXPECT_EQ(cache.thumbnail(id, green, kCard).state, State::pending);
    counting.release();
    const auto answer = settled(cache, id, green);
    ASSERT_EQ(answer.state, State::ready);
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(answer.image, 10, 10), Qt::green, 8));
    EXPECT_EQ(counting.calls(), 2);
}

TEST(SlideThumbnailCache, BytesThatDoNotDecodeGiveNoPicture)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"not a picture", QByteArray("not a picture at all")},
        {"a PNG header over broken data", ImageFixture::pngDeclaring(320, 180)},
        {"an icon container, which this decoder never reads", ImageFixture::icoHolding(png(32, 32), 32)},
        // A real, decodable picture of 40 million pixels: refused by its header, not decoded.
        {"more pixels than the timeline allows", ImageFixture::zeroPng(8000, 5000, 8, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlideThumbnailCache cache;
        EXPECT_EQ(settled(cache, Uuid::random(), c.bytes).state, State::undecodable);
    }
    // The largest picture the timeline accepts still decodes.
    EXPECT_TRUE(SlideThumbnailCache::decode(ImageFixture::zeroPng(4096, 4096, 8, 0), kCard).has_value());
}

// retain keeps only kept, so gone is pending again and costs a third decode.
TEST(SlideThumbnailCache, ForgetsSlidesThatLeftTheTimeline)
{
    CountingDecoder counting;
    SlideThumbnailCache cache(counting.decoder());
    const Uuid kept = Uuid::random();
    const Uuid gone = Uuid::random();
    const QByteArray bytes = png(320, 180);
    settled(cache, kept, bytes);
    settled(cache, gone, bytes);
    cache.retain({kept});
    EXPECT_EQ(cache.thumbnail(kept, bytes, kCard).state, State::ready);
    EXPECT_EQ(cache.thumbnail(gone, bytes, kCard).state, State::pending);
    settled(cache, gone, bytes);
    EXPECT_EQ(counting.calls(), 3);
}

// The cache is released while its decode is held at the gate. Once released, that decode still
// finishes; the test waits for it and a further 50 ms, so any delivery of its result would happen
// inside this test.
TEST(SlideThumbnailCache, ACacheReleasedWhileDecodingIsNotReachedByTheLateResult)
{
    CountingDecoder counting;
    counting.hold();
    auto cache = std::make_unique<SlideThumbnailCache>(counting.decoder());
    cache->thumbnail(Uuid::random(), png(320, 180), kCard);
    ASSERT_TRUE(waitUntil([&] { return counting.calls() == 1; }));
    cache.reset();
    counting.release();
    ASSERT_TRUE(waitUntil([&] { return counting.shared->running.load() == 0; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
}
