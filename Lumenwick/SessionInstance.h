#pragma once

#include "Lumenwick/PackageRequests.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <functional>

namespace wick {

// One Lumenwick per desktop session. The first start owns the application's name on the session
// bus and offers the desktop's application interface there (org.freedesktop.Application); a later
// start finds it, hands it the packages it was started with (or asks it to come forward) and
// ends. Without a session bus, or when the name cannot be had, a start runs on its own and leaves
// the bus alone.
class SessionInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    static inline const QString kBusName = QStringLiteral("org.lumenwick.Lumenwick");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.Application");
    // How long a later start waits for the running one to take its request.
    static constexpr std::chrono::milliseconds kHandOverTimeout{10'000};
    // How long the running one awaits the bus's word on who sent a request.
    static constexpr std::chrono::milliseconds kSenderLookupTimeout{2'000};

    enum class Role {
        alone,      // no bus, or no name: this start runs on its own
        primary,    // this start owns the name and takes requests
        handedOver, // another start took the request: this one ends
    };

    // What the running application does with a request that passed the checks; called on the
    // main thread, from its event loop.
    struct Handlers {
        std::function<void()> activate;
        std::function<void(const QList<QUrl>& packages)> open;
        // Package folders whose names cannot be read as text, by those names: never opened.
        std::function<void(const QStringList& names)> unreadable;
    };

    // The bus object of a name: "/" and the name with "/" for ".".
    static QString objectPath(const QString& busName);

    // BUS_ADDRESS empty: the session bus of the environment. JUDGE and ANSWER_LIMIT: how the
    // packages of a request are judged, and how long its caller waits at most (PackageRequests).
    explicit SessionInstance(QString busName = kBusName, QString busAddress = {}, PackageRequests::Judge judge = {},
                             std::chrono::milliseconds answerLimit = PackageRequests::kAnswerLimit);
    ~SessionInstance() override;

    // Claims the name or hands ARGUMENTS (the command line after the program) over. Requests
    // that arrive before the handlers are set wait for the event loop, which runs only after
    // the windows are made.
    // UNREADABLE are the URIs of the package folders among the arguments whose names are no text
    // (PackageUris::fromUnreadableArguments), handed over after the others.
    Role start(const QStringList& arguments, const QStringList& unreadable = {});
    void setHandlers(Handlers handlers) { m_handlers = std::move(handlers); }
    // Gives the name back before the application winds down, so that a start meanwhile runs on
    // its own instead of handing its packages to an application that no longer takes them.
    void release();

    Role role() const { return m_role; }

public slots:
    // The desktop's application interface, as the bus calls it.
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& action, const QVariantList& parameter, const QVariantMap& platformData);

private:
    bool claimName();
    bool handOver(const QStringList& uris);
    // Answers the caller of a request; called once.
    using Answer = std::function<void()>;
    // Runs THEN for the request being handled once the bus has said that its sender is this user
    // (at once for a call from within); THEN answers the caller, when it is done. A request from
    // another sender is answered without it.
    void whenFromThisUser(std::function<void(Answer answer)> then);
    void leaveBus();

    QString m_busName;
    QString m_connectionName;
    QDBusConnection m_connection;
    Handlers m_handlers;
    PackageRequests m_requests;
    Role m_role = Role::alone;
    bool m_registered = false;
};

} // namespace wick
