#pragma once

#include "Platform/Media/VideoDecompressionSession.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>

namespace wick {

// Turns one H.264 picture container back into a picture. Bound to the configuration of the first
// container until reset(): a decoder serves one Take. Not shared between threads. Throws
// PresentationFeedError.
class PresentationVideoDecoder {
public:
    using SessionFactory =
        std::function<std::unique_ptr<platform::VideoDecompressionSession>(QByteArrayView decoderConfiguration)>;

    explicit PresentationVideoDecoder(SessionFactory factory = platform::VideoDecompressionSession::open);

    // An opaque BGRA picture (QImage::Format_RGB32) of the container's size.
    QImage decode(QByteArrayView container);
    void reset();

private:
    SessionFactory m_factory;
    std::unique_ptr<platform::VideoDecompressionSession> m_session;
    std::optional<QByteArray> m_configuration;
};

} // namespace wick
