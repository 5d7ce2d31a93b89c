#include "WickCore/Feed/PresentationVideoEncoder.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/PresentationFeedVideo.h"

#include <cmath>

namespace wick {

namespace {

using Failure = platform::VideoSessionFailure;

[[noreturn]] void fail(const QString& sentence)
{
    throw PresentationFeedError(sentence);
}

bool wholePositive(double value, double maximum)
{
    return std::isfinite(value) && value > 0 && value <= maximum && std::floor(value) == value;
}

[[noreturn]] void sessionFailed(const Failure& failure)
{
    const QString status = QString::number(failure.status);
    switch (failure.kind) {
    case Failure::Kind::Unavailable:
        fail(QStringLiteral("Required hardware video encoder is unavailable (%1).").arg(status));
    case Failure::Kind::RejectedSetting:
        fail(QStringLiteral("Hardware encoder rejected required setting %1 (%2).").arg(failure.setting, status));
    case Failure::Kind::CouldNotPrepare:
        fail(QStringLiteral("Hardware encoder could not prepare (%1).").arg(status));
    case Failure::Kind::SurfaceAllocation:
        fail(QStringLiteral("Bounded encoder surface allocation failed."));
    case Failure::Kind::DidNotComplete:
        fail(QStringLiteral("Hardware picture encoding did not complete."));
    default:
        fail(QStringLiteral("Hardware encoder dropped or rejected a picture."));
    }
}

} // namespace

PresentationVideoEncoder::PresentationVideoEncoder(SessionFactory factory) : m_factory(std::move(factory)) {}

QByteArray PresentationVideoEncoder::encode(const platform::FeedPicture& picture, double seconds)
{
    const QRectF extent = picture.extent.normalized();
    const double width = extent.width();
    const double height = extent.height();
    if (!std::isfinite(seconds) || seconds < 0 || seconds > maximumSeconds || !wholePositive(width, maximumWidth)
        || !wholePositive(height, maximumHeight) || width < height || !std::isfinite(extent.x())
        || !std::isfinite(extent.y()) || std::fmod(width, 2) != 0 || std::fmod(height, 2) != 0)
        fail(QStringLiteral("Movie is outside the paired 4K landscape format."));

    if (!m_session) {
        {
            const QSize size{int(width), int(height)};
            std::unique_lock lock(m_spareMutex);
            m_spareOpened.wait(lock, [&] { return m_opening != size; });
            if (m_spare && QSize(m_spare->width(), m_spare->height()) == size)
                m_session = std::move(m_spare);
        }
        try {
            if (!m_session)
                m_session = m_factory(int(width), int(height));
        } catch (const Failure& failure) {
            m_session.reset();
            m_width = m_height = 0;
            sessionFailed(failure);
        }
        if (!m_session)
            fail(QStringLiteral("Required hardware video encoder is unavailable (0)."));
        m_width = int(width);
        m_height = int(height);
    }
    if (int(width) != m_width || int(height) != m_height)
        fail(QStringLiteral("Movie dimensions changed inside a Take."));

    const QImage surface = picture.render(m_width, m_height);
    if (surface.isNull())
        fail(QStringLiteral("Bounded encoder surface allocation failed."));
    // Whole microseconds: the container and the feed carry the picture's time at that precision.
    const auto micros = qint64(std::llround(seconds * 1e6));
    platform::EncodedSample sample;
    try {
        sample = m_session->encode(surface, micros);
    } catch (const Failure& failure) {
        sessionFailed(failure);
    }
    return PresentationFeedVideo::packet(sample, micros);
}

void PresentationVideoEncoder::prepare(int width, int height)
{
    const QSize size(width, height);
    {
        std::lock_guard lock(m_spareMutex);
        if (m_opening || (m_spare && QSize(m_spare->width(), m_spare->height()) == size))
            return;
        m_opening = size;
    }
    std::unique_ptr<platform::VideoCompressionSession> session;
    try {
        session = m_factory(width, height);
    } catch (...) {
        // Left to encode(), which opens its own and reports why it cannot.
        session.reset();
    }
    {
        std::lock_guard lock(m_spareMutex);
        m_opening.reset();
        if (session && QSize(session->width(), session->height()) == size)
            m_spare = std::move(session);
    }
    m_spareOpened.notify_all();
}

void PresentationVideoEncoder::reset()
{
    m_session.reset();
    m_width = 0;
    m_height = 0;
}

} // namespace wick
