#pragma once

#include "WickCore/Feed/PresentationPacket.h"
#include "WickCore/Feed/PresentationPacketDecoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <chrono>
#include <optional>

// A plain blocking TCP socket on 127.0.0.1 for feed tests that play one end by hand: a raw or
// hostile receiver against the sender, or a scripted sender against the receiver. It sends exactly
// what it is given and reads packets through the real stream decoder.
namespace wick::test {

class FeedTestSocket {
public:
    using Milliseconds = std::chrono::milliseconds;

    FeedTestSocket() = default;
    FeedTestSocket(FeedTestSocket&& other) noexcept;
    FeedTestSocket& operator=(FeedTestSocket&& other) noexcept;
    ~FeedTestSocket();

    // A connection to the port; receiveBuffer > 0 shrinks SO_RCVBUF first (a slow reader).
    static FeedTestSocket connectTo(quint16 port, int receiveBuffer = 0);
    // A listening socket on an ephemeral port.
    static FeedTestSocket listen();
    quint16 port() const;
    // The next incoming connection, or an invalid socket after the timeout.
    FeedTestSocket accept(Milliseconds timeout = Milliseconds(5000));

    bool isValid() const { return m_fd >= 0; }
    bool send(QByteArrayView bytes);
    bool send(const PresentationPacket& packet) { return send(packet.wire()); }
    // Half-closes the sending side: the peer sees the end of the stream.
    void finishSending();

    // The next whole packet; nullopt on timeout, end of stream or bytes that are not packets.
    std::optional<PresentationPacket> readPacket(Milliseconds timeout = Milliseconds(5000));
    // Whatever bytes arrive within the timeout, without decoding (at most `limit`).
    QByteArray readBytes(Milliseconds timeout, qsizetype limit = 1 << 20);
    // True when the peer ends the connection (end of stream or reset) within the timeout;
    // anything received meanwhile is discarded.
    bool waitForEnd(Milliseconds timeout = Milliseconds(5000));
    void close();

private:
    explicit FeedTestSocket(int fd) : m_fd(fd) {}
    // Waits for readable data; false on timeout.
    bool readable(Milliseconds timeout);

    int m_fd = -1;
    PresentationPacketDecoder m_decoder;
    QList<PresentationPacket> m_ready;
};

} // namespace wick::test
