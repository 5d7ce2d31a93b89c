#pragma once

#include "Platform/Media/MovieEngine.h"

#include <QList>
#include <deque>
#include <functional>
#include <memory>

// A MovieEngine whose status, clock, pictures and events the test sets by hand.
class FakeMovieEngine : public wick::platform::MovieEngine, public std::enable_shared_from_this<FakeMovieEngine> {
public:
    static std::shared_ptr<FakeMovieEngine> make(Status status = Status::Ready);

    Status status() const override { return statusValue; }
    void play() override
    {
        playing = true;
        ++plays;
        if (onPlay)
            onPlay();
    }
    void pause() override { playing = false; ++pauses; }
    bool isPlaying() const override { return playing; }
    double currentTime() const override { return time; }
    std::optional<Frame> copyNewFrame(double itemTime) override;
    // A picture is owed while none is queued, unless the test says the track has no more.
    bool pictureDue(double) const override { return frames.empty() && owesPicture; }
    QImage currentPicture() const override { return picture; }
    QImage currentReduced() const override { return {}; }
    quint64 pictureSerial() const override { return serial; }
    QTransform orientation() const override { return orientationValue; }
    void setEventHandler(std::function<void(Event)> h) override { handler = std::move(h); }

    // Queues a picture for the tap and makes it the one on screen.
    void addFrame(const QImage& image, double at);
    // Delivers EVENT the way the real engine does: posted to the main thread.
    void post(Event event);

    Status statusValue = Status::Ready;
    bool playing = false;
    int plays = 0;
    int pauses = 0;
    double time = 0;
    std::deque<Frame> frames;
    QImage picture;
    quint64 serial = 0;
    QTransform orientationValue;
    bool owesPicture = true;
    std::function<void(Event)> handler;
    // Runs inside play(), e.g. to move the clock on as a busy machine would before the next look.
    std::function<void()> onPlay;
};

// A flat picture of COLOUR.
QImage flatPicture(QSize size, const QColor& colour);
