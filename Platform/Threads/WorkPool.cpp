#include "Platform/Threads/WorkPool.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace wick::platform {

namespace {

void waitForWork()
{
    applicationClosing().cancel();
    workPool().waitForDone();
}

} // namespace

QThreadPool& workPool()
{
    // A static object rather than a leaked one: work started after the application object is
    // gone is still waited for, at exit.
    static QThreadPool pool;
    static const bool made = [] {
        pool.setObjectName(QStringLiteral("wick.work"));
        pool.setMaxThreadCount(std::max(QThread::idealThreadCount(), workPoolLimits::minimumThreads));
        // Called from the application object's destructor, before Qt waits for its own pool, as
        // it waited for our work when that ran there.
        qAddPostRoutine(waitForWork);
        return true;
    }();
    (void)made;
    return pool;
}

const CancellationToken& applicationClosing()
{
    static const CancellationToken closing;
    return closing;
}

} // namespace wick::platform
