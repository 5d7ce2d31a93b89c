// The paired feed and the local test output of the application model.
#include "WickUI/Model/WickModel.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/ClockDeadline.h"
#include "Platform/Threads/MainThread.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Feed/PresentationFeedServer.h"
#include "WickCore/Feed/PresentationVideoPump.h"
#include "WickCore/Output/LoopbackOutput.h"
#include "WickUI/Model/Pasteboard.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace wick {

using platform::MainThread::post;
using platform::Uuid;
using Kind = PresentationPacket::Kind;

namespace {

// User-facing messages for a feed that fails to start and for an encoding failure that clears the
// paired output.
const QString kFeedCouldNotStart = QStringLiteral("The paired audio/video feed could not start.");
const QString kPictureFailure =
    QStringLiteral("Paired feed cleared: hardware 4K encoding failed or exceeded its bounds. Retake explicitly.");

} // namespace

// Does nothing while a feed exists. Feed callbacks may arrive off the main thread; each is posted
// through onMain, which drops it once the model is gone or a newer feed has replaced this one.
// Stale callbacks after a stop or restart therefore change nothing.
void WickModel::startMediaFeed()
{
    if (m_mediaFeed)
        return;
    const std::shared_ptr<PresentationFeedServer> feed = m_services.makeFeed();
    m_mediaFeed = feed;
    setMediaStatus(QStringLiteral("Starting paired feed\u2026"));
    setMediaPictureDiagnostics(QStringLiteral("Pictures combined: 0 \u00B7 skipped: 0"));

    const LifeRef life = m_life;
    const std::weak_ptr<PresentationFeedServer> sender = feed;
    // Runs WORK on the main thread while the model lives and this sender is still its feed.
    auto onMain = [life, sender](std::function<void(WickModel*)> work) {
        post([life, sender, work = std::move(work)] {
            const auto held = life.lock();
            const auto current = sender.lock();
            if (!held || !current || held->model->m_mediaFeed.get() != current.get())
                return;
            work(held->model);
        });
    };
    feed->onPictureStatistics = [onMain](quint64 coalesced, quint64 dropped) {
        onMain([coalesced, dropped](WickModel* model) {
            model->setMediaPictureDiagnostics(
                QStringLiteral("Pictures combined: %1 \u00B7 skipped: %2").arg(coalesced).arg(dropped));
        });
    };
    feed->onStatus = [onMain](const QString& text) {
        onMain([text](WickModel* model) { model->setMediaStatus(text); });
    };
    feed->onConnected = [onMain] { onMain([](WickModel* model) { model->feedConnected(); }); };
    feed->onDisconnected = [onMain] { onMain([](WickModel* model) { model->feedDisconnected(); }); };
    // Start can fail synchronously (caught here) or asynchronously through result.error. Both
    // paths end in feedStartFailed().
    try {
        feed->start([onMain](const PresentationFeedServer::StartResult& result) {
            onMain([result](WickModel* model) {
                if (result.error) {
                    model->feedStartFailed();
                    return;
                }
                // The address is published only once the server reports it is ready.
                model->setMediaAddress(result.address);
                model->setMediaRunning(true);
                model->setMediaStatus(QStringLiteral("Ready for one receiver. Forward this loopback port through the "
                                                     "verified encrypted connection."));
            });
        });
    } catch (const std::exception&) {
        feedStartFailed();
    }
}

// Tears everything down first, so a failed start leaves no half-started feed, then reports the
// error.
void WickModel::feedStartFailed()
{
    stopMediaFeed();
    setError(kFeedCouldNotStart);
}

void WickModel::feedConnected()
{
    // Connecting drops a movie Take being prepared and disarms automation; the status says so
    // whenever there was something to drop.
    const bool pendingTake = m_takeTask.has_value();
    // Read before cancelTransport() runs, so the status can say what was pending at connect time.
    const bool automatic = m_show.automationArmed();
    cancelTransport();
    setMediaConnected(true);
    // A new receiver starts disarmed, and the address is withdrawn from view and from the
    // clipboard once it is used.
    setMediaArmed(false);
    setMediaAddress(std::nullopt);
    clearMediaClipboard();
    preparePreviewPicture();
    prepareFeedEncoder();
    if (pendingTake)
        setStatus(QStringLiteral("Receiver connected. Movie preparation dropped; previous output held. Take an item "
                                 "explicitly."));
    else if (automatic)
        setStatus(QStringLiteral("Receiver connected. Output held; automatic advancement stopped until the next "
                                 "Take."));
}

// Only the receiver link is reset here; the feed server stays in m_mediaFeed for the next
// receiver. Closing the gate and invalidating the pump discard pictures still in flight for the
// old link.
void WickModel::feedDisconnected()
{
    setMediaConnected(false);
    setMediaArmed(false);
    m_videoGate.close();
    m_videoPump->invalidate();
    m_videoPump->dropFirst();
    setMediaAddress(std::nullopt);
    clearMediaClipboard();
    preparePreviewPicture();
}

// Stops the server before releasing it. preparePreviewPicture() then sees no feed and discards a
// finished preview picture.
void WickModel::stopMediaFeed()
{
    m_feedLine.clear();
    m_videoGate.close();
    m_videoPump->invalidate();
    m_videoPump->dropFirst();
    clearMediaClipboard();
    if (m_mediaFeed)
        m_mediaFeed->stop();
    m_mediaFeed.reset();
    setMediaAddress(std::nullopt);
    setMediaRunning(false);
    setMediaConnected(false);
    setMediaArmed(false);
    setMediaStatus(feedStoppedStatus);
    preparePreviewPicture();
}

bool WickModel::sameSlide(const QByteArray& a, const QByteArray& b)
{
    // The same slide's bytes are usually the very same buffer: no need to compare them.
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

void WickModel::preparePreviewPicture()
{
    // A picture is wanted only while a receiver is connected and the preview is a takeable,
    // non-video item.
    std::optional<QByteArray> wanted;
    if (m_mediaConnected && m_mediaFeed) {
        const std::optional<TimelineItem> item = m_show.previewItem();
        if (item && item->kind != TimelineItem::Kind::video && item->canTake())
            wanted = item->slide.png;
    }
    // One encode runs at a time. Example: while slide A is encoding the preview changes to B.
    // Nothing starts now; when A finishes, its watcher calls back here, A is dropped and B starts.
    if (m_previewPicture) {
        if (wanted && sameSlide(m_previewPicture->source, *wanted))
            return;
        // Once it is done, the Preview current then is made next.
        if (!m_previewPicture->picture.isFinished())
            return;
        m_previewPicture.reset();
    }
    if (wanted)
        startPreviewPicture(*wanted);
}

// Encodes on the shared work pool using a copy of the factory, so the worker does not touch the
// model. An OperatorError becomes an empty result instead of escaping the future.
QFuture<std::optional<QByteArray>> WickModel::feedPicture(const QByteArray& png, platform::PngWriter::Effort effort)
{
    auto work = [png, effort, make = m_services.makeFeedPicture]() -> std::optional<QByteArray> {
        try {
            return make(png, effort);
        } catch (const OperatorError&) {
            return std::nullopt;
        }
    };
    return QtConcurrent::run(&platform::workPool(), std::move(work));
}

void WickModel::startPreviewPicture(const QByteArray& png)
{
    // The watcher is parented to the model and deletes itself after finishing. It only re-prepares
    // if it is still the current one, so a replaced encode's finish is ignored. The future is set
    // after connect so the finished signal cannot be missed.
    auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(this);
    m_previewPicture = PreviewPicture{png, feedPicture(png, platform::PngWriter::Effort::Smallest), watcher};
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_previewPicture && m_previewPicture->watcher == watcher)
            preparePreviewPicture();
    });
    watcher->setFuture(m_previewPicture->picture);
}

void WickModel::copyMediaAddress()
{
    if (!m_mediaAddress)
        return;
    m_pasteboard->writeSecret(*m_mediaAddress);
    // The pasteboard change count recorded here lets clearMediaClipboard withdraw only the address
    // it wrote.
    m_mediaClipboardChange = m_pasteboard->changeCount();
    const LifeRef life = m_life;
    // After the configured lifetime the address is withdrawn, unless the model is gone by then.
    platform::afterClockWait(this, waitClock(), m_services.clipboardLifetime, [life] {
        if (const auto held = life.lock())
            held->model->clearMediaClipboard();
    });
}

void WickModel::clearMediaClipboard()
{
    // If anything else was copied since, the counts differ and the user's clipboard is left alone.
    // The record is dropped either way.
    if (m_mediaClipboardChange && *m_mediaClipboardChange == m_pasteboard->changeCount())
        m_pasteboard->withdraw();
    m_mediaClipboardChange.reset();
}

// Same pattern as the feed: idempotent while an output exists, with readiness posted to the main
// thread and ignored once this output is no longer current. OperatorError and other std::exception
// failures at start both end in localOutputFailed().
void WickModel::startServer()
{
    if (m_output)
        return;
    const std::shared_ptr<LoopbackOutput> output = LoopbackOutput::create(cleanFrame());
    m_output = output;
    setServerStatus(QStringLiteral("Starting local test\u2026"));
    const LifeRef life = m_life;
    const std::weak_ptr<LoopbackOutput> weak = output;
    try {
        output->start([life, weak](const LoopbackOutput::Readiness& readiness) {
            post([life, weak, readiness] {
                const auto held = life.lock();
                const auto current = weak.lock();
                if (!held || !current || held->model->m_output.get() != current.get())
                    return;
                if (const auto* failure = std::get_if<OperatorError>(&readiness)) {
                    held->model->localOutputFailed(failure->description());
                    return;
                }
                held->model->setServing(true);
                held->model->setServerStatus(QStringLiteral("Read-only output on this computer only"));
            });
        });
    } catch (const OperatorError& error) {
        localOutputFailed(error.description());
    } catch (const std::exception& error) {
        localOutputFailed(QString::fromUtf8(error.what()));
    }
}

void WickModel::localOutputFailed(const QString& description)
{
    // Releasing the output lets a later startServer() try again.
    m_output.reset();
    setServing(false);
    setServerStatus(QStringLiteral("Local output failed"));
    setError(description);
}

void WickModel::stopServer()
{
    // The pages that watch are told "disabled" before the output closes, so they clear; the
    // output does that on its own queue, after letting go of it here.
    if (m_output)
        m_output->signOff();
    m_output.reset();
    setServing(false);
    setServerStatus(serverStoppedStatus);
}

std::optional<QUrl> WickModel::outputURL() const
{
    // Empty while no local output exists, so copyOutputURL then writes nothing.
    return m_output ? m_output->outputURL() : std::nullopt;
}

void WickModel::copyOutputURL()
{
    if (const auto url = outputURL())
        m_pasteboard->writeText(url->toString(QUrl::FullyEncoded));
}

QMap<QString, double> WickModel::mediaPictureStatistics() const
{
    // Reports zeros when no feed is running.
    const auto [coalesced, dropped] =
        m_mediaFeed ? m_mediaFeed->pictureStatistics() : std::pair<quint64, quint64>{0, 0};
    return {{QStringLiteral("coalesced_pictures"), double(coalesced)},
            {QStringLiteral("dropped_pictures"), double(dropped)}};
}

QMap<QString, double> WickModel::mediaVideoStatistics() const
{
    QMap<QString, double> statistics = m_videoPump->statistics();
    // Adds how many encoded pictures the gate rejected for arriving out of order.
    statistics.insert(QStringLiteral("nonincreasing_picture_results_dropped"), double(m_videoGate.rejectedOrdering()));
    return statistics;
}

void WickModel::movieAudio(const QByteArray& block, qint64 firstFrame, const Uuid& token)
{
    // Audio from a movie that is no longer live is dropped. The local monitor gets live audio
    // whether or not the receiver is armed.
    if (token != m_show.liveToken())
        return;
    if (m_mediaArmed)
        feedSend(Kind::audio, 0, firstFrame, block);
    m_monitor->push(block, firstFrame, m_movie->elapsed());
}

void WickModel::movieAudioEnd(qint64 endFrame, const Uuid& token)
{
    if (m_mediaArmed && token == m_show.liveToken())
        feedSend(Kind::endAudio, 0, endFrame, QByteArray());
}

// The gate's counter at submit time goes with the picture so pictureEncoded and pictureFailed can
// tell whether the result is still current.
void WickModel::movieSourceFrame(const platform::FeedPicture& picture, double seconds, const Uuid& token)
{
    if (m_mediaArmed && token == m_show.liveToken())
        m_videoPump->submit(picture, seconds, token, m_videoGate.counter());
}

void WickModel::pictureEncoded(const QByteArray& container, double seconds, const Uuid& token, quint64 counter)
{
    if (!m_mediaArmed || token != m_show.liveToken())
        return;
    // The gate returns a timestamp in microseconds only for a result that is current and newer
    // than the last one sent; anything else is dropped.
    const std::optional<qint64> micros = m_videoGate.accept(token, counter, seconds);
    if (micros)
        feedSend(Kind::picture, *micros, 0, container);
}

void WickModel::pictureFailed(const Uuid& token, quint64 counter)
{
    // Only a failure of the current picture counts. An older counter's failure is ignored, so a
    // stale encode cannot clear live output.
    if (!m_mediaArmed || token != m_show.liveToken() || !m_videoGate.current(token, counter))
        return;
    cancelTransport();
    stopPairedOutput(Kind::clear);
    setMediaStatus(kPictureFailure);
    setError(kPictureFailure);
}

} // namespace wick
