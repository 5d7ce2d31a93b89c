#include "support/RawLoopbackClient.h"

#include "support/LoopbackSocket.h"
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wick::test {

using Clock = std::chrono::steady_clock;

RawLoopbackClient::RawLoopbackClient(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        // Marking the descriptor as -1 makes connected() false, turns send and receive into
        // no-ops, and keeps the destructor from closing it a second time.
        m_fd = -1;
    }
}

RawLoopbackClient::~RawLoopbackClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawLoopbackClient::send(QByteArrayView bytes)
{
    return m_fd >= 0 && sendAll(m_fd, bytes);
}

void RawLoopbackClient::finishSending()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

RawLoopbackClient::Received RawLoopbackClient::receive(Milliseconds timeout)
{
    Received received;
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    // The loop is skipped when there is no socket, so the ending stays Open and elapsed is about
    // zero.
    while (m_fd >= 0) {
        // The remaining time is recomputed on every pass, so data arriving in pieces cannot
        // stretch the wait. With a 5000 ms timeout and bytes arriving after 1200 ms, the next poll
        // waits at most 3800 ms.
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd descriptor{m_fd, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll timeout (0) leaves the ending Open. Any poll error other than an interruption
        // also stops the wait.
        if (ready <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.bytes.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte read is the peer's end of stream. Any other receive error is reported as
        // Reset.
        received.ending = n == 0 ? Ending::Closed : Ending::Reset;
        break;
    }
    received.elapsed = std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
    return received;
}

RawLoopbackClient::Received RawLoopbackClient::exchange(quint16 port, QByteArrayView request, Milliseconds timeout)
{
    RawLoopbackClient client(port);
    if (!client.connected() || !client.send(request))
        return Received{{}, Ending::Reset, Milliseconds(0)};
    return client.receive(timeout);
}

} // namespace wick::test
