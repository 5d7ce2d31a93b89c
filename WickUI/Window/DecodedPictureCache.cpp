#include "WickUI/Window/DecodedPictureCache.h"

#include "Platform/Imaging/Image.h"
#include "Platform/Threads/Coroutines.h"
#include "Platform/Threads/MainThread.h"

#include <QList>
#include <QPointer>
#include <QThread>

namespace wick {

namespace {

struct Entry {
    QByteArray png;
    QImage picture;
};

struct Waiter {
    QPointer<QObject> receiver;
    DecodedPictureCache::Delivery deliver;
};

// A decode on its way, and who waits for it.
struct Pending {
    QByteArray png;
    QList<Waiter> waiters;
};

struct Store {
    QList<Entry> entries;  // most recent first
    QList<Pending> pending;
    quint64 decodes = 0;
    QThread* lastThread = nullptr;
};

Store& store()
{
    static Store instance;
    return instance;
}

bool samePicture(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Shared bytes cannot have changed: the cache's reference keeps the buffer from being written.
    return a.constData() == b.constData() || a == b;
}

QImage decode(const QByteArray& png)
{
    using platform::Image::Format;
    if (platform::Image::formatOf(png) != Format::png)
        return {};
    std::optional<QImage> picture = platform::Image::decodeStored(png);
    if (!picture || picture->isNull())
        return {};
    return picture->convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

struct Decoded {
    QImage picture;
    QThread* thread = nullptr;
};

void remember(const QByteArray& png, const QImage& picture)
{
    Store& cache = store();
    cache.entries.prepend(Entry{png, picture});
    while (cache.entries.size() > DecodedPictureCache::kEntries)
        cache.entries.removeLast();
}

void finish(const QByteArray& png, const Decoded& decoded)
{
    Store& cache = store();
    cache.lastThread = decoded.thread;
    remember(png, decoded.picture);
    QList<Waiter> waiters;
    for (qsizetype n = 0; n < cache.pending.size(); ++n) {
        if (cache.pending[n].png.constData() == png.constData()) {
            waiters = cache.pending.takeAt(n).waiters;
            break;
        }
    }
    for (const Waiter& waiter : waiters) {
        // A view closed while its picture was decoded is not called.
        if (waiter.receiver)
            waiter.deliver(decoded.picture);
    }
}

QCoro::Task<void> decodeOnPool(QByteArray png)
{
    auto work = [png] { return Decoded{decode(png), QThread::currentThread()}; };
    const Decoded decoded = co_await platform::runOnThreadPool(std::move(work));
    // The await resumes at once when the decode is done already; the pictures are still handed
    // out later, from the event loop, so a view never hears back inside its own request.
    platform::MainThread::post([png, decoded] { finish(png, decoded); });
}

} // namespace

std::optional<QImage> DecodedPictureCache::find(const QByteArray& png)
{
    Store& cache = store();
    for (qsizetype n = 0; n < cache.entries.size(); ++n) {
        if (samePicture(cache.entries[n].png, png)) {
            if (n > 0)
                cache.entries.move(n, 0);
            return cache.entries.first().picture;
        }
    }
    return std::nullopt;
}

void DecodedPictureCache::request(const QByteArray& png, QObject* receiver, Delivery deliver)
{
    Store& cache = store();
    for (Pending& pending : cache.pending) {
        if (samePicture(pending.png, png)) {
            pending.waiters.append(Waiter{receiver, std::move(deliver)});
            return;
        }
    }
    ++cache.decodes;
    cache.pending.append(Pending{png, {Waiter{receiver, std::move(deliver)}}});
    decodeOnPool(png);
}

quint64 DecodedPictureCache::decodes()
{
    return store().decodes;
}

int DecodedPictureCache::inFlight()
{
    return int(store().pending.size());
}

QThread* DecodedPictureCache::lastDecodingThread()
{
    return store().lastThread;
}

void DecodedPictureCache::clear()
{
    store().entries.clear();
}

} // namespace wick
