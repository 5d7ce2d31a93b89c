#pragma once

#include "Platform/Threads/CancellationToken.h"

#include <QThreadPool>

namespace wick::platform {

// The pool our own background work runs on: imports, save and open, movie checks, feed pictures,
// deletions, thumbnails. Qt's global pool is left to Qt, whose painting splits a large image
// scale or conversion into pieces on it and blocks the calling thread (often the main thread)
// until they are done; work of ours queued there would hold the window up for its whole length.
//
// One pool for the process, made on first use, with at least minimumThreads threads. It is
// waited for when the application object goes away, as Qt waits for its own pool, so no work of
// it runs on into the teardown of the application it reports to.
QThreadPool& workPool();

// Cancelled when the application object goes away, just before the work pool is waited for.
// Work that waits on another program that may never answer (the keyring, whose unlock prompt
// nobody may answer) also watches this, so that no such wait holds the pool, and the
// application's exit, for longer than it takes to notice.
const CancellationToken& applicationClosing();

namespace workPoolLimits {
// Even on two cores a save and an import leave threads for the short work beside them (a
// movie's start, the feed's first picture).
inline constexpr int minimumThreads = 4;
} // namespace workPoolLimits

} // namespace wick::platform
