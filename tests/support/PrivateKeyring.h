#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <sys/types.h>

namespace wick::test {

// A keyring of the test's own: a private session bus that activates nothing (so no unlock prompt
// can ever appear) with gnome-keyring on it, unlocked. Making one moves this whole process onto
// that bus (DBUS_SESSION_BUS_ADDRESS and the XDG folders are set here), so it must exist before
// the process first talks to the keyring. Tests that lock the keyring use one, never the shared
// keyring of scripts/test-session, whose other tests run beside them.
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Whether both the bus and the keyring answered.
    bool running() const { return m_keyring > 0; }

    // Locks the default collection, as the desktop does after a time-out or at screen lock. Only a
    // prompt could unlock it again, and this bus has none.
    bool lockDefaultCollection() const;

    // Stops the keyring process (SIGSTOP), as a keyring hung on its unlock prompt: nothing it is
    // asked is answered until resume(). The destructor resumes it.
    bool pause();
    bool resume();

private:
    QTemporaryDir m_folder;
    pid_t m_bus = -1;
    pid_t m_keyring = -1;
    bool m_paused = false;
};

} // namespace wick::test
