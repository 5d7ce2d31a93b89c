#pragma once

#include "Platform/Capture/WindowDirectory.h"
#include "Platform/Capture/WindowStream.h"
#include "WickUI/Google/GoogleWindowCapture.h"
#include "WickUI/Google/WindowPicker.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Stand-ins for the display's parts of window capture, for tests of the capture controller.
namespace wick::test {

class FakeWindowDirectory final : public platform::WindowDirectory {
public:
    platform::DisplayAccess access() override;
    QList<platform::CapturableWindow> windows() override;

    void setWindows(QList<platform::CapturableWindow> windows);
    void setAvailable(bool available);
    // Called (on the listing thread) before each listing returns.
    void setOnList(std::function<void()> hook);

    // Thumbnails: the picture given for a window (scaled to the bounds asked for), none for the
    // others; HOOK runs on the reading thread before each one is made.
    QImage thumbnail(uint32_t window, QSize bounds) override;
    void setThumbnail(uint32_t window, QImage picture);
    void setOnThumbnail(std::function<void(uint32_t window)> hook);
    // The windows asked for, in order, and the threads that asked.
    QList<uint32_t> thumbnailsAsked() const;
    QList<std::thread::id> thumbnailThreads() const;

private:
    mutable std::mutex m_mutex;
    QList<platform::CapturableWindow> m_windows;
    bool m_available = true;
    std::function<void()> m_onList;
    QHash<uint32_t, QImage> m_thumbnails;
    std::function<void(uint32_t)> m_onThumbnail;
    QList<uint32_t> m_thumbnailsAsked;
    QList<std::thread::id> m_thumbnailThreads;
};

// A stream that does what the test tells it, when it tells it.
class FakeWindowStream final : public platform::WindowStream {
public:
    explicit FakeWindowStream(uint32_t window, platform::WindowStreamCallbacks callbacks)
        : window(window), callbacks(std::move(callbacks))
    {
    }
    void start(std::function<void(bool)> started) override { this->started = std::move(started); }
    void stop() override { ++stops; }

    // Answers the start (as the stream's queue would).
    void answer(bool ok)
    {
        if (auto report = std::exchange(started, nullptr))
            report(ok);
    }
    void sample(const platform::CaptureSample& s) { callbacks.sample(s); }
    void end() { callbacks.ended(); }

    const uint32_t window;
    platform::WindowStreamCallbacks callbacks;
    std::function<void(bool)> started;
    int stops = 0;
};

class FakeWindowStreamFactory final : public platform::WindowStreamFactory {
public:
    std::shared_ptr<platform::WindowStream> create(uint32_t window, platform::WindowStreamCallbacks callbacks) override;

    QList<std::shared_ptr<FakeWindowStream>> streams;
    bool refuse = false;
    // Not empty: create() throws the unreadable-window error with this sentence.
    QString unreadable;
};

// A picker the test answers: it records what it was told to exclude and whether it was shown.
class FakeWindowPicker final : public WindowPicker {
public:
    void activate(Exclusions exclusions, Observer observer) override;
    void present() override { ++presentations; }
    void deactivate() override;

    void choose(QList<platform::CapturableWindow> windows);
    void cancel();
    void fail();

    std::optional<Exclusions> exclusions;
    Observer observer;
    bool active = false;
    int presentations = 0;
};

// Delayed work that runs when the test moves the time.
class ManualCaptureScheduler final : public CaptureScheduler {
public:
    std::function<void()> after(double seconds, std::function<void()> work) override;
    // Moves time forward, running what falls due (in order).
    void advance(double seconds);
    int pending() const;
    double now() const { return m_now; }

private:
    struct Entry {
        double due;
        std::function<void()> work;
        std::shared_ptr<bool> cancelled;
    };
    double m_now = 0;
    QList<Entry> m_entries;
};

} // namespace wick::test
