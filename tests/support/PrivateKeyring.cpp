#include "support/PrivateKeyring.h"

#include "support/Command.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QMap>
#include <QFile>
#include <QThread>

#include <csignal>
#include <optional>
#include <utility>
#include <cstdlib>

namespace wick::test {

namespace {

// A session bus with the usual open policy; it starts on demand only what the service folder %2
// names.
const char* const kBusConfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

const char* const kSecretService = "org.freedesktop.secrets";
const char* const kPrompter = "org.gnome.keyring.SystemPrompter";

void setVariable(const char* name, const QString& value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// An activation file: the bus starts PROGRAM when NAME is asked for.
bool writeService(const QDir& folder, const QString& name, const QString& program)
{
    return writeFile(folder.filePath(name + ".service"),
                     QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, program).toUtf8());
}

// The process that owns NAME on the bus, or -1 (asking does not start anything).
pid_t ownerOf(const char* name)
{
    const CommandResult status = runCommand("busctl", {"--user", "status", QString::fromLatin1(name)});
    if (status.exitCode != 0)
        return -1;
    for (const QByteArray& line : status.standardOutput.split('\n')) {
        if (line.startsWith("PID="))
            return pid_t(line.mid(4).toInt());
    }
    return -1;
}

void endAndWait(pid_t pid, int signal)
{
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    for (int attempt = 0; attempt < 250 && ::kill(pid, 0) == 0; ++attempt)
        QThread::msleep(20);
}

// A secret as the Secret Service passes it: (session, parameters, value, content type).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

PrivateKeyring::PrivateKeyring(Options options)
{
    if (!m_folder.isValid())
        return;
    const QDir root(m_folder.path());
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char* name : {"data", "runtime", "config", "services"})
        root.mkpath(name);
    QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDir services(root.filePath("services"));
    if (options.prompter && !writeService(services, kPrompter, "/usr/libexec/gcr-prompter"))
        return;
    if (options.startedByTheBus &&
        !writeService(services, kSecretService, "/usr/bin/gnome-keyring-daemon --start --foreground --components=secrets"))
        return;
    const QString configuration = root.filePath("bus.conf");
    if (!writeFile(configuration, QString::fromUtf8(kBusConfiguration).arg(root.path(), services.path()).toUtf8()))
        return;
    // The keyring keeps its files and its control socket here, apart from the session's; set
    // before the bus starts, so that what it starts on demand uses them too.
    setVariable("XDG_DATA_HOME", root.filePath("data"));
    setVariable("XDG_RUNTIME_DIR", root.filePath("runtime"));
    setVariable("XDG_CONFIG_HOME", root.filePath("config"));

    // Prints its address, then its process id.
    const CommandResult bus = runCommand("dbus-daemon", {"--config-file=" + configuration, "--fork",
                                                         "--print-address=1", "--print-pid=1"});
    const QList<QByteArray> lines = bus.standardOutput.trimmed().split('\n');
    if (bus.exitCode != 0 || lines.size() != 2)
        return;
    m_bus = pid_t(lines[1].trimmed().toInt());
    setVariable("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(lines[0].trimmed()));
    // The prompter the bus starts has the bus's display; this process needs none.
    m_display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    ::unsetenv("DISPLAY");

    // Unlocked with a throw-away password; it returns once the daemon is up.
    const CommandResult keyring =
        runCommand("gnome-keyring-daemon", {"--daemonize", "--unlock", "--components=secrets"}, {}, kPassword);
    if (keyring.exitCode != 0)
        return;
    for (int attempt = 0; attempt < 100 && m_keyring <= 0; ++attempt) {
        m_keyring = ownerOf(kSecretService);
        if (m_keyring <= 0)
            QThread::msleep(50);
    }
}

PrivateKeyring::~PrivateKeyring()
{
    resume();
    // None is this process's child (each left its starter), so each is watched until it is gone
    // before the folder holding their files is removed; the bus last, as it may start the others.
    const pid_t started = keyringProcess();
    endAndWait(ownerOf(kPrompter), SIGTERM);
    endAndWait(started, SIGTERM);
    if (m_keyring != started)
        endAndWait(m_keyring, SIGTERM);
    endAndWait(m_bus, SIGTERM);
}

pid_t PrivateKeyring::keyringProcess() const
{
    return m_bus > 0 ? ownerOf(kSecretService) : -1;
}

namespace {

const char* const kServiceInterface = "org.freedesktop.Secret.Service";

QDBusMessage callKeyring(const char* path, const char* interface, const char* method, const QVariantList& arguments)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(kSecretService, QString::fromLatin1(path), interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

bool answered(const QDBusMessage& reply, int arguments)
{
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == arguments;
}

// A session without encryption on this process's one connection (a session belongs to the
// connection that opened it), and the path of the default collection.
std::optional<std::pair<QDBusObjectPath, QDBusObjectPath>> sessionAndCollection()
{
    qDBusRegisterMetaType<Secret>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const QDBusMessage session = callKeyring("/org/freedesktop/secrets", kServiceInterface, "OpenSession",
                                             {"plain", QVariant::fromValue(QDBusVariant(QString()))});
    const QDBusMessage alias = callKeyring("/org/freedesktop/secrets", kServiceInterface, "ReadAlias", {"default"});
    if (!answered(session, 2) || !answered(alias, 1))
        return std::nullopt;
    return std::pair(session.arguments()[1].value<QDBusObjectPath>(), alias.arguments()[0].value<QDBusObjectPath>());
}

} // namespace

bool PrivateKeyring::unlockDefaultCollection() const
{
    // Through the keyring's own interface for log-in programs.
    const auto opened = sessionAndCollection();
    if (!opened)
        return false;
    const Secret secret {opened->first, {}, kPassword, "text/plain"};
    const QDBusMessage unlocked =
        callKeyring("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                    "UnlockWithMasterPassword", {QVariant::fromValue(opened->second), QVariant::fromValue(secret)});
    return unlocked.type() == QDBusMessage::ReplyMessage;
}

bool PrivateKeyring::storeFromAnotherProgram(const QString& schema, const QString& service, const QString& account,
                                             const QByteArray& secret) const
{
    const auto opened = sessionAndCollection();
    if (!opened)
        return false;
    const QMap<QString, QString> attributes {{"xdg:schema", schema}, {"service", service}, {"account", account}};
    const QVariantMap properties {
        {"org.freedesktop.Secret.Item.Label", QStringLiteral("%1 (%2)").arg(service, account)},
        {"org.freedesktop.Secret.Item.Attributes", QVariant::fromValue(attributes)},
    };
    const Secret value {opened->first, {}, secret, "application/octet-stream"};
    const QByteArray path = opened->second.path().toUtf8();
    const QDBusMessage created = callKeyring(path.constData(), "org.freedesktop.Secret.Collection", "CreateItem",
                                             {properties, QVariant::fromValue(value), true});
    // An item and no prompt: the collection was unlocked.
    return answered(created, 2) && created.arguments()[1].value<QDBusObjectPath>().path() == QStringLiteral("/");
}

// The prompter's windows on the display that are shown now (its hidden ones stay while it runs).
QList<QByteArray> PrivateKeyring::shownPrompts() const
{
    const CommandResult found =
        runCommand("env", {"DISPLAY=" + m_display, "xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"});
    QList<QByteArray> windows = found.standardOutput.trimmed().split('\n');
    windows.removeAll(QByteArray());
    return found.exitCode == 0 ? windows : QList<QByteArray>();
}

bool PrivateKeyring::waitForPrompt() const
{
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (!shownPrompts().isEmpty())
            return true;
        QThread::msleep(100);
    }
    return false;
}

bool PrivateKeyring::startFromAnotherProgram() const
{
    const CommandResult ping = runCommand("busctl", {"--user", "call", kSecretService, "/org/freedesktop/secrets",
                                                     "org.freedesktop.DBus.Peer", "Ping"});
    return ping.exitCode == 0 && keyringProcess() > 0;
}

bool PrivateKeyring::answerPrompt() const
{
    const QString display = "DISPLAY=" + m_display;
    // A prompt that has only just been mapped may not have its password field in focus yet, and
    // keys typed then are lost (the prompt then says the password was wrong and stays): the field
    // is typed into afresh, its old text selected first, until the prompt goes.
    for (int round = 0; round < 5; ++round) {
        const QList<QByteArray> windows = shownPrompts();
        if (windows.isEmpty())
            return round > 0;
        const QString window = QString::fromLatin1(windows.last());
        const CommandResult typed = runCommand(
            "env", {display, "xdotool", "windowfocus", "--sync", window, "key", "ctrl+a", "type", "--delay", "20", kPassword});
        const CommandResult entered = runCommand("env", {display, "xdotool", "key", "--window", window, "Return"});
        if (typed.exitCode != 0 || entered.exitCode != 0)
            continue;
        // Answered once the prompt has gone from the display.
        for (int attempt = 0; attempt < 150; ++attempt) {
            if (shownPrompts().isEmpty())
                return true;
            QThread::msleep(100);
        }
    }
    return false;
}

namespace {

// Ends the process that owns NAME with SIGNAL and waits until the name is free of it.
bool endOwner(const char* name, int signal)
{
    // On a busy machine the bus may be slow to tell the owner: asked again for a while.
    pid_t owner = ownerOf(name);
    for (int attempt = 0; owner <= 0 && attempt < 100; ++attempt) {
        QThread::msleep(100);
        owner = ownerOf(name);
    }
    if (owner <= 0)
        return false;
    ::kill(owner, signal);
    for (int attempt = 0; attempt < 250; ++attempt) {
        if (ownerOf(name) != owner)
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

bool PrivateKeyring::endPrompter(int signal) const
{
    return endOwner(kPrompter, signal);
}

bool PrivateKeyring::end(int signal)
{
    if (keyringProcess() == m_keyring)
        resume();
    return endOwner(kSecretService, signal);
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
