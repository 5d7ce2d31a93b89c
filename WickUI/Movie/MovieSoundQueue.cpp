#include "WickUI/Movie/MovieSoundQueue.h"

#include "Platform/Threads/WorkPool.h"

#include <deque>
#include <exception>
#include <mutex>

namespace wick {

struct MovieSoundQueue::Shared {
    std::mutex mutex;
    std::shared_ptr<MovieAudioSource> source;  // used by one reader at a time, outside the mutex
    std::deque<platform::AudioBuffer> buffers;
    qint64 queuedFrames = 0;
    bool finished = false;
    std::exception_ptr failure;
    bool reading = false;  // a job is on the pool
    bool closed = false;   // the queue is gone: the job stops at its next buffer

    bool roomLocked() const { return !finished && !failure && !closed && queuedFrames < kAheadFrames; }

    // Reads one buffer without the lock; false once there is nothing more to read.
    bool readOne()
    {
        std::optional<platform::AudioBuffer> buffer;
        std::exception_ptr failed;
        try {
            buffer = source->next();
        } catch (...) {
            failed = std::current_exception();
        }
        std::lock_guard lock(mutex);
        if (failed) {
            failure = failed;
            return false;
        }
        if (!buffer) {
            finished = true;
            return false;
        }
        queuedFrames += buffer->frames;
        buffers.push_back(std::move(*buffer));
        return true;
    }

    // The pool's job: reads until the queue is full, the sound has ended or failed, or the queue
    // is gone.
    void read()
    {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (!roomLocked()) {
                    reading = false;
                    return;
                }
            }
            if (!readOne()) {
                std::lock_guard lock(mutex);
                reading = false;
                return;
            }
        }
    }
};

MovieSoundQueue::MovieSoundQueue(std::shared_ptr<MovieAudioSource> source) : m(std::make_shared<Shared>())
{
    m->source = std::move(source);
}

MovieSoundQueue::~MovieSoundQueue()
{
    bool reading = false;
    {
        std::lock_guard lock(m->mutex);
        m->closed = true;
        reading = m->reading;
    }
    // The reader closes its file where it read it: on the pool, never on the main thread. A job
    // still reading holds it until it stops.
    if (!reading)
        platform::workPool().start([shared = std::move(m)] {});
}

void MovieSoundQueue::fill(double seconds)
{
    for (;;) {
        {
            std::lock_guard lock(m->mutex);
            if (m->finished || m->failure)
                return;
            if (!m->buffers.empty()) {
                const platform::AudioBuffer& last = m->buffers.back();
                if (last.time + double(last.frames) / MovieAudioDecoder::kSampleRate >= seconds)
                    return;
            }
        }
        if (!m->readOne())
            return;
    }
}

void MovieSoundQueue::startReading()
{
    {
        std::lock_guard lock(m->mutex);
        if (m->reading || !m->roomLocked())
            return;
        m->reading = true;
    }
    platform::workPool().start([shared = m] { shared->read(); });
}

bool MovieSoundQueue::ready()
{
    startReading();
    std::lock_guard lock(m->mutex);
    return !m->buffers.empty() || m->finished || m->failure;
}

std::optional<platform::AudioBuffer> MovieSoundQueue::next()
{
    std::optional<platform::AudioBuffer> buffer;
    {
        std::lock_guard lock(m->mutex);
        if (!m->buffers.empty()) {
            buffer = std::move(m->buffers.front());
            m->buffers.pop_front();
            m->queuedFrames -= buffer->frames;
        } else if (m->failure) {
            std::rethrow_exception(m->failure);
        }
    }
    startReading();
    return buffer;
}

} // namespace wick
