#pragma once

#include "WickUI/Movie/MovieAudioDecoder.h"

#include <memory>
#include <optional>

namespace wick {

// A movie's sound read and decoded ahead on the work pool into a bounded queue, so that the
// player's tick takes what is decoded without waiting and the main thread never reads the movie
// file: a slow disk or a busy machine delays the sound (which the player then skips as late),
// never the window or the output. One reading job at a time, started whenever the queue has room
// and ended once it is full again, so no pool thread is kept for the whole movie.
class MovieSoundQueue final : public MovieAudioSource {
public:
    // How far the reading runs ahead of what was taken: more than the player's look-ahead, so that
    // a moment's slowness of the disk goes unheard; 1 s of sound is 384 KB.
    static constexpr qint64 kAheadFrames = 48000;

    explicit MovieSoundQueue(std::shared_ptr<MovieAudioSource> source);
    // Never waits: a job still reading finishes its buffer on the pool and then lets the source go.
    ~MovieSoundQueue() override;
    MovieSoundQueue(const MovieSoundQueue&) = delete;
    MovieSoundQueue& operator=(const MovieSoundQueue&) = delete;

    // Reads on the calling thread until the queue holds the sound up to SECONDS (or the sound's
    // end or a failure): for the opening that start() hands on at once, while the movie is prepared.
    void fill(double seconds);

    bool ready() override;
    // What is at hand; the source's failure in its turn. Starts reading again when there is room.
    std::optional<platform::AudioBuffer> next() override;

private:
    struct Shared;
    void startReading();
    std::shared_ptr<Shared> m;
};

} // namespace wick
