#include "Lumenwick/SessionInstance.h"

#include "Lumenwick/PackageUris.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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

// A later start of ours waits for its answer for kHandOverTimeout, and takes a silence as no
// running application: the bus's word on the sender and the judging of the packages both come
// within it.
static_assert(SessionInstance::kSenderLookupTimeout + PackageRequests::kAnswerLimit < SessionInstance::kHandOverTimeout);

SessionInstance::SessionInstance(QString busName, QString busAddress, PackageRequests::Judge judge,
                                 std::chrono::milliseconds answerLimit)
    : m_busName(std::move(busName))
    // A connection of its own, so that a start that runs alone can leave the bus entirely.
    , m_connectionName(QStringLiteral("lumenwick-instance-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_connection(connectToSessionBus(busAddress, m_connectionName))
    , m_requests(std::move(judge), answerLimit)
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
    // Requests not yet acted on go unanswered: their callers hear from the bus that nobody took
    // them once the connection is gone, and the answers held no longer keep it open.
    m_requests.drop();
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

void SessionInstance::whenFromThisUser(std::function<void(Answer answer)> then)
{
    if (!calledFromDBus()) {
        then([] {});
        return;
    }
    // The session bus admits only its user as a rule; the bus's own word on the sender keeps it so
    // however the bus is set up. The word is awaited, never waited for: the main thread goes on
    // with the show while the bus answers, and the caller has its reply once the request was
    // dealt with.
    QDBusMessage lookup = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("GetConnectionUnixUser"));
    lookup << message().service();
    setDelayedReply(true);
    const QDBusMessage request = message();
    QDBusConnection bus = connection();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(lookup, int(kSenderLookupTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [then = std::move(then), request, bus](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusMessage answer = finished->reply();
                bool ok = answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 1;
                const uint user = ok ? answer.arguments().first().toUInt(&ok) : 0;
                Answer reply = [request, bus]() mutable { bus.send(request.createReply()); };
                if (ok && user == uint(geteuid()))
                    then(std::move(reply));
                else
                    reply();
            });
}

void SessionInstance::Activate(const QVariantMap&)
{
    whenFromThisUser([this](const Answer& answer) {
        if (m_handlers.activate)
            m_handlers.activate();
        answer();
    });
}

void SessionInstance::Open(const QStringList& uris, const QVariantMap&)
{
    whenFromThisUser([this, uris](const Answer& answer) {
        // What is refused without asking the file system is answered at once, and nothing is
        // done; a request given up for a newer one while it waited has the same answer.
        if (!m_handlers.open || !PackageUris::withinBounds(uris)) {
            answer();
            return;
        }
        const auto act = [this](const PackageRequests::Judgement& judgement) {
            if (!judgement.packages.isEmpty() && m_handlers.open)
                m_handlers.open(judgement.packages);
            if (!judgement.unreadable.isEmpty() && m_handlers.unreadable)
                m_handlers.unreadable(judgement.unreadable);
        };
        m_requests.take(uris, act, answer);
    });
}

void SessionInstance::ActivateAction(const QString&, const QVariantList&, const QVariantMap&)
{
    // The application has no actions to run from outside.
    sendErrorReply(QDBusError::NotSupported, QStringLiteral("Lumenwick offers no actions."));
}

} // namespace wick
