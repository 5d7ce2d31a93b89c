// How long the main thread is held by each frame of a live Google window on air: the real frame
// path from the capture sink (on a capture thread, 1920 x 1080 window pictures at 15 a second,
// cropped and encoded) through the one-slot mailbox to the main thread, where the capture's
// delivery hands the frame to the Google Slides model, which hands it on to the application
// model, which publishes it to the clean frame and the loopback output. Goal: no single event
// over 8 ms at load 4, none over 50 ms on two busy cores. The second row does the same with the
// Google Slides sheet open over an operator window, its online section showing the window's
// preview (as when the operator has just taken the window online from the sheet).
//
// Each delivery is timed on the main thread, in wall time and in the thread's CPU time. Beside
// it, in the same run and on the same PNGs, the reference: reading a frame's pixel size by
// decoding it on the main thread (`measure`), which is what each frame once cost there. The
// machine's load (the one-minute average) is shown before and after.
//
// Run it pinned: taskset -c 2-7 build/default/bench/LiveFrameHoldBench.
#include "Platform/Threads/MainThread.h"
#include "WickCore/Google/GoogleCaptureMailbox.h"
#include "WickCore/Google/GoogleCaptureSink.h"
#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Google/GoogleSnapshotStore.h"
#include "WickCore/Import/Rasterizer.h"
#include "WickCore/Feed/PresentationVideoPump.h"
#include "WickUI/Google/GoogleOnlineSection.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Google/GoogleSlidesSheet.h"
#include "WickUI/Model/WickModel.h"

#include "BenchSupport.h"
#include "MainThreadWatchdog.h"

#include <QApplication>
#include <QWidget>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

using namespace wick;
using platform::Uuid;

namespace {

constexpr int kFramesOnAir = 45;  // three seconds at 15 a second
constexpr auto kSampleInterval = std::chrono::milliseconds(67);

qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

qint64 wallNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Window pictures that change at every sample, as a deck being advanced and animated does.
QList<QImage> windowPictures()
{
    QList<QImage> pictures;
    for (int n = 0; n < 6; ++n)
        pictures.append(bench::gradientSlide(QColor::fromHsv(n * 55, 160, 110), n % 2 == 0));
    return pictures;
}

// The window capture as the Google Slides model drives it, with the real sink and mailbox: the
// chosen window's pictures come from a capture thread, and each result is delivered on the main
// thread as the X11 capture delivers it. Every delivery of a picture is timed.
class TimedCapture final : public GoogleLiveCapture {
public:
    explicit TimedCapture(QList<QImage> pictures) : m_pictures(std::move(pictures)) { }
    ~TimedCapture() override { stop(); }

    void setHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    QCoro::Task<QList<ChromePresentationWindow>> chromeWindows() override { co_return {}; }
    void choose(Uuid generation, GoogleCaptureCrop crop, QString) override
    {
        stop();
        m_generation = generation;
        auto deliver = [this](GoogleCaptureResult result) { this->deliver(result); };
        m_mailbox = GoogleCaptureMailbox::create(std::move(deliver), [](std::function<void()> drain) {
            platform::MainThread::post(std::move(drain));
        });
        auto mailbox = m_mailbox;
        m_running = true;
        m_thread = std::thread([this, generation, crop, mailbox] {
            GoogleCaptureSink sink(generation, crop,
                                   [mailbox](GoogleCaptureResult result) { mailbox->submit(std::move(result)); });
            for (qsizetype n = 0; m_running; ++n) {
                sink.handle({platform::CaptureSample::Status::complete, m_pictures[n % m_pictures.size()]});
                std::this_thread::sleep_for(kSampleInterval);
            }
        });
    }
    QCoro::Task<void> captureChromeWindow(ChromePresentationWindow, Uuid, GoogleCaptureCrop) override { co_return; }
    void stop() override
    {
        m_generation = Uuid::random();
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Wall and CPU nanoseconds of each delivered picture while TIMING is set, and its PNG.
    struct Delivery {
        qint64 wall;
        qint64 cpu;
        QByteArray png;
    };
    std::vector<Delivery> deliveries;
    bool timing = false;

private:
    void deliver(const GoogleCaptureResult& result)
    {
        if (result.generation != m_generation || !result.heartbeat || !result.png || !m_handlers.frame)
            return;
        const qint64 wall = wallNanoseconds();
        const qint64 cpu = threadCpuNanoseconds();
        m_handlers.frame(*result.png, result.size, result.generation);
        if (timing)
            deliveries.push_back({wallNanoseconds() - wall, threadCpuNanoseconds() - cpu, *result.png});
    }

    const QList<QImage> m_pictures;
    Handlers m_handlers;
    Uuid m_generation = Uuid::random();
    std::shared_ptr<GoogleCaptureMailbox> m_mailbox;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

class OneBrowser final : public DefaultBrowserResolver {
public:
    std::optional<QString> applicationID(const QUrl&) const override { return QStringLiteral("chromium"); }
};

double percentile(std::vector<qint64> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    return double(values[index]) / 1e6;
}

void BM_LiveFrameMainThreadHold(benchmark::State& state)
{
    const bool withSheet = state.range(0) != 0;
    const QList<QImage> pictures = windowPictures();
    for (auto _ : state) {
        QTemporaryDir folder;
        auto store = std::make_shared<GoogleSnapshotStore>(folder.filePath(QStringLiteral("cache")));
        store->saveSources({{Uuid::random(), *GoogleDeckID::fromRawValue(u"1AbCdEfGhIjKlMnOp_-q"),
                             GooglePlaybackMode::online, std::nullopt}});
        auto owned = std::make_unique<TimedCapture>(pictures);
        TimedCapture& capture = *owned;
        GoogleSlidesModel::Setup setup;
        setup.store = store;
        setup.capture = std::move(owned);
        setup.browser = std::make_shared<OneBrowser>();
        setup.settingsFile = folder.filePath(QStringLiteral("settings.conf"));
        auto made = std::make_unique<GoogleSlidesModel>(std::move(setup));
        GoogleSlidesModel& google = *made;
        WickModel model(std::move(made), false, folder.filePath(QStringLiteral("Media")),
                        PresentationVideoPump::create());
        model.startServer();
        if (!bench::waitAsleepUntil([&] { return google.selected().has_value() && model.serving(); }, 10'000)) {
            state.SkipWithError("the online source was not read");
            return;
        }
        QWidget operatorWindow;
        std::unique_ptr<GoogleSlidesSheet> sheet;
        if (withSheet) {
            operatorWindow.resize(1200, 800);
            operatorWindow.show();
            sheet = std::make_unique<GoogleSlidesSheet>(google, &operatorWindow);
            sheet->show();
        }

        GoogleCaptureCrop crop;
        crop.top = 0.05;
        crop.bottom = 0.05;
        google.setCrop(crop);
        google.chooseWindow();
        if (!bench::waitAsleepUntil([&] { return google.liveState().frame().has_value(); }, 10'000)) {
            state.SkipWithError("no window frame arrived");
            return;
        }
        google.approve();
        google.takeOnline();
        if (!google.liveState().isOnAir()) {
            state.SkipWithError("the window did not go on air");
            return;
        }
        if (withSheet && !sheet->onlineSection()->isVisible()) {
            state.SkipWithError("the sheet does not show the online section");
            return;
        }

        const double loadBefore = bench::loadAverage();
        capture.timing = true;
        const bool enough = bench::waitAsleepUntil(
            [&] { return capture.deliveries.size() >= size_t(kFramesOnAir); }, 60'000);
        capture.timing = false;
        const double loadAfter = bench::loadAverage();
        model.clear();
        capture.stop();
        if (!enough || model.cleanFrame().png) {
            state.SkipWithError("the live window did not keep the output");
            return;
        }

        std::vector<qint64> wall;
        std::vector<qint64> cpu;
        std::vector<qint64> measure;
        for (const TimedCapture::Delivery& delivery : capture.deliveries) {
            wall.push_back(delivery.wall);
            cpu.push_back(delivery.cpu);
            const qint64 start = wallNanoseconds();
            benchmark::DoNotOptimize(Rasterizer::imageDimensions(delivery.png));
            measure.push_back(wallNanoseconds() - start);
        }
        state.SetIterationTime(percentile(wall, 1.0) / 1e3);
        state.counters["frames"] = double(wall.size());
        state.counters["hold_median_ms"] = percentile(wall, 0.5);
        state.counters["hold_p90_ms"] = percentile(wall, 0.9);
        state.counters["hold_max_ms"] = percentile(wall, 1.0);
        state.counters["cpu_median_ms"] = percentile(cpu, 0.5);
        state.counters["cpu_max_ms"] = percentile(cpu, 1.0);
        state.counters["measure_median_ms"] = percentile(measure, 0.5);
        state.counters["measure_max_ms"] = percentile(measure, 1.0);
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = loadAfter;
        state.counters["cores"] = bench::usableCores();
    }
}

BENCHMARK(BM_LiveFrameMainThreadHold)->ArgName("sheet")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    return wick::bench::runInApplication<QApplication>(argc, argv);
}
