#include "Lumenwick/SessionInstance.h"

#include "Lumenwick/PackageUris.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QUuid>

#include <unistd.h>

namespace wick {

namespace {

QDBusConnection connectToSessionBus(const QString& address, const QString& connectionName)
{
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)
                             : QDBusConnection::connectToBus(address, connectionName);
}

} // namespace

QString SessionInstance::objectPath(const QString& busName)
{
    QString path = QLatin1Char('/') + busName;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

SessionInstance::SessionInstance(QString busName, QString busAddress)
    : m_busName(std::move(busName))
    // A connection of its own, so that a start that runs alone can leave the bus entirely.
    , m_connectionName(QStringLiteral("lumenwick-instance-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_connection(connectToSessionBus(busAddress, m_connectionName))
{
}

SessionInstance::~SessionInstance()
{
    leaveBus();
}

SessionInstance::Role SessionInstance::start(const QStringList& arguments, const QStringList& unreadable)
{
    m_role = Role::alone;
    if (!m_connection.isConnected()) {
        leaveBus();
        return m_role;
    }
    // The object is there before the name is, so that nobody who finds the name finds no object.
    m_registered =
        m_connection.registerObject(objectPath(m_busName), kInterface, this, QDBusConnection::ExportScriptableSlots);
    if (!m_registered) {
        leaveBus();
        return m_role;
    }
    const QStringList uris = (PackageUris::fromArguments(arguments) + unreadable).mid(0, PackageUris::kMaxCount);
    // Twice: the owner may have quit between our claim and our request, and freed the name.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (claimName())
            return m_role = Role::primary;
        if (handOver(uris)) {
            leaveBus();
            return m_role = Role::handedOver;
        }
    }
    leaveBus();
    return m_role;
}

bool SessionInstance::claimName()
{
    QDBusConnectionInterface* bus = m_connection.interface();
    if (!bus)
        return false;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus->registerService(
        m_busName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

bool SessionInstance::handOver(const QStringList& uris)
{
    // Arguments that name no package hand nothing over: the running application only comes forward.
    QDBusMessage call = QDBusMessage::createMethodCall(m_busName, objectPath(m_busName), kInterface,
                                                       uris.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (!uris.isEmpty())
        call << uris;
    call << QVariantMap();
    const QDBusMessage reply = m_connection.call(call, QDBus::Block, int(kHandOverTimeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SessionInstance::release()
{
    leaveBus();
}

void SessionInstance::leaveBus()
{
    if (!m_connection.isConnected())
        return;
    if (m_registered)
        m_connection.unregisterObject(objectPath(m_busName));
    m_registered = false;
    if (m_role == Role::primary)
        if (QDBusConnectionInterface* bus = m_connection.interface())
            bus->unregisterService(m_busName);
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connection = QDBusConnection(m_connectionName);
}

bool SessionInstance::fromThisUser()
{
    if (!calledFromDBus())
        return true;
    // The session bus admits only its user as a rule; the bus's own word on the sender keeps it so
    // however the bus is set up.
    QDBusMessage lookup = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("GetConnectionUnixUser"));
    lookup << message().service();
    const QDBusMessage answer = connection().call(lookup, QDBus::Block, int(kSenderLookupTimeout.count()));
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1)
        return false;
    bool ok = false;
    const uint user = answer.arguments().first().toUInt(&ok);
    return ok && user == uint(geteuid());
}

void SessionInstance::Activate(const QVariantMap&)
{
    if (!fromThisUser() || !m_handlers.activate)
        return;
    m_handlers.activate();
}

void SessionInstance::Open(const QStringList& uris, const QVariantMap&)
{
    if (!fromThisUser() || !m_handlers.open)
        return;
    const QList<QUrl> packages = PackageUris::fromOutside(uris);
    if (!packages.isEmpty())
        m_handlers.open(packages);
    const QStringList unreadable = PackageUris::unreadableFromOutside(uris);
    if (!unreadable.isEmpty() && m_handlers.unreadable)
        m_handlers.unreadable(unreadable);
}

void SessionInstance::ActivateAction(const QString&, const QVariantList&, const QVariantMap&)
{
    // The application has no actions to run from outside.
    sendErrorReply(QDBusError::NotSupported, QStringLiteral("Lumenwick offers no actions."));
}

} // namespace wick
