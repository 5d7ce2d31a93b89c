#pragma once

// Times how long the main thread is held, for the benchmarks of main-thread work.

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <vector>

namespace wick::bench {

// How long the main thread is held. It either waits in the event loop (asleep in poll until an
// event or a timer is due) or works: from leaving one poll that could wait to entering the next,
// it runs events and the commands the benchmark calls. Each such stretch is timed (the main
// context's poll function is wrapped for it), less the time the thread spent on the run queue
// meanwhile (ready to run while another thread had the CPU, which the kernel counts in
// /proc/.../schedstat): what is left is our own work and our own blocking calls. The machine's
// scheduling is left out twice over: a stretch preempted is not counted as held, and neither is
// a wait in poll that the machine stretches (on this shared virtual machine even a bare 1 ms poll
// now and then sleeps tens of milliseconds, off every run queue the kernel can see).
//
// Beside it, unless told to go without: a 1 ms timer's worst delay beyond its interval,
// everything in it ("late"), and the most CPU time the main thread used between two ticks
// ("busy"). A benchmark of the main thread's CPU time goes without: the timer's thousand
// wake-ups a second cost a few percent of a core of their own.
class MainThreadWatchdog {
public:
    enum class Ticks { Timed, None };

    explicit MainThreadWatchdog(Ticks ticks = Ticks::Timed)
    {
        m_context = g_main_context_default();
        m_poll = g_main_context_get_poll_func(m_context);
        s_current = this;
        g_main_context_set_poll_func(m_context, &MainThreadWatchdog::timedPoll);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = threadCpu();
            m_worstLate = std::max(m_worstLate, now - m_last - 1'000'000);
            m_worstBusy = std::max(m_worstBusy, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = threadCpu();
        // Whatever runs until the loop next waits is work, the caller's included.
        m_workStart = m_last;
        m_workWaiting = m_schedule.waiting();
        m_workCpu = m_lastCpu;
        if (ticks == Ticks::Timed)
            m_timer.start();
    }
    ~MainThreadWatchdog()
    {
        g_main_context_set_poll_func(m_context, m_poll);
        s_current = nullptr;
    }
    MainThreadWatchdog(const MainThreadWatchdog&) = delete;
    MainThreadWatchdog& operator=(const MainThreadWatchdog&) = delete;

    double worstHeldMilliseconds() const { return double(m_worstHeld) / 1e6; }
    double worstLateMilliseconds() const { return double(m_worstLate) / 1e6; }
    double worstBusyMilliseconds() const { return double(m_worstBusy) / 1e6; }
    // Every stretch of work timed so far, in nanoseconds, in the order they ended.
    const std::vector<qint64>& heldStretches() const { return m_held; }
    // The main thread's CPU time in each of those stretches, in nanoseconds.
    const std::vector<qint64>& cpuStretches() const { return m_cpu; }
    // The stretch that FRACTION of all stretches do not exceed (0.99: the 99th percentile).
    double heldPercentileMilliseconds(double fraction) const
    {
        if (m_held.empty())
            return 0;
        std::vector<qint64> sorted = m_held;
        std::sort(sorted.begin(), sorted.end());
        const size_t at = std::min(sorted.size() - 1, size_t(std::ceil(fraction * double(sorted.size()))) - 1);
        return double(sorted[at]) / 1e6;
    }

private:
    // The main context's poll. One that may not wait (timeout 0) is part of the work around it.
    static gint timedPoll(GPollFD* descriptors, guint count, gint timeout)
    {
        MainThreadWatchdog* self = s_current;
        if (timeout != 0) {
            const qint64 stretch = self->m_clock.nsecsElapsed() - self->m_workStart;
            const qint64 waited = self->m_schedule.waiting() - self->m_workWaiting;
            self->m_worstHeld = std::max(self->m_worstHeld, stretch - waited);
            self->m_held.push_back(stretch - waited);
            self->m_cpu.push_back(threadCpu() - self->m_workCpu);
        }
        const gint ready = self->m_poll(descriptors, count, timeout);
        if (timeout != 0) {
            self->m_workStart = self->m_clock.nsecsElapsed();
            self->m_workWaiting = self->m_schedule.waiting();
            self->m_workCpu = threadCpu();
        }
        return ready;
    }
    // The calling thread's CPU time, to the nanosecond (schedstat's own lags by up to a tick).
    static qint64 threadCpu()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    // The calling thread's schedstat, kept open and read again from its start. Its run-queue
    // wait is brought up to date whenever the thread is put on a CPU, so it is exact when read by
    // the running thread itself.
    class ThreadSchedule {
    public:
        ThreadSchedule()
            : m_fd(::open(QByteArray("/proc/self/task/" + QByteArray::number(qint64(::gettid())) + "/schedstat")
                              .constData(),
                          O_RDONLY | O_CLOEXEC))
        {
            if (m_fd < 0)
                fprintf(stderr, "no schedstat for the main thread: run-queue waits count as held\n");
        }
        ~ThreadSchedule()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        ThreadSchedule(const ThreadSchedule&) = delete;
        ThreadSchedule& operator=(const ThreadSchedule&) = delete;
        // Nanoseconds spent ready to run on a run queue: the second of its three figures.
        qint64 waiting() const
        {
            char text[128];
            const ssize_t got = m_fd < 0 ? -1 : ::pread(m_fd, text, sizeof text - 1, 0);
            if (got <= 0)
                return 0;
            text[got] = '\0';
            char* end = nullptr;
            std::strtoll(text, &end, 10);
            return std::strtoll(end, nullptr, 10);
        }

    private:
        int m_fd;
    };

    static inline MainThreadWatchdog* s_current = nullptr;
    GMainContext* m_context = nullptr;
    GPollFunc m_poll = nullptr;
    ThreadSchedule m_schedule;
    QElapsedTimer m_clock;
    qint64 m_workStart = 0;
    qint64 m_workWaiting = 0;
    qint64 m_workCpu = 0;
    qint64 m_worstHeld = 0;
    std::vector<qint64> m_held;
    std::vector<qint64> m_cpu;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_worstLate = 0;
    qint64 m_worstBusy = 0;
};


// The application, timing each event it delivers on the main thread, so that a long hold can be
// put down to the object whose event took it.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    struct Worst {
        qint64 nanoseconds = 0;
        QByteArray receiver;
        int type = 0;
    };

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const QByteArray name = receiver->metaObject()->className();
        const int type = event->type();
        bool handled = false;
        try {
            handled = QApplication::notify(receiver, event);
        } catch (...) {
            --m_depth;
            throw;
        }
        --m_depth;
        const qint64 spent = timer.nsecsElapsed();
        if (spent > worst.nanoseconds)
            worst = {spent, name, type};
        return handled;
    }
    static TimedApplication& get() { return *static_cast<TimedApplication*>(QCoreApplication::instance()); }

    Worst worst;

private:
    int m_depth = 0;
};


// Waits as the application does, asleep in the event loop until the next event, until CONDITION
// holds or LIMIT milliseconds pass: a loop that polled instead would keep the main thread on a
// CPU, and the watchdog would time the waiting itself. A timer of its own wakes the loop at least
// every 5 ms.
inline bool waitAsleepUntil(const std::function<bool()>& condition, qint64 limit)
{
    QTimer wake;
    wake.start(5);
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace wick::bench
