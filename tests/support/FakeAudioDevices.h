/*
 * A device list the test edits through a shared State that can outlive the fake; watch() stores
 * the server's callback in that State so the test can fire the change event itself.
 */
#pragma once

#include "Platform/Sound/AudioDevices.h"

#include <memory>

namespace wick::test {

// A device list the test writes; `changed()` plays the server's change event.
class FakeAudioDevices final : public platform::AudioDevices {
public:
    struct State {
        QList<platform::AudioSink> sinks;
        std::function<void()> changed;
    };
    explicit FakeAudioDevices(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // Empties the stored callback so the shared State no longer holds the watcher's function once
    // these devices are gone.
    ~FakeAudioDevices() override { m_state->changed = nullptr; }

    QList<platform::AudioSink> sinks() override { return m_state->sinks; }
    bool watch(std::function<void()> changed) override
    {
        m_state->changed = std::move(changed);
        return true;
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace wick::test
