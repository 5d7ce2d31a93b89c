#pragma once

#include "WickUI/Movie/MovieAudioDecoder.h"

#include <deque>
#include <functional>

// Sound buffers handed out in order, or a failure at the end, for tests of the sound decoder.
class FakeAudioSource : public wick::MovieAudioSource {
public:
    std::optional<wick::platform::AudioBuffer> next() override;

    // Appends FRAMES frames at TIME, every sample VALUE.
    FakeAudioSource& add(double time, qint64 frames, float value = 0.25f);
    FakeAudioSource& add(wick::platform::AudioBuffer buffer);

    std::deque<wick::platform::AudioBuffer> buffers;
    // Thrown once the buffers run out, instead of ending.
    std::function<void()> failAtEnd;
    int pulls = 0;
};
