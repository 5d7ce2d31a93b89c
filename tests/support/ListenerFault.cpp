#include "support/ListenerFault.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace wick::test {

bool failListeningSocket(quint16 port)
{
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString& name : descriptors) {
        bool number = false;
        const int fd = name.toInt(&number);
        // Entries that are not numbers are skipped.
        if (!number)
            continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // getsockname fails on descriptors that are not sockets, so files and pipes drop out here,
        // as do sockets of another family, port or address.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != port || ntohl(local.sin_addr.s_addr) != INADDR_LOOPBACK)
            continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        // SO_ACCEPTCONN tells the listener apart from accepted connections, which share its local
        // port.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        // Only the first listening match is shut down.
        return ::shutdown(fd, SHUT_RDWR) == 0;
    }
    return false;
}

} // namespace wick::test
