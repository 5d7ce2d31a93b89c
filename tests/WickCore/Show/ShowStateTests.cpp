/*
 * Exercises ShowState, the live playlist with its preview and live slides, its command sequence
 * and its output mode. The tests check append limits against the whole resulting list, take-number
 * ordering, blocked slides played through a static fallback, the clean frame produced by each
 * output mode, and truncation of preview notes. slides() builds numbered test slides of a given
 * size. appendRefusal turns a thrown WickError into its message, so tables can compare the refusal
 * text.
 */
#include "WickCore/Show/ShowState.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/OperatorError.h"
#include "support/QtPrinters.h"
#include "support/TimelineBuilders.h"

#include <gtest/gtest.h>
#include <functional>
#include <limits>

using namespace wick;
using Mode = CleanFrame::Mode;

namespace {

// This is the exact refusal text shared by append and addStaticFallback, and the tables compare it
// character for character.
const QString limitMessage = "Prototype playlist limit reached: 50 slides, 32 million decoded pixels or 64 MiB "
                             "encoded images. Start a fresh prototype session to import more.";

QList<Slide> slides(int count, double width = 100, double height = 100)
{
    QList<Slide> list;
    for (int i = 0; i < count; ++i)
        list.append(test::makeSlide("s" + QString::number(i), width, height));
    return list;
}

// Returns an empty QString when append succeeds, so an empty result means the slides were
// accepted.
QString appendRefusal(ShowState& state, const QList<Slide>& more)
{
    try {
        state.append(more);
    } catch (const WickError& error) {
        return error.message();
    }
    return {};
}

} // namespace

// The limits apply to the combined list, not only to the new slides. Fifty slides are allowed. A
// 4000×4000 slide has 16,000,000 pixels, so two give exactly 32 million and a further 1×1 slide is
// one too many. 33554432 bytes is 32 MiB, so two pictures reach 64 MiB exactly. Width and height
// must be finite and positive. An invalid list given to the constructor is only refused on the
// next append, even an empty one.
TEST(ShowState, AppendChecksTheWholeResultingList)
{
    // One buffer holds a byte more than 32 MiB. fromRawData makes non-copying views of its first
    // bytes, so the cases reach the byte limit without allocating each picture.
    static const QByteArray big(33554433, 'x');
    const auto withPng = [](qsizetype bytes) {
        Slide slide = test::makeSlide();
        slide.png = QByteArray::fromRawData(big.constData(), bytes);
        return slide;
    };
    struct Case {
        const char* name;
        QList<Slide> start;
        QList<Slide> more;
        bool accepted;
    };
    const QList<Case> cases{
        {"exactly 50", slides(49), slides(1), true},
        {"a 51st", slides(50), slides(1), false},
        {"width 0", slides(1), slides(1, 0, 10), false},
        {"negative width", slides(1), slides(1, -1, 10), false},
        {"height not a number", slides(1), slides(1, 10, std::numeric_limits<double>::quiet_NaN()), false},
        {"infinite height", slides(1), slides(1, 10, std::numeric_limits<double>::infinity()), false},
        {"exactly 32 million pixels", slides(1, 4000, 4000), slides(1, 4000, 4000), true},
        {"one pixel more", slides(2, 4000, 4000), slides(1, 1, 1), false},
        {"exactly 64 MiB of pictures", {withPng(33554432)}, {withPng(33554432)}, true},
        {"one byte more", {withPng(33554432), withPng(33554432)}, {withPng(1)}, false},
        {"an unchecked bad slide from the start blocks every append", slides(1, 0, 0), {}, false},
        {"nothing to a valid list", slides(3), {}, true},
    };
    for (const Case& c : cases) {
        ShowState state(c.start);
        const QList<Slide> before = state.slides();
        const QString refusal = appendRefusal(state, c.more);
        EXPECT_EQ(refusal, c.accepted ? QString() : limitMessage) << c.name;
        // A refused append leaves the list at its earlier size, while an accepted one holds start
        // plus more.
        EXPECT_EQ(state.slides().size(), c.accepted ? c.start.size() + c.more.size() : before.size()) << c.name;
    }

    // A default state has no preview, and its first append makes the first added slide the
    // preview.
    ShowState empty;
    EXPECT_EQ(empty.preview(), std::nullopt);
    const QList<Slide> added = slides(2);
    empty.append(added);
    EXPECT_EQ(empty.previewID(), added[0].id);
}

// take() without a number uses the sequence plus one. A numbered take must be greater than the
// last number used, so 0 is refused on a new state, and 4 or 5 are refused after 5. The largest
// quint64 is accepted once, and after it even an unnumbered take is refused.
TEST(ShowState, TakeCommandsCannotRepeat)
{
    struct Case {
        const char* name;
        std::function<void(ShowState&)> before;
        std::optional<quint64> command;
        bool taken;
    };
    const QList<Case> cases{
        {"the next number", [](ShowState&) {}, std::nullopt, true},
        {"0 on a new state", [](ShowState&) {}, 0, false},
        {"5 after 5", [](ShowState& s) { EXPECT_TRUE(s.take(5)); }, 5, false},
        {"4 after 5", [](ShowState& s) { EXPECT_TRUE(s.take(5)); }, 4, false},
        {"the largest number", [](ShowState&) {}, std::numeric_limits<quint64>::max(), true},
        {"anything after the largest number",
         [](ShowState& s) { EXPECT_TRUE(s.take(std::numeric_limits<quint64>::max())); }, std::nullopt, false},
    };
    for (const Case& c : cases) {
        ShowState state(slides(2));
        c.before(state);
        const quint64 sequence = state.sequence();
        EXPECT_EQ(state.take(c.command), c.taken) << c.name;
        // The sequence advances by exactly one, and only when the take succeeds.
        EXPECT_EQ(state.sequence(), sequence + (c.taken ? 1 : 0)) << c.name;
    }

    // The unnumbered take after take(5) counts as 6, so an explicit 6 is then refused but 7 is
    // accepted.
    ShowState state(slides(2));
    ASSERT_TRUE(state.take(5));
    ASSERT_TRUE(state.take());
    EXPECT_FALSE(state.take(6)) << "the Take without a number used 6";
    EXPECT_TRUE(state.take(7));
}

// With a blocked first slide as preview, the take is refused. The sequence stays at 0, the output
// stays disabled, nothing is live, and the command number 3 is not consumed. addStaticFallback
// appends a fallback and makes it the preview, so the following take plays it with the original
// picture at 100×100.
TEST(ShowState, BlockedSlidesPlayOnlyAsAStaticFallback)
{
    QList<Slide> list = slides(2);
    list[0].issues = {test::blockerIssue()};
    ShowState state(list);
    EXPECT_FALSE(state.take(3));
    EXPECT_EQ(state.sequence(), 0u);
    EXPECT_EQ(state.mode(), Mode::disabled);
    EXPECT_EQ(state.live(), std::nullopt);
    state.select(list[1].id);
    EXPECT_TRUE(state.take(3)) << "the refused Take did not use up its number";
    state.select(list[0].id);

    state.addStaticFallback();
    ASSERT_EQ(state.slides().size(), 3);
    EXPECT_TRUE(state.preview()->isStaticFallback);
    EXPECT_EQ(state.previewID(), state.slides().last().id);
    const quint64 sequence = state.sequence();
    EXPECT_TRUE(state.take());
    EXPECT_EQ(state.sequence(), sequence + 1);
    EXPECT_EQ(state.cleanFrame(), (CleanFrame{sequence + 1, Mode::slide, list[0].png, 100, 100}));

    state.addStaticFallback();
    // When the preview can already be taken, addStaticFallback adds nothing.
    EXPECT_EQ(state.slides().size(), 3) << "a takeable preview needs no fallback";

    ShowState full(slides(50));
    QList<Slide> blocked = slides(1);
    blocked[0].issues = {test::blockerIssue()};
    // Forty-nine valid slides plus one blocked slide reach the 50-slide limit.
    ShowState limit(full.slides().mid(0, 49) + blocked);
    limit.select(blocked[0].id);
    // An empty append succeeds on this valid full list, so the throw below comes from the fallback
    // alone. A refused fallback keeps both the preview and the list size.
    limit.append({});
    EXPECT_THROW(limit.addStaticFallback(), WickError);
    EXPECT_EQ(limit.previewID(), blocked[0].id);
    EXPECT_EQ(limit.slides().size(), 50);
}

// Before any take, the clean frame is disabled with sequence 0, no picture and a 1920×1080 size.
// Clear and blackout use the live slide's 1280×720 size and carry no picture. Each output call
// adds one to the sequence, so take, clear, clear, blackout and disable give 1 to 5. Disable drops
// the live slide and returns to 1920×1080.
TEST(ShowState, OutputModesAndTheCleanFrame)
{
    ShowState state(slides(1, 1280, 720));
    EXPECT_EQ(state.cleanFrame(), (CleanFrame{0, Mode::disabled, std::nullopt, 1920, 1080}));
    ASSERT_TRUE(state.take());
    state.clear();
    EXPECT_EQ(state.cleanFrame(), (CleanFrame{2, Mode::clear, std::nullopt, 1280, 720}));
    state.clear();
    EXPECT_EQ(state.sequence(), 3u) << "every output call counts, even without a change";
    state.blackout();
    EXPECT_EQ(state.cleanFrame(), (CleanFrame{4, Mode::blackout, std::nullopt, 1280, 720}));
    state.disable();
    EXPECT_EQ(state.cleanFrame(), (CleanFrame{5, Mode::disabled, std::nullopt, 1920, 1080}));
    EXPECT_EQ(state.live(), std::nullopt);
}

// Each repeat holds five grapheme clusters: the zero-width-joined family, a, e with a combining
// acute, b and c. Repeating it 5000 times gives 25,000 clusters, and updateNotes keeps only the
// first 20,000 as a prefix. It writes the preview slide, not the live copy.
TEST(ShowState, NotesKeepTwentyThousandCharacters)
{
    ShowState state(slides(2));
    ASSERT_TRUE(state.take());
    const QString family = QString::fromUtf8(u8"\U0001F469\u200D\U0001F469\u200D\U0001F467");
    const QString notes = (family + "a" + QString::fromUtf8(u8"e\u0301") + "b" + "c").repeated(5000);
    state.updateNotes(notes);
    const QString kept = state.preview()->notes;
    EXPECT_EQ(platform::Graphemes::count(kept), 20000);
    EXPECT_TRUE(notes.startsWith(kept));
    EXPECT_EQ(state.live()->notes, QString()) << "the live copy keeps its own notes";

    // Selecting an id that is not in the list leaves the preview on the first slide.
    state.select(platform::Uuid::random());
    EXPECT_EQ(state.previewID(), state.slides()[0].id) << "an unknown id leaves the preview";
}
