#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace wick::test {

// A plain blocking TCP client on 127.0.0.1, independent of the code under test, for talking to
// listeners from a test or a helper thread. Reads give up after kReadTimeoutSeconds so that a
// fault shows as a failure rather than a hang. Failures throw std::runtime_error.
class BlockingClient {
public:
    static constexpr int kReadTimeoutSeconds = 10;

    explicit BlockingClient(quint16 port);
    ~BlockingClient();
    BlockingClient(const BlockingClient&) = delete;
    BlockingClient& operator=(const BlockingClient&) = delete;

    void write(QByteArrayView bytes);
    // Reads until `count` bytes arrived or the stream ended; returns what arrived.
    QByteArray read(qsizetype count);
    QByteArray readToEnd();

    // Ends this side's sending (the peer sees the end of the stream) but keeps reading.
    void shutdownWrite();
    // Closes at once with a reset instead of an orderly end.
    void reset();
    void close();

    quint16 localPort() const;
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace wick::test
