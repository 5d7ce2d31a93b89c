#pragma once

#include <functional>
#include <sys/types.h>

// A forked child whose work runs as the first process of a pid namespace of its own, as a start
// inside a container or a sandbox runs: no process id of the test's namespace names a process
// there (the test's own is not seen), while the files are the same. As root the namespace is
// made directly; otherwise inside a user namespace that maps the test's user to root, so files
// of the test's user still belong to the child's user.
class PidNamespaceChild {
public:
    // The exit code when the machine does not let the test make the namespace.
    static constexpr int kNoNamespace = 77;

    // Forks at once; WORK's result is the child's exit code.
    explicit PidNamespaceChild(const std::function<int()>& work);
    PidNamespaceChild(const PidNamespaceChild&) = delete;
    PidNamespaceChild& operator=(const PidNamespaceChild&) = delete;
    // Kills a child that is still running, and reaps it.
    ~PidNamespaceChild();

    // Waits for the child: WORK's result, kNoNamespace, or -1 when it did not exit normally.
    int wait();

private:
    pid_t m_pid = -1;
    int m_status = -1;
};
