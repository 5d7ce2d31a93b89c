#include "WickCore/Show/MagneticTimeline.h"

namespace wick {

MagneticTimeline::MagneticTimeline(TimelineDocument document)
{
    document.validate();
    m_document = std::move(document);
    const TimelineItem* first = nullptr;
    for (const TimelineSection& section : m_document.sections) {
        if (!section.items.isEmpty()) {
            first = &section.items.first();
            break;
        }
    }
    if (first)
        m_previewID = first->id();
}

const TimelineItem* MagneticTimeline::findItem(const Uuid& itemID) const
{
    for (const TimelineSection& section : m_document.sections) {
        for (const TimelineItem& item : section.items) {
            if (item.id() == itemID)
                return &item;
        }
    }
    return nullptr;
}

QList<Slide> MagneticTimeline::slides() const
{
    QList<Slide> all;
    all.reserve(m_document.itemCount());
    m_document.forEachItem([&all](const TimelineItem& item) { all.append(item.slide); });
    return all;
}

std::optional<TimelineItem> MagneticTimeline::previewItem() const
{
    if (!m_previewID)
        return std::nullopt;
    if (const TimelineItem* item = findItem(*m_previewID))
        return *item;
    return std::nullopt;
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

std::optional<TimelineItem> MagneticTimeline::nextItem() const
{
    bool cursorSeen = false;
    std::optional<TimelineItem> next;
    bool found = false;
    m_document.forEachItem([&](const TimelineItem& item) {
        if (found)
            return;
        if (!m_cursorID || cursorSeen) {
            next = item;
            found = true;
        } else if (item.id() == *m_cursorID) {
            cursorSeen = true;
        }
    });
    return next;
}

bool MagneticTimeline::cursorWasRemoved() const
{
    return m_cursorID && !findItem(*m_cursorID);
}

CleanFrame MagneticTimeline::cleanFrame() const
{
    CleanFrame frame;
    frame.sequence = 0;
    frame.mode = m_mode;
    if (m_mode == Mode::slide)
        frame.png = m_livePNG;
    frame.width = m_liveItem ? m_liveItem->slide.width : idleFrameWidth;
    frame.height = m_liveItem ? m_liveItem->slide.height : idleFrameHeight;
    return frame;
}

bool MagneticTimeline::canAutomate(const Uuid& itemID, const Uuid& token) const
{
    return m_automationArmed && token == m_automationToken && m_liveItem && m_liveItem->id() == itemID
        && m_mode == Mode::slide;
}

void MagneticTimeline::select(const Uuid& itemID)
{
    if (findItem(itemID))
        m_previewID = itemID;
}

bool MagneticTimeline::take(const std::optional<Uuid>& itemID)
{
    const std::optional<Uuid>& wanted = itemID ? itemID : m_previewID;
    const TimelineItem* candidate = wanted ? findItem(*wanted) : nullptr;
    if (!candidate || !candidate->canTake())
        return false;
    m_liveItem = *candidate;
    m_cursorID = candidate->id();
    m_livePNG = candidate->slide.png;
    m_mode = Mode::slide;
    m_liveToken = Uuid::random();
    m_automationToken = Uuid::random();
    m_automationArmed = true;
    return true;
}

void MagneticTimeline::setOutput(Mode mode)
{
    m_mode = mode;
    m_liveToken = Uuid::random();
    m_automationToken = Uuid::random();
    m_automationArmed = false;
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
    if (token == m_liveToken && m_mode == Mode::slide && m_liveItem
        && m_liveItem->kind == TimelineItem::Kind::video)
        m_livePNG = png;
}

void MagneticTimeline::commit(TimelineDocument document)
{
    document.validate();
    m_document = std::move(document);
    m_automationToken = Uuid::random();
    m_automationArmed = false;
    if (m_previewID && findItem(*m_previewID))
        return;
    m_previewID.reset();
    m_document.forEachItem([this](const TimelineItem& item) {
        if (!m_previewID)
            m_previewID = item.id();
    });
}

} // namespace wick
