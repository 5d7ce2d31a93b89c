#include "PidNamespaceChild.h"

#include <QByteArray>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit codes of the namespace's first process when its work could not be run as asked.
constexpr int kNotFirstProcess = 78;
constexpr int kWorkLost = 79;

bool writeProcFile(const char* path, const QByteArray& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

// In the forked child: enters new namespaces; false when the machine refuses.
bool enterOwnPidNamespace()
{
    if (::geteuid() == 0)
        return ::unshare(CLONE_NEWPID) == 0;
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        return false;
    return writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(user) + " 1") &&
           writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(group) + " 1");
}

} // namespace

PidNamespaceChild::PidNamespaceChild(const std::function<int()>& work)
{
    m_pid = ::fork();
    if (m_pid != 0)
        return;
    if (!enterOwnPidNamespace())
        ::_exit(kNoNamespace);
    // The namespace takes effect for the children made after it: the work runs in the first.
    const pid_t first = ::fork();
    if (first == 0) {
        // Killing the child kills its work too.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getpid() != 1)
            ::_exit(kNotFirstProcess);
        ::_exit(work());
    }
    int status = 0;
    if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status))
        ::_exit(kWorkLost);
    ::_exit(WEXITSTATUS(status));
}

PidNamespaceChild::~PidNamespaceChild()
{
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

int PidNamespaceChild::wait()
{
    if (m_pid <= 0)
        return -1;
    if (m_status < 0) {
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 256;
    }
    return m_status < 256 ? m_status : -1;
}
