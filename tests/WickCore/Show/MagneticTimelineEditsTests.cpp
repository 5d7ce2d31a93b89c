/*
 * Tests the edit operations of MagneticTimeline: inserting decks, moving items and decks,
 * removing, updating, renaming, collapsing, and swapping pending Google imports for real content.
 * Each test builds a small timeline and applies one edit. It then checks three things: the
 * resulting layout as a titles() string, any refusal sentence caught by failureOf(), and every
 * other piece of state against a TimelineSnapshot taken before the edit. The shared rule is that a
 * committed edit resets automation but never touches what is live. An ignored or refused edit must
 * leave the snapshot exactly equal.
 */
#include "WickCore/Show/MagneticTimeline.h"

#include "Platform/Core/OperatorError.h"
#include "support/DocumentGenerator.h"
#include "support/QtPrinters.h"
#include "support/TimelineBuilders.h"
#include "support/TimelineSnapshot.h"

#include <gtest/gtest.h>
#include <QSet>
#include <functional>

using namespace wick;
using platform::Uuid;
using Kind = TimelineItem::Kind;
using Mode = CleanFrame::Mode;
using Place = TimelineInsertion;
using test::TimelineSnapshot;

namespace {

// Deck A: a1, a2; deck B: b1, b2, b3; deck C: c1. Preview on b2, c1 live and armed.
struct Show {
    // Declared before timeline because members initialise in declaration order, and timeline's
    // initializer reads A, B and C; moving timeline above them would read unconstructed sections.
    TimelineSection A = test::makeSection(2, "a");
    TimelineSection B = test::makeSection(3, "b");
    TimelineSection C = test::makeSection(1, "c");
    MagneticTimeline timeline{test::makeDocument({A, B, C})};

    Show()
    {
        // Taking c1 first makes it the live item, so every committed-edit check below has live
        // state that must survive the edit.
        EXPECT_TRUE(timeline.take(C.items[0].id()));
        timeline.select(B.items[1].id());
    }
    // One-based: a(1) is A.items[0], so a(0) or an index past the deck's size reads out of range;
    // b and c follow the same rule.
    Uuid a(int i) const { return A.items[i - 1].id(); }
    Uuid b(int i) const { return B.items[i - 1].id(); }
    Uuid c(int i) const { return C.items[i - 1].id(); }
};

// Renders the layout as "deck:item,item | deck:item". A fresh Show gives "a:a 1,a 2 | b:b 1,b 2,b
// 3 | c:c 1", so each expected layout below is a plain string comparison.
QString titles(const MagneticTimeline& t)
{
    QStringList decks;
    for (const TimelineSection& section : t.document().sections) {
        QStringList items;
        for (const TimelineItem& item : section.items)
            items << item.title();
        decks << section.title + u':' + items.join(u',');
    }
    return decks.join(u" | ");
}

// Returns the WickError message, or an empty QString when the edit completes. Any other exception
// type propagates and fails the test. The empty result equals Case::message's default, so
// successes and refusals are compared the same way.
QString failureOf(const std::function<void()>& edit)
{
    try {
        edit();
    } catch (const WickError& error) {
        return error.message();
    }
    return {};
}

// committed means the edit applied; nothing means it was ignored without an error; refused means a
// WickError was thrown. The last two must both leave the whole snapshot unchanged.
enum class Outcome { committed, nothing, refused };

} // namespace

TEST(MagneticTimelineEdits, OutcomeTable)
{
    // deck("n", 2) yields a section titled "n" with items "n 1" and "n 2", as the expected layouts
    // below show.
    const auto deck = [](const char* title, int count) { return test::makeSection(count, QString::fromLatin1(title)); };
    using PreviewAfter = std::function<std::optional<Uuid>(const Show&)>;
    struct Case {
        Case(const char* name, std::function<void(Show&)> edit, Outcome outcome, QString layout, QString message = {},
             PreviewAfter preview = {})
            : name(name), edit(std::move(edit)), outcome(outcome), layout(std::move(layout))
            , message(std::move(message)), preview(std::move(preview)) { }
        const char* name;
        std::function<void(Show&)> edit;
        Outcome outcome;
        QString layout;        // deck titles and item titles afterwards
        QString message;       // the refusal's sentence
        PreviewAfter preview;  // expected Preview afterwards; unchanged when empty
    };
    // Preview expectations are functions of the Show, because each case runs on its own freshly
    // built Show and the ids only exist once it is built.
    const auto previewOn = [](std::function<Uuid(const Show&)> id) {
        return [id](const Show& s) { return std::optional<Uuid>(id(s)); };
    };
    // The starting layout of a fresh Show, expected after every ignored or refused edit.
    const QString unchangedLayout = "a:a 1,a 2 | b:b 1,b 2,b 3 | c:c 1";
    const QList<Case> cases{
        {"insert at the end", [&](Show& s) { s.timeline.insert({deck("n", 2), deck("m", 1)}, Place::end()); },
         Outcome::committed, "a:a 1,a 2 | b:b 1,b 2,b 3 | c:c 1 | n:n 1,n 2 | m:m 1", {},
         [](const Show& s) { return std::optional<Uuid>(s.timeline.document().sections[3].items[0].id()); }},
        {"insert before a deck",
         [&](Show& s) { s.timeline.insert({deck("n", 1)}, Place::beforeSection(s.B.id)); }, Outcome::committed,
         "a:a 1,a 2 | n:n 1 | b:b 1,b 2,b 3 | c:c 1", {},
         [](const Show& s) { return std::optional<Uuid>(s.timeline.document().sections[1].items[0].id()); }},
        {"insert inside a deck before its second item",
         [&](Show& s) { s.timeline.insert({deck("n", 2), deck("m", 1)}, Place::inside(s.B.id, s.b(2))); },
         Outcome::committed, "a:a 1,a 2 | b:b 1,n 1,n 2,m 1,b 2,b 3 | c:c 1", {},
         [](const Show& s) { return std::optional<Uuid>(s.timeline.document().sections[1].items[1].id()); }},
        {"insert at a deck's end", [&](Show& s) { s.timeline.insert({deck("n", 1)}, Place::inside(s.A.id)); },
         Outcome::committed, "a:a 1,a 2,n 1 | b:b 1,b 2,b 3 | c:c 1", {},
         [](const Show& s) { return std::optional<Uuid>(s.timeline.document().sections[0].items[2].id()); }},
        {"insert inside whose first given deck is empty keeps the preview",
         [&](Show& s) { s.timeline.insert({deck("e", 0), deck("n", 1)}, Place::inside(s.A.id)); },
         Outcome::committed, "a:a 1,a 2,n 1 | b:b 1,b 2,b 3 | c:c 1", {}, previewOn([](const Show& s) { return s.b(2); })},
        {"insert of nothing at a place that is gone",
         [&](Show& s) { s.timeline.insert({}, Place::beforeSection(Uuid::random())); }, Outcome::nothing,
         unchangedLayout},
        {"insert before a deck that is gone",
         [&](Show& s) { s.timeline.insert({deck("n", 1)}, Place::beforeSection(Uuid::random())); }, Outcome::refused,
         unchangedLayout, "Insertion point no longer exists."},
        {"insert inside a deck that is gone",
         [&](Show& s) { s.timeline.insert({deck("n", 1)}, Place::inside(Uuid::random())); }, Outcome::refused,
         unchangedLayout, "Deck no longer exists."},
        {"insert before a slide that is gone",
         [&](Show& s) { s.timeline.insert({deck("n", 1)}, Place::inside(s.A.id, s.b(1))); }, Outcome::refused,
         unchangedLayout, "Slide insertion point no longer exists."},
        {"insert of an empty deck as a deck", [&](Show& s) { s.timeline.insert({deck("e", 0)}, Place::end()); },
         Outcome::refused, unchangedLayout,
         "Timeline exceeds its development limits or contains duplicate/empty groups."},
        {"insert reaching 201 items",
         [&](Show& s) {
             // The Show already holds 2+3+1 = 6 items, and 195 more gives 201, one past the
             // 200-item limit. Shrinking each slide to 8×8 keeps their pixels to 195×64 = 12,480.
             TimelineSection many = deck("n", 195);
             for (TimelineItem& item : many.items) {
                 item.slide.width = 8;
                 item.slide.height = 8;
             }
             // The refusal must be all-or-nothing: the snapshot comparison fails if even one of
             // the 195 items was kept.
             s.timeline.insert({many}, Place::end());
         },
         Outcome::refused, unchangedLayout,
         "Timeline limit reached: 100 decks, 200 items, 32 million image pixels, 64 MiB of slide images, or 1 GiB "
         "of movies. Nothing was partially inserted."},
        {"move an item to the end", [](Show& s) { s.timeline.moveItem(s.a(1), Place::end()); }, Outcome::committed,
         "a:a 2 | b:b 1,b 2,b 3 | c:c 1 | a 1.pptx:a 1", {}, previewOn([](const Show& s) { return s.b(2); })},
        {"move an item before a deck", [](Show& s) { s.timeline.moveItem(s.b(3), Place::beforeSection(s.A.id)); },
         Outcome::committed, "b 3.pptx:b 3 | a:a 1,a 2 | b:b 1,b 2 | c:c 1", {},
         previewOn([](const Show& s) { return s.b(2); })},
        {"move the preview item inside another deck",
         [](Show& s) { s.timeline.moveItem(s.b(2), Place::inside(s.A.id, s.a(1))); }, Outcome::committed,
         "a:b 2,a 1,a 2 | b:b 1,b 3 | c:c 1", {}, previewOn([](const Show& s) { return s.b(2); })},
        {"move an item to its own deck's end", [](Show& s) { s.timeline.moveItem(s.b(1), Place::inside(s.B.id)); },
         Outcome::committed, "a:a 1,a 2 | b:b 2,b 3,b 1 | c:c 1"},
        {"move the only item of a deck before that deck",
         [](Show& s) { s.timeline.moveItem(s.c(1), Place::beforeSection(s.C.id)); }, Outcome::committed,
         "a:a 1,a 2 | b:b 1,b 2,b 3 | c 1.pptx:c 1"},
        {"move an item before itself", [](Show& s) { s.timeline.moveItem(s.b(2), Place::inside(s.B.id, s.b(2))); },
         Outcome::nothing, unchangedLayout},
        {"move an unknown item", [](Show& s) { s.timeline.moveItem(Uuid::random(), Place::end()); }, Outcome::nothing,
         unchangedLayout},
        {"move an item before a deck that is gone",
         [](Show& s) { s.timeline.moveItem(s.a(1), Place::beforeSection(Uuid::random())); }, Outcome::refused,
         unchangedLayout, "Destination group no longer exists."},
        {"move an item into a deck that is gone",
         [](Show& s) { s.timeline.moveItem(s.a(1), Place::inside(Uuid::random())); }, Outcome::refused,
         unchangedLayout, "Destination deck no longer exists."},
        {"move an item before a slide that is gone",
         [](Show& s) { s.timeline.moveItem(s.a(1), Place::inside(s.B.id, s.a(2))); }, Outcome::refused,
         unchangedLayout, "Destination slide no longer exists."},
        {"move a deck before another", [](Show& s) { s.timeline.moveSection(s.C.id, s.A.id); }, Outcome::committed,
         "c:c 1 | a:a 1,a 2 | b:b 1,b 2,b 3"},
        {"move a deck to the end", [](Show& s) { s.timeline.moveSection(s.A.id, std::nullopt); }, Outcome::committed,
         "b:b 1,b 2,b 3 | c:c 1 | a:a 1,a 2"},
        {"move a deck before itself", [](Show& s) { s.timeline.moveSection(s.A.id, s.A.id); }, Outcome::nothing,
         unchangedLayout},
        {"move an unknown deck", [](Show& s) { s.timeline.moveSection(Uuid::random(), s.A.id); }, Outcome::nothing,
         unchangedLayout},
        {"move a deck before one that is gone", [](Show& s) { s.timeline.moveSection(s.A.id, Uuid::random()); },
         Outcome::refused, unchangedLayout, "Destination group no longer exists."},
        {"remove the preview item", [](Show& s) { s.timeline.remove(s.b(2)); }, Outcome::committed,
         "a:a 1,a 2 | b:b 1,b 3 | c:c 1", {}, previewOn([](const Show& s) { return s.a(1); })},
        {"remove a deck's last item", [](Show& s) { s.timeline.remove(s.c(1)); }, Outcome::committed,
         "a:a 1,a 2 | b:b 1,b 2,b 3"},
        {"remove an unknown item still commits", [](Show& s) { s.timeline.remove(Uuid::random()); },
         Outcome::committed, unchangedLayout},
        {"remove a deck", [](Show& s) { s.timeline.removeSection(s.B.id); }, Outcome::committed, "a:a 1,a 2 | c:c 1", {},
         previewOn([](const Show& s) { return s.a(1); })},
        {"remove an unknown deck still commits", [](Show& s) { s.timeline.removeSection(Uuid::random()); },
         Outcome::committed, unchangedLayout},
        {"update an item",
         [](Show& s) {
             // A copy of b1 keeps its id, which is how updateItem finds the item to replace. A
             // 5-second advance lies inside the 0.1 s to 24 h range, so the update commits.
             TimelineItem item = s.B.items[0];
             item.slide.title = "renamed";
             item.advance = TimelineAdvance::after(5);
             s.timeline.updateItem(item);
         },
         Outcome::committed, "a:a 1,a 2 | b:renamed,b 2,b 3 | c:c 1"},
        {"update an unknown item", [](Show& s) { s.timeline.updateItem(test::makeItem()); }, Outcome::nothing,
         unchangedLayout},
        {"update with a delay out of range",
         [](Show& s) {
             TimelineItem item = s.B.items[0];
             // 0.01 s is below the 0.1 s lower bound, so the update is refused and b1 keeps its
             // old title and timing.
             item.advance = TimelineAdvance::after(0.01);
             s.timeline.updateItem(item);
         },
         Outcome::refused, unchangedLayout, "Automatic timing must be between 0.1 seconds and 24 hours."},
        {"rename", [](Show& s) { s.timeline.rename("Gala"); }, Outcome::committed, unchangedLayout},
        {"rename to 501 characters", [](Show& s) { s.timeline.rename(QString(501, u'x')); }, Outcome::refused,
         unchangedLayout, "Timeline exceeds its development limits or contains duplicate/empty groups."},
    };
    // Each case builds its own Show, so no edit leaks into the next case; SCOPED_TRACE names the
    // failing case in the report.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Show show;
        const TimelineSnapshot before(show.timeline);
        // Wrapping the edit turns a refusal into its message; the message must then equal the
        // case's sentence, which is empty for every non-refused case.
        const QString message = failureOf([&] { c.edit(show); });
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(titles(show.timeline), c.layout);
        switch (c.outcome) {
        case Outcome::committed:
            // Every commit, including removing an unknown id, must issue a new automation token
            // and disarm automation. The live item, cursor, mode, live token and live image must
            // all stay as they were.
            EXPECT_NE(show.timeline.automationToken(), before.automationToken);
            EXPECT_FALSE(show.timeline.automationArmed());
            EXPECT_EQ(show.timeline.liveItem(), before.liveItem);
            EXPECT_EQ(show.timeline.cursorID(), before.cursorID);
            EXPECT_EQ(show.timeline.mode(), before.mode);
            EXPECT_EQ(show.timeline.liveToken(), before.liveToken);
            EXPECT_EQ(show.timeline.livePNG(), before.livePNG);
            // Where a case gives no preview expectation, the Preview must still be on b2, the item
            // the Show selected.
            EXPECT_EQ(show.timeline.previewID(), c.preview ? c.preview(show) : before.previewID);
            break;
        case Outcome::nothing:
        case Outcome::refused:
            // Ignored and refused edits are compared against the full snapshot, so they must not
            // even bump the automation token.
            EXPECT_TRUE(test::unchanged(before, show.timeline));
            break;
        }
    }
}

// Checks the deck that moveItem creates when the destination is the end or a position before a
// deck.
TEST(MagneticTimelineEdits, MovedItemsGetADeckOfTheirOwn)
{
    Show show;
    TimelineItem unnamed = show.A.items[1];
    // An empty source name makes the new deck take the slide title "a 2". Elsewhere the title
    // comes from the source name, as in "a 1.pptx".
    unnamed.sourceName.clear();
    show.timeline.updateItem(unnamed);
    show.timeline.moveItem(show.a(2), Place::end());
    const TimelineSection& moved = show.timeline.document().sections.last();
    EXPECT_EQ(moved.title, "a 2") << "the slide title stands in for an empty source name";
    EXPECT_EQ(moved.format, "Moved item");
    EXPECT_FALSE(moved.collapsed);
    EXPECT_EQ(moved.googleDeckID, std::nullopt);
    // A keeps a1 after the move, so the first three sections are still A, B and C; the moved
    // item's deck must carry a fresh id distinct from all three.
    EXPECT_FALSE(test::sectionIDs(show.timeline.document()).mid(0, 3).contains(moved.id));

    const Uuid oldDeck = show.C.id;
    // c1 is the only item in C, so moving it before its own deck empties C. C is dropped, and a
    // new deck is created for c1 in its place.
    show.timeline.moveItem(show.c(1), Place::beforeSection(oldDeck));
    EXPECT_FALSE(test::sectionIDs(show.timeline.document()).contains(oldDeck))
        << "the item's own deck was dropped and a new one took its place";
    // The play order before and after is a1, b1, b2, b3, c1, a2, so c1 stays at index 4 even
    // though its deck changed.
    EXPECT_EQ(test::itemIDs(show.timeline.document()).indexOf(show.c(1)), 4) << "play order unchanged";
}

// Collapsing is a view change, so it must not invalidate automation the way committed edits do.
TEST(MagneticTimelineEdits, TogglingADeckIsNotAnEdit)
{
    Show show;
    const TimelineSnapshot before(show.timeline);
    show.timeline.toggleSection(show.B.id);
    EXPECT_TRUE(show.timeline.document().sections[1].collapsed);
    EXPECT_EQ(show.timeline.automationToken(), before.automationToken);
    // The token issued before the toggle still authorises automating c1, which shows the token did
    // not change.
    EXPECT_TRUE(show.timeline.canAutomate(show.c(1), before.automationToken));
    show.timeline.toggleSection(show.B.id);
    // Toggling twice restores collapsed to false, and the whole snapshot then matches; the unknown
    // id below is ignored without an error.
    EXPECT_TRUE(test::unchanged(before, show.timeline));
    show.timeline.toggleSection(Uuid::random());
    EXPECT_TRUE(test::unchanged(before, show.timeline));
}

TEST(MagneticTimelineEdits, PendingGoogleDecksAreReplacedInPlace)
{
    // The same deck id ties the placeholder item, the pending section and the replacement
    // together; replacePendingGoogle refuses whenever they disagree.
    const QString deckID = "pendingDeck_0123";
    TimelineItem placeholder = test::makeItem(Kind::blocked, "pending");
    placeholder.googleDeckID = deckID;
    TimelineSection pending = test::makeSection({placeholder}, "Google Slides — pending import");
    pending.googleDeckID = deckID;
    pending.collapsed = true;
    const TimelineSection first = test::makeSection(1, "first");
    const TimelineSection last = test::makeSection(1, "last");
    // The pending deck sits between two others, so a replacement made in place shows up at index 1
    // with the section count still 3.
    const TimelineDocument document = test::makeDocument({first, pending, last});

    TimelineSection pages = test::makeSection(3, "page");
    pages.title = "Quarterly review";
    pages.format = "Google Slides snapshot";
    pages.googleDeckID = deckID;

    // Each refusal changes exactly one of three things: the document copy, the replacement
    // section, or the target id. Any one change must produce the same sentence.
    struct Refusal {
        const char* name;
        std::function<void(TimelineDocument&, TimelineSection&, Uuid&)> change;
    };
    const QList<Refusal> refusals{
        {"deck gone", [](TimelineDocument&, TimelineSection&, Uuid& id) { id = Uuid::random(); }},
        {"a non-blocked item in the deck",
         [](TimelineDocument& d, TimelineSection&, Uuid&) { d.sections[1].items.append(test::makeItem()); }},
        {"another deck identifier",
         [](TimelineDocument&, TimelineSection& r, Uuid&) { r.googleDeckID = QStringLiteral("otherDeck_0123"); }},
        {"identifier absent on the new deck", [](TimelineDocument&, TimelineSection& r, Uuid&) { r.googleDeckID.reset(); }},
        {"identifier absent on the pending deck",
         [](TimelineDocument& d, TimelineSection&, Uuid&) { d.sections[1].googleDeckID.reset(); }},
    };
    for (const Refusal& r : refusals) {
        // Fresh copies on each pass keep one refusal's change from leaking into the next.
        TimelineDocument changed = document;
        TimelineSection replacement = pages;
        Uuid target = pending.id;
        r.change(changed, replacement, target);
        MagneticTimeline timeline(changed);
        const TimelineSnapshot before(timeline);
        EXPECT_EQ(failureOf([&] { timeline.replacePendingGoogle(target, replacement); }),
                  "The pending Google deck changed. Import it as a new deck instead.")
            << r.name;
        EXPECT_TRUE(test::unchanged(before, timeline)) << r.name;
    }

    MagneticTimeline timeline(document);
    // The successful replacement keeps the pending section's id but takes the title, format and
    // items from pages. It clears collapsed, although the pending deck was collapsed, and moves
    // the Preview to the first page.
    timeline.replacePendingGoogle(pending.id, pages);
    const TimelineSection& replaced = timeline.document().sections[1];
    EXPECT_EQ(replaced.id, pending.id);
    EXPECT_EQ(replaced.title, "Quarterly review");
    EXPECT_EQ(replaced.format, "Google Slides snapshot");
    EXPECT_EQ(replaced.items, pages.items);
    EXPECT_FALSE(replaced.collapsed);
    EXPECT_EQ(timeline.previewID(), pages.items[0].id());
    EXPECT_EQ(timeline.document().sections.size(), 3);
}

TEST(MagneticTimelineEdits, PendingGoogleSlidesAreReplacedByTheirPages)
{
    const QString deckID = "pendingDeck_0123";
    TimelineItem placeholder = test::makeItem(Kind::blocked, "pending");
    placeholder.googleDeckID = deckID;
    // The placeholder sits between x and y so the test can see the pages spliced in exactly at its
    // position.
    const TimelineSection deck = test::makeSection({test::makeItem(Kind::slide, "x"), placeholder,
                                                    test::makeItem(Kind::slide, "y")}, "deck");
    const TimelineDocument document = test::makeDocument({deck});
    const QList<TimelineItem> pages = test::makeSection(3, "page").items;

    struct Refusal {
        const char* name;
        Uuid item;
        QString deck;
    };
    // Each case breaks one precondition: the item id is unknown, the item is a slide rather than
    // blocked, or the deck id does not match the placeholder's.
    const QList<Refusal> refusals{
        {"item gone", Uuid::random(), deckID},
        {"item not blocked", deck.items[0].id(), deckID},
        {"another deck identifier", placeholder.id(), "otherDeck_0123"},
    };
    for (const Refusal& r : refusals) {
        MagneticTimeline timeline(document);
        const TimelineSnapshot before(timeline);
        EXPECT_EQ(failureOf([&] { timeline.replacePendingGoogleItem(r.item, r.deck, pages); }),
                  "The pending Google slide insertion changed.")
            << r.name;
        EXPECT_TRUE(test::unchanged(before, timeline)) << r.name;
    }

    MagneticTimeline timeline(document);
    // The three pages replace the placeholder in order, and the Preview moves to the first page.
    timeline.replacePendingGoogleItem(placeholder.id(), deckID, pages);
    EXPECT_EQ(titles(timeline), "deck:x,page 1,page 2,page 3,y");
    EXPECT_EQ(timeline.previewID(), pages[0].id());

    MagneticTimeline emptied(document);
    // With an empty page list the placeholder is simply removed; the expected Preview is empty
    // even though x and y remain.
    emptied.replacePendingGoogleItem(placeholder.id(), deckID, {});
    EXPECT_EQ(titles(emptied), "deck:x,y");
    EXPECT_EQ(emptied.previewID(), std::nullopt) << "no new item, no Preview";
}

// Thousands of random edits, with places and ids that exist and ones that do not, on generated
// timelines: the timeline must stay valid and magnetic, never touch what is on air, and change
// nothing at all when it refuses an edit.
TEST(MagneticTimelineEdits, RandomEditsKeepTheTimelineConsistent)
{
    // 40 seeds times 60 steps gives 2,400 edits. Fixed seeds let a failure be replayed from the
    // traced seed and step.
    for (quint64 seed = 1; seed <= 40; ++seed) {
        test::DocumentGenerator generator(seed, {.maxSections = 5, .maxItemsPerSection = 4});
        TimelineDocument start = generator.document();
        MagneticTimeline timeline(start);
        // The first item that can be taken goes live, so the on-air checks have something to
        // guard; documents with no takeable item run with nothing live.
        std::optional<Uuid> itemToTake;
        start.forEachItem([&](const TimelineItem& item) {
            if (!itemToTake && item.canTake())
                itemToTake = item.id();
        });
        if (itemToTake) {
            ASSERT_TRUE(timeline.take(itemToTake));
        }

        // About 15% of picks, and every pick when there are no items, use a random id that matches
        // nothing, so the ignore and refusal paths are exercised.
        const auto someItem = [&]() -> Uuid {
            const QList<Uuid> ids = test::itemIDs(timeline.document());
            if (ids.isEmpty() || generator.chance(0.15))
                return generator.uuid();
            // between is inclusive here, since size - 1 is the last valid index.
            return ids[generator.between(0, int(ids.size()) - 1)];
        };
        const auto someSection = [&]() -> Uuid {
            const QList<Uuid> ids = test::sectionIDs(timeline.document());
            if (ids.isEmpty() || generator.chance(0.15))
                return generator.uuid();
            return ids[generator.between(0, int(ids.size()) - 1)];
        };
        // The four place kinds are: end, before a deck, end of a deck, and before an item in a
        // deck. Each section and item is drawn by the pickers above, so it may not exist.
        const auto somePlace = [&]() -> TimelineInsertion {
            switch (generator.between(0, 3)) {
            case 0: return Place::end();
            case 1: return Place::beforeSection(someSection());
            case 2: return Place::inside(someSection());
            default: return Place::inside(someSection(), someItem());
            }
        };

        for (int step = 0; step < 60; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            const TimelineSnapshot before(timeline);
            bool threw = false;
            try {
                // between(0, 8) yields nine branches, and 8 falls through to default, which only
                // changes the selection.
                switch (generator.between(0, 8)) {
                case 0: {
                    QList<TimelineSection> decks;
                    // Zero to two decks are inserted; zero exercises inserting nothing at a place
                    // that may not exist.
                    for (int i = generator.between(0, 2); i > 0; --i)
                        decks.append(generator.section());
                    timeline.insert(decks, somePlace());
                    break;
                }
                case 1: timeline.moveItem(someItem(), somePlace()); break;
                case 2:
                    timeline.moveSection(someSection(),
                                         generator.chance(0.3) ? std::nullopt : std::optional<Uuid>(someSection()));
                    break;
                case 3: timeline.remove(someItem()); break;
                case 4:
                    // This step removes a deck only about 30% of the time; otherwise it makes no
                    // edit at all.
                    if (generator.chance(0.3))
                        timeline.removeSection(someSection());
                    break;
                case 5: {
                    const QList<TimelineItem> items = timeline.document().items();
                    if (items.isEmpty())
                        break;
                    TimelineItem item = items[generator.between(0, int(items.size()) - 1)];
                    // About 20% of updates use 0.01 s, below the 0.1 s minimum, to force a
                    // refusal.
                    item.advance = generator.chance(0.2) ? TimelineAdvance::after(0.01) : generator.advance();
                    item.slide.notes = generator.text();
                    timeline.updateItem(item);
                    break;
                }
                // About 10% of renames use 501 characters, which the table above shows is refused.
                case 6: timeline.rename(generator.chance(0.1) ? QString(501, u'x') : generator.text()); break;
                case 7: timeline.toggleSection(someSection()); break;
                default: timeline.select(someItem()); break;
                }
            } catch (const WickError&) {
                threw = true;
            }

            if (threw) {
                // A refused edit must leave everything equal to the snapshot; the remaining checks
                // apply only to edits that did not throw.
                ASSERT_TRUE(test::unchanged(before, timeline));
                continue;
            }
            const TimelineDocument& document = timeline.document();
            // validate throws on a document that breaks the timeline's structural rules.
            ASSERT_NO_THROW(document.validate());
            const QList<Uuid> ids = test::itemIDs(document);
            // The set collapses duplicates, so equal sizes mean no item id appears twice.
            ASSERT_EQ(QSet<Uuid>(ids.cbegin(), ids.cend()).size(), ids.size());
            // The Preview must be empty exactly when the timeline has no items, and otherwise must
            // point at an item that exists.
            if (ids.isEmpty()) {
                ASSERT_EQ(timeline.previewID(), std::nullopt);
            } else {
                ASSERT_TRUE(timeline.previewID().has_value());
                ASSERT_TRUE(ids.contains(*timeline.previewID()));
            }
            // No edit may disturb what is on air: live item, cursor, mode, live token and live
            // image.
            ASSERT_EQ(timeline.liveItem(), before.liveItem);
            ASSERT_EQ(timeline.cursorID(), before.cursorID);
            ASSERT_EQ(timeline.mode(), before.mode);
            ASSERT_EQ(timeline.liveToken(), before.liveToken);
            ASSERT_EQ(timeline.livePNG(), before.livePNG);
            // An unchanged token keeps the armed state it had; a new token always comes disarmed.
            if (timeline.automationToken() == before.automationToken) {
                ASSERT_EQ(timeline.automationArmed(), before.automationArmed);
            } else {
                ASSERT_FALSE(timeline.automationArmed());
            }
        }
    }
}
