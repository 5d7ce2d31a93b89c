/*
 * Serialises picture encoding onto one serial queue and keeps only the newest picture pending.
 * submit() replaces the pending job, counts the one it replaced, and starts a drain when none is
 * running. drain() handles one job per queue item and reports through the callbacks only while the
 * job's epoch is still current. invalidate() changes the epoch and queues an encoder reset, which
 * finish() then waits for. prepare() and prepareFirst() run on the work pool, outside the queue.
 */
#include "WickCore/Feed/PresentationVideoPump.h"

#include "Platform/Threads/WorkPool.h"
#include "WickCore/Feed/PresentationFeedVideo.h"
#include "WickCore/Feed/PresentationVideoEncoder.h"

#include <algorithm>

namespace wick {

namespace {

// Used when create() is given no encoder; each call is handed straight to a
// PresentationVideoEncoder.
class HardwareEncoder final : public PresentationVideoPump::Encoder {
public:
    QByteArray encode(const platform::FeedPicture& picture, double seconds) override
    {
        return m_encoder.encode(picture, seconds);
    }
    void reset() override { m_encoder.reset(); }
    void prepare(int width, int height) override { m_encoder.prepare(width, height); }
    void prepareFirst(const platform::FeedPicture& picture, double seconds) override
    {
        m_encoder.prepareFirst(picture, seconds);
    }
    void dropFirst() override { m_encoder.dropFirst(); }
    bool hasFirst() const override { return m_encoder.hasFirst(); }

private:
    PresentationVideoEncoder m_encoder;
};

} // namespace

std::shared_ptr<PresentationVideoPump> PresentationVideoPump::create(std::unique_ptr<Encoder> encoder,
                                                                     const platform::Clock& clock)
{
    if (!encoder)
        encoder = std::make_unique<HardwareEncoder>();
    // Owned by a shared_ptr because queued tasks hold weak_from_this(), which needs shared
    // ownership.
    return std::shared_ptr<PresentationVideoPump>(new PresentationVideoPump(std::move(encoder), clock));
}

PresentationVideoPump::PresentationVideoPump(std::unique_ptr<Encoder> encoder, const platform::Clock& clock)
    : m_clock(clock),
      m_queue(platform::SerialQueue::create(queueName)),
      m_encoder(std::move(encoder)),
      m_byteWindowStart(clock.now())
{
}

PresentationVideoPump::~PresentationVideoPump() = default;

void PresentationVideoPump::submit(platform::FeedPicture picture, double seconds, const platform::Uuid& token,
                                   quint64 counter)
{
    bool wasRunning = false;
    {
        std::lock_guard lock(m_mutex);
        // Counts pictures replaced before encoding: three submits before one drain give a count of
        // 2.
        if (m_pending)
            ++m_combined;
        // Stamped with the current epoch, so a later invalidate() makes this job stale.
        m_pending = Job{std::move(picture), seconds, token, counter, m_epoch};
        wasRunning = m_running;
        m_running = true;
    }
    // Only one chain of drains runs at a time; drain() clears m_running when it finds nothing
    // pending.
    if (!wasRunning)
        scheduleDrain();
}

void PresentationVideoPump::invalidate()
{
    {
        std::lock_guard lock(m_mutex);
        // A fresh epoch makes any job already taken stale, so its result is dropped without a
        // report.
        m_epoch = platform::Uuid::random();
        m_pending.reset();
    }
    std::weak_ptr<PresentationVideoPump> weak = weak_from_this();
    // The reset runs on the queue, so it never overlaps an encode in progress.
    m_queue->async([weak] {
        if (const auto pump = weak.lock())
            pump->resetEncoder();
    });
}

void PresentationVideoPump::finish()
{
    invalidate();
    // The queue runs one item at a time: this one runs once the drain under way has returned, and
    // after the reset invalidate() queued.
    if (!m_queue->isCurrent())
        m_queue->sync([] {});
}

void PresentationVideoPump::prepare(int width, int height)
{
    // Not on the queue: starting an encoder can take longer than many pictures of a live Take.
    // Nor on Qt's pool, whose threads the window's painting waits for.
    std::weak_ptr<PresentationVideoPump> weak = weak_from_this();
    platform::workPool().start([weak, width, height] {
        if (const auto pump = weak.lock())
            pump->m_encoder->prepare(width, height);
    });
}

void PresentationVideoPump::prepareFirst(platform::FeedPicture picture, double seconds)
{
    std::weak_ptr<PresentationVideoPump> weak = weak_from_this();
    // The count is noted now so that the pool task can tell whether dropFirst() ran before its
    // turn came.
    const quint64 drops = m_firstDrops;
    platform::workPool().start([weak, picture = std::move(picture), seconds, drops] {
        // A picture dropped before its turn came is not encoded; the encoder itself forgets one
        // dropped while it is being encoded.
        if (const auto pump = weak.lock(); pump && pump->m_firstDrops == drops)
            pump->m_encoder->prepareFirst(picture, seconds);
    });
}

void PresentationVideoPump::dropFirst()
{
    // Counts drops for pool tasks that have not started; the encoder counts them for an encoding
    // under way.
    ++m_firstDrops;
    m_encoder->dropFirst();
}

bool PresentationVideoPump::firstReady() const
{
    return m_encoder->hasFirst();
}

void PresentationVideoPump::scheduleDrain()
{
    std::weak_ptr<PresentationVideoPump> weak = weak_from_this();
    m_queue->async([weak] {
        if (const auto pump = weak.lock())
            pump->drain();
    });
}

void PresentationVideoPump::resetEncoder()
{
    m_encoder->reset();
    m_source.reset();
}

void PresentationVideoPump::drain()
{
    Job job;
    bool current = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pending) {
            m_running = false;
            return;
        }
        job = std::move(*m_pending);
        m_pending.reset();
        current = job.epoch == m_epoch;
    }
    if (current) {
        // A new token means a new source, so the encoder is reset and the Take starts with a fresh
        // session.
        if (m_source != job.token) {
            m_encoder->reset();
            m_source = job.token;
        }
        const double start = m_clock.now();
        QByteArray container;
        bool failed = false;
        try {
            container = m_encoder->encode(job.picture, job.seconds);
            // An empty or oversized container is treated as a failure, just like an exception.
            failed = container.isEmpty() || container.size() > PresentationFeedVideo::maximum;
        } catch (...) {
            // The reason is not handed on: the owner clears the feed whatever it was.
            failed = true;
        }
        const double finish = m_clock.now();
        // Releases the picture's image before the callbacks run.
        job.picture = {};
        if (failed) {
            // Drops the session so that the next picture opens a new one rather than continuing a
            // broken stream.
            resetEncoder();
            bool report = false;
            {
                std::lock_guard lock(m_mutex);
                if (job.epoch == m_epoch) {
                    // A newer picture of the same Take is dropped with the failed one.
                    m_pending.reset();
                    report = true;
                }
            }
            if (report && m_onFailure)
                m_onFailure(job.token, job.counter);
        } else {
            bool report = false;
            {
                std::lock_guard lock(m_mutex);
                if (job.epoch == m_epoch) {
                    const double now = m_clock.now();
                    // Bytes are counted per window. The first encode after the window's length has
                    // passed folds the finished window into the maximum and starts a new one at
                    // the current time.
                    if (now - m_byteWindowStart >= byteWindowSeconds) {
                        m_maximumWindowBytes = std::max(m_maximumWindowBytes, m_byteWindowCount);
                        m_byteWindowCount = 0;
                        m_byteWindowStart = now;
                    }
                    const auto size = quint64(container.size());
                    m_byteWindowCount += size;
                    ++m_encoded;
                    m_bytes += size;
                    m_maximumFrame = std::max(m_maximumFrame, qint64(size));
                    m_maximumEncodeSeconds = std::max(m_maximumEncodeSeconds, finish - start);
                    report = true;
                }
            }
            // The callbacks run outside m_mutex, so they may call submit() or invalidate() without
            // deadlocking.
            if (report && m_onEncoded)
                m_onEncoded(container, job.seconds, job.token, job.counter);
        }
    }
    // One job per run, so work queued meanwhile (an invalidation's reset) runs between two pictures.
    scheduleDrain();
}

QMap<QString, double> PresentationVideoPump::statistics() const
{
    std::lock_guard lock(m_mutex);
    return {
        {QStringLiteral("encoded_frames"), double(m_encoded)},
        {QStringLiteral("coalesced_frames"), double(m_combined)},
        {QStringLiteral("encoded_bytes"), double(m_bytes)},
        {QStringLiteral("maximum_frame_bytes"), double(m_maximumFrame)},
        {QStringLiteral("maximum_encode_seconds"), m_maximumEncodeSeconds},
        {QStringLiteral("maximum_one_second_encoded_bytes"), double(std::max(m_maximumWindowBytes, m_byteWindowCount))},
    };
}

} // namespace wick
