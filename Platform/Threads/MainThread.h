#pragma once

#include <QObject>
#include <QPointer>

#include <concepts>
#include <functional>

// Hops to the Qt main (GUI) thread, where models, views and players live. Work posted here
// always runs later from the main event loop, never inline, also when posted from the main
// thread itself, so a caller never re-enters its own code.
namespace wick::platform::MainThread {

// True on the thread that runs the QCoreApplication. False when no application exists.
bool isMainThread();

// Runs `work` on the main thread. Dropped when no application exists (any more).
void post(std::function<void()> work);

// Runs `work` on the main thread if `target` still exists then; the target is held weakly
// (QPointer), so work for a deleted object is dropped, never run against a dangling pointer.
// When posting from another thread, the caller must know that `target` is alive at the moment of
// the call (typically by holding a QPointer itself and passing it).
void post(QPointer<QObject> target, std::function<void()> work);

template <typename T>
    requires std::derived_from<T, QObject>
void post(const QPointer<T>& target, std::function<void()> work)
{
    post(QPointer<QObject>(target.data()), std::move(work));
}

} // namespace wick::platform::MainThread
