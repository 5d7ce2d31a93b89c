#pragma once

#include "WickCore/Feed/PresentationPacket.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace wick::platform {
class SerialQueue;
}

namespace wick {

// The receiving end of the paired feed, for an application that takes the feed: connects to the
// address the sender published, proves it knows the address's single-use capability, checks the
// sender's proof and then hands over every packet. After any failure it stays disconnected until
// connect() is called again with a fresh address.
//
// Create with create(); set the callbacks before connect(). connect() and stop() may be called
// from any thread, stop() from inside the callbacks too. Callbacks run on the client's queue.
class PresentationFeedClient : public std::enable_shared_from_this<PresentationFeedClient> {
public:
    struct Timing {
        // From connect() to the sender's ready packet.
        std::chrono::milliseconds ready{3000};
    };

    static constexpr qsizetype readBytes = 65'536;
    static inline const QString connectedStatus = QStringLiteral("Connected. Waiting for a deliberate Take.");
    static inline const QString failedStatus =
        QStringLiteral("Feed disconnected or rejected. Reconnect and Take explicitly.");
    static inline const QString addressRefusal =
        QStringLiteral("Use the fresh Stagelark loopback connection address.");

    static std::shared_ptr<PresentationFeedClient> create();
    static std::shared_ptr<PresentationFeedClient> create(Timing timing);
    ~PresentationFeedClient();
    PresentationFeedClient(const PresentationFeedClient&) = delete;
    PresentationFeedClient& operator=(const PresentationFeedClient&) = delete;

    // Starts connecting to "stagelark://127.0.0.1:PORT?cap=CAPABILITY" and returns. Throws
    // PresentationFeedError for any other address or a capability that cannot prove anything,
    // before an earlier connection is touched; network trouble arrives later through onStatus.
    void connect(const QString& address);
    // Closes the current connection; reports nothing.
    void stop();

    // Whether the current connection still holds the capability or this side's nonce.
    bool holdsHandshakeSecrets() const;

    std::function<void(const PresentationPacket&)> onPacket;
    std::function<void(const QString& status, bool connected)> onStatus;

private:
    struct Session;

    explicit PresentationFeedClient(Timing timing);

    void opened(const std::shared_ptr<Session>& session);
    void read(const std::shared_ptr<Session>& session);
    void received(const std::shared_ptr<Session>& session, const QByteArray& chunk);
    void failed(const std::shared_ptr<Session>& session);
    bool isCurrent(const std::shared_ptr<Session>& session) const;

    const Timing m_timing;
    const std::shared_ptr<platform::SerialQueue> m_queue;

    mutable std::mutex m_mutex;
    std::shared_ptr<Session> m_session;
};

} // namespace wick
