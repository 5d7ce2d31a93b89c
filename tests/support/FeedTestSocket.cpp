/*
 * A loopback TCP socket for tests of the presentation feed. It connects, or listens on a port the
 * kernel chooses, and owns one descriptor that moves between objects and is closed once. Reads
 * wait with poll against a deadline; readPacket feeds received bytes to the packet decoder and
 * hands out decoded packets one at a time, keeping the rest in m_ready for later calls.
 */
#include "FeedTestSocket.h"

#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wick::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, so a passed deadline makes poll return at once rather than wait.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

// The source is left with -1, so only this object ever closes the descriptor.
FeedTestSocket::FeedTestSocket(FeedTestSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_decoder(std::move(other.m_decoder)), m_ready(std::move(other.m_ready))
{
}

FeedTestSocket& FeedTestSocket::operator=(FeedTestSocket&& other) noexcept
{
    // Without this check a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_decoder = std::move(other.m_decoder);
        m_ready = std::move(other.m_ready);
    }
    return *this;
}

FeedTestSocket::~FeedTestSocket()
{
    close();
}

void FeedTestSocket::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

FeedTestSocket FeedTestSocket::connectTo(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On any failure an empty socket is returned; its calls then fail or return nothing.
    if (fd < 0)
        return {};
    // The receive buffer is set before connecting so the size applies to the connection; a small
    // one lets a test fill the window and make the sender wait.
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    return FeedTestSocket(fd);
}

FeedTestSocket FeedTestSocket::listen()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    // Port 0 lets the kernel pick a free port, which port() reads back.
    const sockaddr_in address = loopbackAddress(0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return {};
    }
    return FeedTestSocket(fd);
}

quint16 FeedTestSocket::port() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // The port is stored in network byte order.
    return ntohs(address.sin_port);
}

FeedTestSocket FeedTestSocket::accept(Milliseconds timeout)
{
    // Waits for a pending connection so accept4 does not block past the timeout.
    if (!readable(timeout))
        return {};
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? FeedTestSocket() : FeedTestSocket(fd);
}

bool FeedTestSocket::readable(Milliseconds timeout)
{
    pollfd entry{m_fd, POLLIN, 0};
    for (;;) {
        const int result = ::poll(&entry, 1, int(timeout.count()));
        // An interrupted poll is retried with the whole timeout again.
        if (result < 0 && errno == EINTR)
            continue;
        return result > 0;
    }
}

bool FeedTestSocket::send(QByteArrayView bytes)
{
    return m_fd >= 0 && sendAll(m_fd, bytes);
}

void FeedTestSocket::finishSending()
{
    // Closes only the sending half, so the peer sees the end of the stream while this side can
    // still read.
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

std::optional<PresentationPacket> FeedTestSocket::readPacket(Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    char buffer[65'536];
    // Packets already decoded are handed out first; one recv may decode several, and the rest wait
    // in m_ready.
    while (m_ready.isEmpty()) {
        if (m_fd < 0 || !readable(Milliseconds(remainingMs(deadline))))
            return std::nullopt;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed; a negative count is another error. Either ends the read with
        // no packet.
        if (n <= 0)
            return std::nullopt;
        try {
            m_ready += m_decoder.append(QByteArrayView(buffer, n));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return m_ready.takeFirst();
}

QByteArray FeedTestSocket::readBytes(Milliseconds timeout, qsizetype limit)
{
    const auto deadline = Clock::now() + timeout;
    QByteArray bytes;
    char buffer[65'536];
    while (bytes.size() < limit && m_fd >= 0 && readable(Milliseconds(remainingMs(deadline)))) {
        // Each recv asks for no more than is left before LIMIT, so the result never exceeds it.
        const ssize_t n = ::recv(m_fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, limit - bytes.size())), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

// Reads and discards incoming data until the peer closes; true on that end or on a read error,
// false when the deadline passes first.
bool FeedTestSocket::waitForEnd(Milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    char buffer[65'536];
    while (m_fd >= 0) {
        if (!readable(Milliseconds(remainingMs(deadline))))
            return false;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
    }
    return true;
}

} // namespace wick::test
