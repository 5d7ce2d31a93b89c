#include "Platform/Imaging/PdfWorkerClient.h"

#include "Platform/Core/OperatorError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wick::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting question looks at its cancellation token and at the worker's CPU time.
constexpr std::chrono::milliseconds cancellationPoll{20};

// Descriptors handed to the worker are moved above the few the spawn's file actions write, so no
// action can overwrite another's source.
constexpr int firstHighDescriptor = 10;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

    // FD moved to a close-on-exec number of at least firstHighDescriptor (FD is closed).
    static Descriptor high(int fd)
    {
        if (fd < 0)
            return Descriptor();
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, firstHighDescriptor);
        ::close(fd);
        return Descriptor(moved);
    }

private:
    int m_fd;
};

// BYTES in an anonymous, sealed memory file positioned at its start.
Descriptor documentFile(const QByteArray& bytes)
{
    Descriptor file = Descriptor::high(::memfd_create("lumenwick-pdf", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0)
        return file;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.constData() + written, std::size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return Descriptor();
        written += count;
    }
    ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    if (::lseek(file.get(), 0, SEEK_SET) != 0)
        return Descriptor();
    return file;
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

QString PdfWorkerClient::defaultProgram()
{
    static const QString program = [] {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error)
            return QString();
        return QFile::decodeName(QByteArray::fromStdString((self.parent_path() / "lumenwick-pdf-worker").native()));
    }();
    return program;
}

PdfWorkerClient::PdfWorkerClient(const QByteArray& bytes, PdfWorkerLimits limits, CancellationToken token)
    : m_limits(std::move(limits))
    , m_token(std::move(token))
{
    m_token.throwIfCancelled();
    if (bytes.size() > pdfworker::maxDocumentBytes)
        throw PdfWorkerFailure("the document is larger than the worker reads");
    const QByteArray program = QFile::encodeName(m_limits.program.isEmpty() ? defaultProgram() : m_limits.program);
    if (program.isEmpty())
        throw PdfWorkerFailure("the worker program was not found");

    const Descriptor document = documentFile(bytes);
    int pair[2];
    if (document.get() < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw PdfWorkerFailure("the worker's descriptors could not be made");
    Descriptor ours = Descriptor::high(pair[0]);
    const Descriptor theirs = Descriptor::high(pair[1]);
    if (ours.get() < 0 || theirs.get() < 0)
        throw PdfWorkerFailure("the worker's descriptors could not be made");

    // The worker gets exactly descriptors 0 to 3, default signal handling and an empty signal
    // mask, and no shell: the program is run by its path with a fixed argument list.
    SpawnSetup setup;
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&setup.attributes, &mask);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&setup.actions, document.get(), pdfworker::documentDescriptor);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), pdfworker::socketDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, pdfworker::socketDescriptor + 1);
    char* arguments[] = {const_cast<char*>(program.constData()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, arguments, environ) != 0)
        throw PdfWorkerFailure("the worker could not be started");
    m_pid = pid;
    m_socket = ours.release();

    // The worker waits for its first question before it reads anything, so these hold before it
    // touches the document. No core files: a worker that crashes leaves nothing behind.
    const rlimit memory{rlim_t(m_limits.memoryBytes), rlim_t(m_limits.memoryBytes)};
    const rlimit noCore{0, 0};
    if (::prlimit(m_pid, RLIMIT_AS, &memory, nullptr) != 0 || ::prlimit(m_pid, RLIMIT_CORE, &noCore, nullptr) != 0)
        breach("the worker's limits could not be set");
    // Its CPU time is what bounds each question.
    if (::clock_getcpuclockid(m_pid, &m_cpuClock) != 0)
        breach("the worker's CPU clock could not be read");
}

PdfWorkerClient::~PdfWorkerClient()
{
    stop();
}

void PdfWorkerClient::stop() noexcept
{
    if (m_pid > 0) {
        // Not yet reaped, so the number cannot belong to another process.
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

void PdfWorkerClient::breach(const char* what)
{
    stop();
    throw PdfWorkerFailure(what);
}

std::optional<std::chrono::nanoseconds> PdfWorkerClient::workerCpuTime() const
{
    timespec used{};
    if (::clock_gettime(m_cpuClock, &used) != 0)
        return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

Clock::time_point PdfWorkerClient::checkpoint(Clock::time_point deadline)
{
    if (m_token.isCancelled()) {
        stop();
        throw wick::Cancelled();
    }
    // A clock that cannot be read is a worker that has just ended: the socket tells of it.
    if (const auto used = workerCpuTime(); used && *used >= m_cpuDeadline)
        breach("the worker ran out of CPU time");
    const auto now = Clock::now();
    if (now >= deadline)
        breach("the worker ran out of time");
    return now;
}

void PdfWorkerClient::wait(short events, Clock::time_point deadline)
{
    for (;;) {
        const auto now = checkpoint(deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd watched{m_socket, events, 0};
        const int ready = ::poll(&watched, 1, int(std::min(left, cancellationPoll).count()));
        if (ready > 0)
            return; // ready, or hung up: the next read or write says which
        if (ready < 0 && errno != EINTR)
            breach("the worker's socket failed");
    }
}

void PdfWorkerClient::send(const QByteArray& message, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < message.size()) {
        const ssize_t count = ::send(m_socket, message.constData() + sent, std::size_t(message.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += count;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait(POLLOUT, deadline);
        } else if (count < 0 && errno != EINTR) {
            breach("the worker is gone");
        }
    }
}

PdfWorkerAnswer PdfWorkerClient::ask(const PdfWorkerQuestion& question)
{
    if (m_pid < 0)
        throw PdfWorkerFailure("the worker is gone");
    if (!question.isValid())
        breach("the question is outside the worker's limits");
    const auto deadline = Clock::now() + m_limits.wallTime;
    const std::optional<std::chrono::nanoseconds> used = workerCpuTime();
    if (!used)
        breach("the worker is gone");
    m_cpuDeadline = *used + m_limits.cpuTime;
    checkpoint(deadline);
    send(question.encoded(), deadline);
    PdfWorkerAnswerDecoder decoder(question);
    while (!decoder.done()) {
        if (decoder.malformed())
            breach("the worker's answer is malformed");
        // A worker that trickles its answer is held to the same deadline.
        checkpoint(deadline);
        const std::span<char> room = decoder.space();
        const ssize_t count = ::recv(m_socket, room.data(), room.size(), MSG_DONTWAIT);
        if (count > 0)
            decoder.commit(count);
        else if (count == 0)
            breach("the worker ended");
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            wait(POLLIN, deadline);
        else if (errno != EINTR)
            breach("the worker's socket failed");
    }
    return decoder.take();
}

} // namespace wick::platform
