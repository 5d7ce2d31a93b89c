/*
 * Launches a helper program with posix_spawnp, building argv from the arguments and an environment
 * copied from this process without its display variables. Standard input reads /dev/null, and
 * output and error append to one log file. Descriptor 3, a new process group and the SIGPIPE
 * disposition are set through the spawn actions and attributes.
 */
#include "support/ChildProcess.h"

#include <csignal>

#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace wick::test {

// The arguments are taken by value so that their data() pointers can serve as writable argv
// entries while these copies live.
pid_t startChild(QList<QByteArray> arguments, const ChildOptions& options)
{
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0 && std::strncmp(*entry, "WAYLAND_DISPLAY=", 16) != 0)
            environment.emplace_back(*entry);
    if (!options.display.isEmpty())
        environment.push_back("DISPLAY=" + options.display);
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Without a log, both output streams are discarded into /dev/null.
    const QByteArray log = options.log.isEmpty() ? QByteArray("/dev/null") : options.log;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (options.descriptor3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.descriptor3, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The test program ignores SIGPIPE, as the application does; its helpers keep the default.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // SETSIGDEF resets SIGPIPE to its default in the child; otherwise a signal ignored here would
    // stay ignored across exec.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (options.ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child lead a new group whose id equals its pid, so callers can signal
        // the whole group as -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns an error number instead of setting errno; any failure maps to -1.
    return failed ? -1 : pid;
}

} // namespace wick::test
