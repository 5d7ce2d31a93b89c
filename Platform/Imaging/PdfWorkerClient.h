#pragma once

#include "Platform/Imaging/PdfWorkerAnswer.h"
#include "Platform/Threads/CancellationToken.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

namespace wick::platform {

// What one worker may cost. The memory limit is the worker's whole address space (RLIMIT_AS,
// libraries included). Time is bounded for each question (opening the document, one page's size,
// one page's picture) by the worker's own CPU time, so that an honest page that takes long to
// draw is drawn on a busy machine too, and by the wall clock, several times longer, as a backstop
// for a worker that waits instead of working.
struct PdfWorkerLimits {
    static constexpr qint64 defaultMemoryBytes = 512LL * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultCpuTime{60'000};
    static constexpr std::chrono::milliseconds defaultWallTime{240'000};

    qint64 memoryBytes = defaultMemoryBytes;
    std::chrono::milliseconds cpuTime = defaultCpuTime;
    std::chrono::milliseconds wallTime = defaultWallTime;
    // The worker program; empty for lumenwick-pdf-worker beside the running executable.
    QString program;
};

// The worker broke its bounds: it could not be started, ran out of memory or time, died, or gave
// an answer out of form. The worker is gone when this is thrown.
class PdfWorkerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One PDF worker process for one document: started without a shell from a fixed argument list,
// given the document's bytes on an inherited descriptor, limited in memory and in time, and asked
// questions one at a time over a socket. Every answer is read as outside bytes
// (PdfWorkerAnswerDecoder). The worker is killed and reaped on every outcome: a failure, a
// cancellation, and the client's destruction. Used on one thread; the token may be cancelled
// from any thread, and a cancelled token stops a waiting question within a few tens of
// milliseconds.
class PdfWorkerClient {
public:
    // Starts a worker for BYTES. Throws PdfWorkerFailure when it cannot be started (including a
    // document above pdfworker::maxDocumentBytes), wick::Cancelled when TOKEN is already cancelled.
    PdfWorkerClient(const QByteArray& bytes, PdfWorkerLimits limits, CancellationToken token);
    ~PdfWorkerClient();
    PdfWorkerClient(const PdfWorkerClient&) = delete;
    PdfWorkerClient& operator=(const PdfWorkerClient&) = delete;

    // The worker's answer to QUESTION within the time limits. Throws PdfWorkerFailure on a breach
    // and wick::Cancelled on cancellation, after killing the worker; every later question then
    // throws PdfWorkerFailure.
    PdfWorkerAnswer ask(const PdfWorkerQuestion& question);

    // lumenwick-pdf-worker in the folder of the running executable.
    static QString defaultProgram();

private:
    [[noreturn]] void breach(const char* what);
    void stop() noexcept;
    // Throws wick::Cancelled (killing the worker) once the token is cancelled, and breaches once
    // DEADLINE has passed or the worker has used the question's CPU time; returns the time it
    // looked.
    std::chrono::steady_clock::time_point checkpoint(std::chrono::steady_clock::time_point deadline);
    void send(const QByteArray& message, std::chrono::steady_clock::time_point deadline);
    // The CPU time the worker has used so far; nothing when its clock cannot be read.
    std::optional<std::chrono::nanoseconds> workerCpuTime() const;
    // Waits for the socket to be readable (or writable) until DEADLINE, checking the token.
    void wait(short events, std::chrono::steady_clock::time_point deadline);

    PdfWorkerLimits m_limits;
    CancellationToken m_token;
    pid_t m_pid = -1;
    int m_socket = -1;
    clockid_t m_cpuClock{};
    // The worker's CPU time at which the current question breaches.
    std::chrono::nanoseconds m_cpuDeadline{};
};

} // namespace wick::platform
