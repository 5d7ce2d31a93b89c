/*
 * Reads this program's own accessibility tree over the AT-SPI bus. windows() asks the session bus
 * for the accessibility bus's address, then starts a worker thread that connects under a fixed
 * connection name. The worker polls until a bus name owned by this process answers GetChildren at
 * the root path, then walks the tree with a Reader, building AccessibleNode values depth-first.
 * The main thread keeps processing events until the worker raises an atomic flag, because the
 * bridge answers on the main thread. Failures are stored in a mutex-guarded message that
 * lastProblem() returns.
 */
#include "support/AccessibleBridge.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace wick::test {

namespace {

const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
constexpr uint kVisibleState = 30; // the AT-SPI state bit "visible"
// Caps how many nodes one Reader visits, so a cyclic or very large tree still ends.
constexpr int kMostNodes = 20000;

// The worker thread writes problem and any thread may read it through lastProblem(), so both sides
// take this lock.
std::mutex problemMutex;
QString problem;

void setProblem(const QString& text)
{
    std::lock_guard lock(problemMutex);
    problem = text;
}

struct Reference {
    QString service;
    QString path;
};

// Decodes an array of (service, object path) structures into references; an empty array gives an
// empty list.
QList<Reference> references(const QDBusArgument& argument)
{
    QList<Reference> found;
    argument.beginArray();
    while (!argument.atEnd()) {
        Reference reference;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> reference.service >> path;
        argument.endStructure();
        reference.path = path.path();
        found.append(reference);
    }
    argument.endArray();
    return found;
}

// Makes blocking calls on one connection. Its node counter lasts across node() calls, so one
// Reader bounds a whole walk.
class Reader {
public:
    explicit Reader(QDBusConnection bus) : m_bus(std::move(bus)) { }

    QDBusMessage call(const Reference& at, const QString& interface, const QString& method,
                      const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(at.service, at.path, interface, method);
        message.setArguments(arguments);
        // Waits up to 20 seconds. On failure an error message comes back instead, which callers
        // detect by checking the reply type.
        return m_bus.call(message, QDBus::Block, 20000);
    }

    // Reads an Accessible property through the standard Properties interface. An error or an empty
    // reply gives an invalid QVariant, which toString() turns into an empty string.
    QVariant property(const Reference& at, const QString& name)
    {
        const QDBusMessage reply = call(at, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {kAccessible, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    }

    AccessibleNode node(const Reference& at, int depth)
    {
        AccessibleNode node;
        // The counter rises before the check, so the 20001st node and any node past depth 60 come
        // back default: empty, not visible and childless.
        if (++m_nodes > kMostNodes || depth > 60)
            return node;
        node.name = property(at, QStringLiteral("Name")).toString();
        node.description = property(at, QStringLiteral("Description")).toString();
        const QDBusMessage role = call(at, kAccessible, QStringLiteral("GetRoleName"));
        if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
            node.role = role.arguments().first().toString();
        const QDBusMessage state = call(at, kAccessible, QStringLiteral("GetState"));
        if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
            QList<uint> words;
            const QDBusArgument argument = state.arguments().first().value<QDBusArgument>();
            argument >> words;
            // Only the first state word is tested; bit 30 lies in it, masked as 0x40000000.
            node.visible = !words.isEmpty() && (words.first() & (1u << kVisibleState));
        }
        // Key bindings are collected only for push buttons. Each action is a (name, description,
        // keys) structure, and actions with no keys are skipped.
        if (node.role == QLatin1String("push button")) {
            const QDBusMessage actions = call(at, kAction, QStringLiteral("GetActions"));
            if (actions.type() == QDBusMessage::ReplyMessage && !actions.arguments().isEmpty()) {
                const QDBusArgument argument = actions.arguments().first().value<QDBusArgument>();
                argument.beginArray();
                while (!argument.atEnd()) {
                    QString name, description, keys;
                    argument.beginStructure();
                    argument >> name >> description >> keys;
                    argument.endStructure();
                    if (!keys.isEmpty())
                        node.keyBindings.append(keys);
                }
                argument.endArray();
            }
        }
        // Children are read last and walked with depth + 1; a failed GetChildren leaves the node a
        // leaf.
        const QDBusMessage children = call(at, kAccessible, QStringLiteral("GetChildren"));
        if (children.type() == QDBusMessage::ReplyMessage && !children.arguments().isEmpty()) {
            for (const Reference& child : references(children.arguments().first().value<QDBusArgument>()))
                node.children.append(this->node(child, depth + 1));
        }
        return node;
    }

    // The unique name under which this program's bridge serves the bus.
    std::optional<QString> ourBridge()
    {
        QDBusConnectionInterface* bus = m_bus.interface();
        if (!bus)
            return std::nullopt;
        const QDBusReply<QStringList> names = bus->registeredServiceNames();
        if (!names.isValid())
            return std::nullopt;
        for (const QString& name : names.value()) {
            // Keeps unique names (starting with ':') and skips this reader's own connection.
            if (!name.startsWith(QLatin1Char(':')) || name == m_bus.baseService())
                continue;
            const QDBusReply<uint> pid = bus->servicePid(name);
            // Keeps only connections that belong to this process, compared by process id.
            if (!pid.isValid() || pid.value() != uint(::getpid()))
                continue;
            // The bridge serves its application at the root; a reply names the object's children.
            const QDBusMessage reply = call({name, kRootPath}, kAccessible, QStringLiteral("GetChildren"));
            if (reply.type() == QDBusMessage::ReplyMessage)
                return name;
        }
        return std::nullopt;
    }

private:
    QDBusConnection m_bus;
    int m_nodes = 0;
};

} // namespace

void AccessibleBridge::switchOn()
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
}

QString AccessibleBridge::lastProblem()
{
    std::lock_guard lock(problemMutex);
    return problem;
}

std::optional<QList<AccessibleNode>> AccessibleBridge::windows(std::chrono::milliseconds patience)
{
    // Clears the last message, so lastProblem() speaks only of this call.
    setProblem(QString());
    // Where the accessibility bus is: the session bus's launcher tells.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 20000);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
        setProblem(QStringLiteral("no accessibility bus: ") + address.errorMessage());
        return std::nullopt;
    }
    const QString where = address.arguments().first().toString();

    struct Result {
        std::atomic<bool> done{false};
        std::optional<QList<AccessibleNode>> windows;
    };
    // The worker holds a shared_ptr to the Result, so its fields stay alive for both threads.
    auto result = std::make_shared<Result>();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    QThread* thread = QThread::create([result, where, deadline] {
        const QString connection = QStringLiteral("wick-accessible-reader");
        {
            QDBusConnection bus = QDBusConnection::connectToBus(where, connection);
            if (!bus.isConnected()) {
                setProblem(QStringLiteral("cannot connect to the accessibility bus: ") + bus.lastError().message());
            } else {
                Reader reader(bus);
                std::optional<QString> bridge;
                // Polls every 100 ms until the deadline. At least one attempt is made even when
                // patience is zero.
                while (!(bridge = reader.ourBridge()) && std::chrono::steady_clock::now() < deadline)
                    QThread::msleep(100);
                if (!bridge) {
                    setProblem(QStringLiteral("this program's bridge never served the accessibility bus"));
                } else {
                    const AccessibleNode application = reader.node({*bridge, kRootPath}, 0);
                    // The application object sits at the root, so its children are the top-level
                    // windows.
                    result->windows = application.children;
                }
            }
        }
        QDBusConnection::disconnectFromBus(connection);
        // Set only after windows is assigned. The atomic store lets the main thread read windows
        // once it sees done.
        result->done = true;
    });
    thread->start();
    // The bridge answers here, on the main thread.
    while (!result->done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // By now the lambda has returned, so the wait is short and the thread can be deleted.
    thread->wait();
    delete thread;
    // Stays nullopt when a connection or bridge step failed, with the reason left in problem.
    return result->windows;
}

} // namespace wick::test
