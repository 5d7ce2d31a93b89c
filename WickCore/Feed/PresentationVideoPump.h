#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Media/FeedPicture.h"
#include "Platform/Threads/SerialQueue.h"
#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace wick {

// Encodes movie pictures for the paired feed one at a time on its own queue, latest wins: at most
// one picture waits, and a newer one replaces it. Each picture carries its Take's token and the
// frame gate's counter; invalidate() starts a new epoch, after which nothing submitted before it
// is reported. Safe to use from any thread; never throws to its caller.
class PresentationVideoPump : public std::enable_shared_from_this<PresentationVideoPump> {
public:
    // What the pump needs of an encoder; PresentationVideoEncoder in the application.
    class Encoder {
    public:
        virtual ~Encoder() = default;
        virtual QByteArray encode(const platform::FeedPicture& picture, double seconds) = 0;
        virtual void reset() = 0;
        // Gets ready, on any thread and beside encode(), for the first picture of this size after
        // a reset; what it encodes must not change.
        virtual void prepare(int width, int height) { (void)width, (void)height; }
        // Encodes the first picture of a Take ahead, on any thread and beside encode(); the
        // first encode() after a reset of that very picture at that time returns it at once.
        // What it encodes must not change.
        virtual void prepareFirst(const platform::FeedPicture& picture, double seconds) { (void)picture, (void)seconds; }
        virtual void dropFirst() {}
        virtual bool hasFirst() const { return false; }
    };

    using EncodedHandler =
        std::function<void(const QByteArray& container, double seconds, const platform::Uuid& token, quint64 counter)>;
    using FailureHandler = std::function<void(const platform::Uuid& token, quint64 counter)>;

    static constexpr double byteWindowSeconds = 1.0;
    static inline const QString queueName = QStringLiteral("stagelark.hardware-picture");

    // The hardware picture encoder unless ENCODER is given; CLOCK measures encode times and the
    // one-second byte window.
    static std::shared_ptr<PresentationVideoPump> create(std::unique_ptr<Encoder> encoder = nullptr,
                                                         const platform::Clock& clock = platform::Clock::system());
    ~PresentationVideoPump();
    PresentationVideoPump(const PresentationVideoPump&) = delete;
    PresentationVideoPump& operator=(const PresentationVideoPump&) = delete;

    // Set once by the owner before the first submission; called on the pump's queue, never under
    // its lock.
    void setOnEncoded(EncodedHandler handler) { m_onEncoded = std::move(handler); }
    void setOnFailure(FailureHandler handler) { m_onFailure = std::move(handler); }

    void submit(platform::FeedPicture picture, double seconds, const platform::Uuid& token, quint64 counter);
    void invalidate();
    // invalidate(), then waits until the encode under way (if any) has ended: for the owner's
    // teardown, so that no work of the pump runs on into the teardown of what it uses (at exit,
    // the process's statics). Not from the pump's own callbacks.
    void finish();
    // Readies the encoder on the thread pool for a Take whose pictures are WIDTH x HEIGHT, so that
    // its first picture is not kept waiting while the encoder starts.
    void prepare(int width, int height);
    // Encodes on the thread pool the picture a later Take is expected to begin with, at SECONDS,
    // so that the Take only sends it; the Take's pictures stay exactly what they would have been.
    // Kept through invalidate(): it serves whichever Take begins with that picture.
    void prepareFirst(platform::FeedPicture picture, double seconds);
    // Drops the picture encoded ahead (or being encoded), when no Take will begin with it.
    void dropFirst();
    // Whether a picture encoded ahead is ready.
    bool firstReady() const;

    // "encoded_frames", "coalesced_frames", "encoded_bytes", "maximum_frame_bytes",
    // "maximum_encode_seconds", "maximum_one_second_encoded_bytes"; never reset.
    QMap<QString, double> statistics() const;

private:
    struct Job {
        platform::FeedPicture picture;
        double seconds = 0;
        platform::Uuid token;
        quint64 counter = 0;
        platform::Uuid epoch;
    };

    PresentationVideoPump(std::unique_ptr<Encoder> encoder, const platform::Clock& clock);
    void scheduleDrain();
    void drain();
    void resetEncoder();

    const platform::Clock& m_clock;
    std::shared_ptr<platform::SerialQueue> m_queue;
    // Touched only on m_queue, except its preparations ahead, which it guards itself.
    std::unique_ptr<Encoder> m_encoder;
    std::optional<platform::Uuid> m_source;

    std::atomic<quint64> m_firstDrops{0};

    EncodedHandler m_onEncoded;
    FailureHandler m_onFailure;

    mutable std::mutex m_mutex;
    std::optional<Job> m_pending;
    bool m_running = false;
    platform::Uuid m_epoch = platform::Uuid::random();
    quint64 m_combined = 0;
    quint64 m_encoded = 0;
    quint64 m_bytes = 0;
    qint64 m_maximumFrame = 0;
    double m_maximumEncodeSeconds = 0;
    double m_byteWindowStart = 0;
    quint64 m_byteWindowCount = 0;
    quint64 m_maximumWindowBytes = 0;
};

} // namespace wick
