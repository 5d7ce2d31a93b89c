/*
 * Implements the gate that ties each movie picture to the Take it was stamped in. open() and
 * close() change the token and advance the counter, so stamps from an earlier Take stop matching.
 * accept() admits a picture only while its token and counter are current, and only when its
 * rounded time rises above the last one admitted.
 */
#include "WickCore/Feed/PresentationFrameGate.h"

#include <cmath>

namespace wick {

void PresentationFrameGate::close()
{
    m_token.reset();
    m_lastMicros = -1;
    if (m_counter != std::numeric_limits<quint64>::max())
        ++m_counter;
}

void PresentationFrameGate::open(const platform::Uuid& token)
{
    close();
    // Once the counter has saturated, the token stays empty, so current() and accept() refuse
    // every picture for good.
    if (m_counter == std::numeric_limits<quint64>::max())
        return;
    m_token = token;
}

bool PresentationFrameGate::current(const platform::Uuid& token, quint64 counter) const
{
    return m_token && *m_token == token && m_counter == counter;
}

std::optional<qint64> PresentationFrameGate::accept(const platform::Uuid& token, quint64 counter, double seconds)
{
    if (!current(token, counter))
        return std::nullopt;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > maximumSeconds)
        return std::nullopt;
    // For example, 0.0400004 s rounds to 40,000 µs.
    const auto micros = qint64(std::llround(seconds * 1e6));
    // m_lastMicros starts at -1, so the first picture after open() may be at 0. An equal time
    // counts as out of order.
    if (micros <= m_lastMicros) {
        ++m_rejectedOrdering;
        return std::nullopt;
    }
    m_lastMicros = micros;
    return micros;
}

PresentationFrameGate PresentationFrameGate::startingAt(quint64 counter)
{
    PresentationFrameGate gate;
    gate.m_counter = counter;
    return gate;
}

} // namespace wick
