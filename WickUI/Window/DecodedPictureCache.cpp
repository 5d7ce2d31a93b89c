#include "WickUI/Window/DecodedPictureCache.h"

#include "Platform/Imaging/Image.h"

#include <QList>

namespace wick {

namespace {

struct Entry {
    QByteArray png;
    QImage picture;
};

struct Store {
    QList<Entry> entries;  // most recent first
    quint64 decodes = 0;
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

} // namespace

QImage DecodedPictureCache::decoded(const QByteArray& png)
{
    Store& cache = store();
    for (qsizetype n = 0; n < cache.entries.size(); ++n) {
        if (samePicture(cache.entries[n].png, png)) {
            if (n > 0)
                cache.entries.move(n, 0);
            return cache.entries.first().picture;
        }
    }
    ++cache.decodes;
    cache.entries.prepend(Entry{png, decode(png)});
    while (cache.entries.size() > kEntries)
        cache.entries.removeLast();
    return cache.entries.first().picture;
}

quint64 DecodedPictureCache::decodes()
{
    return store().decodes;
}

void DecodedPictureCache::clear()
{
    store().entries.clear();
}

} // namespace wick
