#pragma once

#include "Platform/Core/OperatorError.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace wick::platform {

// One tick of a window stream.
struct CaptureSample {
    enum class Status {
        complete,   // a new picture of the window
        idle,       // the window shows what the last complete picture showed; no image
        blank,      // nothing usable to show (for example a window too large to read); no image
        suspended,  // the window has not been shown for the unviewable limit (minimised or unmapped); no image
    };
    Status status = Status::blank;
    // BGRA in memory: Format_RGB32 for opaque windows, Format_ARGB32_Premultiplied for windows
    // with an alpha channel. Scaled down to fit the stream's bounds, without bars, when larger;
    // never scaled up.
    QImage image;
};

// The capture of one window, running on its own serial queue "presentation.google-window".
// Callbacks run on that queue; none runs after the stream has been stopped (a callback already
// running may finish).
class WindowStream {
public:
    virtual ~WindowStream() = default;

    // Begins the ticks. STARTED is called once: true when the first sample has been read from
    // the display (just before it is handed on), false when the display failed before that. A
    // display that never answers never reports.
    virtual void start(std::function<void(bool started)> started) = 0;

    // Ends the stream; returns at once. The window is released on the stream's queue.
    virtual void stop() = 0;
};

// Thrown by WindowStreamFactory::create for a window whose pixels are stored in a form no
// picture can be made of (a palette, for example); its sentence says so.
class UnreadableWindowError : public WickError {
public:
    using WickError::WickError;
};

struct WindowStreamCallbacks {
    std::function<void(const CaptureSample&)> sample;
    // The window was destroyed or the display went away. Called once, never after stop().
    std::function<void()> ended;
};

class WindowStreamFactory {
public:
    virtual ~WindowStreamFactory() = default;

    // Attaches to WINDOW: throws WickError when the window cannot be captured (gone, or the display
    // refuses redirection), UnreadableWindowError when its pixels cannot be read. Nothing runs
    // before start().
    virtual std::shared_ptr<WindowStream> create(uint32_t window, WindowStreamCallbacks callbacks) = 0;
};

// Streams of X11 windows: the window is redirected off screen once (so covering windows do not
// matter), read through shared memory where the server offers it, and only re-read when the
// Damage extension reports a change; pictures larger than WIDTH x HEIGHT are scaled down to fit.
// An unchanged window gives an idle sample every idle interval; a change is read as soon as it
// is reported, or one interval after the sample before it, whichever is later. The stream is of
// the window itself, whatever its parent: it follows the window from frame to frame.
class X11WindowStreamFactory final : public WindowStreamFactory {
public:
    static constexpr int defaultWidth = 1920;
    static constexpr int defaultHeight = 1080;
    // At most 15 pictures a second.
    static constexpr std::chrono::microseconds defaultInterval{66667};
    // The least time between two pictures, as a share of the interval: the capture sink passes
    // over a sample that comes within 60 ms of the one before it, and 1/16 short of 66.7 ms
    // leaves that rule 2.5 ms of room for when each side reads its clock.
    static constexpr std::chrono::microseconds minimumSpacing(std::chrono::microseconds interval)
    {
        return interval - interval / 16;
    }
    // An unchanged window repeats its last picture this often: three times within the second and
    // a half after which its receiver counts a picture as stale, yet rarely enough that a change
    // seldom comes within one interval of a repeat (a receiver that takes one sample per
    // interval would hold that change back until the sample after it).
    static constexpr std::chrono::milliseconds defaultIdleInterval{500};
    // Windows larger than this on a side are not read (their pixels alone could take a gigabyte):
    // they give blank samples.
    static constexpr int maxWindowSide = 8192;
    // A window that is not shown (unmapped, or inside a window that is not) is held this long
    // before its samples say so: a window manager that restarts, or hands over to another, takes
    // each window out of its frame and puts it into a new one, unmapping it on the way, and the
    // window is the same window all along. Meanwhile its last picture is repeated as for an
    // unchanged window.
    static constexpr std::chrono::milliseconds defaultUnviewableLimit{2000};

    struct Options {
        QString displayName;  // empty: the environment's DISPLAY
        int width = defaultWidth;
        int height = defaultHeight;
        // Pictures are read one such interval after another, and no sooner than one interval after
        // a sample that was not a new picture. A picture read late (the window was drawn late)
        // lets the next come sooner, to keep the rate, but never sooner than the spacing below
        // after it, and pictures are handed on at least that far apart.
        std::chrono::microseconds interval = defaultInterval;
        std::chrono::microseconds idleInterval = defaultIdleInterval;
        std::chrono::milliseconds unviewableLimit = defaultUnviewableLimit;
        // The longest wait for one answer of the display while the stream is set up (create()
        // is called on the main thread), and while it runs: a display that does not answer for
        // that long has stopped, and the stream ends.
        std::chrono::milliseconds setUpReplyLimit{5000};
        std::chrono::milliseconds runningReplyLimit{10000};
    };

    X11WindowStreamFactory();
    explicit X11WindowStreamFactory(Options options);

    std::shared_ptr<WindowStream> create(uint32_t window, WindowStreamCallbacks callbacks) override;

private:
    Options m_options;
};

} // namespace wick::platform
