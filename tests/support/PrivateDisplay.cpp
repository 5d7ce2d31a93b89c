#include "support/PrivateDisplay.h"

#include <QFile>
#include <QThread>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace wick::test {

namespace {

pid_t spawn(QList<QByteArray> arguments, int displayFd, const QByteArray& display, const QByteArray& log)
{
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0)
            environment.emplace_back(*entry);
    if (!display.isEmpty())
        environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (displayFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, displayFd, 3);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

void end(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

bool managed(const QByteArray& display)
{
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
        const char* name = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
        if (atom && atom->atom != XCB_NONE) {
            xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            found = property && xcb_get_property_value_length(property) == 4;
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return found;
}

} // namespace

PrivateDisplay::PrivateDisplay(Options options)
{
    const QByteArray log = QFile::encodeName(m_folder.filePath(QStringLiteral("display.log")));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    QList<QByteArray> arguments{"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    for (const QString& argument : options.serverArguments)
        arguments.append(argument.toLocal8Bit());
    m_server = spawn(arguments, pipeFds[1], {}, log);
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
    m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    if (options.windowManager) {
        m_windowManager = spawn({"openbox", "--sm-disable"}, -1, m_name.toLocal8Bit(), log);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!managed(m_name.toLocal8Bit())) {
            if (std::chrono::steady_clock::now() > deadline) {
                end(m_windowManager);
                end(m_server);
                throw std::runtime_error("openbox did not start");
            }
            QThread::msleep(20);
        }
    }
}

PrivateDisplay::~PrivateDisplay()
{
    end(m_windowManager);
    end(m_server);
}

} // namespace wick::test
