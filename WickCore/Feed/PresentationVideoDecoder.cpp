/*
 * Decodes picture containers back into images for one Take. Each container is parsed first. The
 * first container's configuration opens a session through the factory and binds the decoder to it.
 * Later containers must carry the same configuration. Session failures become
 * PresentationFeedError sentences, and reset() drops both the session and the binding.
 */
#include "WickCore/Feed/PresentationVideoDecoder.h"

#include "Platform/Core/OperatorError.h"
#include "WickCore/Feed/PresentationFeedVideo.h"

namespace wick {

namespace {

using Failure = platform::VideoSessionFailure;

[[noreturn]] void fail(const char* sentence)
{
    throw PresentationFeedError(QString::fromUtf8(sentence));
}

} // namespace

PresentationVideoDecoder::PresentationVideoDecoder(SessionFactory factory) : m_factory(std::move(factory)) {}

QImage PresentationVideoDecoder::decode(QByteArrayView container)
{
    const PresentationFeedVideo::Picture picture = PresentationFeedVideo::parse(container);
    // Checked before any session exists, so a mismatch is refused without touching the hardware.
    if (m_configuration && *m_configuration != picture.configuration)
        fail("Video configuration changed without a new Take.");
    if (!m_session) {
        try {
            // A thrown session failure and a null session both end in the same unavailable
            // sentence.
            m_session = m_factory(picture.format.avcC);
        } catch (const Failure&) {
            m_session.reset();
        }
        if (!m_session)
            fail("Required hardware video decoder is unavailable.");
        // Recorded only once a session has opened, so a failed open leaves the decoder unbound for
        // the next container.
        m_configuration = picture.configuration;
    }
    QImage image;
    try {
        image = m_session->decode(picture.accessUnit);
    } catch (const Failure& failure) {
        switch (failure.kind) {
        case Failure::Kind::BlockAllocation: fail("Cannot allocate bounded video block.");
        case Failure::Kind::SamplePreparation: fail("Cannot prepare independent decode sample.");
        default: fail("Hardware picture decoding failed.");
        }
    }
    // A picture of the wrong size is refused even when the session reports success.
    if (image.size() != QSize(picture.width, picture.height))
        fail("Hardware picture decoding failed.");
    return image;
}

void PresentationVideoDecoder::reset()
{
    m_session.reset();
    m_configuration.reset();
}

} // namespace wick
