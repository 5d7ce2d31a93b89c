#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace wick::platform {

// One output device (a sink) of the sound server.
struct AudioSink {
    QString name;        // the sink's name: stable while the device exists, its identity
    quint32 index = 0;   // the server's object number at the time of listing
    QString description; // shown to the operator
    friend bool operator==(const AudioSink&, const AudioSink&) = default;
};

// The sound server's output devices and a listener for their changes.
class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    // The sinks in the server's order; empty when the server cannot be reached or refuses.
    virtual QList<AudioSink> sinks() = 0;

    // Calls `changed` on the server's event thread whenever a sink appears, changes or goes,
    // until this object is destroyed. False when no server could be reached.
    virtual bool watch(std::function<void()> changed) = 0;

    // The devices of the session's PulseAudio (or PipeWire pulse) server.
    static std::unique_ptr<AudioDevices> pulse();
};

} // namespace wick::platform
