#include "Platform/Core/Process.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace wick::platform::Process {

qint64 currentID() { return qint64(::getpid()); }

uid_t currentUser() { return ::geteuid(); }

bool alive(qint64 id)
{
    if (id <= 0 || id != qint64(pid_t(id)))
        return false;
    // Signal 0 asks only whether the process could be signalled: EPERM means it exists.
    return ::kill(pid_t(id), 0) == 0 || errno == EPERM;
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace wick::platform::Process
