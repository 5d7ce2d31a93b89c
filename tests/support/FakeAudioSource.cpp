/*
 * Hands queued sound buffers to the decoder one per pull, front first, counting every pull; once
 * empty it runs failAtEnd, if set, and otherwise reports the end.
 */
#include "support/FakeAudioSource.h"

#include "WickCore/Feed/PresentationPacket.h"

std::optional<wick::platform::AudioBuffer> FakeAudioSource::next()
{
    ++pulls;
    if (buffers.empty()) {
        if (failAtEnd)
            failAtEnd();
        return std::nullopt;
    }
    wick::platform::AudioBuffer buffer = std::move(buffers.front());
    buffers.pop_front();
    return buffer;
}

FakeAudioSource& FakeAudioSource::add(double time, qint64 frames, float value)
{
    // Two samples per frame, none for a negative count: add(1.0, 3) makes six samples of 0.25.
    const QList<float> samples(qsizetype(std::max<qint64>(frames, 0) * 2), value);
    return add(wick::platform::AudioBuffer{time, frames, wick::PresentationPacket::pcm(samples)});
}

FakeAudioSource& FakeAudioSource::add(wick::platform::AudioBuffer buffer)
{
    buffers.push_back(std::move(buffer));
    return *this;
}
