#include "WaitUntil.h"

#include <QCoreApplication>
#include <QThread>

namespace wick::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // deleteLater() outside a running event loop is only carried out when asked for.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::usleep(500);
    }
}

} // namespace wick::test
