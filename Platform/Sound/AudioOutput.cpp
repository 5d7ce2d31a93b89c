/*
 * Plays 48 kHz stereo float sound on one PulseAudio sink and reports when each queued block has
 * actually been heard. schedule() holds blocks until start() releases them behind a run of
 * silence, and writeHeldLocked() writes them while recording, for each block, the byte offset
 * where it ends. The server's timing updates report how far it has read, and timingUpdated() fires
 * every completion whose end that read position has reached. stopPlayback() flushes the stream and
 * rebases the written count on the server's write index before writing resumes. All state is
 * guarded by the connection's loop lock.
 */
#include "Platform/Sound/AudioOutput.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Sound/PulseConnection.h"

#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/volume.h>

#include <QList>

#include <algorithm>
#include <cmath>
#include <deque>

namespace wick::platform {

namespace {

// Eight bytes per frame: two channels of four-byte floats.
constexpr int FrameBytes = AudioOutput::Channels * int(sizeof(float));
// The server's default target of two seconds would let far more sound wait than the caller
// means to allow; keep its own buffer short so that completions follow what was heard.
constexpr int TargetMilliseconds = 50;

class PulseAudioOutput final : public AudioOutput {
public:
    PulseAudioOutput(const AudioSink& sink, Events events)
        : m_sinkName(sink.name.toUtf8()), m_events(std::move(events)),
          m_connection(QStringLiteral("Lumenwick monitor"))
    {
        if (!m_connection.connected())
            throw PresentationFeedError(QStringLiteral("The sound server is not running."));
        PulseConnection::Lock lock(m_connection);
        if (!connectLocked())
            throw PresentationFeedError(QStringLiteral("The selected output device is unavailable."));
    }

    ~PulseAudioOutput() override
    {
        PulseConnection::Lock lock(m_connection);
        dropStreamLocked();
    }

    bool running() const override
    {
        PulseConnection::Lock lock(m_connection);
        return m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY;
    }

    std::optional<quint32> deviceIndex() const override
    {
        PulseConnection::Lock lock(m_connection);
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return std::nullopt;
        const uint32_t index = pa_stream_get_device_index(m_stream);
        if (index == PA_INVALID_INDEX)
            return std::nullopt;
        return index;
    }

    bool restart() override
    {
        PulseConnection::Lock lock(m_connection);
        dropStreamLocked();
        return connectLocked();
    }

    void schedule(const QByteArray& interleaved, std::function<void()> played) override
    {
        PulseConnection::Lock lock(m_connection);
        // Only whole frames are kept, so 20 bytes become 16 (two frames) and each write stays a
        // multiple of the frame size.
        m_held.push_back({interleaved.left(interleaved.size() / FrameBytes * FrameBytes), std::move(played)});
        // Writes at once when playback has started on a ready stream; otherwise the block waits in
        // m_held.
        writeHeldLocked();
    }

    void start(double delaySeconds) override
    {
        PulseConnection::Lock lock(m_connection);
        // A delay of 0.25 s becomes 12000 frames, 96000 bytes, and a negative delay counts as
        // none; writeHeldLocked writes this silence ahead of the held blocks.
        m_silenceBytes = qint64(std::llround(std::max(0.0, delaySeconds) * SampleRate)) * FrameBytes;
        m_started = true;
        writeHeldLocked();
    }

    void stopPlayback() override
    {
        PulseConnection::Lock lock(m_connection);
        m_started = false;
        m_held.clear();
        // Clearing the pending list is what keeps completions of dropped blocks from ever firing.
        m_pending.clear();
        m_silenceBytes = 0;
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        // The stream stays corked until the next writeHeldLocked uncorks it.
        unref(pa_stream_cork(m_stream, 1, nullptr, nullptr));
        // A flush moves the server's write position back to its read position; blocks written
        // afterwards are counted from there, once the server has told us where that is.
        unref(pa_stream_flush(m_stream, nullptr, nullptr));
        // Until rebased() runs, writeHeldLocked writes nothing and timingUpdated fires nothing,
        // since offsets counted before the flush no longer match the server's.
        m_rebasing = true;
        unref(pa_stream_update_timing_info(m_stream, rebased, this));
    }

    void setVolume(float volume) override
    {
        PulseConnection::Lock lock(m_connection);
        // The clamped value is kept so that connectLocked applies it to any new stream.
        m_volume = std::clamp(volume, 0.0f, 1.0f);
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        pa_cvolume levels = cvolume();
        // Sets the level of the stream's sink input on the server; the samples written are not
        // scaled.
        unref(pa_context_set_sink_input_volume(m_connection.context(), pa_stream_get_index(m_stream), &levels, nullptr, nullptr));
    }

private:
    struct Block {
        QByteArray bytes;
        std::function<void()> played;
    };
    struct Pending {
        qint64 end;
        std::function<void()> played;
    };

    // Operations here are not waited on; only the reference is released, and a failed call's null
    // is ignored.
    static void unref(pa_operation* operation)
    {
        if (operation)
            pa_operation_unref(operation);
    }

    pa_cvolume cvolume() const
    {
        pa_cvolume levels;
        // The same level on both channels, converted from linear gain to the server's software
        // volume scale.
        pa_cvolume_set(&levels, Channels, pa_sw_volume_from_linear(m_volume));
        return levels;
    }

    bool connectLocked()
    {
        const pa_sample_spec spec {PA_SAMPLE_FLOAT32LE, uint32_t(SampleRate), uint8_t(Channels)};
        m_stream = pa_stream_new(m_connection.context(), "Local monitor", &spec, nullptr);
        if (!m_stream)
            return false;
        // The byte count and rebase flag belong to one stream, so they restart with each new one.
        m_written = 0;
        m_rebasing = false;
        // State changes wake the wait below, moves and suspends are reported as configuration
        // changes, and latency updates drive the completions.
        pa_stream_set_state_callback(m_stream, stateChanged, this);
        pa_stream_set_moved_callback(m_stream, configurationChanged, this);
        pa_stream_set_suspended_callback(m_stream, configurationChanged, this);
        pa_stream_set_latency_update_callback(m_stream, timingUpdated, this);

        pa_buffer_attr attributes;
        // -1 leaves maxlength, minreq and fragsize to the server.
        attributes.maxlength = uint32_t(-1);
        // 50 ms at 48000 Hz is 2400 frames, or 19200 bytes.
        attributes.tlength = uint32_t(SampleRate * TargetMilliseconds / 1000 * FrameBytes);
        attributes.prebuf = FrameBytes; // a lone short block must still play after an underrun
        attributes.minreq = uint32_t(-1);
        attributes.fragsize = uint32_t(-1);
        const pa_cvolume levels = cvolume();
        // Starting corked keeps the stream silent until writeHeldLocked has written and uncorked
        // it; automatic timing updates are what call timingUpdated.
        const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE
                                             | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(m_stream, m_sinkName.constData(), &attributes, flags, &levels, nullptr) < 0) {
            dropStreamLocked();
            return false;
        }
        // Ends on READY, on a state that can no longer become ready, or when the context itself
        // fails.
        const bool ready = m_connection.waitLocked([this] {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!ready || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            dropStreamLocked();
            return false;
        }
        // From here on, leaving READY is reported as a configuration change.
        m_wasReady = true;
        // Blocks still held, for example across restart(), go to the new stream once playback has
        // started.
        writeHeldLocked();
        return true;
    }

    void dropStreamLocked()
    {
        // Completions of blocks already written to the old stream are dropped along with it.
        m_pending.clear();
        if (!m_stream)
            return;
        // Callbacks are detached before the unref so that none can reach this object once the
        // stream is gone.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(m_stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(m_stream, nullptr, nullptr);
        // Only a stream that is still connecting or ready is disconnected.
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
        m_wasReady = false;
    }

    void writeLocked(const void* data, qint64 size)
    {
        // m_written advances only on a successful write, so it stays the end offset of what the
        // server accepted.
        if (size > 0 && pa_stream_write(m_stream, data, size_t(size), nullptr, 0, PA_SEEK_RELATIVE) == 0)
            m_written += size;
    }

    void writeHeldLocked()
    {
        // While stopped, rebasing or not ready, blocks stay held and the silence stays owed.
        if (!m_started || m_rebasing || !m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        if (m_silenceBytes > 0) {
            const QByteArray silence(m_silenceBytes, '\0');
            writeLocked(silence.constData(), silence.size());
            m_silenceBytes = 0;
        }
        for (Block& block : m_held) {
            writeLocked(block.bytes.constData(), block.bytes.size());
            // Each completion is keyed to the total written once its block is in: from 0, 96000
            // bytes of silence and then a 19200-byte block give an end of 115200.
            m_pending.push_back({m_written, std::move(block.played)});
        }
        m_held.clear();
        // Uncorks only a stream reported as corked, letting the server start reading.
        if (pa_stream_is_corked(m_stream) == 1)
            unref(pa_stream_cork(m_stream, 0, nullptr, nullptr));
        // Asks for fresh timing at once instead of waiting for the next automatic update.
        unref(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    }

    static void stateChanged(pa_stream* stream, void* data)
    {
        auto* self = static_cast<PulseAudioOutput*>(data);
        // Wakes the wait in connectLocked so that it rechecks the state.
        pa_threaded_mainloop_signal(self->m_connection.loop(), 0);
        // Before the first READY, a failure is returned by connectLocked rather than reported.
        if (self->m_wasReady && pa_stream_get_state(stream) != PA_STREAM_READY && self->m_events.configurationChanged)
            self->m_events.configurationChanged();
    }

    static void configurationChanged(pa_stream*, void* data)
    {
        auto* self = static_cast<PulseAudioOutput*>(data);
        if (self->m_events.configurationChanged)
            self->m_events.configurationChanged();
    }

    static void rebased(pa_stream* stream, int success, void* data)
    {
        auto* self = static_cast<PulseAudioOutput*>(data);
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        // On failure or an unreliable index, m_written keeps its old value.
        if (success && timing && !timing->write_index_corrupt)
            self->m_written = timing->write_index;
        self->m_rebasing = false;
        // Runs on the event thread, where the loop lock is already held.
        self->writeHeldLocked();
    }

    static void timingUpdated(pa_stream* stream, void* data)
    {
        auto* self = static_cast<PulseAudioOutput*>(data);
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        // No completion fires while a rebase is pending or while the read index is unreliable.
        if (!timing || timing->read_index_corrupt || self->m_rebasing)
            return;
        QList<std::function<void()>> done;
        // Ends are in write order, so completions fire in order: a read index of 115200 completes
        // the block ending there but not one ending at 134400.
        while (!self->m_pending.empty() && self->m_pending.front().end <= timing->read_index) {
            done.append(std::move(self->m_pending.front().played));
            self->m_pending.pop_front();
        }
        // Callbacks run only once the pending list is settled.
        for (const auto& played : done)
            if (played)
                played();
    }

    QByteArray m_sinkName;
    Events m_events;
    PulseConnection m_connection;
    pa_stream* m_stream = nullptr;
    // Set once the stream has become ready; it decides whether state changes are reported.
    bool m_wasReady = false;
    bool m_started = false;
    bool m_rebasing = false;
    float m_volume = 1.0f;
    // Bytes written to the current stream, on the server's write-index scale after a rebase.
    qint64 m_written = 0;
    // Silence still owed ahead of the held blocks.
    qint64 m_silenceBytes = 0;
    // Blocks scheduled but not yet written.
    std::deque<Block> m_held;
    // Written blocks waiting for the read position to reach their end.
    std::deque<Pending> m_pending;
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::pulse(const AudioSink& sink, Events events)
{
    return std::make_unique<PulseAudioOutput>(sink, std::move(events));
}

} // namespace wick::platform
