#pragma once

#include "Platform/Core/Uuid.h"

#include <QtGlobal>

#include <limits>
#include <optional>

namespace wick {

// Decides on the main thread whether an encoded movie picture still belongs to the current Take
// and turns its movie time into a strictly increasing presentation time in microseconds. No lock:
// main thread only.
class PresentationFrameGate {
public:
    static constexpr double maximumSeconds = 86'400;

    PresentationFrameGate() = default;

    // Forgets the token and the last time and advances the counter (it stops at its largest
    // value), so every picture stamped before is stale.
    void close();
    // Closes, then admits TOKEN's pictures unless the counter is exhausted (closed for good).
    void open(const platform::Uuid& token);
    bool current(const platform::Uuid& token, quint64 counter) const;
    // The picture's time in microseconds (halves away from zero), or nothing when the picture is
    // stale, its time is outside 0 to 86,400 s or it does not follow the last admitted one (the
    // last counted in rejectedOrdering).
    std::optional<qint64> accept(const platform::Uuid& token, quint64 counter, double seconds);

    quint64 counter() const { return m_counter; }
    const std::optional<platform::Uuid>& token() const { return m_token; }
    quint64 rejectedOrdering() const { return m_rejectedOrdering; }

    // Tests start near the counter's end to reach it.
    static PresentationFrameGate startingAt(quint64 counter);

private:
    quint64 m_counter = 0;
    std::optional<platform::Uuid> m_token;
    quint64 m_rejectedOrdering = 0;
    qint64 m_lastMicros = -1;
};

} // namespace wick
