#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>

// A plain blocking TCP client on 127.0.0.1 for tests that talk to a server byte by byte: it sends
// exactly what it is given and reports exactly what came back and how the connection ended.
namespace wick::test {

class RawLoopbackClient {
public:
    using Milliseconds = std::chrono::milliseconds;

    enum class Ending {
        Open,    // nothing ended within the wait
        Closed,  // the server closed its side (end of stream)
        Reset,   // the connection was reset
    };

    struct Received {
        QByteArray bytes;
        Ending ending = Ending::Open;
        Milliseconds elapsed{0}; // from the start of the wait to the ending (or the timeout)
    };

    // Connects at once; `connected()` tells whether that worked.
    explicit RawLoopbackClient(quint16 port);
    ~RawLoopbackClient();
    RawLoopbackClient(const RawLoopbackClient&) = delete;
    RawLoopbackClient& operator=(const RawLoopbackClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    // Sends every byte; false when the connection refused them.
    bool send(QByteArrayView bytes);
    // Half-closes the sending side (the server sees the end of the stream).
    void finishSending();
    // Reads until the server ends the connection or the timeout passes.
    Received receive(Milliseconds timeout = Milliseconds(5000));

    // Connect, send the request, read until the end: one whole exchange.
    static Received exchange(quint16 port, QByteArrayView request, Milliseconds timeout = Milliseconds(5000));

private:
    int m_fd = -1;
};

} // namespace wick::test
