/*
 * Starts a private Xvfb, learns the display number it picked through a pipe, and optionally starts
 * one openbox per X screen, waiting until each manages a freshly mapped probe window. The server
 * and manager process ids and the probe connections stay in members until stop(). stop() resumes a
 * paused server, disconnects the probes, ends the window managers and then the server. pause()
 * sets m_paused only after a SIGSTOP that succeeded, so resume() sends SIGCONT only then; kill()
 * ends everything with SIGKILL instead.
 */
#include "support/PrivateDisplay.h"

#include "support/ChildProcess.h"
#include "support/X11TestClient.h"

#include <QFile>
#include <QThread>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace wick::test {

namespace {

// Sends SIGTERM, reaps the child, then sets the id to -1, so a later call (from stop() after
// kill(), say) does nothing.
void end(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Asks for up to 4096 32-bit ids of the root's client list; a failed request gives a null reply,
// which counts as not listed.
bool listed(xcb_connection_t* c, xcb_window_t root, xcb_atom_t clientList, xcb_window_t window)
{
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    bool found = false;
    if (property) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(property));
        // The value length is in bytes, so dividing by 4 gives the number of window ids.
        for (int i = 0; i < xcb_get_property_value_length(property) / 4; ++i)
            found = found || ids[i] == window;
    }
    std::free(property);
    return found;
}

// The window manager is ready once it manages a window mapped now: openbox announces itself a
// little before it takes on new windows, and a window mapped in between stays unmanaged. So probe
// windows are mapped until one is listed as a client.
// C stays open for the display's life, so that the probes' window ids are never handed to another
// client while the window manager may still remember them.
bool managing(xcb_connection_t* c, int screenNumber, std::chrono::steady_clock::time_point deadline)
{
    bool ready = false;
    if (!xcb_connection_has_error(c)) {
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int n = 0; n < screenNumber && roots.rem; ++n)
            xcb_screen_next(&roots);
        const xcb_screen_t* screen = roots.data;
        const xcb_atom_t clientList = X11TestClient::internAtom(c, "_NET_CLIENT_LIST");
        // Each probe gets up to 500 ms to appear, polled every 20 ms; after that a new probe is
        // mapped, until the 20 s deadline passes.
        while (!ready && std::chrono::steady_clock::now() < deadline) {
            const xcb_window_t probe = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            xcb_map_window(c, probe);
            xcb_flush(c);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!ready && std::chrono::steady_clock::now() < giveUp) {
                ready = listed(c, screen->root, clientList, probe);
                if (!ready)
                    QThread::msleep(20);
            }
            xcb_destroy_window(c, probe);
            // The input focus round trip makes sure the destroy has reached the server before the
            // next probe is created.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    }
    return ready;
}

} // namespace

PrivateDisplay::PrivateDisplay(Options options)
{
    const QByteArray log = QFile::encodeName(m_folder.filePath(QStringLiteral("display.log")));
    int pipeFds[2];
    // The write end becomes Xvfb's descriptor 3, where -displayfd 3 has it write the number of the
    // display it chose; the text is read until a newline.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    QList<QByteArray> arguments{"Xvfb", "-displayfd", "3", "-screen", "0", options.screen.toLatin1(), "-nolisten", "tcp", "-noreset"};
    for (const QString& argument : options.serverArguments)
        arguments.append(argument.toLocal8Bit());
    ChildOptions server;
    server.log = log;
    server.descriptor3 = pipeFds[1];
    m_server = startChild(arguments, server);
    ::close(pipeFds[1]);
    QByteArray number;
    char buffer[32];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        number.append(buffer, got);
        if (number.contains('\n'))
            break;
    }
    ::close(pipeFds[0]);
    if (m_server < 0 || number.trimmed().isEmpty()) {
        end(m_server);
        throw std::runtime_error("Xvfb did not start");
    }
    // A pipe text of "5\n" gives the name ":5".
    m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    for (int screen = 0; options.windowManager && screen < options.managedScreens; ++screen) {
        // openbox manages the one X screen its display name names.
        const QByteArray display = (m_name + QStringLiteral(".%1").arg(screen)).toLocal8Bit();
        ChildOptions manager;
        manager.display = display;
        manager.log = log;
        m_windowManagers.append(startChild({"openbox", "--sm-disable"}, manager));
        int screenNumber = 0;
        // The connection is appended before it is checked, so stop() disconnects it even when
        // managing() fails.
        m_probes.append(xcb_connect(display.constData(), &screenNumber));
        if (!managing(m_probes.last(), screenNumber, std::chrono::steady_clock::now() + std::chrono::seconds(20))) {
            stop();
            throw std::runtime_error("openbox did not start");
        }
    }
}

PrivateDisplay::~PrivateDisplay()
{
    stop();
}

// A stopped server would not act on SIGTERM, and the waitpid in end() would then wait forever, so
// the server is resumed first.
void PrivateDisplay::stop()
{
    resume();
    for (xcb_connection_t* probe : std::as_const(m_probes))
        xcb_disconnect(probe);
    m_probes.clear();
    for (pid_t& manager : m_windowManagers)
        end(manager);
    m_windowManagers.clear();
    end(m_server);
}

void PrivateDisplay::pause()
{
    if (m_server > 0 && !m_paused && ::kill(m_server, SIGSTOP) == 0)
        m_paused = true;
}

void PrivateDisplay::resume()
{
    if (m_server > 0 && m_paused)
        ::kill(m_server, SIGCONT);
    m_paused = false;
}

void PrivateDisplay::kill()
{
    // Pointers let the server and every manager be handled in one loop and have their ids set to
    // -1; a killed server needs no SIGCONT, so m_paused is cleared.
    QList<pid_t*> processes{&m_server};
    for (pid_t& manager : m_windowManagers)
        processes.append(&manager);
    for (pid_t* pid : processes) {
        if (*pid <= 0)
            continue;
        ::kill(*pid, SIGKILL);
        ::waitpid(*pid, nullptr, 0);
        *pid = -1;
    }
    m_paused = false;
}

} // namespace wick::test
