/*
 * Encodes movie pictures into H.264 containers, one session per Take. encode() validates the time
 * and the format, then takes its session from one of three sources: a first picture already
 * encoded ahead with the same picture and time, a spare session of the same size, or the factory.
 * prepare() and prepareFirst() may run on other threads. They exchange sessions with encode() only
 * under m_spareMutex, and waiters sleep on m_spareOpened while a session of that size is being
 * opened or a first picture is being encoded. m_session, m_width and m_height are touched only by
 * encode() and reset().
 */
#include "WickCore/Feed/PresentationVideoEncoder.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Feed/PresentationFeedVideo.h"

#include <cmath>
#include <utility>

namespace wick {

namespace {

using Failure = platform::VideoSessionFailure;

[[noreturn]] void fail(const QString& sentence)
{
    throw PresentationFeedError(sentence);
}

bool wholePositive(double value, double maximum)
{
    // Finite, above zero, within the maximum and whole: 1920.0 passes, while 1919.5 and 0 fail.
    return std::isfinite(value) && value > 0 && value <= maximum && std::floor(value) == value;
}

// Maps each failure kind to its sentence and puts the session's status number in those sentences
// that show it.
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

// Throws the format sentence for a picture no session of the feed takes.
void checkFormat(const platform::FeedPicture& picture)
{
    const QRectF extent = picture.extent.normalized();
    const double width = extent.width();
    const double height = extent.height();
    // Requires whole, even sides within 3840x2160 and no taller than wide. For example, 1920x1080
    // passes, 1080x1920 fails on width < height, and 1921x1080 fails on the odd width.
    if (!wholePositive(width, PresentationVideoEncoder::maximumWidth) ||
        !wholePositive(height, PresentationVideoEncoder::maximumHeight) || width < height ||
        !std::isfinite(extent.x()) || !std::isfinite(extent.y()) || std::fmod(width, 2) != 0 ||
        std::fmod(height, 2) != 0)
        fail(QStringLiteral("Movie is outside the paired 4K landscape format."));
}

QSize sizeOf(const platform::FeedPicture& picture)
{
    const QRectF extent = picture.extent.normalized();
    // The int conversion is exact only because checkFormat has already proved both sides whole, so
    // this must follow it.
    return {int(extent.width()), int(extent.height())};
}

// Whole microseconds: the container and the feed carry the picture's time at that precision.
qint64 microsOf(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > PresentationVideoEncoder::maximumSeconds)
        fail(QStringLiteral("Movie is outside the paired 4K landscape format."));
    // Rounds to the nearest microsecond: 1.5 s gives 1,500,000 and 0.0000004 s gives 0.
    return qint64(std::llround(seconds * 1e6));
}

// The same pixels over the same extent; the movie engine hands on one shared image for a picture,
// so the pixels are compared only when the images are not one.
bool samePicture(const platform::FeedPicture& a, const platform::FeedPicture& b)
{
    // Equal cache keys settle the comparison without reading any pixels.
    return a.extent == b.extent && (a.image.cacheKey() == b.image.cacheKey() || a.image == b.image);
}

} // namespace

PresentationVideoEncoder::PresentationVideoEncoder(SessionFactory factory) : m_factory(std::move(factory)) {}

QByteArray PresentationVideoEncoder::encodeWith(platform::VideoCompressionSession& session,
                                                const platform::FeedPicture& picture, qint64 micros)
{
    // Rendered at the session's size, which encode() has already matched to the picture's size.
    const QImage surface = picture.render(session.width(), session.height());
    if (surface.isNull())
        fail(QStringLiteral("Bounded encoder surface allocation failed."));
    platform::EncodedSample sample;
    try {
        sample = session.encode(surface, micros);
    } catch (const Failure& failure) {
        sessionFailed(failure);
    }
    return PresentationFeedVideo::packet(sample, micros);
}

QByteArray PresentationVideoEncoder::encode(const platform::FeedPicture& picture, double seconds)
{
    const qint64 micros = microsOf(seconds);
    checkFormat(picture);
    const QSize size = sizeOf(picture);

    if (!m_session) {
        std::optional<First> first;
        {
            std::unique_lock lock(m_spareMutex);
            // Waits until no session of this size is being opened and no first picture is being
            // encoded, so it neither opens a second session nor encodes the same picture twice.
            m_spareOpened.wait(lock, [&] { return m_opening != size && !m_encodingFirst; });
            // Taken out whether or not it matches. A mismatch is destroyed after the lock is
            // released.
            first = std::exchange(m_first, std::nullopt);
            // The session has already encoded exactly this picture at this time, so the Take
            // continues on it and returns the stored container.
            if (first && first->micros == micros && samePicture(first->picture, picture)) {
                m_session = std::move(first->session);
                m_width = size.width();
                m_height = size.height();
                return first->container;
            }
            // A spare of another size stays in place for a later Take.
            if (m_spare && QSize(m_spare->width(), m_spare->height()) == size)
                m_session = std::move(m_spare);
        }
        // Any other first picture drops the one encoded ahead: its session is no longer new.
        first.reset();
        try {
            if (!m_session)
                m_session = m_factory(size.width(), size.height());
        } catch (const Failure& failure) {
            // Clears the size as well, so the next call tries to open a session again.
            m_session.reset();
            m_width = m_height = 0;
            sessionFailed(failure);
        }
        // A factory that returns null without throwing is reported with status 0.
        if (!m_session)
            fail(QStringLiteral("Required hardware video encoder is unavailable (0)."));
        m_width = size.width();
        m_height = size.height();
    }
    // Later pictures must keep the Take's size: 1280x720 after a 1920x1080 first picture is
    // refused.
    if (size != QSize(m_width, m_height))
        fail(QStringLiteral("Movie dimensions changed inside a Take."));
    return encodeWith(*m_session, picture, micros);
}

void PresentationVideoEncoder::prepareFirst(const platform::FeedPicture& picture, double seconds)
{
    qint64 micros = 0;
    try {
        micros = microsOf(seconds);
        checkFormat(picture);
    } catch (...) {
        return;  // encode() refuses it with its sentence
    }
    const QSize size = sizeOf(picture);
    std::unique_ptr<platform::VideoCompressionSession> session;
    quint64 drops = 0;
    {
        std::unique_lock lock(m_spareMutex);
        m_spareOpened.wait(lock, [&] { return m_opening != size && !m_encodingFirst; });
        if (m_first && m_first->micros == micros && samePicture(m_first->picture, picture))
            return;
        // Marks an encoding under way so that encode() waits for it. The drop count is noted so
        // that a dropFirst() made during the encoding discards the result.
        m_first.reset();
        m_encodingFirst = true;
        drops = m_firstDrops;
        if (m_spare && QSize(m_spare->width(), m_spare->height()) == size)
            session = std::move(m_spare);
    }
    QByteArray container;
    // Every failure is swallowed and leaves the container empty, so nothing is kept.
    try {
        if (!session)
            session = m_factory(size.width(), size.height());
        if (session && QSize(session->width(), session->height()) == size)
            container = encodeWith(*session, picture, micros);
    } catch (...) {
        // Left to encode(), which reports why it cannot.
        container.clear();
    }
    {
        std::lock_guard lock(m_spareMutex);
        m_encodingFirst = false;
        // The result is kept only if it is non-empty, within the feed's maximum, and no
        // dropFirst() ran since the count was noted.
        if (!container.isEmpty() && container.size() <= PresentationFeedVideo::maximum && drops == m_firstDrops)
            m_first = First{picture, micros, std::move(session), container};
    }
    // Wakes encode() and prepareFirst() callers waiting for this encoding to end.
    m_spareOpened.notify_all();
}

void PresentationVideoEncoder::dropFirst()
{
    std::optional<First> first;
    {
        std::lock_guard lock(m_spareMutex);
        first = std::exchange(m_first, std::nullopt);
        // The count lets a prepareFirst() still encoding see that it was overtaken.
        ++m_firstDrops;
    }
    // Closed on the pool: closing a session waits for its threads, and the caller may be the
    // main thread.
    if (first)
        platform::workPool().start([held = std::make_shared<First>(std::move(*first))] {});
}

bool PresentationVideoEncoder::hasFirst() const
{
    std::lock_guard lock(m_spareMutex);
    return m_first.has_value();
}

void PresentationVideoEncoder::prepare(int width, int height)
{
    const QSize size(width, height);
    {
        std::lock_guard lock(m_spareMutex);
        // Only one session opens at a time, whatever its size. A spare already of this size makes
        // the call do nothing.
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
        // A session of another size is discarded. A new spare replaces an older one of any size.
        if (session && QSize(session->width(), session->height()) == size)
            m_spare = std::move(session);
    }
    m_spareOpened.notify_all();
}

void PresentationVideoEncoder::reset()
{
    // Leaves any spare or first picture encoded ahead for the next Take to use.
    m_session.reset();
    m_width = 0;
    m_height = 0;
}

} // namespace wick
