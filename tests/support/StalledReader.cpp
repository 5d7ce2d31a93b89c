#include "support/StalledReader.h"

#include "support/LoopbackSocket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace wick::test {

StalledReader::StalledReader(quint16 port, QByteArrayView request)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    // Before connecting, so that the window offered to the server is small from the start.
    const int smallest = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    const sockaddr_in address = loopbackAddress(port);
    m_asked = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && sendAll(m_fd, request);
}

StalledReader::~StalledReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace wick::test
