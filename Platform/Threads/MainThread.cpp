#include "Platform/Threads/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace wick::platform::MainThread {

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void post(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work)
        return;
    // The application object lives on the main thread, so a queued call on it runs there.
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void post(QPointer<QObject> target, std::function<void()> work)
{
    if (!target)
        return;
    post([target = std::move(target), work = std::move(work)] {
        if (target)
            work();
    });
}

} // namespace wick::platform::MainThread
