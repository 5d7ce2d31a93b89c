#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <netinet/in.h>

// The socket steps the raw test clients share: they stand apart from the code under test, so
// they speak plain POSIX sockets.
namespace wick::test {

// 127.0.0.1 at PORT (0 for any port when binding).
sockaddr_in loopbackAddress(quint16 port);

// Sends every byte of BYTES on FD, retrying interrupted and partial sends; false when the
// connection refused them (errno tells why).
bool sendAll(int fd, QByteArrayView bytes);

} // namespace wick::test
