#include "WickCore/Google/GoogleCaptureSink.h"

#include <utility>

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
    if (m_lastDelivery && now - *m_lastDelivery < minSampleInterval) {
        // The window's newest picture, although not looked at now: the idle samples that follow
        // mean "unchanged since this one", so repeating the picture before it would show a stale
        // window until the next change.
        if (sample.status == CaptureSample::Status::complete)
            m_unseen = sample.image;
        return;
    }
    m_lastDelivery = now;
    const QImage unseen = std::exchange(m_unseen, QImage());

    switch (sample.status) {
    case CaptureSample::Status::complete:
        return picture(sample.image);
    case CaptureSample::Status::idle:
        if (!unseen.isNull())
            return picture(unseen);
        if (!m_previous)
            return unusable();
        m_callback({m_previous, m_generation, true, std::nullopt, m_previousSize});
        return;
    case CaptureSample::Status::blank:
    case CaptureSample::Status::suspended:
        return unusable();
    }
    unusable();
}

void GoogleCaptureSink::picture(const QImage& image)
{
    if (image.isNull() || !m_crop.valid())
        return unusable();
    const QString line = GoogleCaptureFrameEncoder::describe(image);
    if (!GoogleCaptureFrameEncoder::hasVisiblePixels(image)) {
        m_previous.reset();
        m_callback({std::nullopt, m_generation, false,
                    QStringLiteral("Transparent frame \u00b7 no visible pixels \u00b7 ") + line, QSize()});
        return;
    }
    ++m_encoded;
    std::optional<QByteArray> png = m_encoder.encode(image, m_crop);
    if (!png) {
        m_previous.reset();
        m_callback({std::nullopt, m_generation, false, QStringLiteral("Frame conversion failed"), QSize()});
        return;
    }
    // The encoder writes the part the crop keeps, pixel for pixel: that part's size is the PNG's.
    const QSize size = GoogleCaptureFrameEncoder::cropRectangle(image.size(), m_crop).size();
    m_previous = png;
    m_previousSize = size;
    m_callback({std::move(png), m_generation, true, line, size});
}

void GoogleCaptureSink::unusable()
{
    m_previous.reset();
    m_callback({std::nullopt, m_generation, false, std::nullopt, QSize()});
}

} // namespace wick
