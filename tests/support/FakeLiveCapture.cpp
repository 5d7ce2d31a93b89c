/*
 * Records what the Google Slides model asks of the capture and answers as the test has set it. A
 * held start parks the coroutine on a promise that finishStart later completes, passing any
 * failure through a shared outcome; frames, statuses and diagnostics go to the installed handlers
 * only when present.
 */
#include "support/FakeLiveCapture.h"

#include "Platform/Core/OperatorError.h"

#include <QFuture>

#include <qcorofuture.h>

namespace wick::test {

QCoro::Task<QList<ChromePresentationWindow>> FakeLiveCapture::chromeWindows()
{
    ++listings;
    // The listing is counted even when it fails.
    if (listingFailure)
        throw WickError(*listingFailure);
    co_return windows;
}

void FakeLiveCapture::choose(platform::Uuid generation, GoogleCaptureCrop crop, QString requiredApplicationID)
{
    choices.append({std::move(generation), crop, std::move(requiredApplicationID)});
}

QCoro::Task<void> FakeLiveCapture::captureChromeWindow(ChromePresentationWindow window, platform::Uuid generation,
                                                       GoogleCaptureCrop crop)
{
    starts.append({window, generation, crop});
    if (!holdStarts) {
        if (startFailure)
            throw WickError(*startFailure);
        co_return;
    }
    // The promise and the outcome are shared with the members so finishStart can end this wait
    // after the coroutine has suspended.
    auto promise = std::make_shared<QPromise<void>>();
    auto outcome = std::make_shared<std::optional<QString>>();
    promise->start();
    m_start = promise;
    m_startOutcome = outcome;
    co_await promise->future();
    // The outcome was written before the promise finished, so a failure given to finishStart is
    // thrown here as a WickError.
    if (*outcome)
        throw WickError(**outcome);
}

void FakeLiveCapture::finishStart(std::optional<QString> failure)
{
    auto promise = std::exchange(m_start, nullptr);
    auto outcome = std::exchange(m_startOutcome, nullptr);
    // With no start waiting, this does nothing.
    if (!promise)
        return;
    *outcome = std::move(failure);
    promise->finish();
}

void FakeLiveCapture::frame(const QByteArray& png, const platform::Uuid& generation, QSize size)
{
    if (handlers.frame)
        handlers.frame(png, size, generation);
}

void FakeLiveCapture::status(const QString& sentence, bool isFailure)
{
    if (handlers.status)
        handlers.status(sentence, isFailure);
}

void FakeLiveCapture::diagnostics(const QString& line)
{
    if (handlers.diagnostics)
        handlers.diagnostics(line);
}

} // namespace wick::test
