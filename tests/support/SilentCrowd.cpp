#include "support/SilentCrowd.h"

#include "support/LoopbackSocket.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace wick::test {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the crowd besides what the test itself holds open (the server's own side, a browser's
// pipes).
constexpr rlim_t spareDescriptors = 512;

bool makeRoomFor(int size)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const rlim_t wanted = rlim_t(size) + spareDescriptors;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A connection under way (or made) that will send nothing; -1 when no socket could be made.
int openSilently(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SilentCrowd::SilentCrowd(quint16 port, int size) : m_port(port), m_size(size)
{
    if (makeRoomFor(size))
        m_thread = std::thread([this] { run(); });
}

SilentCrowd::~SilentCrowd()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool SilentCrowd::gathered(Milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    while (m_open < m_size) {
        if (Clock::now() >= deadline || !m_thread.joinable())
            return false;
        std::this_thread::sleep_for(Milliseconds(5));
    }
    return true;
}

bool SilentCrowd::renewsAnother(quint64 count, Milliseconds timeout) const
{
    const quint64 wanted = m_renewed + count;
    const auto deadline = Clock::now() + timeout;
    while (m_renewed < wanted) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(Milliseconds(5));
    }
    return true;
}

void SilentCrowd::run()
{
    std::vector<pollfd> connections;
    connections.reserve(size_t(m_size));
    while (!m_stop) {
        while (int(connections.size()) < m_size) {
            const int fd = openSilently(m_port);
            if (fd < 0)
                break;
            connections.push_back({fd, POLLIN | POLLRDHUP, 0});
        }
        m_open = int(std::count_if(connections.begin(), connections.end(),
                                   [](const pollfd& connection) { return connection.fd >= 0; }));
        if (::poll(connections.data(), nfds_t(connections.size()), 2) <= 0)
            continue;
        // Whatever the server closed (or refused) is opened again at once, in the same place.
        for (pollfd& connection : connections) {
            if (connection.revents == 0)
                continue;
            ::close(connection.fd);
            connection.revents = 0;
            if (m_renewed >= renewalLimit) {
                connection.fd = -1; // poll() skips it from now on, and it is not opened again
                continue;
            }
            connection.fd = openSilently(m_port);
            if (connection.fd >= 0)
                ++m_renewed;
        }
    }
    for (const pollfd& connection : connections)
        ::close(connection.fd);
}

} // namespace wick::test
