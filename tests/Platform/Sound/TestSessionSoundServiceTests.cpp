// The sound server of scripts/test-session, used for real: a tone played to the default sink
// through libpulse must come back from the null sink's monitor.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QByteArray>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using Simple = std::unique_ptr<pa_simple, SimpleDeleter>;

Simple open(pa_stream_direction_t direction, const char* device, std::string& failure)
{
    const pa_sample_spec spec {PA_SAMPLE_S16LE, kRate, kChannels};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "lumenwick-tests", direction, device,
                                      direction == PA_STREAM_PLAYBACK ? "tone" : "monitor", &spec, nullptr, nullptr, &error);
    if (!stream)
        failure = pa_strerror(error);
    return Simple(stream);
}

// Strength of one frequency in a block of mono samples (Goertzel).
double strength(const std::vector<double>& samples, double frequency)
{
    const double w = 2 * std::numbers::pi * frequency / kRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / double(samples.size());
}

TEST(TestSessionSound, AToneOnTheDefaultSinkComesBackFromTheNullSinkMonitor)
{
    std::string failure;
    Simple recorder = open(PA_STREAM_RECORD, "test_sink.monitor", failure);
    ASSERT_TRUE(recorder) << "no monitor of the null sink: " << failure;
    Simple player = open(PA_STREAM_PLAYBACK, nullptr, failure); // the default sink
    ASSERT_TRUE(player) << "no default sink: " << failure;

    constexpr int kRecordFrames = kRate * 2;
    std::vector<int16_t> recorded(size_t(kRecordFrames) * kChannels);
    std::atomic<int> recordError = 0;
    std::thread recording([&] {
        int error = 0;
        if (pa_simple_read(recorder.get(), recorded.data(), recorded.size() * sizeof(int16_t), &error) < 0)
            recordError = error;
    });

    // One second of 1 kHz at half scale, in both channels.
    std::vector<int16_t> tone(size_t(kRate) * kChannels);
    for (int i = 0; i < kRate; ++i) {
        const auto value = int16_t(std::lround(16384 * std::sin(2 * std::numbers::pi * 1000.0 * i / kRate)));
        tone[size_t(i) * 2] = value;
        tone[size_t(i) * 2 + 1] = value;
    }
    int error = 0;
    ASSERT_GE(pa_simple_write(player.get(), tone.data(), tone.size() * sizeof(int16_t), &error), 0) << pa_strerror(error);
    ASSERT_GE(pa_simple_drain(player.get(), &error), 0) << pa_strerror(error);
    recording.join();
    ASSERT_EQ(recordError, 0) << pa_strerror(recordError);

    // Somewhere in the recording, a block carries the tone clearly in both channels.
    constexpr int kBlock = 4800;
    double best = 0;
    double bestOther = 0;
    bool bothChannels = false;
    for (int start = 0; start + kBlock <= kRecordFrames; start += kBlock / 2) {
        std::vector<double> left(kBlock), right(kBlock);
        for (int i = 0; i < kBlock; ++i) {
            left[size_t(i)] = recorded[size_t(start + i) * 2] / 32768.0;
            right[size_t(i)] = recorded[size_t(start + i) * 2 + 1] / 32768.0;
        }
        const double tone1k = strength(left, 1000);
        if (tone1k > best) {
            best = tone1k;
            bestOther = strength(left, 3000);
            bothChannels = strength(right, 1000) > tone1k * 0.9;
        }
    }
    // A full-block sine of amplitude 0.5 measures 0.25 here.
    EXPECT_GT(best, 0.2) << "the tone did not come back";
    EXPECT_LT(bestOther, best / 50) << "what came back is not the tone";
    EXPECT_TRUE(bothChannels);
}

} // namespace
