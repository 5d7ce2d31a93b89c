#include "WickUI/Window/SlideThumbnailCache.h"

#include "Platform/Imaging/Image.h"
#include "Platform/Threads/MainThread.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Show/Slide.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace wick {

using platform::Uuid;

SlideThumbnailCache::SlideThumbnailCache(QObject* parent)
    : SlideThumbnailCache(Decoder(&SlideThumbnailCache::decode), parent)
{
}

SlideThumbnailCache::SlideThumbnailCache(Decoder decoder, QObject* parent)
    : QObject(parent), m_decoder(std::move(decoder))
{
}

// Decodes still running finish on the pool and their results find no cache.
SlideThumbnailCache::~SlideThumbnailCache() = default;

std::optional<QImage> SlideThumbnailCache::decode(const QByteArray& png, QSize box)
{
    if (box.isEmpty())
        return std::nullopt;
    const std::optional<QSize> stored = platform::Image::storedSize(png);
    if (!stored || qint64(stored->width()) * stored->height() > maximumPixels)
        return std::nullopt;
    // The decoder fits the longer side, so it is asked for the longer side of the picture fitted
    // inside the box. A picture the decoder turns upright (a quarter turn) is then fitted once
    // more, on an already small picture.
    const double scale = std::min({1.0, double(box.width()) / stored->width(), double(box.height()) / stored->height()});
    const int longer = std::max(1, int(std::lround(std::max(stored->width(), stored->height()) * scale)));
    std::optional<QImage> image = platform::Image::decodeUpright(png, longer);
    if (!image || image->isNull())
        return std::nullopt;
    if (image->width() > box.width() || image->height() > box.height()) {
        QImage fitted = image->scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (fitted.isNull())
            return std::nullopt;
        return fitted;
    }
    return image;
}

SlideThumbnailCache::Thumbnail SlideThumbnailCache::thumbnail(const Slide& slide, QSize box)
{
    return thumbnail(slide.id, slide.png, box);
}

SlideThumbnailCache::Thumbnail SlideThumbnailCache::thumbnail(const Uuid& slideID, const QByteArray& png, QSize box)
{
    if (box.isEmpty() || png.isEmpty())
        return {State::undecodable, {}};
    return request(Key{slideID, box}, png, Need::now);
}

void SlideThumbnailCache::prepare(const Slide& slide, QSize box)
{
    if (!box.isEmpty() && !slide.png.isEmpty())
        request(Key{slide.id, box}, slide.png, Need::ahead);
}

SlideThumbnailCache::Thumbnail SlideThumbnailCache::request(const Key& key, const QByteArray& png, Need need)
{
    Entry& entry = m_entries[key];
    entry.lastUse = ++m_clock;
    const bool same = !entry.png.isNull()
        && ((entry.png.constData() == png.constData() && entry.png.size() == png.size()) || entry.png == png);
    if (same) {
        // Hold the caller's array from now on, so the next ask matches by address.
        entry.png = png;
        // Asked for while it waits behind the asks: it goes among them. Its place in the prepared
        // queue is passed over later, as it is no longer queued by then.
        if (need == Need::now && entry.queued && entry.prepared) {
            entry.prepared = false;
            m_waiting.append(key);
            pump();
        }
        return {entry.state, entry.image};
    }
    entry.png = png;
    entry.state = State::pending;
    entry.image = QImage();
    entry.generation = ++m_generations;
    if (!entry.queued) {
        entry.queued = true;
        entry.prepared = need == Need::ahead;
        (entry.prepared ? m_preparing : m_waiting).append(key);
    } else if (need == Need::now && entry.prepared) {
        entry.prepared = false;
        m_waiting.append(key);
    }
    evict();
    pump();
    return {State::pending, {}};
}

void SlideThumbnailCache::pump()
{
    while (m_running < decodesInFlight && (!m_waiting.isEmpty() || !m_preparing.isEmpty())) {
        const Key key = (m_waiting.isEmpty() ? m_preparing : m_waiting).takeFirst();
        const auto found = m_entries.find(key);
        if (found == m_entries.end() || !found->queued)
            continue;
        found->queued = false;
        found->prepared = false;
        ++m_running;
        // One queued call brings the result back (a future's watcher would post several events
        // for each decode); it is dropped when the cache is gone by then.
        platform::workPool().start([self = QPointer(this), decoder = m_decoder, png = found->png, key,
                                    generation = found->generation] {
            std::optional<QImage> image;
            try {
                image = decoder(png, key.box);
            } catch (...) {
                image.reset();
            }
            platform::MainThread::post([self, key, generation, image = std::move(image)]() mutable {
                if (self)
                    self->finished(key, generation, std::move(image));
            });
        });
    }
}

void SlideThumbnailCache::finished(const Key& key, quint64 generation, std::optional<QImage> image)
{
    --m_running;
    const auto found = m_entries.find(key);
    const bool current = found != m_entries.end() && found->generation == generation && !found->queued;
    if (current) {
        found->state = image ? State::ready : State::undecodable;
        found->image = image ? std::move(*image) : QImage();
    }
    pump();
    if (current)
        emit thumbnailReady(key.slide, key.box);
}

void SlideThumbnailCache::retain(const QSet<Uuid>& ids)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (ids.contains(it.key().slide))
            ++it;
        else
            it = m_entries.erase(it);
    }
}

void SlideThumbnailCache::evict()
{
    while (m_entries.size() > maximumEntries) {
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->state == State::pending)
                continue;
            if (oldest == m_entries.end() || it->lastUse < oldest->lastUse)
                oldest = it;
        }
        if (oldest == m_entries.end())
            return;
        m_entries.erase(oldest);
    }
}

} // namespace wick
