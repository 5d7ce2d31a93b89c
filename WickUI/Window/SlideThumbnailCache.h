#pragma once

#include "Platform/Core/Uuid.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>

#include <functional>
#include <optional>

namespace wick {

struct Slide;

// Small pictures of slides, decoded once per slide and picture size, for the timeline's cards and
// the monitors. The show changes at every click (a selection is a new timeline value), so views
// ask again at every redraw; an answer from here costs a hash lookup, never a decode. Decoding
// runs on the thread pool, a few at a time, so a timeline of large pictures never freezes the
// window: the first ask answers `pending` and `thumbnailReady` follows.
//
// A picture is known by its slide and the identity of its bytes: the cache keeps a reference to
// the bytes it decoded (Qt's shared arrays cost nothing to hold), so the same array is recognised
// by its address and an equal copy (an opened package) by comparison; different bytes under the
// same slide decode again. Pictures can be prepared before anybody draws them (the strip's cards
// out of sight): those decode only while no picture asked for waits, so a monitor or a card in
// sight never queues behind them. Main thread only.
class SlideThumbnailCache final : public QObject {
    Q_OBJECT
public:
    // Decodes PNG bytes to a picture fitting inside BOX device pixels, or nothing. Runs on pool
    // threads, so it must not touch shared state.
    using Decoder = std::function<std::optional<QImage>(const QByteArray& png, QSize box)>;

    // A picture whose header states more pixels than this is not decoded: the largest picture the
    // timeline accepts has 32 million.
    static constexpr qint64 maximumPixels = 32'000'000;
    // Decodes running at once; the rest wait their turn on the main thread.
    static constexpr int decodesInFlight = 2;
    // Pictures kept; beyond this the least recently asked for is forgotten. Each is small
    // (144 x 81 at two device pixels a point is 185 KB).
    static constexpr int maximumEntries = 600;

    enum class State { pending, ready, undecodable };
    struct Thumbnail {
        State state = State::pending;
        QImage image; // set when ready
    };

    explicit SlideThumbnailCache(QObject* parent = nullptr);
    explicit SlideThumbnailCache(Decoder decoder, QObject* parent = nullptr);
    ~SlideThumbnailCache() override;

    // The picture of the slide fitted inside BOX (device pixels; never enlarged). The first ask
    // for a slide, a size or new bytes starts a decode and answers pending.
    Thumbnail thumbnail(const platform::Uuid& slideID, const QByteArray& png, QSize box);
    Thumbnail thumbnail(const Slide& slide, QSize box);
    // Starts the decode of a picture not drawn yet, behind every picture asked for; an ask for it
    // while it waits moves it ahead. Nothing happens when it is known already.
    void prepare(const Slide& slide, QSize box);

    // Forgets the pictures (and the bytes held for them) of every slide not in IDS.
    void retain(const QSet<platform::Uuid>& ids);

    // The decoder used unless another is given: the image layer's decoder, after the header's
    // size was checked against maximumPixels.
    static std::optional<QImage> decode(const QByteArray& png, QSize box);

signals:
    // A decode for this slide at this size (BOX, as asked) has ended, with a picture or without
    // one; ask again.
    void thumbnailReady(const wick::platform::Uuid& slideID, QSize box);

private:
    struct Key {
        platform::Uuid slide;
        QSize box;
        friend bool operator==(const Key&, const Key&) = default;
        friend size_t qHash(const Key& key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, key.slide, key.box.width(), key.box.height());
        }
    };
    struct Entry {
        QByteArray png;
        State state = State::pending;
        QImage image;
        quint64 generation = 0;
        quint64 lastUse = 0;
        bool queued = false;
        bool prepared = false; // queued behind the asks, for nobody yet
    };
    enum class Need { now, ahead };

    Thumbnail request(const Key& key, const QByteArray& png, Need need);
    void pump();
    void finished(const Key& key, quint64 generation, std::optional<QImage> image);
    void evict();

    Decoder m_decoder;
    QHash<Key, Entry> m_entries;
    QList<Key> m_waiting;
    QList<Key> m_preparing; // decoded once m_waiting is empty
    int m_running = 0;
    quint64 m_clock = 0;
    quint64 m_generations = 0;
};

} // namespace wick
