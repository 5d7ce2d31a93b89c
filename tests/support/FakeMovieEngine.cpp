/*
 * Makes fake movie engines, hands the tap every queued frame due by a given time, and posts engine
 * events to the main event loop as the real engine would.
 */
#include "support/FakeMovieEngine.h"

#include <QCoreApplication>
#include <QMetaObject>

std::shared_ptr<FakeMovieEngine> FakeMovieEngine::make(Status status)
{
    auto engine = std::make_shared<FakeMovieEngine>();
    engine->statusValue = status;
    return engine;
}

std::optional<wick::platform::MovieEngine::Frame> FakeMovieEngine::copyNewFrame(double itemTime)
{
    std::optional<Frame> newest;
    // Drops every frame at or before ITEMTIME and returns the newest of them: frames at 0.1, 0.2
    // and 0.5 with itemTime 0.3 return 0.2 and leave 0.5 queued.
    while (!frames.empty() && (!(frames.front().time > itemTime))) {
        newest = frames.front();
        frames.pop_front();
    }
    return newest;
}

void FakeMovieEngine::addFrame(const QImage& image, double at)
{
    frames.push_back(Frame{image, at, image.size()});
    picture = image;
    ++serial;
}

void FakeMovieEngine::post(Event event)
{
    // A weak pointer, so an event posted for an engine destroyed before the loop runs is dropped.
    std::weak_ptr<FakeMovieEngine> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, event] {
            if (auto engine = weak.lock(); engine && engine->handler) {
                // The handler is copied so it can replace itself while it runs.
                const auto handler = engine->handler;
                handler(event);
            }
        },
        Qt::QueuedConnection);
}

QImage flatPicture(QSize size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}
