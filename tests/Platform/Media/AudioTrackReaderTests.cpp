/*
 * Checks that AudioTrackReader turns a movie's single sound track into interleaved stereo float
 * samples at 48 kHz, in fixed-size buffers on one continuous clock, whatever the source's rate,
 * channel count, codec or start time. readAll drains a reader into a Track, splitting each frame's
 * interleaved pair into left and right vectors. zeroCrossings and peak then measure those vectors,
 * so the tests can check pitch and level as well as buffer layout. Every movie is made by
 * MovieFixture from ffmpeg arguments, mostly lavfi sine and picture sources.
 */
#include "Platform/Media/AudioTrackReader.h"
#include "Platform/Media/MovieAsset.h"

#include "support/MovieFixture.h"

#include <QList>
#include <cstring>
#include <gtest/gtest.h>

using namespace wick::platform;

namespace {

// The buffers exactly as the reader gave them, plus every frame's left and right sample in order,
// so a test can check both the buffer layout and the signal.
struct Track {
    QList<AudioBuffer> buffers;
    std::vector<float> left;
    std::vector<float> right;
};

Track readAll(const QString& path)
{
    Track track;
    AudioTrackReader reader(path);
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions that
    // return void.
    EXPECT_TRUE(reader.selectOnlyTrack());
    while (auto buffer = reader.next()) {
        // Samples are 32-bit floats, interleaved left then right per frame, which is why each
        // frame takes 8 bytes in the check further down.
        const auto* samples = reinterpret_cast<const float*>(buffer->samples.constData());
        for (qint64 i = 0; i < buffer->frames; ++i) {
            track.left.push_back(samples[2 * i]);
            track.right.push_back(samples[2 * i + 1]);
        }
        track.buffers.append(*buffer);
    }
    return track;
}

// Counts sign changes between neighbouring samples, with an exact 0 counted as non-negative; a 1
// kHz sine over 2 s crosses 2 × 1000 × 2 = 4000 times.
int zeroCrossings(const std::vector<float>& samples)
{
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    return crossings;
}

// Largest absolute sample from index FROM to the end, or 0 when FROM is at or past the end; FROM
// lets a test skip the start of the track.
float peak(const std::vector<float>& samples, size_t from)
{
    float result = 0;
    for (size_t i = from; i < samples.size(); ++i)
        result = std::max(result, std::abs(samples[i]));
    return result;
}

} // namespace

// Three sources: 44.1 kHz mono AAC, 48 kHz stereo AAC alongside pictures, and 32 kHz mono 16-bit
// PCM in MOV; each must come out the same way.
TEST(AudioTrackReader, GivesContiguousStereoAt48kHzWhateverTheSource)
{
    MovieFixture movies;
    struct Case {
        const char* label;
        QString path;
        bool mono;
    };
    const Case cases[] = {
        {"44.1 kHz mono AAC",
         movies.make("mono.mp4", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2", "-c:a",
                                  "aac", "-ac", "1"}),
         true},
        {"48 kHz stereo AAC with pictures", movies.pattern("stereo.mp4", 64, 48, 2.0, true), false},
        {"PCM in MOV", movies.make("pcm.mov", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=32000:duration=2",
                                               "-c:a", "pcm_s16le"}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Track track = readAll(c.path);
        ASSERT_FALSE(track.buffers.isEmpty());
        // One continuous clock from 0: every buffer starts where the one before ended.
        qint64 position = 0;
        for (const AudioBuffer& buffer : track.buffers) {
            // time is in seconds, so times 48000 it is a frame count; the second buffer, for
            // instance, must start at kBufferFrames/48000 s, within half a frame.
            EXPECT_NEAR(buffer.time * 48000.0, double(position), 0.5);
            EXPECT_GE(buffer.frames, 1);
            // Whole 50 ms buffers, not one per codec frame: only the last one is shorter.
            if (&buffer != &track.buffers.constLast())
                EXPECT_EQ(buffer.frames, AudioTrackReader::kBufferFrames);
            else
                EXPECT_LE(buffer.frames, AudioTrackReader::kBufferFrames);
            EXPECT_EQ(buffer.samples.size(), buffer.frames * 8);
            position += buffer.frames;
        }
        // Priming cut and padding trimmed: the length is the track's two seconds within a few ms.
        EXPECT_NEAR(double(position) / 48000.0, 2.0, 0.005);
        // Still 1 kHz after resampling: two zero crossings a period.
        EXPECT_NEAR(zeroCrossings(track.left), 4000, 20);
        // A mono source is copied into both channels, so the two vectors match sample for sample.
        if (c.mono) {
            EXPECT_EQ(track.left, track.right);
        }
    }
}

// Both channels must reach the source's 1/8 amplitude, so mono is duplicated rather than split
// between them; peak starts at 4800, skipping the first 0.1 s.
TEST(AudioTrackReader, DuplicatesMonoAtFullLevel)
{
    MovieFixture movies;
    // The sine source's amplitude is 1/8 whatever the channel count.
    const QString mono = movies.make("mono.mov", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=1", "-c:a",
                                                  "pcm_s16le", "-ac", "1"});
    const Track track = readAll(mono);
    EXPECT_NEAR(peak(track.left, 4800), 0.125, 0.005);
    EXPECT_NEAR(peak(track.right, 4800), 0.125, 0.005);
}

// selectOnlyTrack succeeds only with exactly one sound track: it fails with two and with none, and
// with none next() yields nothing.
TEST(AudioTrackReader, SelectsOnlyASingleSoundTrack)
{
    MovieFixture movies;
    const QString two = movies.make("two.mp4", {"-f", "lavfi", "-i", "sine=d=1", "-f", "lavfi", "-i",
                                                "sine=f=500:d=1", "-map", "0", "-map", "1", "-c:a", "aac"});
    const QString silent = movies.pattern("silent.mp4", 64, 48, 0.5);
    AudioTrackReader both(two);
    EXPECT_EQ(both.trackCount(), 2);
    EXPECT_FALSE(both.selectOnlyTrack());
    AudioTrackReader none(silent);
    EXPECT_EQ(none.trackCount(), 0);
    EXPECT_FALSE(none.selectOnlyTrack());
    EXPECT_FALSE(none.next().has_value());
}

// Sound shifted late with -itsoffset must start at its offset and still end at the movie's end;
// lateSine gives 0.5 s + 1.5 s = 2 s, and the whole-movie case 1 s + 1 s.
TEST(AudioTrackReader, SoundThatStartsLateKeepsItsEnd)
{
    MovieFixture movies;
    const QStringList pictures{"-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=2"};
    const QStringList video{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    auto lateSine = [](const char* offset, double seconds) {
        return QStringList{"-itsoffset", offset, "-f", "lavfi", "-i",
                           QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(seconds)};
    };
    // A whole movie delayed by an edit list: pictures and sound both one second late.
    const QString sound = movies.make("sound.m4a", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=1",
                                                    "-c:a", "aac", "-ac", "2"});
    struct Case {
        const char* label;
        QString path;
        double start;
    };
    const Case cases[] = {
        {"AAC half a second late",
         movies.make("late.mp4", pictures + lateSine("0.5", 1.5) + video + QStringList{"-c:a", "aac", "-ac", "2"}), 0.5},
        {"PCM half a second late",
         movies.make("late.mov", pictures + lateSine("0.5", 1.5) + video + QStringList{"-c:a", "pcm_s16le"}), 0.5},
        {"the whole movie a second late",
         movies.make("delayed.mp4", {"-itsoffset", "1", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=30:d=1", "-itsoffset",
                                     "1", "-i", sound, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "copy"}),
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Confirms the fixture really made a 2 s movie, so a failure below lies with the reader.
        ASSERT_NEAR(MovieFixture::ffprobeDuration(c.path), 2.0, 0.01);
        const Track track = readAll(c.path);
        ASSERT_FALSE(track.buffers.isEmpty());
        const AudioBuffer& first = track.buffers.first();
        const AudioBuffer& last = track.buffers.last();
        EXPECT_NEAR(first.time, c.start, 0.03);
        // The sound runs to the movie's end on the presentation timeline, not to its length from 0.
        EXPECT_NEAR(last.time + double(last.frames) / 48000, 2.0, 0.005);
        // And what reaches that end is the tone, not padding.
        EXPECT_GT(peak(track.left, track.left.size() - 2400), 0.05);
    }
}
