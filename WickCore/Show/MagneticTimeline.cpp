/*
 * Keeps the play state of a timeline document: which item is in Preview, which is live, where Next
 * counts from, and which tokens guard asynchronous work. Items are tracked by id together with a
 * cached position. placeOf trusts the cache only when the id still stands there and otherwise
 * scans with locate, so a stale position only costs time. take copies the item on air and renews
 * both tokens, and setOutput renews them and disarms automation. commit swaps in a validated
 * document, re-resolves both cached positions, and reseats Preview on the first item when its own
 * item is gone.
 */
#include "WickCore/Show/MagneticTimeline.h"

namespace wick {

namespace {

// The first deck at or after FROM that holds an item, or the number of decks.
qsizetype firstFilledSection(const QList<TimelineSection>& sections, qsizetype from)
{
    // Skips decks with no items; a FROM at or past the end comes back unchanged, and callers test
    // the result against the deck count.
    while (from < sections.size() && sections[from].items.isEmpty())
        ++from;
    return from;
}

} // namespace

MagneticTimeline::MagneticTimeline(TimelineDocument document)
{
    // Validation runs before the move, so a throwing document leaves nothing half-built; the
    // timeline starts with no cursor, nothing live and disabled output.
    document.validate();
    m_document = std::move(document);
    // Preview takes the first item of the first non-empty deck; a document without items leaves
    // Preview absent and its position at -1.
    const qsizetype first = firstFilledSection(m_document.sections, 0);
    if (first < m_document.sections.size()) {
        m_previewID = m_document.sections[first].items.first().id();
        m_previewAt = {first, 0};
    }
}

MagneticTimeline::Position MagneticTimeline::locate(const Uuid& itemID) const
{
    // Linear in the number of items; the first match in deck order wins.
    for (qsizetype s = 0; s < m_document.sections.size(); ++s) {
        const QList<TimelineItem>& items = m_document.sections[s].items;
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].id() == itemID)
                return {s, i};
        }
    }
    return {};
}

const TimelineItem* MagneticTimeline::findItem(const Uuid& itemID) const
{
    const Position at = locate(itemID);
    // The pointer refers into m_document and holds only until the document is next replaced.
    return at.section < 0 ? nullptr : &itemAt(at);
}

MagneticTimeline::Position MagneticTimeline::placeOf(const Position& known, const Uuid& itemID) const
{
    // Every bound is checked before itemAt, since a cached position can point past a deck that an
    // edit shortened; the id check catches an item that moved.
    const bool holds = known.section >= 0 && known.section < m_document.sections.size() && known.item >= 0
        && known.item < m_document.sections[known.section].items.size() && itemAt(known).id() == itemID;
    return holds ? known : locate(itemID);
}

QList<Slide> MagneticTimeline::slides() const
{
    QList<Slide> all;
    // Reserves room for every item once, so the appends do not reallocate.
    all.reserve(m_document.itemCount());
    m_document.forEachItem([&all](const TimelineItem& item) { all.append(item.slide); });
    return all;
}

std::optional<TimelineItem> MagneticTimeline::previewItem() const
{
    if (!m_previewID)
        return std::nullopt;
    // An id whose item stands nowhere yields no Preview rather than a stale copy.
    const Position at = placeOf(m_previewAt, *m_previewID);
    if (at.section < 0)
        return std::nullopt;
    return itemAt(at);
}

std::optional<Slide> MagneticTimeline::preview() const
{
    if (const std::optional<TimelineItem> item = previewItem())
        return item->slide;
    return std::nullopt;
}

std::optional<Slide> MagneticTimeline::live() const
{
    if (m_liveItem)
        return m_liveItem->slide;
    return std::nullopt;
}

MagneticTimeline::Position MagneticTimeline::nextPosition() const
{
    const QList<TimelineSection>& sections = m_document.sections;
    // Without a cursor, Next starts at the first item of the first non-empty deck.
    Position next{firstFilledSection(sections, 0), 0};
    if (m_cursorID) {
        const Position at = placeOf(m_cursorAt, *m_cursorID);
        // The cursor's item is gone: Next has no place to count from.
        if (at.section < 0)
            return {};
        // Example: with the cursor at item 3 of a four-item deck 2, this gives item 4, which
        // equals the size, so Next moves on to item 0 of the first non-empty deck after deck 2.
        next = {at.section, at.item + 1};
        if (next.item == sections[at.section].items.size())
            next = {firstFilledSection(sections, at.section + 1), 0};
    }
    // Running off the last deck, or a document with no items, gives the -1 position that means no
    // next item.
    return next.section < sections.size() ? next : Position();
}

std::optional<TimelineItem> MagneticTimeline::nextItem() const
{
    const Position at = nextPosition();
    if (at.section < 0)
        return std::nullopt;
    return itemAt(at);
}

bool MagneticTimeline::cursorWasRemoved() const
{
    // True only when a cursor exists and its item cannot be found; having no cursor at all does
    // not count as a removal.
    return m_cursorID && placeOf(m_cursorAt, *m_cursorID).section < 0;
}

CleanFrame MagneticTimeline::cleanFrame() const
{
    CleanFrame frame;
    frame.sequence = 0;
    frame.mode = m_mode;
    // The picture is copied only in slide mode, so clear and blackout frames carry no PNG even
    // while a live picture is held.
    if (m_mode == Mode::slide)
        frame.png = m_livePNG;
    // An item stays live through clear and blackout, so the frame keeps its size; only disabled
    // output, which drops the live item, falls back to 1920 x 1080.
    frame.width = m_liveItem ? m_liveItem->slide.width : idleFrameWidth;
    frame.height = m_liveItem ? m_liveItem->slide.height : idleFrameHeight;
    return frame;
}

bool MagneticTimeline::canAutomate(const Uuid& itemID, const Uuid& token) const
{
    // A step must bring the current automation token, name the live item, and find the output
    // still in slide mode; a disarm, an edit, a new Take or a mode change makes it fail.
    return m_automationArmed && token == m_automationToken && m_liveItem && m_liveItem->id() == itemID
        && m_mode == Mode::slide;
}

void MagneticTimeline::select(const Uuid& itemID)
{
    // Next puts the item after the cursor into Preview, whose place is known.
    const Position at = placeOf(nextPosition(), itemID);
    if (at.section < 0)
        return;
    m_previewID = itemID;
    m_previewAt = at;
}

bool MagneticTimeline::take(const std::optional<Uuid>& itemID)
{
    // An explicit id wins over Preview; with neither, nothing is taken.
    const std::optional<Uuid> wanted = itemID ? itemID : m_previewID;
    if (!wanted)
        return false;
    // Next and the operator take the item in Preview: its place is known.
    const Position at = wanted == m_previewID ? placeOf(m_previewAt, *wanted) : locate(*wanted);
    if (at.section < 0)
        return false;
    const TimelineItem* candidate = &itemAt(at);
    // An item that cannot be taken is refused while every field is still unchanged.
    if (!candidate->canTake())
        return false;
    // The live item is a copy, so later edits do not change what is on air; the cursor moves to
    // it, so Next continues after it.
    m_liveItem = *candidate;
    m_cursorID = candidate->id();
    m_cursorAt = at;
    m_livePNG = candidate->slide.png;
    m_mode = Mode::slide;
    // New tokens turn away any video frame or automatic step started for the previous live item,
    // and arming lets the new item's automation run.
    m_liveToken = Uuid::random();
    m_automationToken = Uuid::random();
    m_automationArmed = true;
    return true;
}

void MagneticTimeline::setOutput(Mode mode)
{
    // Every call renews both tokens and disarms automation, even when the mode is already set.
    m_mode = mode;
    m_liveToken = Uuid::random();
    m_automationToken = Uuid::random();
    m_automationArmed = false;
    // Only disabled drops the live item and its picture; clear and blackout keep both, so a later
    // switch back to slide mode shows the same item again.
    if (mode == Mode::disabled) {
        m_liveItem.reset();
        m_livePNG.reset();
    }
}

void MagneticTimeline::disarmAutomation()
{
    m_automationToken = Uuid::random();
    m_automationArmed = false;
}

void MagneticTimeline::videoFrame(const QByteArray& png, const Uuid& token)
{
    // A frame is accepted only under the current live token, in slide mode and for a live video
    // item; a late frame arriving after a new Take or a mode change is ignored.
    if (token == m_liveToken && m_mode == Mode::slide && m_liveItem
        && m_liveItem->kind == TimelineItem::Kind::video)
        m_livePNG = png;
}

void MagneticTimeline::commit(TimelineDocument document)
{
    // Validation comes first, so a throw here leaves the old document and every other field in
    // place.
    document.validate();
    m_document = std::move(document);
    m_automationToken = Uuid::random();
    m_automationArmed = false;
    // The items may stand elsewhere now.
    m_cursorAt = m_cursorID ? locate(*m_cursorID) : Position();
    // A cursor whose item was removed keeps its id with a -1 position; cursorWasRemoved reports
    // exactly that state, and Next then offers nothing.
    m_previewAt = m_previewID ? locate(*m_previewID) : Position();
    // A Preview item that survived the edit keeps its place; otherwise Preview falls back to the
    // first item, or to none when the document has no items.
    if (m_previewAt.section >= 0)
        return;
    m_previewID.reset();
    const qsizetype first = firstFilledSection(m_document.sections, 0);
    if (first < m_document.sections.size()) {
        m_previewID = m_document.sections[first].items.first().id();
        m_previewAt = {first, 0};
    }
}

} // namespace wick
