/*
 * Runs a show over a single slide list: a Preview chosen by slide id, a live copy of the slide
 * last taken, and an output mode with a sequence number that changes on every successful Take,
 * Clear, Blackout and Disable. Appends are checked against the limits on the whole resulting list
 * before anything is stored. cleanFrame turns the current mode and live copy into the output
 * frame. Take accepts only rising command numbers.
 */
#include "WickCore/Show/ShowState.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/OperatorError.h"

#include <cmath>
#include <limits>

namespace wick {

namespace {

bool positiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
}

} // namespace

ShowState::ShowState(QList<Slide> slides)
    : m_slides(std::move(slides))
{
    if (!m_slides.isEmpty())
        m_previewID = m_slides.first().id;
}

const Slide* ShowState::findSlide(const platform::Uuid& slideID) const
{
    for (const Slide& slide : m_slides) {
        if (slide.id == slideID)
            return &slide;
    }
    return nullptr;
}

std::optional<Slide> ShowState::preview() const
{
    if (m_previewID) {
        if (const Slide* slide = findSlide(*m_previewID))
            return *slide;
    }
    return std::nullopt;
}

void ShowState::select(const platform::Uuid& slideID)
{
    if (findSlide(slideID))
        m_previewID = slideID;
}

void ShowState::append(const QList<Slide>& slides)
{
    // Builds the candidate list on a copy, and every refusal throws before the assignment at the
    // end, so a refused append leaves m_slides as it was.
    QList<Slide> result = m_slides;
    result.append(slides);
    const auto refuse = [] {
        throw WickError::invalid(QStringLiteral(
            "Prototype playlist limit reached: 50 slides, 32 million decoded pixels or 64 MiB encoded "
            "images. Start a fresh prototype session to import more."));
    };
    if (result.size() > maxSlides)
        refuse();
    double pixels = 0;
    qint64 pngBytes = 0;
    for (const Slide& slide : result) {
        // A zero, negative, infinite or NaN side is refused here, which also keeps the pixel sum
        // finite.
        if (!positiveFinite(slide.width) || !positiveFinite(slide.height))
            refuse();
        // Pixels are summed as doubles. For example, two 1920×1080 slides add 4,147,200, well
        // under maxTotalPixels.
        pixels += slide.width * slide.height;
        pngBytes += slide.png.size();
    }
    if (pixels > maxTotalPixels || pngBytes > maxTotalPngBytes)
        refuse();
    m_slides = std::move(result);
    // Selects the first slide only when nothing was selected, as after constructing with an empty
    // list. An existing selection stays.
    if (!m_previewID && !m_slides.isEmpty())
        m_previewID = m_slides.first().id;
}

void ShowState::updateNotes(const QString& notes)
{
    if (!m_previewID)
        return;
    for (Slide& slide : m_slides) {
        if (slide.id == *m_previewID) {
            // Only the stored slide changes. m_live is a separate copy, so the live slide keeps
            // the notes it had when it was taken.
            slide.notes = platform::Graphemes::prefix(notes, maxNotesCharacters);
            return;
        }
    }
}

void ShowState::addStaticFallback()
{
    const std::optional<Slide> current = preview();
    if (!current || current->canTake())
        return;
    const Slide fallback = current->staticFallback();
    // append may throw when the copy would break a limit. The selection then stays on the original
    // slide, because m_previewID is set only afterwards.
    append({fallback});
    m_previewID = fallback.id;
}

bool ShowState::take(std::optional<quint64> command)
{
    // Once the largest quint64 has been accepted, no later number can be above it and the
    // unnumbered default would wrap to 0, so every Take is refused.
    if (m_lastCommand == std::numeric_limits<quint64>::max())
        return false;
    // Without a number, the next one after the last accepted is used: after command 7, an
    // unnumbered Take counts as 8.
    const quint64 number = command.value_or(m_lastCommand + 1);
    // m_lastCommand starts at 0, so a numbered Take needs at least 1. After 5, commands 5 or 3 are
    // refused and 6 or 9 are accepted.
    if (number <= m_lastCommand)
        return false;
    const std::optional<Slide> current = preview();
    if (!current || !current->canTake())
        return false;
    m_lastCommand = number;
    m_live = current;
    m_mode = CleanFrame::Mode::slide;
    ++m_sequence;
    return true;
}

void ShowState::clear()
{
    m_mode = CleanFrame::Mode::clear;
    ++m_sequence;
}

void ShowState::blackout()
{
    m_mode = CleanFrame::Mode::blackout;
    ++m_sequence;
}

void ShowState::disable()
{
    m_mode = CleanFrame::Mode::disabled;
    // Dropping the live copy makes cleanFrame fall back to the 1920×1080 size.
    m_live.reset();
    ++m_sequence;
}

CleanFrame ShowState::cleanFrame() const
{
    CleanFrame frame;
    frame.sequence = m_sequence;
    frame.mode = m_mode;
    // Clear and blackout keep m_live, so their frame has the live slide's size but no picture.
    if (m_mode == CleanFrame::Mode::slide && m_live)
        frame.png = m_live->png;
    frame.width = m_live ? m_live->width : 1920;
    frame.height = m_live ? m_live->height : 1080;
    return frame;
}

} // namespace wick
