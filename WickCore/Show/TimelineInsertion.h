#pragma once

#include "Platform/Core/Uuid.h"

#include <optional>

namespace wick {

// A place in the timeline for an insert or a move: just before a deck (as a deck of its own),
// inside a deck (before one of its items, or at its end), or after the last deck.
class TimelineInsertion {
public:
    enum class Place { beforeSection, inside, end };

    static TimelineInsertion beforeSection(const platform::Uuid& section)
    {
        return TimelineInsertion(Place::beforeSection, section, std::nullopt);
    }
    static TimelineInsertion inside(const platform::Uuid& section,
                                    std::optional<platform::Uuid> before = std::nullopt)
    {
        return TimelineInsertion(Place::inside, section, before);
    }
    static TimelineInsertion end() { return TimelineInsertion(Place::end, {}, std::nullopt); }

    Place place() const { return m_place; }
    // The deck of beforeSection and inside; null for end.
    const platform::Uuid& section() const { return m_section; }
    // The item of inside, absent for the deck's end; always absent for the other places.
    const std::optional<platform::Uuid>& before() const { return m_before; }

    friend bool operator==(const TimelineInsertion&, const TimelineInsertion&) = default;

private:
    TimelineInsertion(Place place, platform::Uuid section, std::optional<platform::Uuid> before)
        : m_place(place), m_section(section), m_before(before) { }

    Place m_place;
    platform::Uuid m_section;
    std::optional<platform::Uuid> m_before;
};

} // namespace wick
