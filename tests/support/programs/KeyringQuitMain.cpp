// An application that quits while a keyring call on its work pool waits for an answer that never
// comes (the test has stopped the keyring). It prints "waiting" once the call is out to the
// keyring, then quits as Lumenwick does, by leaving its event loop and destroying its application
// object, and prints "quit" when that is done. The test times the quit.
#include "Platform/Keyring/SecretStore.h"
#include "Platform/Threads/WorkPool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Each line with the milliseconds since the start, for the test's failure message.
void say(const char* line)
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    std::printf("%s\n%lld ms\n", line, static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    say("started");
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    auto store = std::make_shared<wick::platform::SystemSecretStore>();
    auto started = std::make_shared<std::atomic<bool>>(false);
    wick::platform::workPool().start([store, started] {
        started->store(true);
        try {
            (void)store->read(QStringLiteral("org.lumenwick.tests.quit"), QStringLiteral("connection"));
        } catch (...) {
        }
    });
    while (!started->load())
        QThread::msleep(5);
    // Long enough for the call to have reached the keyring.
    QThread::msleep(300);
    say("waiting");
    QTimer::singleShot(0, application.get(), &QCoreApplication::quit);
    const int status = application->exec();
    application.reset();
    say("quit");
    return status;
}
