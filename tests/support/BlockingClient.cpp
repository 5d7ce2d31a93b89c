/*
 * Wraps one blocking POSIX TCP socket connected to the loopback address. Reads loop over recv
 * until the count is met or the stream ends, and failures throw with the errno text. The
 * descriptor is -1 once closed, and close, reset and the destructor all go through close, so a
 * second close does nothing.
 */
#include "BlockingClient.h"

#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace wick::test {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

BlockingClient::BlockingClient(quint16 port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        fail("socket");
    // With SO_RCVTIMEO set, a recv that waits longer than kReadTimeoutSeconds fails with EAGAIN,
    // which read turns into an exception.
    timeval timeout {kReadTimeoutSeconds, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, so the connect error is saved and restored before fail reads
        // it.
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error;
        fail("connect");
    }
}

BlockingClient::~BlockingClient()
{
    close();
}

void BlockingClient::write(QByteArrayView bytes)
{
    if (!sendAll(m_fd, bytes))
        fail("send");
}

QByteArray BlockingClient::read(qsizetype count)
{
    QByteArray data(count, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < count) {
        const ssize_t got = ::recv(m_fd, data.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("recv");
        }
        // A result of zero means the peer ended the stream; the shortened buffer is returned as it
        // stands.
        if (got == 0)
            break;
        filled += got;
    }
    data.resize(filled);
    return data;
}

QByteArray BlockingClient::readToEnd()
{
    QByteArray all;
    for (;;) {
        const QByteArray chunk = read(64 * 1024);
        all += chunk;
        // read returns fewer bytes than asked for only at the end of the stream, so a short chunk
        // ends the loop.
        if (chunk.size() < 64 * 1024)
            return all;
    }
}

void BlockingClient::shutdownWrite()
{
    ::shutdown(m_fd, SHUT_WR);
}

void BlockingClient::reset()
{
    // Lingering with a zero time makes close send a reset and drop any unsent data.
    linger immediate {1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    close();
}

void BlockingClient::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

quint16 BlockingClient::localPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace wick::test
