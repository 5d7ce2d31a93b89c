#pragma once

#include "Platform/Sound/AudioDevices.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace wick::platform {

// One playback stream of 48 kHz stereo 32-bit float sound, pinned to one sink: the server is
// told never to move it, so when the device goes the stream fails instead of playing elsewhere.
// Blocks are queued while the stream is held; start() releases them after a stretch of silence.
class AudioOutput {
public:
    static constexpr int SampleRate = 48000;
    static constexpr int Channels = 2;

    struct Events {
        // Moved, suspended, resumed or failed: the caller reads deviceIndex() and running() again.
        std::function<void()> configurationChanged;
    };

    virtual ~AudioOutput() = default;

    // The stream is connected and ready.
    virtual bool running() const = 0;
    // The sink the stream actually plays on, as the server reports it.
    virtual std::optional<quint32> deviceIndex() const = 0;
    // Connects a new stream to the same sink; true when it became ready.
    virtual bool restart() = 0;

    // Queues interleaved little-endian float frames; `played` is called once the server has read
    // them out to the device (not when they were merely written to it).
    virtual void schedule(const QByteArray& interleaved, std::function<void()> played) = 0;
    // Plays what is queued after `delaySeconds` of silence.
    virtual void start(double delaySeconds) = 0;
    // Drops everything queued and holds the stream; completions of dropped blocks never arrive.
    virtual void stopPlayback() = 0;
    // Linear gain, 0 to 1, applied at once.
    virtual void setVolume(float volume) = 0;

    // Events are called on the server's event thread. Throws OperatorError when no server can be
    // reached or the stream does not become ready on that sink.
    static std::unique_ptr<AudioOutput> pulse(const AudioSink& sink, Events events);
};

} // namespace wick::platform
