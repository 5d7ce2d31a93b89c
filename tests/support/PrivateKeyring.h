#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace wick::test {

// A keyring of the test's own: a private session bus with gnome-keyring on it, unlocked with
// kPassword. By default the bus activates nothing (so no unlock prompt can ever appear, and a
// keyring that ends stays gone). Making one moves this whole process onto that bus
// (DBUS_SESSION_BUS_ADDRESS and the XDG folders are set here), so it must exist before the
// process first talks to the keyring. Tests that lock the keyring use one, never the shared
// keyring of scripts/test-session, whose other tests run beside them.
class PrivateKeyring {
public:
    static constexpr const char* kPassword = "throwaway";

    struct Options {
        // The bus starts gcr-prompter on the display of the test session when the keyring asks
        // for it, so that unlocking a locked collection shows its prompt there.
        bool prompter = false;
        // The bus starts a keyring when one is asked for and none runs, as a desktop's bus does:
        // the keyring it starts has its collection locked.
        bool startedByTheBus = false;
    };

    PrivateKeyring() : PrivateKeyring(Options {}) {}
    explicit PrivateKeyring(Options options);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Whether both the bus and the keyring answered.
    bool running() const { return m_keyring > 0; }

    // The process that owns the Secret Service's name now, or -1 when none does.
    pid_t keyringProcess() const;

    // Locks the default collection, as the desktop does after a time-out or at screen lock. Only a
    // prompt can unlock it again.
    bool lockDefaultCollection() const;
    // Unlocks it with the keyring's password, as a desktop's log-in does.
    bool unlockDefaultCollection() const;

    // Stores SECRET in the default collection the way another program of this user does (a run
    // of the application before this one): an item of SCHEMA with the attributes "service" and
    // "account", written over the bus without libsecret, so that this process has not yet
    // talked to the keyring.
    bool storeFromAnotherProgram(const QString& schema, const QString& service, const QString& account,
                                 const QByteArray& secret) const;

    // Waits (at most 60 s) until the prompter shows a window on the display.
    bool waitForPrompt() const;
    // Ends the prompter with SIGNAL, its prompt with it, and waits until its name is free.
    bool endPrompter(int signal) const;
    // Types the keyring's password into the prompt and presses Return, as its user does, and waits
    // (at most 60 s) until the prompt has gone.
    bool answerPrompt() const;

    // Stops the keyring process (SIGSTOP), as a keyring hung on its unlock prompt: nothing it is
    // asked is answered until resume(). The destructor resumes it.
    bool pause();
    bool resume();

    // Ends the keyring process with SIGNAL and waits until its name is free.
    bool end(int signal);
    // Asks for the keyring from another program, so that the bus starts one if none runs, and
    // waits until it has.
    bool startFromAnotherProgram() const;

private:
    QList<QByteArray> shownPrompts() const;

    QTemporaryDir m_folder;
    QString m_display;
    pid_t m_bus = -1;
    pid_t m_keyring = -1;
    bool m_paused = false;
};

} // namespace wick::test
