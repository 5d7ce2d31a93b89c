#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

// What the kernel says about this test's own child processes, for tests of work done in a
// process of its own: which children exist (zombies included, so a child that was never reaped
// shows) and what they may use.
namespace ChildProcesses {

// The processes whose parent is this process.
QList<pid_t> all();

// The soft "Max address space" limit of PID in bytes; -1 for unlimited, 0 when it cannot be read.
qint64 addressSpaceLimit(pid_t pid);

// A "Vm..." line of /proc/PID/status in bytes (FIELD such as "VmPeak" or "VmHWM"); 0 when absent.
// PID 0 is this process.
qint64 memoryFigure(pid_t pid, const QString& field);

} // namespace ChildProcesses
