/*
 * Builds loopback addresses and sends whole buffers over raw POSIX sockets for test clients.
 */
#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>

namespace wick::test {

sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sendAll(int fd, QByteArrayView bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
        // would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A send of zero bytes counts as a refusal, with errno set to EPIPE so callers can read a
        // reason and the loop cannot spin.
        if (n == 0) {
            errno = EPIPE;
            return false;
        }
        sent += n;
    }
    return true;
}

} // namespace wick::test
