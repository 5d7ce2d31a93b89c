#pragma once

#include <QString>

namespace wick::platform {

// An advisory lock (flock) on one file, held for as long as the object lives and let go by the
// kernel whenever the process ends, however it ends. Unlike a process id it means the same to
// every process that sees the file, whatever pid namespace it runs in, so it tells a folder whose
// owner still runs from one a killed run left behind.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Makes the empty file PATH (mode 0600) and holds its lock from the moment it appears under
    // its name: it is made and locked under a hidden name beside it, then renamed into place, so
    // nobody ever finds it there unlocked. The descriptor is not handed to programs this process
    // starts. Throws wick::FileSystemError.
    static FileLock create(const QString& path);

    enum class State {
        Held,    // some open file holds the lock
        Free,    // nobody holds it
        Absent,  // nothing is at the path
        Unknown, // a link, not a regular file, or it cannot be opened or tried
    };
    // Tries PATH's lock without waiting and lets it go at once; never follows a link.
    static State probe(const QString& path);

    bool held() const { return m_fd >= 0; }
    // Lets the lock go now.
    void release() noexcept;

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace wick::platform
