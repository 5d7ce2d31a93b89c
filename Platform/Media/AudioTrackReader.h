#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace wick::platform {

// One decoded piece of a movie's sound: 48 kHz, two channels, 32-bit float little-endian,
// interleaved (8 bytes a frame), and its time on the movie's presentation timeline.
struct AudioBuffer {
    double time = 0;
    qint64 frames = 0;
    QByteArray samples;
    bool operator==(const AudioBuffer&) const = default;
};

// Reads the sound track of a movie file as AudioBuffers, pulled one at a time. It has a file
// context of its own, independent of the player's. Times come from a continuous output-sample
// counter anchored at the first decoded time, so the resampler's rounding never opens one-frame
// gaps or overlaps; encoder priming before time 0 is cut off and the end padding is trimmed at the
// track's end on the presentation timeline (its start plus its duration). Mono is duplicated into both channels at full level.
class AudioTrackReader {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = 8;
    // Frames a buffer holds, except the last one and one that a discontinuity ends: 50 ms, so that
    // the 0.2 s a player reads ahead comes in a handful of buffers, not one per codec frame (1024
    // frames of AAC), each of which becomes a packet of its own on the paired feed.
    static constexpr qint64 kBufferFrames = 2400;
    // A jump of the decoded times by more than this against the counter counts as a real
    // discontinuity and re-anchors the counter.
    static constexpr double kDiscontinuitySeconds = 0.1;
    // Sound that steps back by more than this (clips joined without re-encoding overlap by about a
    // codec frame at each join) re-anchors the counter at once, so that it never drifts late of
    // the pictures; whoever reads the buffers drops what overlaps.
    static constexpr double kStepBackSeconds = 0.01;
    // How much of the sound the import's check decodes: enough packets that a track of noise shows
    // itself, little enough that a long movie's import does not decode all of its sound.
    static constexpr double kCheckedSeconds = 10;

    // Opens the file; throws wick::FileSystemError or MediaError.
    explicit AudioTrackReader(const QString& path);
    ~AudioTrackReader();
    AudioTrackReader(const AudioTrackReader&) = delete;
    AudioTrackReader& operator=(const AudioTrackReader&) = delete;

    int trackCount() const;

    // Opens the decoder and resampler for the only sound track; false when they cannot be made.
    bool selectOnlyTrack();

    // The next buffer, or nothing at the end of the track. Throws MediaError when the file cannot
    // be read or decoded any more.
    std::optional<AudioBuffer> next();

    // Packets of the track given to the decoder so far, and how many of them it refused as
    // invalid (their sound is left out).
    qint64 packetsSent() const;
    qint64 packetsRefused() const;

    // Whether the movie at PATH has a single sound track whose decoder opens and whose first
    // kCheckedSeconds decode, read as the player reads it, without a failure and with at most
    // half of their packets refused: what the import asks, so that a movie it accepts never has
    // its sound refused at the Take. Throws wick::FileSystemError or MediaError when the file
    // cannot be opened as a movie.
    static bool onlyTrackDecodes(const QString& path);

private:
    struct State;
    std::unique_ptr<State> m;
};

} // namespace wick::platform
