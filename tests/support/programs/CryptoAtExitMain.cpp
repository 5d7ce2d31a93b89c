// A program whose pool thread used the cryptography library and is joined only by the pool's own
// destructor at exit, after the library's exit handler would have run: what Lumenwick's work pool
// does when work reaches it late. It makes its start-up setting as Lumenwick's main does; without
// that setting the library's exit handler and the thread's own end both reach the thread's state
// (seen as a double free, or as state the sanitizer finds lost). Exits 0 when nothing went wrong.
#include "Platform/Core/Crypto.h"

#include <QSemaphore>
#include <QThreadPool>

#include <cstdio>

int main()
{
    wick::platform::Crypto::keepThreadStateThroughExit();
    // Made before the library is first used, so that its destructor runs after the library's
    // exit handler, had it one.
    static QThreadPool pool;
    QSemaphore used;
    pool.start([&used] {
        (void)wick::platform::Crypto::randomBytes(16);
        used.release();
    });
    used.acquire();
    std::puts("used");
    return 0;
}
