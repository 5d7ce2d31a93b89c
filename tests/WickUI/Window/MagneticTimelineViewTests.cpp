/*
 * Tests the magnetic timeline view, the row of deck groups, slide cards, insertion gaps and the
 * append tile, against a model held by a ModelRig. Each test builds a Strip, which owns a shown
 * view, then drives the model directly or through the view's own widgets, and checks that the
 * widgets follow. The helpers in the anonymous namespace read the view's state (item ids, gap
 * positions, chosen gaps, clips by id) or feed it drops the way the platform would. The view's
 * rebuilds() counter tells a full rebuild of the row apart from a restyle of cards that stay in
 * place. Most tests assume the fixed 1200 x 300 strip, so the sizes and pixel positions they check
 * depend on it.
 */
#include "WickUI/Window/MagneticTimelineView.h"

#include "Platform/Core/Uuid.h"
#include "WickUI/Model/WickModel.h"
#include "WickUI/Window/SlideThumbnailCache.h"
#include "WickUI/Window/Theme.h"
#include "WickUI/Window/TimelineAppendTile.h"
#include "WickUI/Window/TimelineClip.h"
#include "WickUI/Window/TimelineDragPayload.h"
#include "WickUI/Window/TimelineDropZone.h"
#include "WickUI/Window/TimelineGap.h"
#include "WickUI/Window/TimelineGroup.h"
#include "support/ImageFixture.h"
#include "support/ModelRig.h"
#include "support/OpenedShow.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QMouseEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QRegion>
#include <QPaintEvent>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>
#include <memory>
#include <gtest/gtest.h>

using namespace wick;
using namespace wick::test;
using platform::Uuid;
using Place = TimelineInsertion::Place;

namespace {

// Reads the show's items in timeline order. The tests refer to items by these ids, not by card
// index, because moves and rebuilds reorder or recreate the cards.
QList<Uuid> itemIDs(WickModel& model)
{
    QList<Uuid> ids;
    for (const TimelineItem& item : model.show().items())
        ids.append(item.id());
    return ids;
}

// Reads each gap's insertion position in the order the view holds them; the tests compare the
// result with a full expected list.
QList<TimelineInsertion> positions(const MagneticTimelineView& view)
{
    QList<TimelineInsertion> positions;
    for (TimelineGap* gap : view.gaps())
        positions.append(gap->position());
    return positions;
}

// Returns the index of every gap that reports itself chosen. A consistent view gives exactly one,
// for example {0} on an empty timeline, where the end is the only gap.
QList<int> chosen(const MagneticTimelineView& view)
{
    QList<int> indexes;
    const QList<TimelineGap*> gaps = view.gaps();
    for (int n = 0; n < gaps.size(); ++n) {
        if (gaps[n]->chosen())
            indexes.append(n);
    }
    return indexes;
}

// Finds a widget's action by its exact text. When none matches it records a non-fatal failure and
// returns nullptr, so the test goes on to its other checks.
QAction* action(QWidget* widget, const QString& text)
{
    for (QAction* candidate : widget->actions()) {
        if (candidate->text() == text)
            return candidate;
    }
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
}

// Looks a card up by item id, since card widgets are replaced on a rebuild. Returns nullptr when
// no card shows the item, as happens when its deck is folded or the item is removed.
TimelineClip* clipFor(const MagneticTimelineView& view, const Uuid& id)
{
    for (TimelineClip* clip : view.clips()) {
        if (clip->item().id() == id)
            return clip;
    }
    return nullptr;
}

// Drops DATA onto the widget as the platform delivers a drop, and waits until the model has
// read it (and finished what it started).
bool drop(QWidget* target, QMimeData& data, WickModel& model)
{
    // The enter event comes before the drop, as in a real drag, so the target sees the same
    // sequence it would get from the platform. Both carry move and copy, which leaves the target
    // free to accept either.
    QDragEnterEvent enter(QPoint(4, 4), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(4, 4), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    // The wait allows 60 s because a drop may start an import that runs on after dropEvent
    // returns; working() going false means the model is done. The result is the drop's acceptance,
    // whatever the wait gave.
    EXPECT_TRUE(waitUntil([&] { return !model.working(); }, std::chrono::seconds(60)));
    return dropped.isAccepted();
}

bool dragOnto(QWidget* target, const Uuid& id, bool group, WickModel& model)
{
    // The payload comes from TimelineDragPayload, with GROUP marking a whole deck rather than one
    // card. The test owns the mime data, because no QDrag takes it over.
    std::unique_ptr<QMimeData> data(TimelineDragPayload::mimeData(id, group));
    return drop(target, *data, model);
}

// The real decoder, its calls counted in CALLS.
SlideThumbnailCache::Decoder countedDecoder(const std::shared_ptr<std::atomic<int>>& calls)
{
    // The lambda copies the shared pointer, so the counter lives as long as the cache keeps the
    // decoder. It counts every call and then decodes for real. The counter is atomic so the test
    // can read it even if the cache decodes on another thread.
    return [calls](const QByteArray& png, QSize box) {
        ++*calls;
        return SlideThumbnailCache::decode(png, box);
    };
}

struct Strip {
    // CACHE may be null, which gives a view with no thumbnail cache of the test's own. &*rig hands
    // the view the rig's model.
    explicit Strip(ModelRig& rig, SlideThumbnailCache* cache = nullptr) : view(&*rig, cache)
    {
        // The fixed 1200 x 300 size makes the measured gap and card sizes repeatable. Showing the
        // view lets layout and painting run.
        view.resize(1200, 300);
        view.show();
    }
    MagneticTimelineView view;
};

} // namespace

TEST(MagneticTimelineView, AnEmptyTimelineOffersOnlyTheEndAndTheTile)
{
    ModelRig rig;
    Strip strip(rig);
    const MagneticTimelineView& view = strip.view;
    EXPECT_EQ(view.countText(), QString::fromUtf8("0 items \u00B7 no gaps"));
    EXPECT_TRUE(view.groups().isEmpty());
    ASSERT_EQ(view.gaps().size(), 1);
    EXPECT_EQ(view.gaps()[0]->position(), TimelineInsertion::end());
    // A top-level gap stands as tall as the append tile (177); gaps inside a deck match the
    // 127-pixel cards, as the next test checks.
    EXPECT_EQ(view.gaps()[0]->height(), 177);
    EXPECT_EQ(view.gaps()[0]->width(), 24);
    // With nothing else to pick, the end gap starts chosen.
    EXPECT_EQ(chosen(view), QList<int>{0});
    EXPECT_EQ(view.appendTile()->prompt(), "Drop presentations, photos or videos");
    EXPECT_EQ(view.appendTile()->size(), QSize(270, 177));
    // Insert-after-selection stays disabled here because nothing is in Preview.
    EXPECT_FALSE(view.insertAfterSelectionButton()->isEnabled());
    EXPECT_TRUE(view.insertAtEndButton()->isEnabled());
    EXPECT_EQ(view.insertionText(), "End of timeline");
    EXPECT_EQ(view.gaps()[0]->accessibleName(), "Insert at this point in the timeline, at the end");
    EXPECT_EQ(view.gaps()[0]->toolTip(), "Choose this insertion point, or drop files here");
}

TEST(MagneticTimelineView, LaysOutDecksCardsAndInsertionPointsInOrder)
{
    ModelRig rig;
    // The third argument of pictureDeck folds the Appendix deck, which the checks on the folded
    // group below confirm.
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 3), pictureDeck("Appendix", 2, true)}));
    Strip strip(rig);
    const MagneticTimelineView& view = strip.view;
    const TimelineSection talk = rig->show().document().sections[0];
    const TimelineSection appendix = rig->show().document().sections[1];

    EXPECT_EQ(view.countText(), QString::fromUtf8("5 items \u00B7 no gaps"));
    // Expected order: a gap before each deck, one before each card of an unfolded deck, one at
    // that deck's end (inside with no item), and the timeline's end. The folded Appendix adds only
    // its before-gap, so 1 + 3 + 1 + 1 + 1 = 7.
    const QList<TimelineInsertion> expected{
        TimelineInsertion::beforeSection(talk.id),
        TimelineInsertion::inside(talk.id, talk.items[0].id()),
        TimelineInsertion::inside(talk.id, talk.items[1].id()),
        TimelineInsertion::inside(talk.id, talk.items[2].id()),
        TimelineInsertion::inside(talk.id),
        TimelineInsertion::beforeSection(appendix.id),
        TimelineInsertion::end(),
    };
    EXPECT_EQ(positions(view), expected);
    QList<int> heights;
    for (TimelineGap* gap : view.gaps())
        heights.append(gap->height());
    // Only the gaps inside the unfolded Talk deck are card height; the top-level ones keep the
    // tile's 177.
    EXPECT_EQ(heights, (QList<int>{177, 127, 127, 127, 127, 177, 177}));
    // Three clips, because the folded Appendix builds no cards.
    ASSERT_EQ(view.clips().size(), 3);
    EXPECT_EQ(view.clips()[1]->item().title(), "Talk 2");
    // Once the timeline holds items, the tile's prompt changes from the empty-state text.
    EXPECT_EQ(view.appendTile()->prompt(), "Drop here to append");

    // The folded deck: its format, no cards, and a click puts its first item in Preview.
    ASSERT_EQ(view.groups().size(), 2);
    TimelineGroup* folded = view.groups()[1];
    EXPECT_TRUE(folded->clips().isEmpty());
    EXPECT_TRUE(folded->gaps().isEmpty());
    ASSERT_NE(folded->collapsedCard(), nullptr);
    EXPECT_TRUE(folded->collapsedCard()->accessibleName().startsWith("PDF"));
    EXPECT_EQ(folded->collapsedCard()->size(), QSize(224, 127));
    EXPECT_EQ(view.groups()[0]->chevron()->accessibleName(), "Collapse Talk");
    EXPECT_EQ(folded->chevron()->accessibleName(), "Expand Appendix");
    EXPECT_EQ(folded->cloud(), nullptr);
    // Clicking the folded card puts the deck's first item into Preview without unfolding the deck.
    folded->collapsedCard()->click();
    EXPECT_EQ(rig->show().previewID(), appendix.items[0].id());
}

// Deck and item titles come from outside (a remote deck, a file): the deck's header and its
// tooltip, a card's tooltip and the insertion line read as they stand, never as markup.
TEST(MagneticTimelineView, ShowsOutsideTitlesAsTheyStand)
{
    // The title holds markup and an image tag. If any label rendered it as rich text, the text
    // shown would lose the tags and could load a picture.
    const QString title = QStringLiteral("<b>x</b><img src='p.png'>");
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck(title, 2)}));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    // Finds a label by its raw text. Finding the header by the exact title shows it stores the
    // title unchanged.
    const auto labelReading = [&](const QString& text) -> QLabel* {
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text() == text)
                return label;
        return nullptr;
    };
    ASSERT_EQ(view.groups().size(), 1);
    QLabel* header = labelReading(title);
    ASSERT_TRUE(header);
    // shownText renders the text in the label's format. Equal to the title means it is displayed
    // as plain text.
    EXPECT_EQ(shownText(header->text(), header->textFormat()), title);
    EXPECT_EQ(shownText(header->toolTip()), title);
    ASSERT_EQ(view.clips().size(), 2);
    EXPECT_EQ(view.clips()[1]->item().title(), title + " 2");
    EXPECT_EQ(shownText(view.clips()[1]->toolTip()), title + " 2");

    // Gap 2 is inside the deck before its second card: gap 0 stands before the deck and gap 1
    // before card 1.
    view.gaps()[2]->click();
    QLabel* insertion = labelReading(view.insertionText());
    ASSERT_TRUE(insertion);
    EXPECT_EQ(shownText(insertion->text(), insertion->textFormat()), "Inside " + title + ", before " + title + " 2");
}

TEST(MagneticTimelineView, InsertionPointsFollowTheModelAndTheTileChoosesTheEndThenAddsFiles)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 2), pictureDeck("Close", 1)}));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    // After a show is opened the end gap, the last one, is chosen.
    const int last = int(view.gaps().size()) - 1;
    EXPECT_EQ(chosen(view), QList<int>{last});

    // Clicking a gap writes its position into the model, and the chosen mark moves to that gap
    // alone.
    view.gaps()[2]->click();
    EXPECT_EQ(rig->insertion(), view.gaps()[2]->position());
    EXPECT_EQ(chosen(view), QList<int>{2});
    EXPECT_EQ(view.insertionText(), "Inside Talk, before Talk 2");

    view.insertAtEndButton()->click();
    EXPECT_EQ(rig->insertion(), TimelineInsertion::end());
    EXPECT_EQ(chosen(view), QList<int>{last});

    // After selection: disabled without a Preview item, then the point after it.
    rig->select(rig->show().items()[0].id());
    ASSERT_TRUE(view.insertAfterSelectionButton()->isEnabled());
    view.insertAfterSelectionButton()->click();
    EXPECT_EQ(chosen(view), QList<int>{2});

    // The tile: the end first, then the panel for adding files, whose choice is imported there.
    rig.panels->files = QStringList{rig.png("added.png")};
    view.appendTile()->click();
    EXPECT_EQ(rig.panels->shown, 1);
    ASSERT_TRUE(waitUntil([&] { return !rig->working(); }, std::chrono::seconds(60)));
    // Three items plus the one imported make four, and the new one is last.
    EXPECT_EQ(rig->show().items().size(), 4);
    EXPECT_EQ(rig->show().items().last().sourceName, "added.png");
    EXPECT_EQ(rig->insertion(), TimelineInsertion::end());
    // The import added a gap, so the last index is worked out again.
    EXPECT_EQ(chosen(view), QList<int>{int(view.gaps().size()) - 1});
}

TEST(MagneticTimelineView, PreviewAndOutputOnlyRestyleTheCards)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 3)}));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    // The baseline rebuild count. Preview, take, clear and in-place edits must leave it unchanged,
    // because they only restyle.
    const int built = view.rebuilds();
    const QList<Uuid> ids = itemIDs(*rig);

    clipFor(view, ids[1])->click();
    EXPECT_EQ(rig->show().previewID(), ids[1]);
    EXPECT_TRUE(clipFor(view, ids[1])->preview());
    EXPECT_FALSE(clipFor(view, ids[0])->preview());

    // Take sends the Preview item to the output, so its card gets the output mark.
    rig->take();
    EXPECT_TRUE(clipFor(view, ids[1])->onOutput());
    clipFor(view, ids[2])->click();
    EXPECT_TRUE(clipFor(view, ids[2])->preview());
    // A new Preview item leaves the output mark where it was until the next take.
    EXPECT_TRUE(clipFor(view, ids[1])->onOutput());
    rig->take();
    EXPECT_FALSE(clipFor(view, ids[1])->onOutput());
    EXPECT_TRUE(clipFor(view, ids[2])->onOutput());
    // After clear no card carries the output mark.
    rig->clear();
    for (TimelineClip* clip : view.clips())
        EXPECT_FALSE(clip->onOutput());
    EXPECT_EQ(view.rebuilds(), built);

    // An edit of one item's rule updates its card in place.
    TimelineItem timed = rig->show().items()[0];
    // Changing only the advance rule updates that card's rule text in place.
    timed.advance = TimelineAdvance::after(3);
    rig->update(timed);
    EXPECT_EQ(clipFor(view, ids[0])->ruleText(), "Auto 3.0s");
    EXPECT_EQ(view.rebuilds(), built);
}

// The marks a restyle leaves, against the model: the Preview outline on the preview card only, the
// OUTPUT tag on the cursor's card only while the output shows a slide, and the chosen insertion
// point exactly where the model's is.
void expectMarksFollowTheModel(const MagneticTimelineView& view, WickModel& model, const char* step)
{
    // Preview must match previewID exactly. The output mark shows only while the output is in
    // slide mode, so a blackout or a disable removes it. Each mark may sit on at most one card.
    SCOPED_TRACE(step);
    const MagneticTimeline& show = model.show();
    const bool onAir = show.mode() == CleanFrame::Mode::slide;
    int previewCards = 0;
    int outputCards = 0;
    for (TimelineClip* clip : view.clips()) {
        const Uuid id = clip->item().id();
        EXPECT_EQ(clip->preview(), show.previewID() == id) << clip->item().title().toStdString();
        EXPECT_EQ(clip->onOutput(), onAir && show.cursorID() == id) << clip->item().title().toStdString();
        previewCards += clip->preview();
        outputCards += clip->onOutput();
    }
    EXPECT_LE(previewCards, 1);
    EXPECT_LE(outputCards, 1);
    QList<int> wanted;
    const QList<TimelineGap*> gaps = view.gaps();
    // Every gap whose position equals the model's insertion must be chosen, and only those. The
    // list must not be empty, so the model's point always has a gap in the view.
    for (int n = 0; n < gaps.size(); ++n) {
        if (gaps[n]->position() == model.insertion())
            wanted.append(n);
    }
    EXPECT_FALSE(wanted.isEmpty());
    EXPECT_EQ(chosen(view), wanted);
}

// Only the cards whose marks move are restyled: across commands, in-place edits, reordering,
// folding, removing the marked cards and another show, no card keeps a mark it no longer has.
TEST(MagneticTimelineView, MarksStayRightAcrossCommandsAndEditsOnALongShow)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Opening", 8), pictureDeck("Talk", 8), pictureDeck("Close", 8)}));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    const QList<Uuid> ids = itemIDs(*rig);
    // Reads the deck id each time it is called, so it follows whatever show is open.
    const auto deck = [&](int n) { return rig->show().document().sections[n].id; };
    // Returns the Preview item with its advance changed to 4 s, after checking that the Preview
    // item is the one given.
    const auto retitled = [&](const Uuid& id) {
        TimelineItem item = rig->show().previewItem().value();
        EXPECT_EQ(item.id(), id);
        item.advance = TimelineAdvance::after(4);
        return item;
    };
    const int built = view.rebuilds();
    // The steps run in order and each depends on the state the earlier ones left, for example
    // taking the same card twice after a blackout, or removing the card that is on output.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"select", [&] { rig->select(ids[5]); }},
        {"take", [&] { rig->take(); }},
        {"next", [&] { rig->next(); }},
        {"select in another deck", [&] { clipFor(view, ids[20])->click(); }},
        {"blackout", [&] { rig->blackout(); }},
        {"take after blackout", [&] { rig->take(); }},
        {"take the same card again", [&] { rig->take(); }},
        {"clear", [&] { rig->clear(); }},
        {"next after clear", [&] { rig->next(); }},
        {"next to the last card", [&] { rig->select(ids[23]); rig->take(); rig->next(); }},
        {"an item changed in place", [&] { rig->update(retitled(ids[23])); }},
        {"insertion inside a deck", [&] { rig->setInsertion(TimelineInsertion::inside(deck(1), ids[10])); }},
        {"take while the insertion is inside", [&] { rig->select(ids[9]); rig->take(); }},
        {"preview and output moved earlier", [&] { rig->moveSelected(-1); }},
        {"next after the move", [&] { rig->next(); }},
        {"the output's card removed", [&] { rig->remove(rig->show().cursorID().value()); }},
        {"take after the removal", [&] { rig->select(ids[2]); rig->take(); }},
        {"the preview's card removed", [&] { rig->select(ids[3]); rig->remove(ids[3]); }},
        {"the deck on air folded", [&] { rig->toggle(deck(0)); }},
        {"next while folded", [&] { rig->next(); }},
        {"the deck unfolded", [&] { rig->toggle(deck(0)); }},
        {"take of the unfolded card", [&] { rig->select(ids[1]); rig->take(); }},
        {"disable", [&] { rig->disable(); }},
        {"another show", [&] { openShow(rig, TimelineDocument("Other", {pictureDeck("New", 6)})); }},
        {"take on the other show", [&] { rig->select(itemIDs(*rig)[4]); rig->take(); }},
        {"next on the other show", [&] { rig->next(); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        expectMarksFollowTheModel(view, *rig, name);
        // The count was taken before the first step, so checking it here shows that none of the
        // first eleven steps, the in-place edit among them, rebuilt the row.
        if (std::string_view(name) == "an item changed in place") {
            EXPECT_EQ(view.rebuilds(), built);
        }
    }
    // Folding, removal and the other show are structural, so at least one rebuild must have
    // happened by the end.
    EXPECT_GT(view.rebuilds(), built);
}

TEST(MagneticTimelineView, ThumbnailsAreDecodedOncePerSlideAcrossClicksAndEdits)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 4), pictureDeck("More", 2)}));
    // Shared with the decoder lambda, which holds its own copy.
    auto calls = std::make_shared<std::atomic<int>>(0);
    SlideThumbnailCache cache(countedDecoder(calls));
    Strip strip(rig, &cache);
    MagneticTimelineView& view = strip.view;
    // Wide enough that every card is painted.
    view.resize(2400, 300);
    // Each poll grabs the view, which forces a paint. Six decodes means one for each of the 4 + 2
    // slides.
    ASSERT_TRUE(waitUntil([&] {
        view.grab();
        return calls->load() == 6;
    }));
    const QList<Uuid> ids = itemIDs(*rig);
    // Preview clicks and a take only restyle. Folding and unfolding the second deck rebuilds its
    // cards as new widgets, which must reuse the cached pictures.
    for (const Uuid& id : ids)
        clipFor(view, id)->click();
    rig->take();
    // A structural edit rebuilds the row; the pictures stay decoded.
    rig->toggle(rig->show().document().sections[1].id);
    rig->toggle(rig->show().document().sections[1].id);
    // The condition never holds; this pumps events and repaints for 100 ms, so any late decode
    // would be counted.
    waitUntil([&] {
        view.grab();
        return false;
    }, std::chrono::milliseconds(100));
    EXPECT_EQ(calls->load(), 6);
    const QImage card = clipFor(view, ids[5])->grab().toImage();
    // The rebuilt card's picture area shows the picture decks' dark cyan within 12, so the picture
    // came from the cache without another decode.
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(card, 77, 35), Qt::darkCyan, 12));
}

// Counts the paint events of WIDGETS, and where they fell (one widget's region when one is watched).
struct PaintCount : QObject {
    // The filter never consumes the event, so painting goes on as usual. The region is the union
    // of all paint regions, each in its own widget's coordinates.
    explicit PaintCount(const QList<TimelineClip*>& widgets)
    {
        for (QWidget* widget : widgets)
            widget->installEventFilter(this);
    }
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            region += static_cast<QPaintEvent*>(event)->region();
            ++count;
        }
        return false;
    }
    int count = 0;
    QRegion region;
};

// QObject::receivers is protected; a member pointer named through a class of the test's own
// reads it.
struct Receivers : QObject {
    // receivers() is protected, but naming it through this subclass gives a member pointer that
    // can be applied to any QObject. It returns the number of connections to SIGNAL.
    static int of(const QObject& sender, const char* signal) { return (sender.*(&Receivers::receivers))(signal); }
};

TEST(MagneticTimelineView, CardsOutOfSightHaveTheirPicturesBeforeTheyComeIntoSight)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 10), pictureDeck("More", 10), pictureDeck("End", 4)}));
    auto calls = std::make_shared<std::atomic<int>>(0);
    SlideThumbnailCache cache(countedDecoder(calls));
    // About six of the 24 cards in sight.
    Strip strip(rig, &cache);
    MagneticTimelineView& view = strip.view;
    // The row listens once for all its cards: a decoded picture reaches its own card, not each.
    EXPECT_EQ(Receivers::of(cache, SIGNAL(thumbnailReady(wick::platform::Uuid,QSize))), 1);
    // All 24 slides are decoded although only about six cards are in sight, so cards out of sight
    // get their pictures ahead of time.
    ASSERT_TRUE(waitUntil([&] { return calls->load() == 24; }));
    const auto decoded = [&](TimelineClip* clip) {
        // A card counts as decoded when the cache reports its slide ready at the card's own
        // picture box size.
        return cache.thumbnail(clip->item().slide, clip->pictureBox()).state == SlideThumbnailCache::State::ready;
    };
    ASSERT_TRUE(waitUntil([&] { return std::ranges::all_of(view.clips(), decoded); }));
    EXPECT_EQ(calls->load(), 24);

    // A monitor's picture of the first card's slide repaints no card.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    PaintCount painted(view.clips());
    const Slide first = view.clips().first()->item().slide;
    // Asking for the first slide at 512 x 320, a size no card uses, starts one more decode and its
    // ready signal. No card may repaint for a picture it does not use.
    ASSERT_TRUE(waitUntil([&] { return cache.thumbnail(first, QSize(512, 320)).state == SlideThumbnailCache::State::ready; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(painted.count, 0);

    // The last card, brought into sight, shows its picture, and no decode was started for it.
    QScrollBar* bar = view.scrollArea()->horizontalScrollBar();
    // Scrolling to the end brings the last card into sight. Its picture must already be drawn from
    // the cache.
    bar->setValue(bar->maximum());
    TimelineClip* last = clipFor(view, itemIDs(*rig).last());
    EXPECT_TRUE(waitUntil([&] {
        return ImageFixture::near(ImageFixture::pixel(last->grab().toImage(), 77, 35), Qt::darkCyan, 12);
    }));
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    // 25 = the 24 card decodes plus the one 512 x 320 picture: scrolling started no decode.
    EXPECT_EQ(calls->load(), 25);
}

TEST(MagneticTimelineView, CardAndDeckMenusCallTheModel)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 3), pictureDeck("Close", 1)}));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    const QList<Uuid> ids = itemIDs(*rig);
    // Item 2 in Preview, so the checks can show that removing another item leaves Preview alone.
    rig->select(ids[2]);

    // Remove does not select first.
    action(clipFor(view, ids[1]), "Remove item")->trigger();
    EXPECT_EQ(itemIDs(*rig), (QList<Uuid>{ids[0], ids[2], ids[3]}));
    EXPECT_EQ(rig->show().previewID(), ids[2]);
    // A short event pump lets deferred view updates land before the next card is looked up.
    waitUntil([] { return false; }, std::chrono::milliseconds(10));

    // Earlier on the first item selects it and keeps the order.
    action(clipFor(view, ids[0]), "Move earlier")->trigger();
    EXPECT_EQ(rig->show().previewID(), ids[0]);
    EXPECT_EQ(itemIDs(*rig), (QList<Uuid>{ids[0], ids[2], ids[3]}));

    // Move later swaps item 0 with its next neighbour, item 2.
    action(clipFor(view, ids[0]), "Move later")->trigger();
    EXPECT_EQ(itemIDs(*rig), (QList<Uuid>{ids[2], ids[0], ids[3]}));
    EXPECT_EQ(rig->show().previewID(), ids[0]);
    waitUntil([] { return false; }, std::chrono::milliseconds(10));

    // Item 2 is now first in Talk, followed by item 0, so the point after it is inside Talk,
    // before item 0.
    action(clipFor(view, ids[2]), "Insert after this item")->trigger();
    EXPECT_EQ(rig->show().previewID(), ids[2]);
    EXPECT_EQ(rig->insertion(), TimelineInsertion::inside(rig->show().document().sections[0].id, ids[0]));

    QStringList texts;
    for (QAction* entry : clipFor(view, ids[3])->actions())
        texts.append(entry->isSeparator() ? QStringLiteral("-") : entry->text());
    // Separators are recorded as "-" so the menu layout can be compared as one list.
    EXPECT_EQ(texts, (QStringList{"Insert after this item", "Move earlier", "Move later", "-", "Remove item"}));

    // The deck: folding through the chevron, and removing the whole group.
    const Uuid talk = rig->show().document().sections[0].id;
    view.groups()[0]->chevron()->click();
    EXPECT_TRUE(rig->show().document().sections[0].collapsed);
    waitUntil([] { return false; }, std::chrono::milliseconds(10));
    EXPECT_EQ(view.groups()[0]->chevron()->accessibleName(), "Expand Talk");
    // Removing the folded Talk deck drops its two remaining items, which leaves Close with its
    // single item.
    action(view.groups()[0]->header(), "Remove group")->trigger();
    ASSERT_EQ(rig->show().document().sections.size(), 1);
    EXPECT_NE(rig->show().document().sections[0].id, talk);
    EXPECT_EQ(view.countText(), QString::fromUtf8("1 items \u00B7 no gaps"));
}

TEST(MagneticTimelineView, APendingGoogleDeckOffersItsCloudButton)
{
    ModelRig rig;
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    QMimeData link;
    // A dropped presentation link becomes a pending Google deck group, whose cloud button prepares
    // it.
    link.setText(QStringLiteral("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUvWxYz_0123456789/edit"));
    EXPECT_TRUE(drop(view.gaps().last(), link, *rig));
    ASSERT_EQ(view.groups().size(), 1);
    // Reset so that only the cloud click can set the request.
    rig->setGoogleSheetRequested(false);
    ASSERT_NE(view.groups()[0]->cloud(), nullptr);
    EXPECT_EQ(view.groups()[0]->cloud()->toolTip(), "Prepare this Google deck");
    view.groups()[0]->cloud()->click();
    EXPECT_TRUE(rig->googleSheetRequested());
    EXPECT_EQ(rig.google->link(), "https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUvWxYz_0123456789/edit");
}

TEST(MagneticTimelineView, CardsAndDecksDraggedOntoInsertionPointsMove)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 3), pictureDeck("Close", 2)}));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    const QList<Uuid> ids = itemIDs(*rig);
    // Finds the gap at a given position, and records a failure if the view has none.
    const auto gapAt = [&](const TimelineInsertion& position) -> TimelineGap* {
        for (TimelineGap* gap : view.gaps()) {
            if (gap->position() == position)
                return gap;
        }
        ADD_FAILURE() << "no such insertion point";
        return nullptr;
    };
    const Uuid talk = rig->show().document().sections[0].id;
    const Uuid close = rig->show().document().sections[1].id;

    // A card onto another deck's insertion point.
    EXPECT_TRUE(dragOnto(gapAt(TimelineInsertion::inside(close, ids[4])), ids[0], false, *rig));
    EXPECT_EQ(itemIDs(*rig), (QList<Uuid>{ids[1], ids[2], ids[3], ids[0], ids[4]}));

    // A card onto the point just before itself stays.
    EXPECT_TRUE(dragOnto(gapAt(TimelineInsertion::inside(talk, ids[2])), ids[2], false, *rig));
    EXPECT_EQ(itemIDs(*rig), (QList<Uuid>{ids[1], ids[2], ids[3], ids[0], ids[4]}));

    // A deck header's drag before the first deck; onto the end; inside a deck it is refused.
    EXPECT_TRUE(dragOnto(gapAt(TimelineInsertion::beforeSection(talk)), close, true, *rig));
    EXPECT_EQ(itemIDs(*rig), (QList<Uuid>{ids[3], ids[0], ids[4], ids[1], ids[2]}));
    EXPECT_TRUE(dragOnto(view.appendTile(), close, true, *rig));
    EXPECT_EQ(itemIDs(*rig), (QList<Uuid>{ids[1], ids[2], ids[3], ids[0], ids[4]}));
    const QList<Uuid> before = itemIDs(*rig);
    // A deck dropped inside another deck is accepted as a drop but refused by the model, which
    // sets an error and keeps the order.
    EXPECT_TRUE(dragOnto(gapAt(TimelineInsertion::inside(talk)), close, true, *rig));
    EXPECT_EQ(rig->error(),
              "Drop a whole deck between groups; expand it to move individual slides inside another deck.");
    EXPECT_EQ(itemIDs(*rig), before);
    // The error is cleared so the file drop below can be checked for an error of its own.
    rig->setError(std::nullopt);

    // Files dropped on a point inside a deck join that deck there.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(rig.png("a.png")), QUrl::fromLocalFile(rig.png("b.png"))});
    // Two files dropped before item 2 inside Talk join that deck there: [1, a, b, 2].
    EXPECT_TRUE(drop(gapAt(TimelineInsertion::inside(talk, ids[2])), files, *rig));
    EXPECT_FALSE(rig->error());
    const TimelineSection joined = rig->show().document().sections[0];
    ASSERT_EQ(joined.items.size(), 4);
    EXPECT_EQ(joined.items[0].id(), ids[1]);
    EXPECT_EQ(joined.items[1].sourceName, "a.png");
    EXPECT_EQ(joined.items[2].sourceName, "b.png");
    EXPECT_EQ(joined.items[3].id(), ids[2]);
}

TEST(MagneticTimelineView, KeepsItsScrollPositionAcrossARebuild)
{
    ModelRig rig;
    QList<TimelineSection> decks;
    // Six decks of three cards make the row wider than 1200 pixels, so it scrolls past 600.
    for (int n = 0; n < 6; ++n)
        decks.append(pictureDeck(QStringLiteral("Deck %1").arg(n), 3));
    openShow(rig, TimelineDocument("Event", decks));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    QScrollBar* bar = view.scrollArea()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 600);
    bar->setValue(600);
    const int built = view.rebuilds();
    // Folding the last deck rebuilds the row, and the horizontal position must stay at 600.
    rig->toggle(rig->show().document().sections[5].id);
    EXPECT_GT(view.rebuilds(), built);
    EXPECT_EQ(bar->value(), 600);
    // Putting a card that is in sight into Preview leaves the row where it is.
    QWidget* viewport = view.scrollArea()->viewport();
    TimelineClip* shown = nullptr;
    for (TimelineClip* clip : view.clips()) {
        const QRect card(clip->mapTo(viewport, QPoint()), clip->size());
        // Looks for a card fully in sight, at least 30 pixels in from each edge, so a correct view
        // has no reason to scroll when it is selected.
        if (viewport->rect().adjusted(30, 0, -30, 0).contains(card)) {
            shown = clip;
            break;
        }
    }
    ASSERT_NE(shown, nullptr);
    rig->select(shown->item().id());
    EXPECT_EQ(bar->value(), 600);
}

TEST(MagneticTimelineView, ANextRepaintsTheScrollBarOnlyWhereItsHandleMoved)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 10), pictureDeck("More", 10), pictureDeck("End", 10)}));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    QScrollBar* bar = view.scrollArea()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const QList<Uuid> ids = itemIDs(*rig);
    // Watches the bar from the start only to know when the first paints have settled.
    PaintCount first(bar);
    // Nexts until the card on air reaches the row's right edge: each Next from there moves it.
    rig->select(ids[0]);
    rig->take();
    const int start = bar->value();
    // Up to eleven Nexts, until the view scrolls to keep the output card in sight; after that each
    // Next moves the bar.
    for (int n = 1; n < 12 && bar->value() == start; ++n)
        rig->next();
    ASSERT_NE(bar->value(), start);
    // What the window shows of the bar: the pixels its paints left there, not a fresh painting.
    const auto shown = [&] {
        const QRect place(bar->mapTo(&view, QPoint()), bar->size());
        return view.screen()->grabWindow(view.winId()).toImage().copy(place);
    };
    // Waits for at least one paint, then 30 ms more for any that follow.
    const auto settled = [&](PaintCount& painted) {
        waitUntil([&] { return painted.count > 0; });
        waitUntil([] { return false; }, std::chrono::milliseconds(30));
    };
    settled(first);

    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"next", [&] { rig->next(); }},
        {"two nexts before a paint", [&] { rig->next(); rig->next(); }},
        {"next after a wheel to the end", [&] { bar->setValue(bar->maximum()); rig->next(); }},
        {"the row's start", [&] { bar->setValue(bar->minimum()); }},
        {"take of the last card", [&] { rig->select(ids.last()); rig->take(); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        // Each step must move the bar. The picture left by partial repaints is then compared with
        // a full repaint of the same state.
        const int before = bar->value();
        PaintCount painted(bar);
        step();
        ASSERT_NE(bar->value(), before);
        settled(painted);
        const QRect repainted = painted.region.boundingRect();
        const QImage partly = shown();
        // The same state painted whole looks the same.
        bar->repaint();
        EXPECT_TRUE(partly == shown()) << "the bar shows pixels of an earlier handle";
        if (std::string_view(name) == "next") {
            // A single Next moves the handle a little, so the repainted area must stay under a
            // third of the bar's width.
            EXPECT_LT(repainted.width(), bar->width() / 3);
        }
    }
}

TEST(MagneticTimelineView, DrawsTheWelcomeTimelineOnItsDarkPane)
{
    // This rig starts with the welcome timeline, which the test then expects to have cards.
    ModelRig rig(true);
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    view.resize(1440, 300);
    ASSERT_FALSE(view.clips().isEmpty());
    TimelineClip* first = view.clips().first();
    // The first card's picture is drawn once decoded: something other than its black ground.
    ASSERT_TRUE(waitUntil([&] {
        const QImage card = first->grab().toImage();
        // The first card's picture area must turn from its black ground once its picture is
        // decoded.
        return !ImageFixture::near(ImageFixture::pixel(card, 77, 45), Qt::black, 10);
    }));
    const QImage image = view.grab().toImage();
    // A person can look at it: WICK_SCREENSHOTS names a folder for the picture.
    if (const QString folder = qEnvironmentVariable("WICK_SCREENSHOTS"); !folder.isEmpty())
        image.save(folder + QStringLiteral("/timeline-strip.png"));
    // The pane's corner pixel is the dark grey 0.1 within 2.
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(image, 4, 4), QColor::fromRgbF(0.1f, 0.1f, 0.1f), 2));
    // The chosen insertion point (the end) is orange; the first deck's is not.
    TimelineGap* end = view.gaps().last();
    TimelineGap* before = view.gaps().first();
    ASSERT_TRUE(end->chosen());
    const QImage endGap = end->grab().toImage();
    const QImage beforeGap = before->grab().toImage();
    // At x 12, y 100 the chosen end gap shows the theme's orange within 30; the unchosen first gap
    // does not.
    EXPECT_TRUE(ImageFixture::near(ImageFixture::pixel(endGap, 12, 100), theme::orange(), 30));
    EXPECT_FALSE(ImageFixture::near(ImageFixture::pixel(beforeGap, 12, 100), theme::orange(), 30));

    // Folded, the deck shows one card with the orange stack.
    rig->toggle(rig->show().document().sections[0].id);
    QAbstractButton* folded = view.groups()[0]->collapsedCard();
    ASSERT_NE(folded, nullptr);
    if (const QString folder = qEnvironmentVariable("WICK_SCREENSHOTS"); !folder.isEmpty())
        view.grab().save(folder + QStringLiteral("/timeline-strip-folded.png"));
    const QImage card = folded->grab().toImage();
    bool orange = false;
    // Scans the top half and the left 60 pixels of the folded card for the orange of its stack.
    for (int y = 0; y < card.height() / 2 && !orange; ++y) {
        for (int x = 0; x < 60 && !orange; ++x)
            orange = ImageFixture::near(ImageFixture::pixel(card, x, y), theme::orange(), 20);
    }
    EXPECT_TRUE(orange);
}

TEST(MagneticTimelineView, APressThatBecomesADragDoesNotSelect)
{
    ModelRig rig;
    openShow(rig, TimelineDocument("Event", {pictureDeck("Talk", 3)}));
    Strip strip(rig);
    MagneticTimelineView& view = strip.view;
    const QList<Uuid> ids = itemIDs(*rig);
    // Sends mouse events straight to the widget, with the button that changed and the buttons held
    // set apart, as the platform reports them.
    const auto pointer = [](QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                            Qt::MouseButtons held) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    };
    const QPointF inside(40, 40);
    const QPointF nudge = inside + QPointF(1, 0);
    // Ten pixels past the platform's drag distance, so the move starts a drag.
    const QPointF away = inside + QPointF(QApplication::startDragDistance() + 10, 0);

    // A press, a move shorter than the drag distance and the release: a click, which selects.
    rig->select(ids[2]);
    TimelineClip* card = clipFor(view, ids[0]);
    pointer(card, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    pointer(card, QEvent::MouseMove, nudge, Qt::NoButton, Qt::LeftButton);
    pointer(card, QEvent::MouseButtonRelease, nudge, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(rig->show().previewID(), ids[0]);

    // Past the drag distance the card is dragged (this platform has no drag session, so the
    // drag ends at once, nowhere), and the release that follows selects nothing.
    rig->select(ids[2]);
    pointer(card, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    pointer(card, QEvent::MouseMove, away, Qt::NoButton, Qt::LeftButton);
    pointer(card, QEvent::MouseButtonRelease, away, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(rig->show().previewID(), ids[2]);
    // The drag must leave the card neither pressed nor moved.
    EXPECT_FALSE(card->isDown());
    EXPECT_EQ(itemIDs(*rig), ids);

    // The same for a deck header, which never selects anyway but must not stay armed.
    QWidget* header = view.groups()[0]->header();
    pointer(header, QEvent::MouseButtonPress, QPointF(150, 10), Qt::LeftButton, Qt::LeftButton);
    pointer(header, QEvent::MouseMove, QPointF(150 + QApplication::startDragDistance() + 10, 10), Qt::NoButton,
            Qt::LeftButton);
    // The header's press and move start a drag. The release must then neither reorder items nor
    // change Preview.
    pointer(header, QEvent::MouseButtonRelease, QPointF(160, 10), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(itemIDs(*rig), ids);
    EXPECT_EQ(rig->show().previewID(), ids[2]);
}
