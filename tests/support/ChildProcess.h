#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

// Starts a helper program for tests (an X server, a window manager, a browser).
namespace wick::test {

struct ChildOptions {
    QByteArray display;      // its DISPLAY; empty: none (DISPLAY and WAYLAND_DISPLAY are never inherited)
    QByteArray log;          // standard output and error are appended here
    int descriptor3 = -1;    // handed to the child as descriptor 3 when set
    bool ownGroup = false;   // in a process group of its own, so that its helpers can be ended with it
};

// ARGUMENTS[0] is looked up on PATH. The process id, or -1 when it could not be started.
pid_t startChild(QList<QByteArray> arguments, const ChildOptions& options);

} // namespace wick::test
