/*
 * Exercises the live state of a Google frame through four conditions: empty, previewing once a
 * frame arrives, approved, and on air. The inState helper builds each condition with its frame at
 * time 10.0. Tables drive approve, take, pause and expire at a fresh time 11.0 and a stale 12.0
 * against the 1.5 s freshness window. Other tests fix which frames receive accepts: size cap, time
 * order, finite time and matching generation. Reset starts a new generation that refuses older
 * frames, and expiry drops the frame, size and approval but keeps the last frame time.
 */
#include "WickCore/Google/GoogleLiveState.h"

#include <QList>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>

using namespace wick;

namespace {

const QByteArray frame("png");
const QSize frameSize(640, 360);

enum class State { empty, previewing, approved, onAir };

State stateOf(const GoogleLiveState& s)
{
    // Frame presence is checked first, so a state with no frame reads as empty whatever its
    // approval or air flags.
    if (!s.frame())
        return State::empty;
    if (s.isOnAir())
        return State::onAir;
    return s.approved() ? State::approved : State::previewing;
}

// A state in the given condition with its frame received at 10.0.
GoogleLiveState inState(State state)
{
    GoogleLiveState s;
    if (state == State::empty)
        return s;
    // The frame must carry the state's current generation, or receive would ignore it.
    s.receive(frame, s.generation(), 10.0, frameSize);
    if (state == State::approved || state == State::onAir) {
        EXPECT_TRUE(s.approve(10.0));
    }
    if (state == State::onAir) {
        EXPECT_TRUE(s.take(10.0));
    }
    // Checks each setup here, so a table row starting from the wrong condition fails at its
    // source.
    EXPECT_EQ(stateOf(s), state);
    return s;
}

} // namespace

TEST(GoogleLiveState, FreshForOneAndAHalfSecondsInclusive)
{
    GoogleLiveState s = inState(State::previewing);
    // From a frame at 10.0, fresh runs through 11.5 inclusive. A time before the frame, NaN, or a
    // state with no frame is never fresh.
    EXPECT_TRUE(s.isFresh(10.0));
    EXPECT_TRUE(s.isFresh(11.5));
    EXPECT_FALSE(s.isFresh(11.5000001));
    EXPECT_FALSE(s.isFresh(9.9));
    EXPECT_FALSE(s.isFresh(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(GoogleLiveState().isFresh(0));

    // The difference is what counts: 2.2 - 0.7 rounds above 1.5 although 0.7 + 1.5 rounds to 2.2.
    GoogleLiveState rounding;
    rounding.receive(frame, rounding.generation(), 0.7);
    EXPECT_FALSE(rounding.isFresh(2.2));
}

TEST(GoogleLiveState, TransitionsAtFreshAndStaleTimes)
{
    using Op = std::function<bool(GoogleLiveState&, double)>;
    const Op approve = [](GoogleLiveState& s, double t) { return s.approve(t); };
    const Op take = [](GoogleLiveState& s, double t) { return s.take(t); };
    const Op pause = [](GoogleLiveState& s, double) { s.pause(); return false; };
    const Op expire = [](GoogleLiveState& s, double t) { return s.expire(t); };
    // 11.0 is 1.0 s after the frame at 10.0, inside the 1.5 s window; 12.0 is 2.0 s after, outside
    // it.
    constexpr double fresh = 11.0;
    constexpr double stale = 12.0;
    struct Case {
        const char* name;
        State from;
        Op op;
        double time;
        bool result;
        State to;
    };
    // take on air stays on air and reports true. The pause wrapper always reports false, since
    // pause returns nothing. A stale expire empties every condition, but reports true only when it
    // takes the state off air.
    const QList<Case> cases{
        {"approve fresh preview", State::previewing, approve, fresh, true, State::approved},
        {"approve stale preview", State::previewing, approve, stale, false, State::previewing},
        {"approve stale approval keeps it", State::approved, approve, stale, false, State::approved},
        {"approve with nothing", State::empty, approve, fresh, false, State::empty},
        {"take fresh approval", State::approved, take, fresh, true, State::onAir},
        {"take stale approval", State::approved, take, stale, false, State::approved},
        {"take without approval", State::previewing, take, fresh, false, State::previewing},
        {"take while on air", State::onAir, take, fresh, true, State::onAir},
        {"pause on air", State::onAir, pause, fresh, false, State::previewing},
        {"pause approval", State::approved, pause, fresh, false, State::previewing},
        {"expire fresh on air", State::onAir, expire, fresh, false, State::onAir},
        {"expire stale on air", State::onAir, expire, stale, true, State::empty},
        {"expire stale approval", State::approved, expire, stale, false, State::empty},
        {"expire stale preview", State::previewing, expire, stale, false, State::empty},
        {"expire empty", State::empty, expire, stale, false, State::empty},
    };
    for (const Case& c : cases) {
        GoogleLiveState s = inState(c.from);
        const auto generation = s.generation();
        EXPECT_EQ(c.op(s, c.time), c.result) << c.name;
        EXPECT_EQ(stateOf(s), c.to) << c.name;
        // No operation in the table moves the generation, and the last frame time stays 10.0 even
        // after expiry empties the state.
        EXPECT_EQ(s.generation(), generation) << c.name;
        if (c.from != State::empty) {
            EXPECT_EQ(s.lastFrame(), 10.0) << c.name;
        }
    }
}

TEST(GoogleLiveState, ReceiveFiltersFrames)
{
    // Built once as a static: "big" is one byte over maxFrameBytes, and "largest" views exactly
    // maxFrameBytes of it through fromRawData without a second allocation.
    static const QByteArray big(GoogleLiveState::maxFrameBytes + 1, 'x');
    const QByteArray largest = QByteArray::fromRawData(big.constData(), GoogleLiveState::maxFrameBytes);
    struct Case {
        const char* name;
        std::function<void(GoogleLiveState&)> offer;
        bool accepted;
    };
    const QSize offered(320, 180);
    const QList<Case> cases{
        {"16 MiB", [&](GoogleLiveState& s) { s.receive(largest, s.generation(), 20, offered); }, true},
        {"one byte more", [&](GoogleLiveState& s) { s.receive(big, s.generation(), 20, offered); }, false},
        {"same time as the last frame", [&](GoogleLiveState& s) { s.receive("new", s.generation(), 10, offered); },
         true},
        {"earlier than the last frame",
         [&](GoogleLiveState& s) { s.receive("new", s.generation(), 9.99, offered); }, false},
        {"time not a number",
         [&](GoogleLiveState& s) {
             s.receive("new", s.generation(), std::numeric_limits<double>::quiet_NaN(), offered);
         },
         false},
        {"infinite time",
         [&](GoogleLiveState& s) {
             s.receive("new", s.generation(), std::numeric_limits<double>::infinity(), offered);
         },
         false},
        {"another generation",
         [&](GoogleLiveState& s) { s.receive("new", platform::Uuid::random(), 20, offered); }, false},
    };
    for (const Case& c : cases) {
        GoogleLiveState s = inState(State::onAir);
        c.offer(s);
        // Acceptance shows as the frame no longer being "png", and the size must change only
        // together with its frame.
        EXPECT_EQ(s.frame() != frame, c.accepted) << c.name;
        EXPECT_EQ(s.frameSize(), c.accepted ? offered : frameSize) << c.name << ": the size goes with its frame";
        EXPECT_TRUE(s.isOnAir()) << c.name << ": receiving never changes the air";
        EXPECT_TRUE(s.approved()) << c.name;
    }

    GoogleLiveState s = inState(State::onAir);
    const platform::Uuid before = s.generation();
    s.reset();
    EXPECT_NE(s.generation(), before);
    EXPECT_EQ(stateOf(s), State::empty);
    EXPECT_EQ(s.lastFrame(), std::nullopt);
    EXPECT_EQ(s.frameSize(), QSize());
    // A frame stamped with the pre-reset generation is refused even though its time 30 is later
    // than anything before.
    s.receive(frame, before, 30);
    EXPECT_EQ(s.frame(), std::nullopt) << "a frame of the run before the reset";
}

TEST(GoogleLiveState, ExpiryKeepsTheLastTime)
{
    GoogleLiveState s = inState(State::onAir);
    EXPECT_TRUE(s.expire(12));
    EXPECT_EQ(s.frame(), std::nullopt);
    EXPECT_EQ(s.frameSize(), QSize()) << "no size without its frame";
    EXPECT_FALSE(s.approved());
    EXPECT_FALSE(s.isOnAir());
    EXPECT_EQ(s.lastFrame(), 10.0);
    // The stale expiry at 12 took the state off air and reported true; this second expiry, with
    // nothing left on air, reports false.
    EXPECT_FALSE(s.expire(13)) << "only the expiry that takes it off air reports it";

    // The kept last frame time 10 still orders frames after expiry: 9 is refused and 10 is
    // accepted. The approval is gone, so take fails until the frame is approved again.
    s.receive("late", s.generation(), 9);
    EXPECT_EQ(s.frame(), std::nullopt);
    s.receive("again", s.generation(), 10);
    EXPECT_EQ(s.frame(), QByteArray("again"));
    EXPECT_EQ(s.frameSize(), QSize()) << "a frame given without a size has none";
    EXPECT_FALSE(s.take(10)) << "it must be approved again";
}
