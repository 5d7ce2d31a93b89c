#include "WickCore/Google/GoogleCaptureSink.h"

namespace wick {

using platform::CaptureSample;

GoogleCaptureSink::GoogleCaptureSink(platform::Uuid generation, GoogleCaptureCrop crop, Callback callback,
                                     const platform::Clock& clock)
    : m_generation(std::move(generation)), m_crop(crop), m_callback(std::move(callback)), m_clock(clock)
{
}

void GoogleCaptureSink::handle(const CaptureSample& sample)
{
    // The time counts before the sample is looked at, so ignored and unusable samples also hold
    // the next one back.
    const double now = m_clock.now();
    if (m_lastDelivery && now - *m_lastDelivery < minSampleInterval)
        return;
    m_lastDelivery = now;

    switch (sample.status) {
    case CaptureSample::Status::complete: {
        if (sample.image.isNull() || !m_crop.valid())
            return unusable();
        const QString line = GoogleCaptureFrameEncoder::describe(sample.image);
        if (!GoogleCaptureFrameEncoder::hasVisiblePixels(sample.image)) {
            m_previous.reset();
            m_callback({std::nullopt, m_generation, false,
                        QStringLiteral("Transparent frame \u00b7 no visible pixels \u00b7 ") + line});
            return;
        }
        ++m_encoded;
        std::optional<QByteArray> png = m_encoder.encode(sample.image, m_crop);
        if (!png) {
            m_previous.reset();
            m_callback({std::nullopt, m_generation, false, QStringLiteral("Frame conversion failed")});
            return;
        }
        m_previous = png;
        m_callback({std::move(png), m_generation, true, line});
        return;
    }
    case CaptureSample::Status::idle:
        if (!m_previous)
            return unusable();
        m_callback({m_previous, m_generation, true, std::nullopt});
        return;
    case CaptureSample::Status::blank:
    case CaptureSample::Status::suspended:
        return unusable();
    }
    unusable();
}

void GoogleCaptureSink::unusable()
{
    m_previous.reset();
    m_callback({std::nullopt, m_generation, false, std::nullopt});
}

} // namespace wick
