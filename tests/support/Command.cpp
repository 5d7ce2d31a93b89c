/*
 * Runs external tools with posix_spawnp, connecting their three standard streams to pipes. The
 * pipes are pumped in a loop of poll, non-blocking reads and writes until the child is reaped.
 * Pipe owns each descriptor pair and closes whatever is left when it goes out of scope, and drain
 * empties a pipe without blocking. runTool wraps runCommand and reports a non-zero exit as a gtest
 * failure.
 */
#include "support/Command.h"

#include <QFile>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// One pipe; the ends are closed when the object goes.
struct Pipe {
    // A value of -1 marks an end that failed to open or was already closed; both stay at -1 when
    // pipe2 fails.
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        // O_CLOEXEC keeps these ends out of the child; dup2 in the spawn actions clears the flag
        // on the copies placed on descriptors 0 to 2.
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

void drain(int fd, QByteArray& into)
{
    char buffer[65536];
    // Stops at the first read that returns 0 or an error, and with O_NONBLOCK set that includes
    // EAGAIN once the pipe is empty.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        into.append(buffer, got);
}

} // namespace

// The tool is started with posix_spawn rather than QProcess: Qt starts its children in a way
// ThreadSanitizer cannot follow, after which it no longer sees this process's locks and reports
// races that are not there. A tool that leaves a daemon behind holding its output (dbus-daemon
// --fork) is done when the tool itself has exited.
CommandResult runCommand(const QString& program, const QStringList& arguments,
                         const QString& workingDirectory, const QByteArray& input)
{
    // A tool that stops reading its input must not end the test with SIGPIPE.
    static std::once_flag ignorePipeSignal;
    std::call_once(ignorePipeSignal, [] { ::signal(SIGPIPE, SIG_IGN); });

    CommandResult result;
    Pipe in, out, err;
    // If any pipe failed, the result keeps exitCode -1 and empty output, just as for a tool that
    // could not start.
    if (in.read < 0 || out.read < 0 || err.read < 0)
        return result;
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    const QByteArray directory = QFile::encodeName(workingDirectory);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here, so that closing in.write later gives the tool end of input
    // and the parent holds no writer on the output pipes.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    if (failed)
        return result;
    for (int fd : {in.write, out.read, err.read})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (input.isEmpty())
        in.closeWrite();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    qsizetype written = 0;
    int status = 0;
    bool exited = false;
    while (!exited) {
        // After two minutes the tool is killed and reaped, and an empty result with exitCode -1 is
        // returned, dropping any output already gathered.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return CommandResult{};
        }
        std::array<pollfd, 3> watched{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0},
                                      pollfd{in.write, POLLOUT, 0}};
        ::poll(watched.data(), in.write >= 0 ? 3 : 2, 20);
        drain(out.read, result.standardOutput);
        drain(err.read, result.standardError);
        if (in.write >= 0) {
            const ssize_t sent = ::write(in.write, input.constData() + written, size_t(input.size() - written));
            if (sent > 0)
                written += sent;
            // The input end is closed once everything is sent, or when a hard error such as EPIPE
            // shows that the tool stopped reading.
            if (written == input.size() || (sent < 0 && errno != EAGAIN && errno != EINTR))
                in.closeWrite();
        }
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    // Output written just before the exit can still sit in the pipes, so they are drained once
    // more.
    drain(out.read, result.standardOutput);
    drain(err.read, result.standardError);
    // A tool ended by a signal reports -1, the same as one that never started.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

QByteArray runTool(const QString& program, const QStringList& arguments,
                   const QString& workingDirectory, const QByteArray& input)
{
    const CommandResult result = runCommand(program, arguments, workingDirectory, input);
    // A failed start also gives -1, so it is reported the same way as a failing tool.
    if (result.exitCode != 0)
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString()
                      << " failed (" << result.exitCode << "): " << result.standardError.toStdString();
    return result.standardOutput;
}
