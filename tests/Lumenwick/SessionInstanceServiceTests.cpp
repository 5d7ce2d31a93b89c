// The application's presence on the real session bus of the test session, under a name of the
// test's own: the desktop's application interface at the name's object path, requests checked as
// outside input before anything runs (only file URIs of existing package folders on this computer,
// bounded in count and length), actions refused, a name held by another as a start on its own,
// no bus as a start on its own, and the name given back on release.
#include "Lumenwick/PackageUris.h"
#include "Lumenwick/SessionInstance.h"

#include "support/Command.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace wick;
using wick::test::waitUntil;

namespace {

QString uniqueName()
{
    return QStringLiteral("org.lumenwick.tests.instance") + QUuid::createUuid().toString(QUuid::Id128);
}

QString fileUri(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// A running instance under a name of its own that records what reaches the application.
struct Running {
    explicit Running(PackageRequests::Judge judge = {}, std::chrono::milliseconds answerLimit = PackageRequests::kAnswerLimit)
        : instance(name, {}, std::move(judge), answerLimit)
    {
        EXPECT_EQ(instance.start({}), SessionInstance::Role::primary);
        instance.setHandlers({[this] { ++activations; }, [this](const QList<QUrl>& packages) { opened.append(packages); },
                              [this](const QStringList& names) { unreadable.append(names); }});
    }

    // Calls METHOD on the instance as another program of the session would, and waits for the answer.
    QDBusMessage call(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(name, SessionInstance::objectPath(name), SessionInstance::kInterface, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
        EXPECT_TRUE(waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(30)));
        return pending.reply();
    }
    QDBusMessage open(const QStringList& uris) { return call(QStringLiteral("Open"), {uris, QVariantMap()}); }
    // Asks to open URIS without waiting for the answer.
    QDBusPendingCall send(const QStringList& uris)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(name, SessionInstance::objectPath(name),
                                                              SessionInstance::kInterface, QStringLiteral("Open"));
        message.setArguments({uris, QVariantMap()});
        return QDBusConnection::sessionBus().asyncCall(message);
    }

    QString name = uniqueName();
    SessionInstance instance;
    int activations = 0;
    QList<QList<QUrl>> opened;
    QList<QStringList> unreadable;
};

struct Folders {
    Folders()
    {
        QDir root(temporary.path());
        root.mkpath(QStringLiteral("Show.stagelarkshow"));
        root.mkpath(QStringLiteral("My show ü.stagelarkshow"));
        root.mkpath(QStringLiteral("Shouted.STAGELARKSHOW"));
        root.mkpath(QStringLiteral("Plain"));
        QFile file(root.filePath(QStringLiteral("File.stagelarkshow")));
        file.open(QIODevice::WriteOnly);
    }
    QString path(const QString& name) const { return QDir(temporary.path()).filePath(name); }

    QTemporaryDir temporary;
    const QString show = path(QStringLiteral("Show.stagelarkshow"));
};

// A file system that does not answer (a network mount that stopped) until it is let go, then the
// real judging. So that a main thread it holds shows as held rather than hanging the test, it
// also answers once kHeldAtMost has passed.
class HeldFileSystem {
public:
    static constexpr std::chrono::seconds kHeldAtMost{20};

    PackageRequests::Judge judge() const
    {
        return [state = m_state](const QStringList& uris) {
            {
                std::unique_lock lock(state->mutex);
                ++state->entered;
                state->most = std::max(state->most, ++state->inside);
                state->changed.wait_for(lock, kHeldAtMost, [&] { return state->letGo; });
            }
            const PackageRequests::Judgement judgement = PackageRequests::judgeFromOutside(uris);
            std::lock_guard lock(state->mutex);
            --state->inside;
            ++state->left;
            return judgement;
        };
    }
    void letGo()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->letGo = true;
        m_state->changed.notify_all();
    }
    int entered() const { return read(&State::entered); }
    int left() const { return read(&State::left); }
    // The most judgings under way at one time.
    int mostAtOnce() const { return read(&State::most); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool letGo = false;
        int entered = 0;
        int inside = 0;
        int most = 0;
        int left = 0;
    };
    int read(int State::*field) const
    {
        std::lock_guard lock(m_state->mutex);
        return (*m_state).*field;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Turns the main thread's event loop until CONDITION holds (at most 60 s) and then for HOLD
// more; gives the longest single pass through it.
qint64 longestPassUntil(const std::function<bool()>& condition, std::chrono::milliseconds hold)
{
    qint64 longest = 0;
    QElapsedTimer all;
    all.start();
    std::optional<qint64> heldSince;
    while (all.elapsed() < 60'000 && (!heldSince || all.elapsed() - *heldSince < hold.count())) {
        QElapsedTimer one;
        one.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        longest = std::max(longest, one.elapsed());
        if (!heldSince && condition())
            heldSince = all.elapsed();
    }
    EXPECT_TRUE(heldSince.has_value());
    return longest;
}

QStringList localFiles(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls)
        paths.append(url.toLocalFile());
    return paths;
}

// Two requests from outside to a running instance whose file system does not answer: the first
// is being judged, the second waits behind it.
struct TwoHeldRequests {
    explicit TwoHeldRequests(std::chrono::milliseconds answerLimit) : running(held.judge(), answerLimit) {}

    // Whether both callers have had their answers, and only good ones.
    bool answered() const
    {
        if (!first.isFinished() || !second.isFinished())
            return false;
        EXPECT_EQ(first.reply().type(), QDBusMessage::ReplyMessage) << first.reply().errorMessage().toStdString();
        EXPECT_EQ(second.reply().type(), QDBusMessage::ReplyMessage) << second.reply().errorMessage().toStdString();
        return true;
    }
    // Lets the file system answer: both requests are done, in order.
    void expectDoneOnceItAnswers()
    {
        held.letGo();
        ASSERT_TRUE(waitUntil([&] { return running.opened.size() == 2; }, std::chrono::seconds(30)));
        EXPECT_EQ(localFiles(running.opened[0]), QStringList{folders.show});
        EXPECT_EQ(localFiles(running.opened[1]), QStringList{other});
    }

    Folders folders;
    const QString other = folders.path(QStringLiteral("My show ü.stagelarkshow"));
    HeldFileSystem held;
    Running running;
    QDBusPendingCall first = running.send({fileUri(folders.show)});
    QDBusPendingCall second = running.send({fileUri(other)});
};

} // namespace

TEST(SessionInstance, OffersTheApplicationInterfaceAtTheNamesObjectPath)
{
    EXPECT_EQ(SessionInstance::objectPath(QStringLiteral("org.lumenwick.Lumenwick")), "/org/lumenwick/Lumenwick");
    EXPECT_EQ(SessionInstance::objectPath(QStringLiteral("org.lumenwick.tests.a-b")), "/org/lumenwick/tests/a_b");

    Running running;
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(running.name);
    ASSERT_TRUE(owner.isValid());
    QDBusMessage introspect = QDBusMessage::createMethodCall(running.name, SessionInstance::objectPath(running.name),
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(introspect);
    ASSERT_TRUE(waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(30)));
    const QString description = pending.reply().arguments().value(0).toString();
    EXPECT_TRUE(description.contains(QStringLiteral("<interface name=\"org.freedesktop.Application\">"))) << description.toStdString();
    const QString compact = description.simplified().remove(QLatin1Char(' '));
    for (const char* method : {"<methodname=\"Activate\"><argname=\"platformData\"type=\"a{sv}\"direction=\"in\"/>",
                               "<methodname=\"Open\"><argname=\"uris\"type=\"as\"direction=\"in\"/><argname=\"platformData\"type=\"a{sv}\"direction=\"in\"/>",
                               "<methodname=\"ActivateAction\"><argname=\"action\"type=\"s\"direction=\"in\"/><argname=\"parameter\"type=\"av\"direction=\"in\"/>"})
        EXPECT_TRUE(compact.contains(QLatin1String(method))) << method << "\n" << description.toStdString();
}

TEST(SessionInstance, ActivateReachesTheApplicationAndActionsAreRefused)
{
    Running running;
    EXPECT_EQ(running.call(QStringLiteral("Activate"), {QVariantMap()}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(running.activations, 1);

    const QDBusMessage refused = running.call(QStringLiteral("ActivateAction"),
                                              {QStringLiteral("quit"), QVariant::fromValue(QVariantList()), QVariantMap()});
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.NotSupported");
    EXPECT_EQ(running.activations, 1);
    EXPECT_TRUE(running.opened.isEmpty());
}

TEST(SessionInstance, OpenTakesOnlyFileUrisOfPackageFoldersOnThisComputer)
{
    Folders folders;
    const QString show = fileUri(folders.show);
    const QString showPath = QUrl(show).path(QUrl::FullyEncoded);
    const QString tooLong = QStringLiteral("file:///") + QString(PackageUris::kMaxUriCharacters, QLatin1Char('a'))
                            + QStringLiteral(".stagelarkshow");
    const struct {
        const char* what;
        QStringList uris;
    } refused[] = {
        {"nothing", {}},
        {"an empty text", {QString()}},
        {"another scheme", {QStringLiteral("http://localhost") + showPath}},
        {"a scheme that only looks alike", {QStringLiteral("files://") + showPath}},
        {"another computer", {QStringLiteral("file://elsewhere") + showPath}},
        {"a user", {QStringLiteral("file://me@localhost") + showPath}},
        {"a port", {QStringLiteral("file://localhost:80") + showPath}},
        {"a query", {show + QStringLiteral("?x=1")}},
        {"a fragment", {show + QStringLiteral("#top")}},
        {"a relative path", {QStringLiteral("file:Show.stagelarkshow")}},
        {"a bare path", {folders.show}},
        {"a malformed escape", {show + QStringLiteral("%zz")}},
        {"an escaped NUL", {fileUri(folders.path(QStringLiteral("Show"))) + QStringLiteral("%00.stagelarkshow")}},
        {"an unescaped blank", {QStringLiteral("file://") + folders.path(QStringLiteral("My show ü.stagelarkshow"))}},
        {"the extension in other letter case", {fileUri(folders.path(QStringLiteral("Shouted.STAGELARKSHOW")))}},
        {"a folder without the extension", {fileUri(folders.path(QStringLiteral("Plain")))}},
        {"a file with the extension", {fileUri(folders.path(QStringLiteral("File.stagelarkshow")))}},
        {"a package that is not there", {fileUri(folders.path(QStringLiteral("Missing.stagelarkshow")))}},
        {"a path longer than the file system names", {tooLong}},
        {"a package beside an overlong URI", {show, tooLong}},
        {"more URIs than one request may hold", QStringList(PackageUris::kMaxCount + 1, show)},
    };
    Running running;
    for (const auto& request : refused) {
        SCOPED_TRACE(request.what);
        EXPECT_EQ(running.open(request.uris).type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(running.opened.isEmpty()) << request.what;
        running.opened.clear();
    }

    const struct {
        const char* what;
        QStringList uris;
        QStringList packages;
    } taken[] = {
        {"a file URI", {show}, {folders.show}},
        {"the local host named", {QStringLiteral("file://localhost") + showPath}, {folders.show}},
        {"no authority", {QStringLiteral("file:") + showPath}, {folders.show}},
        {"the scheme in capitals", {QStringLiteral("FILE://") + showPath}, {folders.show}},
        {"a trailing slash", {show + QStringLiteral("/")}, {folders.show}},
        {"dot segments", {fileUri(folders.path(QStringLiteral("Plain"))) + QStringLiteral("/../Show.stagelarkshow")}, {folders.show}},
        {"escaped blanks and letters", {fileUri(folders.path(QStringLiteral("My show ü.stagelarkshow")))},
         {folders.path(QStringLiteral("My show ü.stagelarkshow"))}},
        {"the packages among other URIs, in order",
         {QStringLiteral("https://example.com/"), fileUri(folders.path(QStringLiteral("My show ü.stagelarkshow"))), show},
         {folders.path(QStringLiteral("My show ü.stagelarkshow")), folders.show}},
        {"as many URIs as one request may hold", QStringList(PackageUris::kMaxCount, show),
         QStringList(PackageUris::kMaxCount, folders.show)},
    };
    for (const auto& request : taken) {
        SCOPED_TRACE(request.what);
        running.opened.clear();
        EXPECT_EQ(running.open(request.uris).type(), QDBusMessage::ReplyMessage);
        ASSERT_EQ(running.opened.size(), 1);
        QStringList paths;
        for (const QUrl& url : running.opened.first()) {
            EXPECT_TRUE(url.isLocalFile());
            paths.append(url.toLocalFile());
        }
        EXPECT_EQ(paths, request.packages);
    }
    EXPECT_EQ(running.activations, 0);
}

TEST(SessionInstance, ALaterStartHandsOverOnlyItsPackageArguments)
{
    Folders folders;
    const QString relative = QDir::current().relativeFilePath(folders.show);
    EXPECT_EQ(PackageUris::fromArguments({folders.path(QStringLiteral("Plain")), folders.show + QStringLiteral("/"),
                                          folders.path(QStringLiteral("File.stagelarkshow")),
                                          folders.path(QStringLiteral("Shouted.STAGELARKSHOW")), QString(), relative,
                                          folders.path(QStringLiteral("My show ü.stagelarkshow"))}),
              QStringList({fileUri(folders.show), fileUri(folders.show),
                           fileUri(folders.path(QStringLiteral("My show ü.stagelarkshow")))}));
    EXPECT_EQ(PackageUris::fromArguments(QStringList(PackageUris::kMaxCount + 5, folders.show)).size(), PackageUris::kMaxCount);
    // What one start hands over, the other takes.
    const QStringList uris = PackageUris::fromArguments({folders.path(QStringLiteral("My show ü.stagelarkshow"))});
    ASSERT_EQ(PackageUris::fromOutside(uris).size(), 1);
    EXPECT_EQ(PackageUris::fromOutside(uris).first().toLocalFile(), folders.path(QStringLiteral("My show ü.stagelarkshow")));
}

TEST(SessionInstance, APackageWhoseNameIsNoTextIsToldByThatNameAndItsLookAlikeIsNeverOpened)
{
    // A package folder another program renamed with bytes that are no text, and beside it one
    // named with the replacement characters those bytes read as.
    Folders folders;
    const QByteArray raw = QFile::encodeName(folders.temporary.path()) + "/Raw\xff\xfe.stagelarkshow";
    ASSERT_EQ(::mkdir(raw.constData(), 0700), 0);
    const QString lookAlike = QStringLiteral("Raw\uFFFD\uFFFD.stagelarkshow");
    ASSERT_TRUE(QDir(folders.temporary.path()).mkpath(lookAlike));
    const QString rawUri = QStringLiteral("file://") + QString::fromLatin1(raw.toPercentEncoding("/"));
    ASSERT_TRUE(rawUri.endsWith(QStringLiteral("/Raw%FF%FE.stagelarkshow")));

    // A later start started with the folder's bytes hands them over as they are, relative ones too.
    {
        const QString here = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folders.temporary.path()));
        EXPECT_EQ(PackageUris::fromUnreadableArguments({raw, "Raw\xff\xfe.stagelarkshow/", "Missing\xff.stagelarkshow",
                                                        "Raw\xff\xfe.STAGELARKSHOW"}),
                  QStringList({rawUri, rawUri}));
        EXPECT_EQ(PackageUris::leftOutUnreadable({raw, "Missing\xff.stagelarkshow"}),
                  QList<QByteArray>({"Missing\xff.stagelarkshow"}));
        EXPECT_TRUE(PackageUris::readableArgument("Show.stagelarkshow"));
        EXPECT_FALSE(PackageUris::readableArgument(raw));
        // A name that is text, in a current folder whose own name is not.
        const QByteArray cue = QFile::encodeName(folders.temporary.path()) + "/Cue\xfe";
        ASSERT_EQ(::mkdir(cue.constData(), 0700), 0);
        ASSERT_EQ(::mkdir((cue + "/Inner.stagelarkshow").constData(), 0700), 0);
        ASSERT_EQ(::chdir(cue.constData()), 0);
        EXPECT_FALSE(PackageUris::readableArgument("Inner.stagelarkshow"));
        EXPECT_EQ(PackageUris::fromUnreadableArguments({"Inner.stagelarkshow"}),
                  QStringList{QStringLiteral("file://") + QString::fromLatin1((cue + "/Inner.stagelarkshow").toPercentEncoding("/"))});
        ASSERT_TRUE(QDir::setCurrent(here));
    }

    Running running;
    const struct {
        const char* what;
        QStringList uris;
        QStringList names;
    } requests[] = {
        {"the folder's bytes escaped", {rawUri}, {lookAlike}},
        {"with the local host and a trailing slash",
         {QStringLiteral("file://localhost") + QString::fromLatin1(raw.toPercentEncoding("/")) + QLatin1Char('/')}, {lookAlike}},
        {"a folder that is not there", {QStringLiteral("file://") + QString::fromLatin1(QFile::encodeName(folders.path(QStringLiteral("Gone"))).toPercentEncoding("/")) + QStringLiteral("%FF.stagelarkshow")}, {}},
        {"another computer", {QStringLiteral("file://elsewhere") + QString::fromLatin1(raw.toPercentEncoding("/"))}, {}},
        {"an escape that is no number", {rawUri + QStringLiteral("%-1")}, {}},
        {"beside too many others", QStringList(PackageUris::kMaxCount, rawUri) << rawUri, {}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.what);
        running.opened.clear();
        running.unreadable.clear();
        EXPECT_EQ(running.open(request.uris).type(), QDBusMessage::ReplyMessage);
        // Never the look-alike, nor anything else.
        EXPECT_TRUE(running.opened.isEmpty());
        if (request.names.isEmpty()) {
            EXPECT_TRUE(running.unreadable.isEmpty());
        } else {
            ASSERT_EQ(running.unreadable.size(), 1);
            EXPECT_EQ(running.unreadable.first(), request.names);
        }
    }
    // The look-alike named by its own text opens as any package does.
    running.opened.clear();
    running.unreadable.clear();
    running.open({fileUri(folders.path(lookAlike))});
    ASSERT_EQ(running.opened.size(), 1);
    EXPECT_EQ(running.opened.first().first().toLocalFile(), folders.path(lookAlike));
    EXPECT_TRUE(running.unreadable.isEmpty());
}

TEST(SessionInstance, RunsOnItsOwnWithoutABusOrWhenTheNameIsHeldByAnother)
{
    QTemporaryDir folder;
    SessionInstance noBus(uniqueName(), QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")));
    EXPECT_EQ(noBus.start({}), SessionInstance::Role::alone);

    // Another connection holds the name but answers nothing there: the start runs on its own
    // and leaves the name with its holder.
    const QString name = uniqueName();
    QDBusConnection holder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("holder"));
    ASSERT_TRUE(holder.isConnected());
    ASSERT_EQ(holder.interface()->registerService(name).value(), QDBusConnectionInterface::ServiceRegistered);
    {
        SessionInstance later(name);
        EXPECT_EQ(later.start({}), SessionInstance::Role::alone);
        EXPECT_EQ(QDBusConnection::sessionBus().interface()->serviceOwner(name).value(), holder.baseService());
    }
    holder.interface()->unregisterService(name);
    QDBusConnection::disconnectFromBus(QStringLiteral("holder"));
}

TEST(SessionInstance, ReleaseGivesTheNameBackForTheNextStart)
{
    Running running;
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(running.name).value());
    running.instance.release();
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(running.name).value());
    SessionInstance next(running.name);
    EXPECT_EQ(next.start({}), SessionInstance::Role::primary);
}

TEST(SessionInstance, ABusSlowToSayWhoSentARequestHoldsNoMainThread)
{
    // A bus of the test's own, so that it can be stopped.
    const auto started = runCommand(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--fork"),
                                                                    QStringLiteral("--print-address=1"),
                                                                    QStringLiteral("--print-pid=1")});
    const QList<QByteArray> lines = started.standardOutput.trimmed().split('\n');
    ASSERT_EQ(started.exitCode, 0) << started.standardError.toStdString();
    ASSERT_EQ(lines.size(), 2);
    const QString address = QString::fromUtf8(lines[0].trimmed());
    const pid_t daemon = pid_t(lines[1].trimmed().toInt());
    ASSERT_GT(daemon, 0);
    struct Ends {
        pid_t pid;
        ~Ends()
        {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
        }
    } ends{daemon};

    const QString name = uniqueName();
    const QString callerName = QStringLiteral("slow-bus-caller");
    int activations = 0;
    {
        SessionInstance instance(name, address);
        ASSERT_EQ(instance.start({}), SessionInstance::Role::primary);
        instance.setHandlers({[&] { ++activations; }, {}, {}});
        QDBusConnection caller = QDBusConnection::connectToBus(address, callerName);
        ASSERT_TRUE(caller.isConnected());
        QDBusMessage activate =
            QDBusMessage::createMethodCall(name, SessionInstance::objectPath(name), SessionInstance::kInterface,
                                           QStringLiteral("Activate"));
        activate << QVariantMap();
        QDBusPendingCall pending = caller.asyncCall(activate, 60'000);
        // The request reaches this process while its main thread looks away; then the bus stops
        // before it can say who sent the request.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);

        // The main thread takes the request and goes on with its events while the bus is silent.
        const qint64 silence = SessionInstance::kSenderLookupTimeout.count() / 4;
        qint64 longest = 0;
        QElapsedTimer stopped;
        stopped.start();
        while (stopped.elapsed() < silence) {
            QElapsedTimer one;
            one.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            longest = std::max(longest, one.elapsed());
        }
        ASSERT_EQ(::kill(daemon, SIGCONT), 0);
        EXPECT_LT(longest, SessionInstance::kSenderLookupTimeout.count() / 2);

        // Once the bus answers, the request is done, and only then is the caller answered.
        ASSERT_TRUE(waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(30)));
        EXPECT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage) << pending.reply().errorMessage().toStdString();
        EXPECT_EQ(activations, 1);
    }
    QDBusConnection::disconnectFromBus(callerName);
}

TEST(SessionInstance, AFileSystemThatDoesNotAnswerHoldsNoMainThreadAndTheRequestsAreDoneOnceItDoes)
{
    TwoHeldRequests requests(std::chrono::minutes(1));

    // The first request is being judged, the second waits behind it, and the window's events go on.
    const qint64 longest =
        longestPassUntil([&] { return requests.held.entered() == 1; }, std::chrono::milliseconds(1500));
    EXPECT_LT(longest, 1000);
    EXPECT_EQ(requests.held.entered(), 1);
    EXPECT_TRUE(requests.running.opened.isEmpty());
    // Nobody is answered before their request was dealt with.
    EXPECT_FALSE(requests.first.isFinished());
    EXPECT_FALSE(requests.second.isFinished());

    requests.expectDoneOnceItAnswers();
    ASSERT_TRUE(waitUntil([&] { return requests.answered(); }, std::chrono::seconds(30)));
    EXPECT_EQ(requests.held.mostAtOnce(), 1);
}

TEST(SessionInstance, OnlyTheNewestRequestsWaitBehindAFileSystemThatDoesNotAnswer)
{
    EXPECT_EQ(PackageRequests::kMaxWaiting, 4);
    Folders folders;
    const qsizetype waiting = PackageRequests::kMaxWaiting;
    QStringList packages;
    for (qsizetype n = 0; n < 1 + waiting + 3; ++n) {
        packages.append(folders.path(QStringLiteral("Show %1.stagelarkshow").arg(n)));
        ASSERT_TRUE(QDir().mkpath(packages.last()));
    }
    HeldFileSystem held;
    Running running(held.judge(), std::chrono::minutes(1));
    QList<QDBusPendingCall> calls{running.send({fileUri(packages.first())})};
    ASSERT_TRUE(waitUntil([&] { return held.entered() == 1; }, std::chrono::seconds(30)));
    for (qsizetype n = 1; n < packages.size(); ++n)
        calls.append(running.send({fileUri(packages[n])}));

    // The oldest waiting requests give their places up to newer ones, and their callers have
    // the answer a request that takes nothing has. Which ones those are goes by the order in which
    // the bus vouched for their senders, which a busy machine need not keep.
    const qsizetype givingUp = packages.size() - 1 - waiting;
    auto finished = [&] {
        QStringList done;
        for (qsizetype n = 1; n < calls.size(); ++n)
            if (calls[n].isFinished())
                done.append(packages[n]);
        return done;
    };
    ASSERT_TRUE(waitUntil([&] { return finished().size() >= givingUp; }, std::chrono::seconds(30)));
    const QStringList givenUp = finished();
    EXPECT_EQ(givenUp.size(), givingUp);
    for (qsizetype n = 1; n < calls.size(); ++n) {
        if (givenUp.contains(packages[n])) {
            EXPECT_EQ(calls[n].reply().type(), QDBusMessage::ReplyMessage) << calls[n].reply().errorMessage().toStdString();
        }
    }
    EXPECT_TRUE(running.opened.isEmpty());
    EXPECT_EQ(held.entered(), 1);

    // Once it answers, the one judged and the newest that waited are done, in order, one judging
    // at a time, and then a new one; the others never are.
    held.letGo();
    // The new one only once the first judging's answer is in and the next has begun: sent before,
    // it could still find every place taken and make the oldest waiting give its place up.
    ASSERT_TRUE(waitUntil([&] { return held.entered() >= 2; }, std::chrono::seconds(30)));
    const QString later = folders.path(QStringLiteral("Later.stagelarkshow"));
    ASSERT_TRUE(QDir().mkpath(later));
    EXPECT_EQ(running.open({fileUri(later)}).type(), QDBusMessage::ReplyMessage);
    QStringList opened;
    for (const QList<QUrl>& request : running.opened)
        opened += localFiles(request);
    QStringList kept;
    for (const QString& package : packages.mid(1))
        if (!givenUp.contains(package))
            kept.append(package);
    ASSERT_EQ(opened.size(), 1 + waiting + 1);
    EXPECT_EQ(opened.first(), packages.first());
    EXPECT_EQ(opened.last(), later);
    QStringList middle = opened.mid(1, waiting);
    middle.sort();
    kept.sort();
    EXPECT_EQ(middle, kept);
    EXPECT_EQ(held.entered(), 1 + waiting + 1);
    EXPECT_EQ(held.mostAtOnce(), 1);
    for (const QDBusPendingCall& call : calls)
        EXPECT_TRUE(call.isFinished());
}

TEST(SessionInstance, CallersBehindAFileSystemThatDoesNotAnswerAreAnsweredInTime)
{
    EXPECT_EQ(PackageRequests::kAnswerLimit, std::chrono::seconds(5));
    // A later start of ours hears back before it gives up on the running one.
    EXPECT_LT(SessionInstance::kSenderLookupTimeout + PackageRequests::kAnswerLimit, SessionInstance::kHandOverTimeout);

    TwoHeldRequests requests(std::chrono::milliseconds(200));
    // Both callers have their answers while the file system is still silent...
    ASSERT_TRUE(waitUntil([&] { return requests.answered(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(requests.running.opened.isEmpty());
    EXPECT_EQ(requests.held.entered(), 1);
    // ... and their requests are still done once it answers.
    requests.expectDoneOnceItAnswers();
}

TEST(SessionInstance, WhatIsJudgedAfterTheInstanceIsGoneIsDropped)
{
    Folders folders;
    HeldFileSystem held;
    auto running = std::make_unique<Running>(held.judge(), std::chrono::minutes(1));
    int opened = 0;
    running->instance.setHandlers({{}, [&](const QList<QUrl>&) { ++opened; }, {}});
    QDBusPendingCall pending = running->send({fileUri(folders.show)});
    ASSERT_TRUE(waitUntil([&] { return held.entered() == 1; }, std::chrono::seconds(30)));

    // The caller hears that nobody took its request.
    running.reset();
    ASSERT_TRUE(waitUntil([&] { return pending.isFinished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(pending.reply().type(), QDBusMessage::ErrorMessage);

    held.letGo();
    ASSERT_TRUE(waitUntil([&] { return held.left() == 1; }, std::chrono::seconds(30)));
    // The judgement comes back to the main thread and finds nobody.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(opened, 0);
}
