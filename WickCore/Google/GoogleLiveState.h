#pragma once

#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QSize>
#include <optional>

namespace wick {

// Guards the live captured Google window: its picture may reach the clean output only while
// frames keep arriving, after the operator approved a fresh preview, and only until the frames
// stop. It has no clock: every timed operation takes the caller's monotonic time in seconds.
class GoogleLiveState {
public:
    static constexpr qsizetype maxFrameBytes = 16777216;  // 16 MiB
    static constexpr double freshSeconds = 1.5;

    GoogleLiveState() = default;

    const platform::Uuid& generation() const { return m_generation; }
    const std::optional<QByteArray>& frame() const { return m_frame; }
    // The pixel size of `frame` as its producer gave it with the frame; empty when it gave none
    // or there is no frame.
    QSize frameSize() const { return m_frame ? m_frameSize : QSize(); }
    // Time of the last accepted frame; survives expiry.
    const std::optional<double>& lastFrame() const { return m_lastFrame; }
    bool approved() const { return m_approved; }
    bool isOnAir() const { return m_isOnAir; }

    // A new capture run: frames of earlier generations are ignored from now on.
    void reset();
    // Ignored for another generation, an oversized frame, a non-finite time, or a time earlier
    // than the last accepted frame. Leaves approval and air as they are. SIZE is the frame's pixel
    // size, kept with it.
    void receive(const QByteArray& frame, const platform::Uuid& generation, double time, QSize size = QSize());
    // A frame is fresh from its arrival until 1.5 s later, both bounds included.
    bool isFresh(double time) const;
    bool approve(double time);
    bool take(double time);
    void pause();
    // Takes a stale state off the air and forgets its frame; true exactly when it was on air.
    bool expire(double time);

private:
    platform::Uuid m_generation = platform::Uuid::random();
    std::optional<QByteArray> m_frame;
    QSize m_frameSize;
    std::optional<double> m_lastFrame;
    bool m_approved = false;
    bool m_isOnAir = false;
};

} // namespace wick
