/*
 * Turns termination signals into a Qt signal on the main thread through a pipe. The constructor
 * makes a non-blocking pipe, installs handle for each listed signal and watches the pipe's read
 * end; handle writes the signal number as one byte, and drain reads every pending byte and emits
 * received for each. The pipe ends live at file scope, so a second instance throws while one
 * exists.
 */
#include "Lumenwick/TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace wick {

namespace {

// The pipe the handler writes to: a plain int, the only state a signal handler may touch.
volatile sig_atomic_t g_writeEnd = -1;
int g_readEnd = -1;

} // namespace

void TerminationSignals::handle(int signalNumber)
{
    // write may change errno under the interrupted code, so it is put back afterwards.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (g_writeEnd >= 0)
        [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

TerminationSignals::TerminationSignals(QList<int> signalNumbers, QObject* parent)
    : QObject(parent), m_signals(std::move(signalNumbers))
{
    if (g_writeEnd >= 0)
        throw std::logic_error("termination signals are already watched");
    int ends[2];
    // Non-blocking: a full pipe makes the handler's write fail rather than hang, and drain's read
    // returns -1 once empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe for termination signals");
    g_readEnd = ends[0];
    g_writeEnd = ends[1];
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    for (const int number : m_signals) {
        struct sigaction action {};
        action.sa_handler = &TerminationSignals::handle;
        sigemptyset(&action.sa_mask);
        // Interrupted system calls resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        struct sigaction previous {};
        ::sigaction(number, &action, &previous);
        m_previous.append(previous);
    }
}

TerminationSignals::~TerminationSignals()
{
    // Old handlers return before the pipe closes.
    for (qsizetype i = 0; i < m_signals.size(); ++i)
        ::sigaction(m_signals[i], &m_previous[i], nullptr);
    const int writeEnd = g_writeEnd;
    // Cleared before closing, so a handler running now skips the write.
    g_writeEnd = -1;
    delete m_notifier;
    ::close(writeEnd);
    ::close(g_readEnd);
    g_readEnd = -1;
}

void TerminationSignals::drain()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(g_readEnd, bytes, sizeof bytes);
        // 0 or -1 (nothing left to read) ends the loop.
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            emit received(bytes[i]);
    }
}

} // namespace wick
