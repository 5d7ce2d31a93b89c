#include "support/PrivateKeyring.h"

#include "support/Command.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>
#include <cstdlib>

namespace wick::test {

namespace {

// A session bus with the usual open policy and no service folders: nothing is started on demand.
const char* const kBusConfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void setVariable(const char* name, const QString& value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

} // namespace

PrivateKeyring::PrivateKeyring()
{
    if (!m_folder.isValid())
        return;
    const QDir root(m_folder.path());
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char* name : {"data", "runtime", "config"})
        root.mkpath(name);
    QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile configuration(root.filePath("bus.conf"));
    if (!configuration.open(QIODevice::WriteOnly))
        return;
    configuration.write(QString::fromUtf8(kBusConfiguration).arg(root.path()).toUtf8());
    configuration.close();

    // Prints its address, then its process id.
    const CommandResult bus = runCommand("dbus-daemon", {"--config-file=" + configuration.fileName(), "--fork",
                                                         "--print-address=1", "--print-pid=1"});
    const QList<QByteArray> lines = bus.standardOutput.trimmed().split('\n');
    if (bus.exitCode != 0 || lines.size() != 2)
        return;
    m_bus = pid_t(lines[1].trimmed().toInt());
    setVariable("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(lines[0].trimmed()));
    // The keyring keeps its files and its control socket here, apart from the session's.
    setVariable("XDG_DATA_HOME", root.filePath("data"));
    setVariable("XDG_RUNTIME_DIR", root.filePath("runtime"));
    setVariable("XDG_CONFIG_HOME", root.filePath("config"));
    ::unsetenv("DISPLAY");

    // Unlocked with a throw-away password; it returns once the daemon is up.
    const CommandResult keyring =
        runCommand("gnome-keyring-daemon", {"--daemonize", "--unlock", "--components=secrets"}, {}, "throwaway");
    if (keyring.exitCode != 0)
        return;
    for (int attempt = 0; attempt < 100 && m_keyring <= 0; ++attempt) {
        const CommandResult status = runCommand("busctl", {"--user", "status", "org.freedesktop.secrets"});
        for (const QByteArray& line : status.standardOutput.split('\n')) {
            if (line.startsWith("PID="))
                m_keyring = pid_t(line.mid(4).toInt());
        }
        if (m_keyring <= 0)
            QThread::msleep(50);
    }
}

PrivateKeyring::~PrivateKeyring()
{
    resume();
    // Neither is this process's child (both left their starters), so each is watched until it is
    // gone before the folder holding their files is removed.
    for (const pid_t pid : {m_keyring, m_bus}) {
        if (pid <= 0)
            continue;
        ::kill(pid, SIGTERM);
        for (int attempt = 0; attempt < 100 && ::kill(pid, 0) == 0; ++attempt)
            QThread::msleep(20);
    }
}

bool PrivateKeyring::lockDefaultCollection() const
{
    const CommandResult locked = runCommand(
        "busctl", {"--user", "call", "org.freedesktop.secrets", "/org/freedesktop/secrets",
                   "org.freedesktop.Secret.Service", "Lock", "ao", "1", "/org/freedesktop/secrets/aliases/default"});
    return locked.exitCode == 0 && locked.standardOutput.contains("/org/freedesktop/secrets/");
}

bool PrivateKeyring::pause()
{
    m_paused = m_keyring > 0 && ::kill(m_keyring, SIGSTOP) == 0;
    return m_paused;
}

bool PrivateKeyring::resume()
{
    if (!m_paused)
        return true;
    m_paused = ::kill(m_keyring, SIGCONT) != 0;
    return !m_paused;
}

} // namespace wick::test
