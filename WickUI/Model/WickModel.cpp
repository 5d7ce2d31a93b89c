#include "WickUI/Model/WickModel.h"

#include "Platform/Core/Graphemes.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/Coroutines.h"
#include "Platform/Threads/MainThread.h"
#include "Platform/Threads/WorkPool.h"
#include "WickCore/Feed/PresentationFeedImage.h"
#include "WickCore/Feed/PresentationFeedServer.h"
#include "WickCore/Feed/PresentationVideoPump.h"
#include "WickCore/Import/Rasterizer.h"
#include "WickCore/Output/LoopbackOutput.h"
#include "WickCore/Package/TimelinePackage.h"
#include "WickUI/Google/GoogleSlidesModel.h"
#include "WickUI/Model/Pasteboard.h"
#include "WickUI/Model/QtFilePanels.h"
#include "WickUI/Model/SessionFolder.h"
#include "WickUI/Monitor/PresentationMonitor.h"
#include "WickUI/Movie/TimelineMoviePlayer.h"

#include <QFutureWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cmath>

namespace wick {

using platform::CancellationToken;
using platform::MainThread::post;
using platform::Uuid;
using Mode = CleanFrame::Mode;
using Kind = PresentationPacket::Kind;

namespace {

const QString kWelcomeDeck = QStringLiteral("Welcome deck");
const QString kUntitledEvent = QStringLiteral("Untitled event");
const QString kPreparationFailed = QStringLiteral("Video preparation failed. Previous output held; no item skipped.");
const QString kNotTaken =
    QStringLiteral("Prepared movie was not taken. Previous output held; select and Take an item.");
const QString kOnlineLabel = QStringLiteral("Google online \u00B7 selected browser window");
constexpr double kAudioRate = PresentationPacket::sampleRate;
// How long after its last request a page still counts as watching the local test output: a
// browser tab in the background asks about once a second.
constexpr double kPageWatchSeconds = 2.0;

QString pictureDiagnostics(quint64 combined, quint64 skipped)
{
    return QStringLiteral("Pictures combined: %1 \u00B7 skipped: %2").arg(combined).arg(skipped);
}

MagneticTimeline firstTimeline(bool demo)
{
    QList<TimelineItem> items;
    if (demo) {
        try {
            for (const Slide& slide : Rasterizer::demo())
                items.append(TimelineItem(slide, TimelineItem::Kind::slide, kWelcomeDeck, TimelineAdvance::manual(),
                                          VideoEnding::hold));
        } catch (const OperatorError&) {
            items.clear();
        }
    }
    QList<TimelineSection> sections;
    if (!items.isEmpty())
        sections.append(TimelineSection(Uuid::random(), kWelcomeDeck, QStringLiteral("Generated example slides"),
                                        items, false));
    return MagneticTimeline(TimelineDocument(kUntitledEvent, sections));
}

WickModel::Size measured(const QByteArray& png, WickModel::Size fallback)
{
    try {
        return Rasterizer::imageDimensions(png);
    } catch (const OperatorError&) {
        return fallback;
    }
}

// The pixel size of a movie picture, measured on the pool: measuring decodes it, about 10 ms for
// one of 1280 x 720, which would hold the main thread for longer than a frame lasts.
QCoro::Task<WickModel::Size> measuredOnPool(QByteArray png)
{
    const WickModel::Size fallback{1280, 720};
    auto work = [png, fallback] { return measured(png, fallback); };
    try {
        co_return co_await platform::runOnThreadPool(std::move(work));
    } catch (const std::exception&) {
        // Short of memory to decode it: as a picture that cannot be measured.
        co_return fallback;
    }
}

std::optional<TimelineItem> findItem(const TimelineDocument& document, const Uuid& id)
{
    for (const TimelineSection& section : document.sections) {
        for (const TimelineItem& item : section.items) {
            if (item.id() == id)
                return item;
        }
    }
    return std::nullopt;
}

template <typename Value, typename Signal>
bool change(Value& field, const Value& value, WickModel* model, Signal signal)
{
    if (field == value)
        return false;
    field = value;
    emit(model->*signal)();
    return true;
}

} // namespace

WickModel::WickModel(std::unique_ptr<GoogleHandOff> google, bool demo, std::optional<QString> mediaDirectory,
                     std::shared_ptr<PresentationVideoPump> feedVideoPump, WickModelServices services, QObject* parent)
    : QObject(parent)
    , m_show(firstTimeline(demo))
    , m_mediaPictureDiagnostics(pictureDiagnostics(0, 0))
    , m_services(std::move(services))
    , m_life(std::make_shared<Life>(Life{this}))
{
    m_movie = m_services.makePlayer ? m_services.makePlayer(this) : new TimelineMoviePlayer(platform::Clock::system(), this);
    // Movie pictures in full are the armed feed's alone; without it the engine skips them.
    m_movie->setSourceFramesWanted(m_mediaArmed);
    connect(this, &WickModel::mediaArmedChanged, m_movie, [this] { m_movie->setSourceFramesWanted(m_mediaArmed); });
    m_monitor = m_services.makeMonitor ? m_services.makeMonitor(this) : new PresentationMonitor(this);
    m_videoPump = feedVideoPump ? std::move(feedVideoPump) : PresentationVideoPump::create();
    m_google = google ? std::move(google) : std::make_unique<GoogleSlidesModel>();
    m_mediaDirectory = mediaDirectory ? *mediaDirectory : freshMediaDirectory();
    m_ownsSessionFolder = !mediaDirectory;
    m_pasteboard = m_services.pasteboard ? m_services.pasteboard : new Pasteboard(nullptr, this);
    if (!m_services.panels)
        m_services.panels = std::make_shared<QtFilePanels>();
    if (!m_services.makeFeed)
        m_services.makeFeed = [] { return PresentationFeedServer::create(); };
    if (!m_services.makeFeedPicture)
        m_services.makeFeedPicture = PresentationFeedImage::bounded;
    if (!m_services.verifyMovie)
        m_services.verifyMovie = [](const TimelineVideo& video, const QString& media) {
            return TimelinePackage::verifiedWorkingMovie(video, media);
        };
    installCallbacks();

    connect(this, &WickModel::importingChanged, this, &WickModel::workingChanged);
    connect(this, &WickModel::savingChanged, this, &WickModel::workingChanged);
    connect(this, &WickModel::loadingDropChanged, this, &WickModel::workingChanged);
    connect(this, &WickModel::outputSequenceChanged, this, &WickModel::cleanFrameChanged);
    connect(this, &WickModel::insertionChanged, this, &WickModel::insertionLabelChanged);
    connect(m_movie->nativeOutput(), &NativeMovieOutput::keyChanged, this, &WickModel::nativeMovieKeyChanged);
}

WickModel::~WickModel()
{
    m_life.reset();
    if (m_previewMovie)
        m_previewMovie->cancel.cancel();
    cancelAdvance();
    if (m_takeTask)
        m_takeTask->cancel();
    m_takeTask.reset();
    m_movie->stop(false);
    // The pump's encode under way ends here, before whatever the model leaves to the process's
    // exit goes.
    m_videoPump->finish();
    m_videoPump->dropFirst();
    m_monitor->stop();
    if (m_mediaFeed)
        m_mediaFeed->stop();
    m_mediaFeed.reset();
    if (m_output)
        m_output->signOff();
    m_output.reset();
    // The session folder around it is the model's own only when the model chose the path.
    if (m_ownsSessionFolder)
        SessionFolder::remove(m_mediaDirectory);
    else
        QDir(m_mediaDirectory).removeRecursively();
}

namespace {
std::atomic<int> preparations{0};
} // namespace

WickModel::PreparationMark::PreparationMark() { ++preparations; }
WickModel::PreparationMark::~PreparationMark() { --preparations; }

int WickModel::preparationsRunning() { return preparations; }

void WickModel::letPreparationsEnd(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (preparations > 0 && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString WickModel::freshMediaDirectory()
{
    return SessionFolder::freshMedia(QDir::tempPath());
}

QString WickModel::failureSentence(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const OperatorError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("The operation failed.");
    }
}

// ---- Bookkeeping of the observed fields ----

void WickModel::showMutated()
{
    emit showChanged();
    emit cleanFrameChanged();
    emit nativeMovieKeyChanged();
    emit previewFrameChanged();
    emit liveLabelChanged();
    emit insertionLabelChanged();
    preparePreviewPicture();
    preparePreviewMovie();
}

void WickModel::setShow(MagneticTimeline show)
{
    m_show = std::move(show);
    showMutated();
}

void WickModel::setReports(const QList<ImportResult>& reports)
{
    m_reports = reports;
    emit reportsChanged();
}

void WickModel::setError(const std::optional<QString>& error, const std::optional<QString>& subject)
{
    const std::optional<QString> about = error ? subject : std::nullopt;
    if (m_error == error && m_errorSubject == about)
        return;
    m_error = error;
    m_errorSubject = about;
    emit errorChanged();
}
void WickModel::setStatus(const QString& status) { change(m_status, status, this, &WickModel::statusChanged); }
void WickModel::setMediaAddress(const std::optional<QString>& address)
{
    change(m_mediaAddress, address, this, &WickModel::mediaAddressChanged);
}
void WickModel::setMediaStatus(const QString& status)
{
    change(m_mediaStatus, status, this, &WickModel::mediaStatusChanged);
}
void WickModel::setMediaRunning(bool running) { change(m_mediaRunning, running, this, &WickModel::mediaRunningChanged); }
void WickModel::setMediaPictureDiagnostics(const QString& text)
{
    change(m_mediaPictureDiagnostics, text, this, &WickModel::mediaPictureDiagnosticsChanged);
}
void WickModel::setMediaConnected(bool connected)
{
    change(m_mediaConnected, connected, this, &WickModel::mediaConnectedChanged);
}
void WickModel::setMediaArmed(bool armed) { change(m_mediaArmed, armed, this, &WickModel::mediaArmedChanged); }
void WickModel::setImporting(bool importing) { change(m_importing, importing, this, &WickModel::importingChanged); }
void WickModel::setSaving(bool saving) { change(m_saving, saving, this, &WickModel::savingChanged); }
void WickModel::setDirty(bool dirty) { change(m_dirty, dirty, this, &WickModel::dirtyChanged); }
void WickModel::setProjectURL(const std::optional<QString>& url)
{
    change(m_projectURL, url, this, &WickModel::projectURLChanged);
}
void WickModel::setInsertion(const TimelineInsertion& insertion)
{
    change(m_insertion, insertion, this, &WickModel::insertionChanged);
}
void WickModel::setGoogleSheetRequested(bool requested)
{
    change(m_googleSheetRequested, requested, this, &WickModel::googleSheetRequestedChanged);
}
void WickModel::setLoadingDrop(bool loading)
{
    change(m_loadingDrop, loading, this, &WickModel::loadingDropChanged);
}
void WickModel::setServing(bool serving) { change(m_serving, serving, this, &WickModel::servingChanged); }
void WickModel::setServerStatus(const QString& status)
{
    change(m_serverStatus, status, this, &WickModel::serverStatusChanged);
}
void WickModel::setPendingGoogleSection(const std::optional<Uuid>& id)
{
    change(m_pendingGoogleSection, id, this, &WickModel::pendingGoogleSectionChanged);
}
void WickModel::setPendingGoogleItem(const std::optional<Uuid>& id)
{
    change(m_pendingGoogleItem, id, this, &WickModel::pendingGoogleItemChanged);
}
void WickModel::setOutputSequence(quint64 sequence)
{
    change(m_outputSequence, sequence, this, &WickModel::outputSequenceChanged);
}
void WickModel::setTransportRequest(const Uuid& token) { m_transportRequest = token; }

void WickModel::setOnlinePNG(const std::optional<QByteArray>& png)
{
    if (m_onlinePNG == png)
        return;
    m_onlinePNG = png;
    emit cleanFrameChanged();
    emit nativeMovieKeyChanged();
    emit liveLabelChanged();
}

void WickModel::setMoviePNG(const std::optional<QByteArray>& png)
{
    if (m_moviePNG == png)
        return;
    m_moviePNG = png;
    emit cleanFrameChanged();
}

void WickModel::setMovieDimensions(Size size)
{
    m_movieDimensions = size;
    emit cleanFrameChanged();
}

void WickModel::setOnlineDimensions(Size size)
{
    m_onlineDimensions = size;
    emit cleanFrameChanged();
}

// ---- Derived values ----

CleanFrame WickModel::cleanFrame() const
{
    if (m_onlinePNG)
        return CleanFrame{m_outputSequence, Mode::slide, m_onlinePNG, m_onlineDimensions.first, m_onlineDimensions.second};
    const auto& live = m_show.liveItem();
    if (m_moviePNG && m_show.mode() == Mode::slide && live && live->kind == TimelineItem::Kind::video)
        return CleanFrame{m_outputSequence, Mode::slide, m_moviePNG, m_movieDimensions.first, m_movieDimensions.second};
    CleanFrame frame = m_show.cleanFrame();
    frame.sequence = m_outputSequence;
    return frame;
}

std::optional<NativeMovieKey> WickModel::nativeMovieKey() const
{
    if (m_onlinePNG || m_show.mode() != Mode::slide)
        return std::nullopt;
    const auto& key = m_movie->nativeOutput()->key();
    if (key && key->generation == m_show.liveToken())
        return key;
    return std::nullopt;
}

CleanFrame WickModel::previewFrame() const
{
    if (const auto item = m_show.previewItem())
        return CleanFrame{0, Mode::slide, item->slide.png, item->slide.width, item->slide.height};
    return CleanFrame{0, Mode::clear, std::nullopt, MagneticTimeline::idleFrameWidth, MagneticTimeline::idleFrameHeight};
}

QString WickModel::liveLabel() const
{
    if (m_onlinePNG)
        return kOnlineLabel;
    if (m_show.mode() == Mode::slide)
        return m_show.liveItem() ? m_show.liveItem()->title() : QString();
    QString name = CleanFrame::text(m_show.mode());
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

int WickModel::diagnosticFailureCategory(const std::optional<QString>& message, bool receiverReady)
{
    if (!message)
        return receiverReady ? 0 : 1;
    if (message->contains(QStringLiteral("exact final video frame")))
        return 2;
    if (message->contains(QStringLiteral("Selected movie sound failed")))
        return 3;
    if (message->contains(QStringLiteral("Paired feed cleared")))
        return 4;
    return 5;
}

// ---- Callbacks the model installs ----

void WickModel::installCallbacks()
{
    const LifeRef life = m_life;
    // Calls on the main thread only while the model lives.
    auto alive = [life]() -> WickModel* {
        const auto held = life.lock();
        return held ? held->model : nullptr;
    };

    m_google->setOnOfflineSlides([alive](const QList<Slide>& slides) {
        if (WickModel* model = alive())
            model->offlineSlides(slides);
    });
    m_google->setOnOfflineSnapshot([alive](const GoogleSnapshot& manifest, const QList<Slide>& slides) {
        if (WickModel* model = alive())
            model->offlineSnapshot(manifest, slides);
    });
    m_google->setOnOnlineFrame([alive](const std::optional<QByteArray>& png, QSize size, bool onAir) {
        if (WickModel* model = alive())
            model->onlineFrame(png, size, onAir);
    });
    m_movie->setOnFrame([alive](const QByteArray& png, const Uuid& token) {
        if (WickModel* model = alive())
            model->movieFrame(png, token);
    });
    // The playing pictures reach the clean frame for the local test output's page alone: the
    // output windows and monitors show the movie's own pictures while it plays.
    m_movie->setFrameDemand([alive] {
        const WickModel* model = alive();
        return model && model->m_output && model->m_output->watchedWithin(kPageWatchSeconds);
    });
    m_movie->setOnAudio([alive](const QByteArray& block, qint64 firstFrame, const Uuid& token) {
        if (WickModel* model = alive())
            model->movieAudio(block, firstFrame, token);
    });
    m_movie->setOnAudioEnd([alive](qint64 endFrame, const Uuid& token) {
        if (WickModel* model = alive())
            model->movieAudioEnd(endFrame, token);
    });
    m_movie->setOnSourceFrame([alive](const platform::FeedPicture& picture, double seconds, const Uuid& token) {
        if (WickModel* model = alive())
            model->movieSourceFrame(picture, seconds, token);
    });
    // The pump calls on its own queue: hop first, then look for the model on the main thread,
    // where it is also destroyed.
    m_videoPump->setOnEncoded([life](const QByteArray& container, double seconds, const Uuid& token, quint64 counter) {
        post([life, container, seconds, token, counter] {
            if (const auto held = life.lock())
                held->model->pictureEncoded(container, seconds, token, counter);
        });
    });
    m_videoPump->setOnFailure([life](const Uuid& token, quint64 counter) {
        post([life, token, counter] {
            if (const auto held = life.lock())
                held->model->pictureFailed(token, counter);
        });
    });
    m_movie->setOnEnd([alive](const std::optional<QByteArray>& png, const Uuid& token) {
        if (WickModel* model = alive())
            model->movieEnded(png, token);
    });
    m_movie->setOnError([alive](const QString& sentence, const Uuid& token) {
        if (WickModel* model = alive())
            model->movieError(sentence, token);
    });
}

// ---- Preview, Take and the output commands ----

void WickModel::select(const std::optional<Uuid>& itemID)
{
    if (!itemID)
        return;
    mutateShow([&](MagneticTimeline& show) { show.select(*itemID); });
}

void WickModel::take()
{
    if (const auto preview = m_show.previewID())
        takeItem(*preview);
}

const platform::Clock& WickModel::waitClock() const
{
    return m_services.waitClock ? *m_services.waitClock : platform::BootClock::instance();
}

void WickModel::cancelAdvance()
{
    if (m_advanceTask) {
        m_advanceTask->stop();
        m_advanceTask->deleteLater();
    }
    m_advanceTask = nullptr;
}

void WickModel::cancelTransport()
{
    setTransportRequest(Uuid::random());
    if (m_takeTask)
        m_takeTask->cancel();
    m_takeTask.reset();
    setPendingTake(std::nullopt);
    if (m_movie->preparedReady())
        m_movie->holdForReplacement();
    cancelAdvance();
    mutateShow([](MagneticTimeline& show) { show.disarmAutomation(); });
}

void WickModel::publish()
{
    if (!working() && m_show.mode() != Mode::slide)
        pruneMedia();
    setOutputSequence(m_outputSequence + 1);
    if (m_output)
        m_output->update(cleanFrame());
}

void WickModel::pruneMedia()
{
    if (working())
        return;
    QSet<QString> keep;
    m_show.document().forEachItem([&](const TimelineItem& item) {
        if (item.video)
            keep.insert(item.video->filename);
    });
    if (m_show.mode() == Mode::slide && m_show.liveItem() && m_show.liveItem()->video)
        keep.insert(m_show.liveItem()->video->filename);
    QDir folder(m_mediaDirectory);
    if (!folder.exists())
        return;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::NoSort);
    // A pruned movie leaves its name at once, so nothing finds it there any more; deleting it (up
    // to 1 GiB) is left to the pool. The name it is moved to is no movie's, so no later pruning
    // looks at it, and teardown removes whatever the pool has not deleted yet.
    QStringList doomed;
    for (const QString& name : names) {
        if (!TimelineDocument::validMediaFilename(name) || keep.contains(name))
            continue;
        const QString aside = QStringLiteral(".pruned-%1-%2").arg(Uuid::random().text(), name);
        doomed.append(folder.filePath(folder.rename(name, aside) ? aside : name));
    }
    if (doomed.isEmpty())
        return;
    platform::workPool().start([doomed] {
        for (const QString& path : doomed)
            QFile::remove(path);
    });
}

void WickModel::stopPairedOutput(Kind kind)
{
    if (m_mediaArmed)
        feedSend(kind, 0, 0, QByteArray());
    setMediaArmed(false);
    m_videoGate.close();
    m_videoPump->invalidate();
    m_monitor->reset();
}

void WickModel::stopTakenAudio()
{
    const auto& live = m_show.liveItem();
    if (m_mediaArmed && live && live->kind == TimelineItem::Kind::video) {
        const auto end = m_movie->audioEndFrame();
        const double elapsedFrames = m_movie->elapsed() * kAudioRate;
        if (!end || double(*end) > elapsedFrames)
            feedSend(Kind::endAudio, 0, std::llround(elapsedFrames), QByteArray());
    }
    m_monitor->reset();
}

void WickModel::beginPairedTake(const TimelineItem& item)
{
    m_videoPump->invalidate();
    m_videoGate.open(m_show.liveToken());
    m_monitor->reset();
    setMediaArmed(m_mediaConnected);
    if (!m_mediaArmed)
        return;
    const bool movie = item.kind == TimelineItem::Kind::video;
    feedReset(movie && m_movie->hasAudio());
    if (movie || !m_mediaFeed)
        return;
    prepareStillPicture(item.slide.png, m_show.liveToken());
}

void WickModel::prepareStillPicture(const QByteArray& png, const Uuid& token)
{
    // Decoding and re-encoding the picture takes long for a large slide, so it is made on the
    // pool, usually while the slide is in Preview, and the Take reaches every other output at
    // once. When that picture is not ready yet, this Take's own is made at once at the quick
    // effort (the same pixels in a larger file) rather than waiting for the smallest; the one in
    // flight is left to finish for a later Take of the slide. What the feed receives does not
    // change otherwise: the picture is sent at once when it is already made, else as soon as it
    // is, before any packet of a later command: those wait behind it in the feed's line, and
    // no command waits for it.
    FeedItem item{m_mediaFeed, {}, {}};
    if (m_previewPicture && sameSlide(m_previewPicture->source, png) && m_previewPicture->picture.isFinished()) {
        item.still = StillPicture{m_previewPicture->picture, token, nullptr, std::nullopt};
        m_feedLine.push_back(std::move(item));
        drainFeedLine();
        return;
    }
    item.still = StillPicture{feedPicture(png, platform::PngWriter::Effort::Live), token, nullptr, png};
    m_feedLine.push_back(std::move(item));
    watchStillPicture(*m_feedLine.back().still);
}

void WickModel::watchStillPicture(StillPicture& still)
{
    auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(this);
    still.watcher = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const auto own = std::find_if(m_feedLine.begin(), m_feedLine.end(), [&](const FeedItem& item) {
            return item.still && item.still->watcher == watcher;
        });
        if (own == m_feedLine.end())
            return;
        StillPicture& still = *own->still;
        if (still.quick && !still.picture.result()) {
            // The quick picture did not fit the feed: the smallest effort's may.
            still.picture = smallestPicture(*still.quick);
            still.quick.reset();
            watchStillPicture(still);
            return;
        }
        drainFeedLine();
    });
    watcher->setFuture(still.picture);
}

QFuture<std::optional<QByteArray>> WickModel::smallestPicture(const QByteArray& png)
{
    if (m_previewPicture && sameSlide(m_previewPicture->source, png))
        return m_previewPicture->picture;
    return feedPicture(png, platform::PngWriter::Effort::Smallest);
}

void WickModel::feedSend(Kind kind, qint64 micros, qint64 frame, const QByteArray& payload)
{
    if (!m_mediaFeed)
        return;
    if (m_feedLine.empty())
        m_mediaFeed->send(kind, micros, frame, payload);
    else
        m_feedLine.push_back(FeedItem{m_mediaFeed, std::nullopt, FeedPacket{kind, micros, frame, payload, {}}});
}

void WickModel::feedReset(bool audioExpected)
{
    if (!m_mediaFeed)
        return;
    if (m_feedLine.empty())
        m_mediaFeed->reset(audioExpected);
    else
        m_feedLine.push_back(FeedItem{m_mediaFeed, std::nullopt, FeedPacket{Kind::reset, 0, 0, {}, audioExpected}});
}

bool WickModel::stopFollows() const
{
    if (m_feedLine.empty() || m_feedLine.front().still || m_feedLine.front().packet.reset ||
        m_feedLine.front().feed != m_mediaFeed)
        return false;
    const Kind kind = m_feedLine.front().packet.kind;
    return kind == Kind::clear || kind == Kind::blackout || kind == Kind::disabled;
}

void WickModel::drainFeedLine()
{
    while (!m_feedLine.empty()) {
        FeedItem& front = m_feedLine.front();
        if (front.still && !(front.still->picture.isFinished() &&
                             (!front.still->quick || front.still->picture.result())))
            return;  // its watcher drains the line once it is made
        FeedItem item = std::move(front);
        m_feedLine.pop_front();
        if (!m_mediaFeed || m_mediaFeed != item.feed)
            continue;
        if (!item.still) {
            if (item.packet.reset)
                m_mediaFeed->reset(*item.packet.reset);
            else
                m_mediaFeed->send(item.packet.kind, item.packet.micros, item.packet.frame, item.packet.payload);
            continue;
        }
        if (const std::optional<QByteArray> picture = item.still->picture.result()) {
            m_mediaFeed->send(Kind::picture, 0, 0, *picture);
            continue;
        }
        setMediaStatus(QStringLiteral("Feed cleared: picture exceeded its limit."));
        setError(QStringLiteral("This image exceeds the paired feed limits. Output is not transmitted."));
        if (m_mediaArmed && m_show.liveToken() == item.still->token) {
            // The refused Take's own feed: as if the picture had been refused during the Take.
            cancelTransport();
            stopPairedOutput(Kind::clear);
            if (const auto& live = m_show.liveItem())
                setStatus(QStringLiteral("Showing %1. Manual advancement.").arg(live->title()));
        } else if (!stopFollows()) {
            // A later Take has armed the feed since: the clear goes in the refused picture's
            // place. A later Clear, Blackout or Disable next in line says it itself.
            m_mediaFeed->send(Kind::clear, 0, 0, QByteArray());
        }
    }
}

bool WickModel::timingArmed() const
{
    const auto& live = m_show.liveItem();
    return live && live->advance.seconds() && m_show.automationArmed();
}

QString WickModel::pendingOutputSentence() const
{
    if (m_pendingTake)
        return QStringLiteral("Preparing %1\u2026 Previous output is held.").arg(*m_pendingTake);
    if (timingArmed())
        return QStringLiteral("Automatic timing is armed.");
    return {};
}

void WickModel::setPendingTake(const std::optional<QString>& title)
{
    change(m_pendingTake, title, this, &WickModel::pendingTakeChanged);
}

void WickModel::afterTake()
{
    publish();
    const auto& live = m_show.liveItem();
    const bool automatic = timingArmed();
    setStatus(QStringLiteral("Showing %1. %2")
                  .arg(live ? live->title() : QStringLiteral("item"),
                       automatic ? QStringLiteral("Automatic timing is armed.") : QStringLiteral("Manual advancement.")));
    if (!automatic)
        return;
    cancelAdvance();
    const Uuid itemID = live->id();
    const Uuid token = m_show.automationToken();
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::chrono::milliseconds(std::llround(*live->advance.seconds() * 1000)));
    connect(timer, &QTimer::timeout, this, [this, timer, itemID, token] {
        if (m_advanceTask == timer)
            m_advanceTask = nullptr;
        timer->deleteLater();
        if (m_onlinePNG || !m_show.canAutomate(itemID, token))
            return;
        next();
    });
    m_advanceTask = timer;
    timer->start();
}

void WickModel::takeItem(const Uuid& itemID)
{
    const std::optional<TimelineItem> item = findItem(m_show.document(), itemID);
    if (!item || !item->canTake()) {
        setError(blockedError);
        return;
    }
    stopTakenAudio();
    m_videoGate.close();
    m_videoPump->invalidate();
    // May come back into onlineFrame, which changes the output mode: nothing of the timeline is
    // held across it.
    m_google->pauseOnline();
    setOnlinePNG(std::nullopt);
    cancelTransport();
    m_movie->holdForReplacement();
    const Uuid request = Uuid::random();
    setTransportRequest(request);

    if (item->kind == TimelineItem::Kind::video) {
        CancellationToken cancel;
        m_takeTask = cancel;
        setPendingTake(item->title());
        setStatus(pendingOutputSentence());
        takeMovie(request, *item, m_mediaDirectory, cancel);
        return;
    }
    if (!mutateShow([&](MagneticTimeline& show) { return show.take(itemID); }))
        return;
    m_movie->stop(false);
    setMoviePNG(std::nullopt);
    m_endedToken.reset();
    beginPairedTake(*item);
    pruneMedia();
    afterTake();
}

QCoro::Task<void> WickModel::takeMovie(Uuid request, TimelineItem item, QString media, CancellationToken cancel)
{
    const PreparationMark mark;
    const LifeRef life = m_life;
    auto current = [&]() { return !life.expired() && !cancel.isCancelled() && m_transportRequest == request; };
    std::optional<QString> failure;
    QString path;
    if (const std::optional<QString> verified = verifiedAhead(item)) {
        path = *verified;
    } else {
        try {
            auto work = [video = *item.video, media, verify = m_services.verifyMovie] { return verify(video, media); };
            path = co_await platform::runOnThreadPool(std::move(work));
        } catch (...) {
            failure = failureSentence(std::current_exception());
        }
        if (!current())
            co_return;
    }
    if (!failure) {
        try {
            co_await m_movie->prepare(path, *item.video, cancel);
        } catch (const Cancelled&) {
            co_return;
        } catch (...) {
            failure = failureSentence(std::current_exception());        }
        if (!current())
            co_return;
    }
    m_takeTask.reset();
    setPendingTake(std::nullopt);
    if (failure) {
        m_movie->holdForReplacement();
        setError(*failure);
        setStatus(kPreparationFailed);
        co_return;
    }
    const Uuid id = item.id();
    const bool taken = findItem(m_show.document(), id).has_value() &&
                       mutateShow([&](MagneticTimeline& show) { return show.take(id); });
    if (!taken) {
        if (m_movie->preparedReady())
            m_movie->holdForReplacement();
        setStatus(kNotTaken);
        co_return;
    }
    setMoviePNG(std::nullopt);
    m_endedToken.reset();
    beginPairedTake(item);
    m_movie->start(m_show.liveToken());
    pruneMedia();
    afterTake();
}

std::optional<platform::FileStatus> WickModel::regularFileStatus(const QString& path)
{
    try {
        const std::optional<platform::FileStatus> status = platform::FileOps::system().linkStatus(path);
        if (status && status->type == platform::FileStatus::Type::Regular)
            return status;
    } catch (const OperatorError&) {
    }
    return std::nullopt;
}

std::optional<QString> WickModel::verifiedAhead(const TimelineItem& item) const
{
    if (!m_previewMovie || !m_previewMovie->path || m_previewMovie->item != item.id() || !item.video ||
        m_previewMovie->video != *item.video)
        return std::nullopt;
    // Any write to the file since its contents were checked changes its change time.
    const std::optional<platform::FileStatus> now = regularFileStatus(*m_previewMovie->path);
    if (!now || !now->sameVersion(m_previewMovie->identity))
        return std::nullopt;
    return m_previewMovie->path;
}

void WickModel::preparePreviewMovie()
{
    const std::optional<TimelineItem> item = m_show.previewItem();
    const auto& live = m_show.liveItem();
    // Not the movie on air: its retake would open a second copy beside the one playing.
    const bool onAir = m_show.mode() == Mode::slide && live;
    const bool wanted = item && item->kind == TimelineItem::Kind::video && item->video && item->canTake() &&
                        !(onAir && live->id() == item->id());
    if (m_previewMovie && wanted && m_previewMovie->item == item->id() && m_previewMovie->video == *item->video)
        return;
    dropPreviewMovie();
    if (!wanted)
        return;
    CancellationToken cancel;
    m_previewMovie = PreviewMovie{item->id(), *item->video, cancel, std::nullopt, {}};
    prepareMovieAhead(*item->video, m_mediaDirectory, cancel);
}

void WickModel::dropPreviewMovie()
{
    if (!m_previewMovie)
        return;
    // The feed's first picture of the movie just taken is what its Take sends first.
    const auto& live = m_show.liveItem();
    if (!(m_show.mode() == Mode::slide && live && live->id() == m_previewMovie->item))
        m_videoPump->dropFirst();
    m_previewMovie->cancel.cancel();
    m_previewMovie.reset();
    m_movie->dropAhead();
}

QCoro::Task<void> WickModel::prepareMovieAhead(TimelineVideo video, QString media, CancellationToken cancel)
{
    const PreparationMark mark;
    const LifeRef life = m_life;
    auto current = [&] { return !life.expired() && !cancel.isCancelled(); };
    struct Verified {
        QString path;
        platform::FileStatus identity;
    };
    std::optional<Verified> verified;
    try {
        auto work = [video, media, verify = m_services.verifyMovie]() -> std::optional<Verified> {
            const std::optional<platform::FileStatus> before = regularFileStatus(QDir(media).filePath(video.filename));
            const QString path = verify(video, media);
            const std::optional<platform::FileStatus> after = regularFileStatus(path);
            if (!before || !after || !before->sameVersion(*after))
                return std::nullopt;
            return Verified{path, *after};
        };
        verified = co_await platform::runOnThreadPool(std::move(work));
    } catch (...) {
        // The Take verifies the movie itself and says what is wrong with it.
        co_return;
    }
    if (!current() || !verified)
        co_return;
    m_previewMovie->path = verified->path;
    m_previewMovie->identity = verified->identity;
    // Starting the feed's encoder takes about as long as opening the movie: begun as soon as the
    // size of its pictures is known.
    auto measured = [this, life, cancel](QSize) {
        if (!life.expired() && !cancel.isCancelled())
            prepareFeedEncoder();
    };
    co_await m_movie->prepareAhead(verified->path, video, cancel, measured);
    // Then its first picture, a keyframe with its parameter sets, is encoded ahead too.
    if (current())
        prepareFeedEncoder();
}

void WickModel::prepareFeedEncoder()
{
    if (!m_mediaConnected)
        return;
    // The first tick hands the first picture on at its own time, 0 s for a movie that starts at
    // its beginning; one of another time finds no picture ahead and is encoded at the Take.
    if (const std::optional<platform::FeedPicture> first = m_movie->aheadFirstPicture())
        m_videoPump->prepareFirst(*first, 0);
    else if (const std::optional<QSize> size = m_movie->aheadPictureSize())
        m_videoPump->prepare(size->width(), size->height());
}

void WickModel::next()
{
    if (m_onlinePNG) {
        setError(QStringLiteral("Advance live Google Slides in its selected browser window. Use an offline snapshot to "
                                "interleave individual slides."));
        return;
    }
    // Where a Next that holds the output stops automatic advancement, its status says so: only
    // when the live item was to advance by itself (a Take arms every item, a manual one too).
    const bool wasArmed = timingArmed();
    cancelTransport();
    if (m_show.cursorWasRemoved()) {
        setStatus(wasArmed ? QStringLiteral("The current output item was removed. Automatic advancement stopped; "
                                            "select and Take an item to choose the new position.")
                           : QStringLiteral("The current output item was removed. Select and Take an item to choose "
                                            "the new position."));
        return;
    }
    const std::optional<TimelineItem> following = m_show.nextItem();
    if (!following) {
        setStatus(wasArmed ? QStringLiteral("End of timeline. Current output is held; automatic advancement stopped.")
                           : QStringLiteral("End of timeline. Current output is held."));
        return;
    }
    const Uuid id = following->id();
    mutateShow([&](MagneticTimeline& show) { show.select(id); });
    if (following->canTake()) {
        takeItem(id);
        return;
    }
    const QString blocked =
        wasArmed ? QStringLiteral("Next item is blocked. Output held; nothing was skipped; automatic advancement "
                                  "stopped.")
                 : QStringLiteral("Next item is blocked. Output held; nothing was skipped.");
    setStatus(blocked);
    setError(blocked);
}

void WickModel::outputCommand(Kind kind, bool blackout, Mode mode, const QString& status)
{
    // A connected receiver shows what the other outputs show, armed or not: these packets carry
    // no picture, and only a Take arms the feed again.
    if (!m_mediaArmed && m_mediaConnected)
        feedSend(kind, 0, 0, QByteArray());
    stopPairedOutput(kind);
    m_google->pauseOnline();
    setOnlinePNG(std::nullopt);
    setMoviePNG(std::nullopt);
    cancelTransport();
    m_movie->stop(blackout);
    mutateShow([&](MagneticTimeline& show) { show.setOutput(mode); });
    setStatus(status);
    publish();
}

void WickModel::clear()
{
    outputCommand(Kind::clear, false, Mode::clear, QStringLiteral("Output cleared. Automatic advancement stopped."));
}

void WickModel::blackout()
{
    outputCommand(Kind::blackout, true, Mode::blackout, QStringLiteral("Blackout. Automatic advancement stopped."));
}

void WickModel::disable()
{
    outputCommand(Kind::disabled, false, Mode::disabled,
                  QStringLiteral("Output disabled. Automatic advancement stopped."));
}

void WickModel::onlineFrame(const std::optional<QByteArray>& png, QSize size, bool onAir)
{
    if (onAir && png) {
        if (!m_onlinePNG) {
            stopPairedOutput(Kind::disabled);
            cancelTransport();
            m_movie->stop(false);
            setMoviePNG(std::nullopt);
            mutateShow([](MagneticTimeline& show) { show.setOutput(Mode::clear); });
            // A movie being prepared was dropped and automation stopped: say so.
            setStatus(QStringLiteral("Live Google window on air. Automatic advancement stopped."));
        }
        // The size the capture gave: decoding a frame of up to 1920 x 1080 to learn it would hold
        // the main thread for more than a 60 Hz frame, several times a second.
        setOnlineDimensions(size.isEmpty() ? Size{1920, 1080} : Size{double(size.width()), double(size.height())});
        setOnlinePNG(png);
    } else {
        const bool wasOnAir = m_onlinePNG.has_value();
        setOnlinePNG(std::nullopt);
        cancelTransport();
        m_movie->stop(false);
        mutateShow([](MagneticTimeline& show) { show.setOutput(Mode::clear); });
        if (wasOnAir)
            setStatus(QStringLiteral("Live Google window left the output. Output cleared; automatic advancement "
                                     "stopped."));
    }
    publish();
}

void WickModel::movieFrame(const QByteArray& png, const Uuid& token)
{
    if (m_onlinePNG || token != m_show.liveToken())
        return;
    // Measured on the pool, the first picture of a Take too. The latest picture waits while one is
    // measured; those it replaces are never shown.
    m_waitingMoviePicture = MoviePicture{png, token};
    if (!m_measuringMoviePictures)
        showMoviePictures();
}

QCoro::Task<void> WickModel::showMoviePictures()
{
    // Like a preparation, this resumes only from the event loop: counted so that teardown lets it end.
    const PreparationMark mark;
    const LifeRef life = m_life;
    m_measuringMoviePictures = true;
    while (m_waitingMoviePicture) {
        const MoviePicture picture = std::move(*m_waitingMoviePicture);
        m_waitingMoviePicture.reset();
        const Size size = co_await measuredOnPool(picture.png);
        if (life.expired())
            co_return;
        // Whatever changed the output meanwhile wins: another Take, an output command, the live
        // window, the movie's end with its final frame.
        if (m_onlinePNG || picture.token != m_show.liveToken() || m_endedToken == picture.token)
            continue;
        setMovieDimensions(size);
        setMoviePNG(picture.png);
        publish();
    }
    m_measuringMoviePictures = false;
}

QCoro::Task<void> WickModel::movieEnded(std::optional<QByteArray> finalFrame, Uuid token)
{
    // The final frame is measured on the pool like every movie picture; the end is then handled
    // by what holds once it is (a command given meanwhile wins, as over any late end).
    // A frame of another Take, or of a movie already ended, is dropped by videoEnded unmeasured.
    Size size{1280, 720};
    if (finalFrame && token == m_show.liveToken() && m_endedToken != token) {
        const PreparationMark mark;
        const LifeRef life = m_life;
        size = co_await measuredOnPool(*finalFrame);
        if (life.expired())
            co_return;
    }
    videoEnded(finalFrame, token, size);
}

void WickModel::videoEnded(const std::optional<QByteArray>& finalFrame, const Uuid& token,
                           Size finalSize)
{
    const auto& live = m_show.liveItem();
    if (token != m_show.liveToken() || m_onlinePNG || m_show.mode() != Mode::slide || !live ||
        live->kind != TimelineItem::Kind::video || m_endedToken == token)
        return;
    if (m_mediaArmed && m_movie->hasAudio() && !m_movie->audioEndFrame())
        feedSend(Kind::endAudio, 0, std::llround(m_movie->duration() * kAudioRate), QByteArray());
    m_endedToken = token;
    if (finalFrame) {
        setMovieDimensions(finalSize);
        setMoviePNG(finalFrame);
        publish();
    }
    if (!m_show.automationArmed()) {
        setStatus(QStringLiteral("Final frame held. Automatic advancement is disarmed; retake to rearm."));
        return;
    }
    const TimelineItem item = *m_show.liveItem();
    switch (item.videoEnding) {
    case VideoEnding::clear:
        clear();
        setStatus(QStringLiteral("Video ended. Output cleared; advance manually when ready."));
        break;
    case VideoEnding::next:
        next();
        break;
    case VideoEnding::hold:
        if (item.advance.isManual()) {
            mutateShow([](MagneticTimeline& show) { show.disarmAutomation(); });
            setStatus(QStringLiteral("Final video frame held. Advance manually when ready."));
        } else {
            setStatus(QStringLiteral("Final video frame held until the item's automatic timer advances."));
        }
        break;
    }
}

void WickModel::movieError(const QString& sentence, const Uuid& token)
{
    if (token != m_show.liveToken() || m_onlinePNG)
        return;
    clear();
    setError(sentence);
    setStatus(sentence);
}

} // namespace wick
