#pragma once

#include "Platform/Capture/WindowStream.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Google/GoogleCaptureCrop.h"
#include "WickCore/Google/GoogleCaptureFrameEncoder.h"
#include "WickCore/Google/GoogleCaptureResult.h"

#include <functional>
#include <optional>

namespace wick {

// Receives one stream's samples on its capture queue and turns each into a result: drops samples
// that come too fast, encodes usable pictures, repeats the last picture while the window is idle,
// and reports everything else as unusable. One per stream; used on that stream's queue only.
class GoogleCaptureSink {
public:
    // At most one sample per this many seconds is looked at.
    static constexpr double minSampleInterval = 0.06;

    using Callback = std::function<void(GoogleCaptureResult)>;

    // CLOCK must outlive the sink and be safe to read from the capture queue.
    GoogleCaptureSink(platform::Uuid generation, GoogleCaptureCrop crop, Callback callback,
                      const platform::Clock& clock = platform::Clock::system());

    void handle(const platform::CaptureSample& sample);

    const platform::Uuid& generation() const { return m_generation; }
    // How many pictures were encoded so far (idle repeats encode nothing).
    int encodedFrames() const { return m_encoded; }

private:
    void picture(const QImage& image);
    void unusable();

    const platform::Uuid m_generation;
    const GoogleCaptureCrop m_crop;
    const Callback m_callback;
    const GoogleCaptureFrameEncoder m_encoder{};
    const platform::Clock& m_clock;
    std::optional<QByteArray> m_previous;
    QSize m_previousSize;  // the pixel size of m_previous
    QImage m_unseen;  // the last picture that came too soon after the sample before it
    std::optional<double> m_lastDelivery;
    int m_encoded = 0;
};

} // namespace wick
