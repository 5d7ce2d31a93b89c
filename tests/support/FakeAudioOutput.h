#pragma once

#include "Platform/Sound/AudioOutput.h"

#include <QList>

#include <memory>
#include <optional>

namespace wick::test {

// An output whose device, state and completions the test drives. What the monitor did to it is
// kept in the shared Log, which outlives the output.
class FakeAudioOutput final : public platform::AudioOutput {
public:
    struct Log {
        int opened = 0;
        int restarts = 0;
        bool restartSucceeds = true;
        bool failOpen = false;
        bool running = true;
        std::optional<quint32> device;       // absent: the sink's own index
        QList<qint64> scheduledFrames;
        QList<std::function<void()>> played; // completions not yet delivered, in order
        QList<double> starts;
        int stops = 0;
        QList<float> volumes;
        Events events;                       // of the newest output
        bool alive = false;
    };

    FakeAudioOutput(const platform::AudioSink& sink, Events events, std::shared_ptr<Log> log)
        : m_sink(sink), m_log(std::move(log))
    {
        m_log->events = std::move(events);
        m_log->alive = true;
        ++m_log->opened;
    }
    ~FakeAudioOutput() override { m_log->alive = false; }

    bool running() const override { return m_log->running; }
    std::optional<quint32> deviceIndex() const override
    {
        return m_log->device ? m_log->device : std::optional<quint32>(m_sink.index);
    }
    bool restart() override
    {
        ++m_log->restarts;
        m_log->running = m_log->restartSucceeds;
        return m_log->restartSucceeds;
    }
    void schedule(const QByteArray& interleaved, std::function<void()> played) override
    {
        m_log->scheduledFrames.append(interleaved.size() / 8);
        m_log->played.append(std::move(played));
    }
    void start(double delaySeconds) override { m_log->starts.append(delaySeconds); }
    void stopPlayback() override { ++m_log->stops; }
    void setVolume(float volume) override { m_log->volumes.append(volume); }

private:
    platform::AudioSink m_sink;
    std::shared_ptr<Log> m_log;
};

} // namespace wick::test
