#pragma once

#include <QtGlobal>

// A real failure for a listener of this process, from outside it: the listening socket on
// 127.0.0.1:PORT is shut down, so that the kernel answers its next accept with EINVAL, an error
// that does not mean "try again". The listener's own code stays as it is.
namespace wick::test {

// False when this process has no listening socket on that port.
bool failListeningSocket(quint16 port);

} // namespace wick::test
