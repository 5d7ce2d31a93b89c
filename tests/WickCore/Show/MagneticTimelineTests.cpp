/*
 * Tests for MagneticTimeline, which runs a live show from a TimelineDocument. They cover the
 * Preview selection, taking items on air, the output modes, the live and automation tokens, and
 * the cursor that the next item is counted from. Most tests build a fresh Show fixture of two
 * decks. The table-driven test records a TimelineSnapshot before each operation, so an operation
 * that fails or reports no change must leave every observable field as it was. The last test
 * replays a chain of edits and recomputes the expected Preview, next item and removed-cursor
 * answers from the document's own item order.
 */
#include "WickCore/Show/MagneticTimeline.h"

#include "Platform/Core/OperatorError.h"
#include "support/QtPrinters.h"
#include "support/TimelineBuilders.h"
#include "support/TimelineSnapshot.h"

#include <gtest/gtest.h>
#include <functional>
#include <utility>
#include <vector>

using namespace wick;
using platform::Uuid;
using Kind = TimelineItem::Kind;
using Mode = CleanFrame::Mode;
using test::TimelineSnapshot;

namespace {

// Deck A: a, b (a movie); deck B: c, d (blocked), e.
struct Show {
    // The items are declared before document and timeline, and members are initialized in
    // declaration order. So the document is built from these exact items, and the tests can
    // compare against their ids and slides.
    TimelineItem a = test::makeItem(Kind::slide, "a");
    TimelineItem b = test::makeVideoItem(0, "b");
    TimelineItem c = test::makeItem(Kind::photo, "c");
    TimelineItem d = test::makeItem(Kind::blocked, "d");
    TimelineItem e = test::makeItem(Kind::slide, "e");
    TimelineDocument document = test::makeDocument({test::makeSection({a, b}, "A"), test::makeSection({c, d, e}, "B")});
    // Constructed last because it needs the finished document; reordering these members would hand
    // the timeline an unbuilt document.
    MagneticTimeline timeline{document};
};

// Reduces an optional item to its optional id so EXPECT_EQ compares identities rather than whole
// items, and an absent item compares equal to std::nullopt.
std::optional<Uuid> idOf(const std::optional<TimelineItem>& item)
{
    return item ? std::optional<Uuid>(item->id()) : std::nullopt;
}

} // namespace

TEST(MagneticTimeline, StartsWithNothingOnAirAndTheFirstItemInPreview)
{
    Show show;
    const MagneticTimeline& t = show.timeline;
    EXPECT_EQ(t.previewID(), show.a.id());
    EXPECT_EQ(t.liveItem(), std::nullopt);
    EXPECT_EQ(t.cursorID(), std::nullopt);
    EXPECT_EQ(t.mode(), Mode::disabled);
    EXPECT_FALSE(t.automationArmed());
    // The two tokens already differ before any take, so a token meant for one purpose never
    // matches the other.
    EXPECT_NE(t.liveToken(), t.automationToken());
    EXPECT_EQ(t.livePNG(), std::nullopt);
    EXPECT_EQ(t.cleanFrame(), (CleanFrame{0, Mode::disabled, std::nullopt, 1920, 1080}));
    // slides() flattens both decks in document order, giving a, b, c, d, e; index 2 is c, the
    // first item of deck B.
    EXPECT_EQ(t.slides().size(), 5);
    EXPECT_EQ(t.slides()[2], show.c.slide);
    EXPECT_EQ(t.preview(), show.a.slide);

    // With no items there is no Preview and no next item, and take() reports false rather than
    // throwing.
    MagneticTimeline empty(TimelineDocument("Empty", {}));
    EXPECT_EQ(empty.previewID(), std::nullopt);
    EXPECT_EQ(empty.nextItem(), std::nullopt);
    EXPECT_FALSE(empty.take());

    TimelineDocument invalid = show.document;
    // A zero slide width makes the document invalid, so the constructor must throw a WickError.
    // ADD_FAILURE runs only if construction succeeds.
    invalid.sections[0].items[0].slide.width = 0;
    try {
        MagneticTimeline refused(invalid);
        ADD_FAILURE() << "an invalid document was accepted";
    } catch (const WickError& error) {
        EXPECT_EQ(error.message(), "Invalid or oversized timeline item.");
    }
}

TEST(MagneticTimeline, OperationsChangeExactlyTheirFields)
{
    // same means the token equals the one in the snapshot; fresh means the operation replaced it.
    enum Token { same, fresh };
    struct Case {
        const char* name;
        std::function<void(Show&)> setUp;   // before the snapshot
        std::function<bool(Show&)> act;     // returns the operation's result (true when none)
        bool result;
        Token live;
        Token automation;
        std::function<void(const Show&, const TimelineSnapshot& before)> check;
    };
    // Shared setUp that puts the still item c on air, so each later case starts with a live item,
    // a cursor and armed automation.
    const auto takeC = [](Show& s) { EXPECT_TRUE(s.timeline.take(s.c.id())); };
    const QList<Case> cases{
        {"take of the preview", {}, [](Show& s) { return s.timeline.take(); }, true, fresh, fresh,
         [](const Show& s, const TimelineSnapshot& before) {
             EXPECT_EQ(idOf(s.timeline.liveItem()), s.a.id());
             EXPECT_EQ(s.timeline.cursorID(), s.a.id());
             EXPECT_EQ(s.timeline.livePNG(), s.a.slide.png);
             EXPECT_EQ(s.timeline.mode(), Mode::slide);
             EXPECT_TRUE(s.timeline.automationArmed());
             EXPECT_EQ(s.timeline.previewID(), before.previewID);
         }},
        {"take by id leaves the preview", {}, [](Show& s) { return s.timeline.take(s.e.id()); }, true, fresh, fresh,
         [](const Show& s, const TimelineSnapshot&) {
             EXPECT_EQ(idOf(s.timeline.liveItem()), s.e.id());
             EXPECT_EQ(s.timeline.previewID(), s.a.id());
         }},
        {"take of a blocked item", {}, [](Show& s) { return s.timeline.take(s.d.id()); }, false, same, same, {}},
        {"take of an item with a blocker issue",
         [](Show& s) {
             // The blocker issue is applied in setUp through updateItem, so it is already part of
             // the document when the snapshot is taken and only the take is under test.
             TimelineItem flagged = s.e;
             flagged.slide.issues = {test::blockerIssue()};
             s.timeline.updateItem(flagged);
         },
         [](Show& s) { return s.timeline.take(s.e.id()); }, false, same, same, {}},
        {"take of an unknown id", {}, [](Show& s) { return s.timeline.take(Uuid::random()); }, false, same, same, {}},
        {"setOutput(disabled) drops the live item", takeC,
         [](Show& s) { s.timeline.setOutput(Mode::disabled); return true; }, true, fresh, fresh,
         [](const Show& s, const TimelineSnapshot& before) {
             EXPECT_EQ(s.timeline.liveItem(), std::nullopt);
             EXPECT_EQ(s.timeline.livePNG(), std::nullopt);
             // Disabling output clears the live picture but keeps the cursor, so the next item is
             // still counted from c.
             EXPECT_EQ(s.timeline.cursorID(), before.cursorID);
             EXPECT_FALSE(s.timeline.automationArmed());
             EXPECT_EQ(s.timeline.cleanFrame(), (CleanFrame{0, Mode::disabled, std::nullopt, 1920, 1080}));
         }},
        {"setOutput(clear) keeps the live item", takeC,
         [](Show& s) { s.timeline.setOutput(Mode::clear); return true; }, true, fresh, fresh,
         [](const Show& s, const TimelineSnapshot& before) {
             EXPECT_EQ(s.timeline.liveItem(), before.liveItem);
             EXPECT_EQ(s.timeline.livePNG(), before.livePNG);
             // Clear and blackout keep the live item but send no picture in the clean frame.
             EXPECT_EQ(s.timeline.cleanFrame(), (CleanFrame{0, Mode::clear, std::nullopt, 1280, 720}));
         }},
        {"setOutput(blackout) keeps the live item", takeC,
         [](Show& s) { s.timeline.setOutput(Mode::blackout); return true; }, true, fresh, fresh,
         [](const Show& s, const TimelineSnapshot& before) {
             EXPECT_EQ(s.timeline.liveItem(), before.liveItem);
             EXPECT_EQ(s.timeline.cleanFrame(), (CleanFrame{0, Mode::blackout, std::nullopt, 1280, 720}));
         }},
        {"setOutput(slide) keeps the picture and disarms", takeC,
         [](Show& s) { s.timeline.setOutput(Mode::slide); return true; }, true, fresh, fresh,
         [](const Show& s, const TimelineSnapshot&) {
             EXPECT_FALSE(s.timeline.automationArmed());
             // Slide mode shows the live item's picture again yet still disarms automation, so
             // turning output back on never re-enables automation.
             EXPECT_EQ(s.timeline.cleanFrame(), (CleanFrame{0, Mode::slide, s.c.slide.png, 1280, 720}));
         }},
        {"disarmAutomation", takeC, [](Show& s) { s.timeline.disarmAutomation(); return true; }, true, same, fresh,
         [](const Show& s, const TimelineSnapshot& before) {
             EXPECT_FALSE(s.timeline.automationArmed());
             EXPECT_EQ(s.timeline.liveItem(), before.liveItem);
         }},
        {"select of a known item", takeC, [](Show& s) { s.timeline.select(s.d.id()); return true; }, true, same, same,
         [](const Show& s, const TimelineSnapshot&) {
             // Selecting changes only the Preview; a blocked item can be previewed even though it
             // cannot be taken.
             EXPECT_EQ(s.timeline.previewID(), s.d.id());
             EXPECT_TRUE(s.timeline.automationArmed());
         }},
        {"select of an unknown id", {}, [](Show& s) { s.timeline.select(Uuid::random()); return true; }, true, same,
         same, [](const Show& s, const TimelineSnapshot&) { EXPECT_EQ(s.timeline.previewID(), s.a.id()); }},
        {"videoFrame with the live token while a movie is live",
         [](Show& s) { EXPECT_TRUE(s.timeline.take(s.b.id())); },
         [](Show& s) { s.timeline.videoFrame("frame", s.timeline.liveToken()); return true; }, true, same, same,
         [](const Show& s, const TimelineSnapshot&) {
             // While movie b is on air, a frame tagged with the current live token replaces both
             // the live picture and the clean frame's picture.
             EXPECT_EQ(s.timeline.livePNG(), QByteArray("frame"));
             EXPECT_EQ(s.timeline.cleanFrame().png, QByteArray("frame"));
         }},
        {"videoFrame with an older token", [](Show& s) { EXPECT_TRUE(s.timeline.take(s.b.id())); },
         [](Show& s) { s.timeline.videoFrame("frame", s.timeline.automationToken()); return true; }, true, same, same,
         {}},
        {"videoFrame while a still item is live", takeC,
         [](Show& s) { s.timeline.videoFrame("frame", s.timeline.liveToken()); return true; }, true, same, same, {}},
    };
    // Each case gets its own Show, so no case sees state left by another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Show show;
        if (c.setUp)
            c.setUp(show);
        // The snapshot is taken after setUp, so only the act step is measured.
        const TimelineSnapshot before(show.timeline);
        EXPECT_EQ(c.act(show), c.result);
        EXPECT_EQ(show.timeline.liveToken() == before.liveToken, c.live == same) << "live token";
        EXPECT_EQ(show.timeline.automationToken() == before.automationToken, c.automation == same)
            << "automation token";
        // The full unchanged comparison applies when the operation failed, or when it kept both
        // tokens and has no check. For example, "select of a known item" keeps both tokens but has
        // a check, because it changes the Preview.
        if (!c.result || (c.live == same && c.automation == same && !c.check)) {
            EXPECT_TRUE(test::unchanged(before, show.timeline));
        }
        if (c.check) {
            c.check(show, before);
        }
    }
}

// Even retaking the item already on air renews both tokens, so a frame or automation request
// issued for the earlier take no longer matches.
TEST(MagneticTimeline, EveryTakeMakesNewTokens)
{
    Show show;
    ASSERT_TRUE(show.timeline.take(show.a.id()));
    const Uuid live = show.timeline.liveToken();
    const Uuid automation = show.timeline.automationToken();
    ASSERT_TRUE(show.timeline.take(show.a.id()));
    EXPECT_NE(show.timeline.liveToken(), live);
    EXPECT_NE(show.timeline.automationToken(), automation);
}

// canAutomate holds only for the item taken and the automation token from that take, and only
// until something withdraws it.
TEST(MagneticTimeline, AutomationIsWithdrawnByEveryChangeOfAirOrEvent)
{
    struct Case {
        const char* name;
        std::function<void(Show&)> event;
        bool stillAutomates;
    };
    // Selecting, folding a deck and movie frames keep automation. Every output change, a disarm,
    // any new take and any committed edit withdraw it, even a remove that finds nothing.
    const QList<Case> cases{
        {"nothing", [](Show&) {}, true},
        {"select", [](Show& s) { s.timeline.select(s.e.id()); }, true},
        {"collapse a deck", [](Show& s) { s.timeline.toggleSection(s.timeline.document().sections[1].id); }, true},
        {"a movie frame", [](Show& s) { s.timeline.videoFrame("x", s.timeline.liveToken()); }, true},
        {"setOutput(disabled)", [](Show& s) { s.timeline.setOutput(Mode::disabled); }, false},
        {"setOutput(slide)", [](Show& s) { s.timeline.setOutput(Mode::slide); }, false},
        {"setOutput(clear)", [](Show& s) { s.timeline.setOutput(Mode::clear); }, false},
        {"setOutput(blackout)", [](Show& s) { s.timeline.setOutput(Mode::blackout); }, false},
        {"disarm", [](Show& s) { s.timeline.disarmAutomation(); }, false},
        {"another take of the same item", [](Show& s) { s.timeline.take(s.c.id()); }, false},
        {"a commit that changes nothing", [](Show& s) { s.timeline.remove(Uuid::random()); }, false},
        {"rename", [](Show& s) { s.timeline.rename("New"); }, false},
    };
    for (const Case& c : cases) {
        Show show;
        ASSERT_TRUE(show.timeline.take(show.c.id()));
        const Uuid token = show.timeline.automationToken();
        // Before any event, a different item or the live token in place of the automation token is
        // already refused.
        EXPECT_FALSE(show.timeline.canAutomate(show.a.id(), token)) << "another item";
        EXPECT_FALSE(show.timeline.canAutomate(show.c.id(), show.timeline.liveToken())) << "another token";
        c.event(show);
        EXPECT_EQ(show.timeline.canAutomate(show.c.id(), token), c.stillAutomates) << c.name;
    }

    Show show;
    ASSERT_TRUE(show.timeline.take(show.c.id()));
    // After setOutput(slide) even a freshly read automation token fails, because automation is
    // disarmed rather than merely re-tokened.
    show.timeline.setOutput(Mode::slide);
    EXPECT_FALSE(show.timeline.canAutomate(show.c.id(), show.timeline.automationToken()))
        << "the current token is not enough once disarmed";
}

TEST(MagneticTimeline, NextCountsFromTheLastTakenItem)
{
    Show show;
    MagneticTimeline& t = show.timeline;
    // With no cursor, counting starts at the document's first item.
    EXPECT_EQ(idOf(t.nextItem()), show.a.id()) << "no cursor: the first item";
    EXPECT_FALSE(t.cursorWasRemoved());

    ASSERT_TRUE(t.take(show.b.id()));
    // b is the last item of deck A, so the next item is c, the first of deck B.
    EXPECT_EQ(idOf(t.nextItem()), show.c.id()) << "across the deck boundary";

    t.setOutput(Mode::disabled);
    EXPECT_EQ(idOf(t.nextItem()), show.c.id()) << "disabling keeps the cursor";

    ASSERT_TRUE(t.take(show.e.id()));
    EXPECT_EQ(t.nextItem(), std::nullopt) << "after the last item";
    EXPECT_FALSE(t.cursorWasRemoved());

    ASSERT_TRUE(t.take(show.c.id()));
    // The next item is positional: blocked d follows c even though it cannot be taken.
    EXPECT_EQ(idOf(t.nextItem()), show.d.id()) << "a blocked item is still next";
    // Removing the cursor's item leaves no next item and sets cursorWasRemoved, while the copy on
    // air stays live.
    t.remove(show.c.id());
    EXPECT_EQ(t.nextItem(), std::nullopt);
    EXPECT_TRUE(t.cursorWasRemoved());
    EXPECT_EQ(idOf(t.liveItem()), show.c.id()) << "the removed item stays on air";
}

// The live item is a copy made at take time: editing the document changes the stored item but not
// the live item, its picture or the clean frame.
TEST(MagneticTimeline, TheLiveItemIsASnapshot)
{
    Show show;
    ASSERT_TRUE(show.timeline.take(show.c.id()));
    TimelineItem edited = show.c;
    edited.slide.title = "Edited";
    edited.slide.png = "other picture";
    show.timeline.updateItem(edited);
    EXPECT_EQ(show.timeline.liveItem()->title(), "c");
    EXPECT_EQ(show.timeline.live()->png, show.c.slide.png);
    EXPECT_EQ(show.timeline.cleanFrame().png, show.c.slide.png);
    EXPECT_EQ(show.timeline.document().sections[1].items[0].title(), "Edited");
}

// Preview, the next item and a removed cursor are answered from where those items last stood:
// after every kind of edit the answers must be those of the document's own order.
TEST(MagneticTimeline, PreviewAndNextFollowTheDocumentThroughEveryEdit)
{
    // Three decks of 3, 2 and 3 items give eight items, indexed 0 to 7 in document order.
    MagneticTimeline t(test::makeDocument({test::makeSection(3, "A"), test::makeSection(2, "B"), test::makeSection(3, "C")}));
    const auto ids = [&] { return test::itemIDs(t.document()); };
    const auto deck = [&](int n) { return t.document().sections[n].id; };
    const auto nth = [&](int n) { return ids()[n]; };
    // Recomputes every expected answer from the current document order, independent of how the
    // timeline tracks positions internally.
    const auto expectDocumentOrder = [&](const char* step) {
        SCOPED_TRACE(step);
        const QList<Uuid> order = ids();
        // An index of -1 means there is no Preview, or its item is gone from the document, so
        // previewItem() must then be empty.
        const qsizetype preview = t.previewID() ? order.indexOf(*t.previewID()) : -1;
        EXPECT_EQ(idOf(t.previewItem()), preview >= 0 ? order[preview] : std::optional<Uuid>());
        const qsizetype cursor = t.cursorID() ? order.indexOf(*t.cursorID()) : -1;
        std::optional<Uuid> next;
        // No cursor gives the first item. A cursor found before the end gives the following item;
        // for example, a cursor at index 4 of 8 gives index 5. A cursor at the end or no longer in
        // the document gives nothing.
        if (!t.cursorID() && !order.isEmpty())
            next = order.first();
        else if (cursor >= 0 && cursor + 1 < order.size())
            next = order[cursor + 1];
        EXPECT_EQ(idOf(t.nextItem()), next);
        // cursorWasRemoved must be true exactly when a cursor id exists but cannot be found in the
        // document.
        EXPECT_EQ(t.cursorWasRemoved(), t.cursorID() && cursor < 0);
    };
    // The steps run on one shared timeline, so each starts from the state the previous steps left.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"nothing taken", [] {}},
        {"take from Preview", [&] { ASSERT_TRUE(t.take()); }},
        {"select the next", [&] { t.select(t.nextItem()->id()); }},
        {"take the next", [&] { ASSERT_TRUE(t.take()); }},
        {"select elsewhere", [&] { t.select(nth(6)); }},
        {"take at the end of a deck", [&] { ASSERT_TRUE(t.take(nth(4))); }},
        {"a deck inserted before everything", [&] { t.insert({test::makeSection(2, "New")}, TimelineInsertion::beforeSection(deck(0))); }},
        {"an item inserted before the cursor", [&] { t.insert({test::makeSection(1, "One")}, TimelineInsertion::inside(deck(2), *t.cursorID())); }},
        {"the cursor moved to the end", [&] { t.moveItem(*t.cursorID(), TimelineInsertion::end()); }},
        {"take the last item", [&] { ASSERT_TRUE(t.take(ids().last())); }},
        {"the Preview's deck moved first", [&] { t.moveSection(t.document().sections[3].id, deck(0)); }},
        {"the item before the cursor removed", [&] { t.remove(ids()[ids().size() - 2]); }},
        {"a deck folded", [&] { t.toggleSection(deck(1)); }},
        {"the Preview item changed in place", [&] { TimelineItem item = *t.previewItem(); item.slide.title = "Changed"; t.updateItem(item); }},
        {"the Preview removed", [&] { t.remove(*t.previewID()); }},
        {"take the first", [&] { ASSERT_TRUE(t.take(nth(0))); }},
        {"the cursor's deck removed", [&] { t.removeSection(deck(0)); }},
        {"take again after removal", [&] { ASSERT_TRUE(t.take(nth(2))); }},
        {"the cursor removed", [&] { t.remove(*t.cursorID()); }},
    };
    // The order of the steps matters; the check after each step covers every edit kind along the
    // way.
    for (const auto& [name, step] : steps) {
        step();
        expectDocumentOrder(name);
    }
}
