/*
 * Tests that WickModel's move commands count as an edit only when they really change the order,
 * and that the insertion label keeps naming the item it stands before. Each drop case builds a
 * fresh one-deck, two-item rig and takes the first item so automatic timing is armed. It then
 * snapshots the status and the document, runs one drop, and checks error, dirty flag, status,
 * armed timing and document against that snapshot. The label test adds a second deck, moves the
 * named item into it, then points the insertion at a random id.
 */
#include "WickUI/Model/WickModel.h"

#include "Platform/Core/Uuid.h"
#include "support/ModelRig.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using platform::Uuid;

// A drop that moves nothing is no edit: the show stays clean, the status and the armed automatic
// timing of what is on air stay, and nothing is reported. A real move is an edit.
TEST(WickModelEdit, ADropThatMovesNothingChangesNothing)
{
    // Every expectation in the loop follows from moves alone: dirty, edited status, disarmed
    // timing and a changed document all hold together or not at all.
    struct Case {
        const char* what;
        std::function<void(WickModel&, const TimelineSection& deck)> drop;
        bool moves;
    };
    // Ids come from the deck snapshot taken before the drop, so cases name items by their starting
    // position.
    const auto item = [](const TimelineSection& deck, int n) { return deck.items.at(n).id(); };
    const QList<Case> cases{
        {"a vanished item", [](WickModel& m, const TimelineSection&) {
             m.move(Uuid::random(), TimelineInsertion::end(), false);
         }, false},
        {"an item before itself", [&](WickModel& m, const TimelineSection& d) {
             m.move(item(d, 0), TimelineInsertion::inside(d.id, item(d, 0)), false);
         }, false},
        {"an item before the item after it", [&](WickModel& m, const TimelineSection& d) {
             // Putting item 0 before item 1 leaves it at index 0, so the order stays 0, 1.
             m.move(item(d, 0), TimelineInsertion::inside(d.id, item(d, 1)), false);
         }, false},
        {"the last item at its deck's end", [&](WickModel& m, const TimelineSection& d) {
             // An insertion with no item places at the deck's end, where item 1 already is.
             m.move(item(d, 1), TimelineInsertion::inside(d.id), false);
         }, false},
        {"Move earlier on the first item", [](WickModel& m, const TimelineSection&) { m.moveSelected(-1); }, false},
        {"a vanished deck", [](WickModel& m, const TimelineSection&) {
             m.move(Uuid::random(), TimelineInsertion::end(), true);
         }, false},
        {"a deck before itself", [](WickModel& m, const TimelineSection& d) {
             m.move(d.id, TimelineInsertion::beforeSection(d.id), true);
         }, false},
        {"the last deck to the end", [](WickModel& m, const TimelineSection& d) {
             // The rig's only deck is also its last, so moving it to the end changes nothing.
             m.move(d.id, TimelineInsertion::end(), true);
         }, false},
        {"the first item after the second", [&](WickModel& m, const TimelineSection& d) {
             // Item 0 at the end of a two-item deck gives the order 1, 0: the one real edit.
             m.move(item(d, 0), TimelineInsertion::inside(d.id), false);
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig per case keeps one drop's effects out of the next.
        ModelRig rig(true);
        WickModel& model = *rig;
        ASSERT_EQ(model.show().document().sections.size(), 1);
        const TimelineSection deck = model.show().document().sections.first();
        ASSERT_EQ(deck.items.size(), 2);
        // Taking puts an item on air and arms automatic timing, which a real edit is expected to
        // disarm.
        model.take();
        ASSERT_TRUE(model.show().automationArmed());
        const QString status = model.status();
        const TimelineDocument before = model.show().document();

        c.drop(model, deck);
        EXPECT_FALSE(model.error()) << model.error().value_or("").toStdString();
        EXPECT_EQ(model.dirty(), c.moves);
        EXPECT_EQ(model.status(), c.moves ? WickModel::editedStatus : status);
        EXPECT_EQ(model.show().automationArmed(), !c.moves);
        EXPECT_EQ(model.show().document() == before, !c.moves);
    }
}

// The insertion point's label names the item it stands before wherever that item now is, and
// says so when it is gone.
TEST(WickModelEdit, TheInsertionLabelNamesTheItemItStandsBefore)
{
    ModelRig rig(true);
    WickModel& model = *rig;
    model.addSlide("Closing", "");
    ASSERT_EQ(model.show().document().sections.size(), 2);
    const TimelineSection welcome = model.show().document().sections[0];
    const TimelineSection closing = model.show().document().sections[1];
    const TimelineItem second = welcome.items.at(1);
    model.setInsertion(TimelineInsertion::inside(welcome.id, second.id()));
    EXPECT_EQ(model.insertionLabel(), "Inside " + welcome.title + ", before " + second.title());

    // Moved into the other deck, it is still the item named.
    model.move(second.id(), TimelineInsertion::inside(closing.id), false);
    ASSERT_EQ(model.show().document().sections[1].items.last().id(), second.id());
    // The insertion still names the welcome deck, though the item now lives in the closing one;
    // the label is expected to follow the item's own title.
    model.setInsertion(TimelineInsertion::inside(welcome.id, second.id()));
    EXPECT_EQ(model.insertionLabel(), "Inside " + welcome.title + ", before " + second.title());

    // A random id matches no item, so the label falls back to the removed-item wording.
    model.setInsertion(TimelineInsertion::inside(welcome.id, Uuid::random()));
    EXPECT_EQ(model.insertionLabel(), "Inside " + welcome.title + ", before removed item");
}
