#pragma once

#include "Platform/Media/FeedPicture.h"
#include "Platform/Media/VideoCompressionSession.h"

#include <QByteArray>
#include <QSize>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace wick {

// Turns one movie picture with its movie time into one H.264 picture container. One session per
// movie Take, created on the first picture; every picture after it must have the same size. Not
// shared between threads, but for its preparations ahead, which guard themselves: the video pump
// drives it from its queue. Throws PresentationFeedError.
//
// Pictures must have even sides: 4:2:0 H.264 crops in steps of two samples, so an odd picture
// could not come out of a decoder at its own size, and it is refused with the format sentence.
class PresentationVideoEncoder {
public:
    using SessionFactory =
        std::function<std::unique_ptr<platform::VideoCompressionSession>(int width, int height)>;

    static constexpr double maximumSeconds = 86'400;
    static constexpr int maximumWidth = 3'840;
    static constexpr int maximumHeight = 2'160;

    // The one session the encoder ever uses; there is no second encoder to fall back to.
    explicit PresentationVideoEncoder(SessionFactory factory = platform::VideoCompressionSession::open);

    QByteArray encode(const platform::FeedPicture& picture, double seconds);
    void reset();
    // Opens a session of WIDTH x HEIGHT for a later Take, on any thread and beside encode():
    // opening one takes far longer than encoding a picture, so the first picture of that size
    // after a reset uses it instead of opening its own. An unused session is the same as a new
    // one, so the pictures do not change. A size the session refuses is left to encode().
    void prepare(int width, int height);
    // Encodes PICTURE at SECONDS ahead of a Take, on any thread and beside encode(), with a session
    // of its own (the one opened ahead when it has that size): a keyframe with its parameter sets
    // costs a large share of a Take's latency. When the first picture after a reset is that very
    // picture at that time, encode() hands back this container and goes on with its session, so
    // the Take's pictures are exactly those a session opened by the Take would give; any other
    // picture drops it. A picture the session refuses is left to encode().
    void prepareFirst(const platform::FeedPicture& picture, double seconds);
    // Forgets the picture encoded ahead, and one being encoded.
    void dropFirst();
    bool hasFirst() const;

    bool hasSession() const { return m_session != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    SessionFactory m_factory;
    std::unique_ptr<platform::VideoCompressionSession> m_session;
    int m_width = 0;
    int m_height = 0;
    // The one session opened ahead, not used yet, and the size of one being opened: a picture of
    // that size waits for it rather than open a second.
    mutable std::mutex m_spareMutex;
    std::condition_variable m_spareOpened;
    std::unique_ptr<platform::VideoCompressionSession> m_spare;
    std::optional<QSize> m_opening;
    // The first picture encoded ahead with its session, and whether one is being encoded: the
    // Take's first picture waits for it rather than encode the same picture twice. DROPS counts
    // dropFirst() calls, so that an encoding overtaken by one is not kept.
    struct First {
        platform::FeedPicture picture;
        qint64 micros = 0;
        std::unique_ptr<platform::VideoCompressionSession> session;
        QByteArray container;
    };
    std::optional<First> m_first;
    bool m_encodingFirst = false;
    quint64 m_firstDrops = 0;

    static QByteArray encodeWith(platform::VideoCompressionSession& session, const platform::FeedPicture& picture,
                                 qint64 micros);
};

} // namespace wick
