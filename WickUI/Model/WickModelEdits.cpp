// Timeline editing commands of the application model.
#include "WickUI/Model/WickModel.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Import/Rasterizer.h"

namespace wick {

using platform::Graphemes::prefix;
using platform::Uuid;

namespace {

// Character caps passed to prefix before text enters the show: show titles 500, slide titles 100,
// slide bodies 2,000 and speaker notes 20,000.
constexpr qsizetype kTitleCharacters = 500;
constexpr qsizetype kSlideTitleCharacters = 100;
constexpr qsizetype kBodyCharacters = 2'000;
constexpr qsizetype kNotesCharacters = 20'000;

// Linear search by id. The returned pointer points into DOCUMENT and is only good while that
// document is unchanged; nullptr means no section has the id, e.g. after it was removed.
const TimelineSection* sectionWith(const TimelineDocument& document, const Uuid& id)
{
    for (const TimelineSection& section : document.sections) {
        if (section.id == id)
            return &section;
    }
    return nullptr;
}

// Whether A and B hold the same decks and items in the same order. A move only rearranges, so
// this tells whether it moved anything, without comparing every slide's picture bytes and texts.
bool sameArrangement(const TimelineDocument& a, const TimelineDocument& b)
{
    if (a.sections.size() != b.sections.size())
        return false;
    // Pairs sections by position and compares section ids, item counts and item ids. Example:
    // decks [A:x,y] and [A:y,x] differ at n = 0, so a swap counts as a move.
    for (qsizetype s = 0; s < a.sections.size(); ++s) {
        const QList<TimelineItem>& left = a.sections[s].items;
        const QList<TimelineItem>& right = b.sections[s].items;
        if (a.sections[s].id != b.sections[s].id || left.size() != right.size())
            return false;
        for (qsizetype n = 0; n < left.size(); ++n) {
            if (left[n].id() != right[n].id())
                return false;
        }
    }
    return true;
}

} // namespace

// Shared tail of every successful timeline edit: stop any pending transport, prune media no longer
// referenced, mark the document dirty and report it.
void WickModel::committed()
{
    cancelTransport();
    pruneMedia();
    setDirty(true);
    setStatus(editedStatus);
}

// A failing operation only reports its error and skips committed(), so the document is not marked
// dirty and pending transport is not cancelled.
void WickModel::edit(const std::function<void(MagneticTimeline&)>& operation)
{
    try {
        mutateShow(operation);
    } catch (const OperatorError& error) {
        setError(error.description());
        return;
    }
    committed();
}

// Unlike edit(), an OperatorError from insert propagates to the caller; addSlide and
// staticFallback catch it.
void WickModel::accept(const QList<TimelineSection>& sections, const TimelineInsertion& place)
{
    mutateShow([&](MagneticTimeline& show) { show.insert(sections, place); });
    committed();
}

void WickModel::rename(const QString& title)
{
    if (working())
        return;
    // The cap is applied before the operation runs, so the show never receives a longer title.
    const QString cut = prefix(title, kTitleCharacters);
    edit([&](MagneticTimeline& show) { show.rename(cut); });
}

// Builds a 1280×720 slide with a heading layer and a body layer and inserts it as a one-item deck
// at the current insertion point. Rasterizer::render or the insert may throw an OperatorError; it
// is reported and nothing is added. Example: a 150-character title is cut to 100 for both the
// heading and the slide title, and an empty title still draws an empty heading but names the slide
// "Untitled slide".
void WickModel::addSlide(const QString& title, const QString& body)
{
    if (working())
        return;
    const QString shortTitle = prefix(title, kSlideTitleCharacters);
    try {
        DrawingLayer heading;
        heading.text = shortTitle;
        heading.rect = QRectF(80, 90, 1120, 150);
        heading.fontSize = 64;
        heading.color = QStringLiteral("F2AD32");
        DrawingLayer text;
        text.text = prefix(body, kBodyCharacters);
        text.rect = QRectF(80, 280, 1120, 350);
        text.fontSize = 42;
        text.color = QStringLiteral("FFFFFF");
        const QByteArray png = Rasterizer::render(1280, 720, QStringLiteral("111111"), {heading, text});
        Slide slide;
        slide.id = Uuid::random();
        slide.title = shortTitle.isEmpty() ? QStringLiteral("Untitled slide") : shortTitle;
        slide.png = png;
        slide.width = 1280;
        slide.height = 720;
        const TimelineItem item(slide, TimelineItem::Kind::slide, QStringLiteral("Created in Stagelark"),
                                TimelineAdvance::manual(), VideoEnding::hold);
        accept({TimelineSection(Uuid::random(), slide.title, QStringLiteral("Slide"), {item}, false)}, m_insertion);
    } catch (const OperatorError& error) {
        setError(error.description());
    }
}

void WickModel::update(const TimelineItem& item)
{
    if (working())
        return;
    edit([&](MagneticTimeline& show) { show.updateItem(item); });
}

// Edits a copy of the preview item and submits it through update(), which does the working()
// check. Without a preview item the notes are dropped.
void WickModel::notes(const QString& text)
{
    std::optional<TimelineItem> item = m_show.previewItem();
    if (!item)
        return;
    item->slide.notes = prefix(text, kNotesCharacters);
    update(*item);
}

// Only for a preview item that cannot be taken as is and is not blocked. The insertion point moves
// right after the selection first, so the static copy lands next to its source. It stays moved
// even if accept then fails.
void WickModel::staticFallback()
{
    if (working())
        return;
    const std::optional<TimelineItem> item = m_show.previewItem();
    if (!item || item->slide.canTake() || item->kind == TimelineItem::Kind::blocked)
        return;
    insertAfterSelected();
    const Slide fallback = item->slide.staticFallback();
    const TimelineItem copy(fallback, TimelineItem::Kind::slide, item->sourceName, TimelineAdvance::manual(),
                            VideoEnding::hold);
    try {
        accept({TimelineSection(Uuid::random(), fallback.title, QStringLiteral("Explicit static fallback"), {copy},
                                false)},
               m_insertion);
    } catch (const OperatorError& error) {
        setError(error.description());
    }
}

// Example: preview is the 2nd of 3 items in deck D, so the point becomes inside(D, before item 3).
// If it is D's last item, before stays empty, meaning D's end. A preview id found in no deck falls
// back to the timeline end.
void WickModel::insertAfterSelected()
{
    const auto& preview = m_show.previewID();
    if (!preview || !m_show.previewItem()) {
        setInsertion(TimelineInsertion::end());
        return;
    }
    for (const TimelineSection& section : m_show.document().sections) {
        for (qsizetype n = 0; n < section.items.size(); ++n) {
            if (section.items[n].id() != *preview)
                continue;
            std::optional<Uuid> before;
            if (n + 1 < section.items.size())
                before = section.items[n + 1].id();
            setInsertion(TimelineInsertion::inside(section.id, before));
            return;
        }
    }
    setInsertion(TimelineInsertion::end());
}

// Steps through the flattened item list, so a move can cross deck borders. Example: the preview at
// flat index 4 with offset -1 targets index 3 and lands before that item. With +1 it lands before
// the item after the target in the target's deck, or at that deck's end. Targets outside the list
// are ignored.
void WickModel::moveSelected(int offset)
{
    const auto& preview = m_show.previewID();
    if (!preview)
        return;
    const QList<TimelineItem> items = m_show.items();
    qsizetype index = -1;
    for (qsizetype n = 0; n < items.size(); ++n) {
        if (items[n].id() == *preview) {
            index = n;
            break;
        }
    }
    if (index < 0)
        return;
    const qsizetype target = index + offset;
    if (target < 0 || target >= items.size())
        return;
    const Uuid targetID = items[target].id();
    for (const TimelineSection& section : m_show.document().sections) {
        for (qsizetype n = 0; n < section.items.size(); ++n) {
            if (section.items[n].id() != targetID)
                continue;
            std::optional<Uuid> before;
            if (offset < 0)
                before = targetID;
            else if (n + 1 < section.items.size())
                before = section.items[n + 1].id();
            move(*preview, TimelineInsertion::inside(section.id, before), false);
            return;
        }
    }
}

// After a removal, the insertion point may name a vanished item or deck, so it is reset to the
// timeline end. This happens only when the removal succeeded.
void WickModel::removeAndReset(const std::function<void(MagneticTimeline&)>& operation)
{
    if (working())
        return;
    try {
        mutateShow(operation);
    } catch (const OperatorError& error) {
        setError(error.description());
        return;
    }
    setInsertion(TimelineInsertion::end());
    committed();
}

void WickModel::remove(const Uuid& itemID)
{
    removeAndReset([&](MagneticTimeline& show) { show.remove(itemID); });
}

void WickModel::removeGroup(const Uuid& sectionID)
{
    removeAndReset([&](MagneticTimeline& show) { show.removeSection(sectionID); });
}

// Collapsing or expanding marks the document dirty but does not go through committed(): no
// transport cancel, no pruning, no status. An OperatorError from toggleSection is not caught here.
void WickModel::toggle(const Uuid& sectionID)
{
    if (working())
        return;
    mutateShow([&](MagneticTimeline& show) { show.toggleSection(sectionID); });
    setDirty(true);
}

void WickModel::move(const Uuid& id, const TimelineInsertion& destination, bool group)
{
    if (working())
        return;
    // Whole decks can only be dropped before a section or at the end, never inside another deck.
    if (group && destination.place() == TimelineInsertion::Place::inside) {
        setError(QStringLiteral(
            "Drop a whole deck between groups; expand it to move individual slides inside another deck."));
        return;
    }
    const std::function<void(MagneticTimeline&)> operation = [&](MagneticTimeline& show) {
        if (!group)
            show.moveItem(id, destination);
        else if (destination.place() == TimelineInsertion::Place::beforeSection)
            show.moveSection(id, destination.section());
        else
            show.moveSection(id, std::nullopt);
    };
    // A drop that moves nothing (a vanished item, a place the item or deck already holds) is no
    // edit: the show stays clean and a pending Take or automatic advance goes on.
    MagneticTimeline trial = m_show;
    // A trial run on a copy finds out whether the move changes anything. If it throws, the
    // operation is run again through edit() so the error is reported the usual way.
    try {
        operation(trial);
    } catch (const OperatorError&) {
        edit(operation);
        return;
    }
    if (sameArrangement(trial.document(), m_show.document()))
        return;
    // Commits the trial result instead of running the operation a second time on the live show.
    edit([&](MagneticTimeline& show) { show = std::move(trial); });
}

// Builds the label for the current insertion point. Example: inside deck "Intro" before item
// "Welcome" gives "Inside Intro, before Welcome"; with no before item it gives "Inside Intro, at
// the end". Ids that no longer resolve are named "removed group", "removed deck" or "removed
// item".
QString WickModel::insertionLabel() const
{
    const TimelineDocument& document = m_show.document();
    switch (m_insertion.place()) {
    case TimelineInsertion::Place::beforeSection: {
        const TimelineSection* section = sectionWith(document, m_insertion.section());
        return QStringLiteral("Before ") + (section ? section->title : QStringLiteral("removed group"));
    }
    case TimelineInsertion::Place::inside: {
        const TimelineSection* section = sectionWith(document, m_insertion.section());
        const QString deck = QStringLiteral("Inside ") + (section ? section->title : QStringLiteral("removed deck"));
        if (!m_insertion.before())
            return deck + QStringLiteral(", at the end");
        // Asked at every change of the show: the item is looked for in its deck first, without
        // copying the show's items.
        const auto titleIn = [&](const TimelineSection& in) -> std::optional<QString> {
            for (const TimelineItem& item : in.items) {
                if (item.id() == *m_insertion.before())
                    return item.title();
            }
            return std::nullopt;
        };
        // If the deck is gone or lacks the item, every deck is searched in order until one holds
        // it.
        std::optional<QString> title = section ? titleIn(*section) : std::nullopt;
        for (qsizetype n = 0; !title && n < document.sections.size(); ++n)
            title = titleIn(document.sections[n]);
        return deck + QStringLiteral(", before ") + title.value_or(QStringLiteral("removed item"));
    }
    case TimelineInsertion::Place::end:
        break;
    }
    return QStringLiteral("End of timeline");
}

} // namespace wick
