// The structural edits of the magnetic timeline. Each works on a copy of the deck list, resolves
// its place there, and ends in the one validating commit, so a failure leaves the timeline as it
// was and nothing is ever partly inserted.
#include "WickCore/Show/MagneticTimeline.h"

#include "Platform/Core/OperatorError.h"

#include <algorithm>

namespace wick {

namespace {

using platform::Uuid;

// Every refusal throws here before commit is reached, so the document is never replaced when an
// edit fails.
[[noreturn]] void fail(const char* sentence)
{
    throw WickError::invalid(QString::fromUtf8(sentence));
}

// Gives -1 when no deck has the id; every caller tests for that before indexing.
qsizetype sectionIndex(const QList<TimelineSection>& sections, const Uuid& id)
{
    for (qsizetype i = 0; i < sections.size(); ++i) {
        if (sections[i].id == id)
            return i;
    }
    return -1;
}

qsizetype itemIndex(const QList<TimelineItem>& items, const Uuid& id)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].id() == id)
            return i;
    }
    return -1;
}

// Used after moves and item removals, so a deck vanishes with its last item; insert and
// removeSection do not call it.
void dropEmptySections(QList<TimelineSection>& sections)
{
    sections.removeIf([](const TimelineSection& section) { return section.items.isEmpty(); });
}

// The deck a move to "end" or "before a deck" wraps the item in.
TimelineSection movedItemSection(const TimelineItem& item)
{
    // Example: an item from the source "Intro.pdf" gets a new deck titled "Intro.pdf", while an
    // item with no source name uses its slide's title; each such deck gets a fresh id.
    return TimelineSection(Uuid::random(), item.sourceName.isEmpty() ? item.slide.title : item.sourceName,
                           QStringLiteral("Moved item"), {item}, false);
}

// Keeps the title and every other document field, replacing only the deck list.
TimelineDocument withSections(const TimelineDocument& document, QList<TimelineSection> sections)
{
    TimelineDocument copy = document;
    copy.sections = std::move(sections);
    return copy;
}

} // namespace

void MagneticTimeline::insert(const QList<TimelineSection>& sections, const TimelineInsertion& place)
{
    // With nothing to insert it returns before commit, so tokens and automation stay as they were.
    if (sections.isEmpty())
        return;
    // Works on a copy; m_document is untouched until commit.
    QList<TimelineSection> result = m_document.sections;
    switch (place.place()) {
    case TimelineInsertion::Place::end:
        result.append(sections);
        break;
    case TimelineInsertion::Place::beforeSection: {
        const qsizetype at = sectionIndex(result, place.section());
        if (at < 0)
            fail("Insertion point no longer exists.");
        // Inserting at AT plus i keeps the given decks in their own order, all ahead of the target
        // deck.
        for (qsizetype i = 0; i < sections.size(); ++i)
            result.insert(at + i, sections[i]);
        break;
    }
    case TimelineInsertion::Place::inside: {
        const qsizetype target = sectionIndex(result, place.section());
        if (target < 0)
            fail("Deck no longer exists.");
        QList<TimelineItem>& items = result[target].items;
        qsizetype at = items.size();
        // Without a before item, the items go to the end of the deck.
        if (place.before()) {
            at = itemIndex(items, *place.before());
            if (at < 0)
                fail("Slide insertion point no longer exists.");
        }
        // The given decks dissolve: only their items arrive, in order.
        for (const TimelineSection& section : sections) {
            for (const TimelineItem& item : section.items)
                items.insert(at++, item);
        }
        break;
    }
    }
    commit(withSections(m_document, std::move(result)));
    // After a successful commit, Preview jumps to the first inserted item; an empty first deck
    // leaves Preview as commit set it, even if later decks brought items.
    if (!sections.first().items.isEmpty())
        m_previewID = sections.first().items.first().id();
}

void MagneticTimeline::moveItem(const Uuid& itemID, const TimelineInsertion& place)
{
    // Putting an item before itself returns at once, with no copy and no commit.
    if (place.place() == TimelineInsertion::Place::inside && place.before() == itemID)
        return;
    QList<TimelineSection> result = m_document.sections;
    std::optional<TimelineItem> moving;
    for (TimelineSection& section : result) {
        const qsizetype at = itemIndex(section.items, itemID);
        if (at >= 0) {
            // The item is removed from the copy only, and its deck may now be empty.
            moving = section.items.takeAt(at);
            break;
        }
    }
    // An unknown id changes nothing.
    if (!moving)
        return;
    // The Preview id is saved so select can put it back after the commit and refresh its cached
    // place.
    const std::optional<Uuid> previewBefore = m_previewID;

    // The place resolves in the list after the removal, while the item's own deck may still be
    // there empty: "before my own deck" is a valid place.
    switch (place.place()) {
    case TimelineInsertion::Place::end:
        // A move to the end or before a deck wraps the item in a deck of its own rather than
        // joining an existing one.
        result.append(movedItemSection(*moving));
        break;
    case TimelineInsertion::Place::beforeSection: {
        const qsizetype at = sectionIndex(result, place.section());
        if (at < 0)
            fail("Destination group no longer exists.");
        result.insert(at, movedItemSection(*moving));
        break;
    }
    case TimelineInsertion::Place::inside: {
        const qsizetype target = sectionIndex(result, place.section());
        if (target < 0)
            fail("Destination deck no longer exists.");
        QList<TimelineItem>& items = result[target].items;
        qsizetype at = items.size();
        if (place.before()) {
            at = itemIndex(items, *place.before());
            if (at < 0)
                fail("Destination slide no longer exists.");
        }
        items.insert(at, *moving);
        break;
    }
    }
    // The emptied source deck is dropped only now, after the destination index has been used, so
    // "before my own deck" still resolves.
    dropEmptySections(result);
    commit(withSections(m_document, std::move(result)));
    if (previewBefore)
        select(*previewBefore);
}

void MagneticTimeline::moveSection(const Uuid& sectionID, const std::optional<Uuid>& before)
{
    // Moving a deck before itself changes nothing, and neither does an unknown deck id.
    if (before == sectionID)
        return;
    QList<TimelineSection> result = m_document.sections;
    const qsizetype from = sectionIndex(result, sectionID);
    if (from < 0)
        return;
    TimelineSection moving = result.takeAt(from);
    if (!before) {
        // No before deck means the end of the list.
        result.append(std::move(moving));
    } else {
        // Looked up after the removal, so indices past FROM have already shifted down by one.
        const qsizetype at = sectionIndex(result, *before);
        if (at < 0)
            fail("Destination group no longer exists.");
        result.insert(at, std::move(moving));
    }
    commit(withSections(m_document, std::move(result)));
}

void MagneticTimeline::remove(const Uuid& itemID)
{
    QList<TimelineSection> result = m_document.sections;
    for (TimelineSection& section : result)
        section.items.removeIf([&itemID](const TimelineItem& item) { return item.id() == itemID; });
    // Every item with the id is removed from all decks, then emptied decks are dropped; an unknown
    // id still commits, which renews the automation token and disarms automation.
    dropEmptySections(result);
    commit(withSections(m_document, std::move(result)));
}

void MagneticTimeline::removeSection(const Uuid& sectionID)
{
    QList<TimelineSection> result = m_document.sections;
    // An unknown deck id still commits, which renews the automation token and disarms automation.
    result.removeIf([&sectionID](const TimelineSection& section) { return section.id == sectionID; });
    commit(withSections(m_document, std::move(result)));
}

void MagneticTimeline::updateItem(const TimelineItem& item)
{
    QList<TimelineSection> result = m_document.sections;
    for (TimelineSection& section : result) {
        const qsizetype at = itemIndex(section.items, item.id());
        if (at >= 0) {
            // Replaces the first item with the same id and commits once; an unknown id returns
            // without any commit.
            section.items[at] = item;
            commit(withSections(m_document, std::move(result)));
            return;
        }
    }
}

void MagneticTimeline::rename(const QString& title)
{
    // Only the title changes, but the edit still passes validation and renews the automation token
    // like every other edit.
    TimelineDocument renamed = m_document;
    renamed.title = title;
    commit(std::move(renamed));
}

void MagneticTimeline::toggleSection(const Uuid& sectionID)
{
    const qsizetype at = sectionIndex(m_document.sections, sectionID);
    // Only the flag changes, in place; the cached positions stay valid because no item moves.
    if (at >= 0)
        m_document.sections[at].collapsed = !m_document.sections[at].collapsed;
}

void MagneticTimeline::replacePendingGoogle(const Uuid& sectionID, const TimelineSection& replacement)
{
    QList<TimelineSection> result = m_document.sections;
    const qsizetype at = sectionIndex(result, sectionID);
    // The deck counts as still pending only while it keeps the same Google deck id and all its
    // items are blocked; an empty deck also passes, since all_of is true on no items.
    const bool stillPending = at >= 0 && result[at].googleDeckID == replacement.googleDeckID
        && std::all_of(result[at].items.cbegin(), result[at].items.cend(), [](const TimelineItem& item) {
               return item.kind == TimelineItem::Kind::blocked;
           });
    if (!stillPending)
        fail("The pending Google deck changed. Import it as a new deck instead.");
    // The deck keeps its own id and its place but takes the replacement's title, format, items and
    // Google deck id.
    result[at] = TimelineSection(sectionID, replacement.title, replacement.format, replacement.items, false,
                                 replacement.googleDeckID);
    commit(withSections(m_document, std::move(result)));
    // Preview moves to the first new item, or to none when the replacement has no items, even if
    // commit had kept an older Preview.
    m_previewID.reset();
    if (!replacement.items.isEmpty())
        m_previewID = replacement.items.first().id();
}

void MagneticTimeline::replacePendingGoogleItem(const Uuid& itemID, const QString& googleDeckID,
                                                const QList<TimelineItem>& items)
{
    QList<TimelineSection> result = m_document.sections;
    for (TimelineSection& section : result) {
        const qsizetype at = itemIndex(section.items, itemID);
        if (at < 0)
            continue;
        const TimelineItem& pending = section.items[at];
        // The first deck holding the id decides: a mismatch breaks out to the failure below
        // instead of searching further.
        if (pending.kind != TimelineItem::Kind::blocked || pending.googleDeckID != googleDeckID)
            break;
        // The pending item is replaced in place by the new items in their order; an empty list
        // only removes it.
        section.items.remove(at);
        for (qsizetype i = 0; i < items.size(); ++i)
            section.items.insert(at + i, items[i]);
        commit(withSections(m_document, std::move(result)));
        m_previewID.reset();
        if (!items.isEmpty())
            m_previewID = items.first().id();
        return;
    }
    // Reached when no deck holds the id, or when the item found is no longer a blocked placeholder
    // of that Google deck.
    fail("The pending Google slide insertion changed.");
}

} // namespace wick
