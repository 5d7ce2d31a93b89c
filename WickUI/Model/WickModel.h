#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Files/FileOps.h"
#include "Platform/Threads/CancellationToken.h"
#include "Platform/Imaging/PngWriter.h"
#include "Platform/Media/FeedPicture.h"
#include "WickCore/Feed/PresentationFrameGate.h"
#include "WickCore/Feed/PresentationPacket.h"
#include "WickCore/Show/CleanFrame.h"
#include "WickCore/Show/ImportResult.h"
#include "WickCore/Show/MagneticTimeline.h"
#include "WickCore/Show/TimelineInsertion.h"
#include "WickUI/Model/GoogleHandOff.h"
#include "WickUI/Movie/NativeMovieOutput.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

class QTimer;

namespace wick {

class LoopbackOutput;
class Pasteboard;
class PresentationFeedServer;
class PresentationMonitor;
class PresentationVideoPump;
class TimelineMoviePlayer;

// The open and save panels, behind a port so that tests choose for the operator. Each call is
// modal and answers nothing when the operator cancels.
class FilePanels {
public:
    virtual ~FilePanels() = default;
    virtual std::optional<QStringList> chooseFiles() = 0;
    virtual std::optional<QString> choosePackageToOpen() = 0;
    virtual std::optional<QString> choosePackageToSave(const QString& proposedName) = 0;
};

// The parts the model makes for itself, replaceable so tests can use their own: the movie player
// and the monitor (made as the model's children), the clipboard, the file panels, and the long
// waits of the model.
struct WickModelServices {
    std::function<TimelineMoviePlayer*(QObject* parent)> makePlayer;
    std::function<PresentationMonitor*(QObject* parent)> makeMonitor;
    std::function<std::shared_ptr<PresentationFeedServer>()> makeFeed;
    Pasteboard* pasteboard = nullptr;   // the application's clipboard when absent; not owned
    std::shared_ptr<FilePanels> panels; // Qt's own dialogs when absent
    // A copied connection address is taken off the clipboard after this long.
    std::chrono::milliseconds clipboardLifetime{60'000};
    // A drop whose reading has not finished after this long is given up.
    std::chrono::milliseconds dropTimeout{15'000};
    // The clock both spans are counted on, through suspend: BootClock when absent.
    const platform::Clock* waitClock = nullptr;
    // Makes the feed's picture of a still slide at an effort (PresentationFeedImage::bounded when
    // absent); called on the thread pool.
    std::function<QByteArray(QByteArrayView png, platform::PngWriter::Effort effort)> makeFeedPicture;
    // Checks a movie of the session media folder against its record and gives its path
    // (TimelinePackage::verifiedWorkingMovie when absent); called on the thread pool.
    std::function<QString(const TimelineVideo& video, const QString& media)> verifyMovie;
};

// The one application model: owns the timeline and every output, carries out every operator
// command, and is the only place where the output changes. Main thread only. Each observed field
// has a signal that fires only when its value changes (the timeline, the import reports and the
// two picture sizes at every assignment, every timeline operation once even when it fails); the
// derived values have signals of their own that fire with the fields they read.
class WickModel final : public QObject {
    Q_OBJECT
public:
    using Uuid = platform::Uuid;
    using Size = std::pair<double, double>;

    // Sentences and limits the commands use.
    static inline const QString initialStatus =
        QStringLiteral("Manual advancement. Select an item for Preview, then Take.");
    static inline const QString feedStoppedStatus = QStringLiteral("Paired audio/video feed stopped.");
    static inline const QString serverStoppedStatus = QStringLiteral("Stopped \u2014 local test only");
    static inline const QString blockedError =
        QStringLiteral("This item is blocked. Review compatibility or create an explicit static fallback.");
    static inline const QString editedStatus =
        QStringLiteral("Timeline updated. Output unchanged; automatic advancement cancelled until the next Take.");
    static constexpr int maximumBatch = 32;
    static constexpr qint64 maximumShortcutBytes = 32'768;

    // GOOGLE is owned; a Google Slides model over the user's cache when absent. DEMO puts the generated welcome deck on the
    // first timeline. MEDIA is the session media folder (a fresh temporary path when absent);
    // PUMP the feed's picture encoder (a new one when absent).
    WickModel(std::unique_ptr<GoogleHandOff> google = nullptr, bool demo = true,
              std::optional<QString> mediaDirectory = std::nullopt,
              std::shared_ptr<PresentationVideoPump> feedVideoPump = nullptr, WickModelServices services = {},
              QObject* parent = nullptr);
    ~WickModel() override;

    // The movie preparations of models (ahead, or for a Take) that have not ended yet, also of
    // models already gone: a preparation resumes only from the event loop, finds its model gone
    // and ends then.
    static int preparationsRunning();
    // Runs the event loop until every preparation that models left behind has ended, for at most
    // LIMIT. For the application's teardown, after its model has gone, so that no preparation is
    // left suspended (and its memory with it) when the process ends. Main thread only.
    static void letPreparationsEnd(std::chrono::milliseconds limit);

    // Stored state the views read.
    const MagneticTimeline& show() const { return m_show; }
    const QList<ImportResult>& reports() const { return m_reports; }
    const std::optional<QString>& error() const { return m_error; }
    // The file, package or link the error is about, when it is about one: the alert names it
    // beside the sentence, which stays as it is.
    const std::optional<QString>& errorSubject() const { return m_errorSubject; }
    void setError(const std::optional<QString>& error, const std::optional<QString>& subject = std::nullopt);
    GoogleHandOff& google() const { return *m_google; }
    TimelineMoviePlayer* movie() const { return m_movie; }
    PresentationMonitor* monitor() const { return m_monitor; }
    const std::optional<QString>& mediaAddress() const { return m_mediaAddress; }
    const QString& mediaStatus() const { return m_mediaStatus; }
    bool mediaRunning() const { return m_mediaRunning; }
    const QString& mediaPictureDiagnostics() const { return m_mediaPictureDiagnostics; }
    bool importing() const { return m_importing; }
    bool saving() const { return m_saving; }
    bool dirty() const { return m_dirty; }
    const std::optional<QString>& projectURL() const { return m_projectURL; }
    const QString& status() const { return m_status; }
    const TimelineInsertion& insertion() const { return m_insertion; }
    void setInsertion(const TimelineInsertion& insertion);
    bool googleSheetRequested() const { return m_googleSheetRequested; }
    void setGoogleSheetRequested(bool requested);
    bool serving() const { return m_serving; }
    const QString& serverStatus() const { return m_serverStatus; }
    bool loadingDrop() const { return m_loadingDrop; }
    quint64 outputSequence() const { return m_outputSequence; }
    const QString& mediaDirectory() const { return m_mediaDirectory; }
    const std::optional<Uuid>& pendingGoogleSection() const { return m_pendingGoogleSection; }
    const std::optional<Uuid>& pendingGoogleItem() const { return m_pendingGoogleItem; }
    bool mediaConnected() const { return m_mediaConnected; }
    bool mediaArmed() const { return m_mediaArmed; }
    // An open, save or file panel of the model is being shown.
    bool panelOpen() const { return m_panelOpen; }
    // The title of the movie whose Take is being prepared, while one is.
    const std::optional<QString>& pendingTake() const { return m_pendingTake; }

    // Derived values.
    bool working() const { return m_importing || m_saving || m_loadingDrop; }
    CleanFrame cleanFrame() const;
    std::optional<NativeMovieKey> nativeMovieKey() const;
    CleanFrame previewFrame() const;
    QString liveLabel() const;
    QString insertionLabel() const;
    // Automation is armed and the live item advances by itself after its seconds.
    bool timingArmed() const;
    // What is about to change the output by itself, as the status line says it ("Preparing
    // TITLE… Previous output is held.", "Automatic timing is armed."); empty when nothing is.
    QString pendingOutputSentence() const;
    QMap<QString, double> mediaPictureStatistics() const;
    QMap<QString, double> mediaVideoStatistics() const;
    bool mediaReadyForTake() const { return m_mediaConnected; }
    // The local test output's address while it serves.
    std::optional<QUrl> outputURL() const;

    // Preview, Take and the output commands.
    void select(const std::optional<Uuid>& itemID);
    void take();
    void next();
    void clear();
    void blackout();
    void disable();

    // Editing.
    void rename(const QString& title);
    void addSlide(const QString& title, const QString& body);
    void update(const TimelineItem& item);
    void notes(const QString& text);
    void staticFallback();
    void insertAfterSelected();
    void moveSelected(int offset);
    void remove(const Uuid& itemID);
    void removeGroup(const Uuid& sectionID);
    void toggle(const Uuid& sectionID);
    void move(const Uuid& id, const TimelineInsertion& destination, bool group);

    // The paired feed and the local test output.
    void startMediaFeed();
    void stopMediaFeed();
    void copyMediaAddress();
    void clearMediaClipboard();
    void startServer();
    void stopServer();
    void copyOutputURL();

    // Imports.
    void chooseFile();
    void importURLs(const QList<QUrl>& urls, const TimelineInsertion& place);
    // The Google Slides link a shortcut file (gslides, webloc, url) holds; throws its sentence.
    static QString linkFile(const QString& path);
    // Brackets the reading of a drop: a token while not working, true only for the current one.
    std::optional<Uuid> beginDrop();
    bool finishDrop(const Uuid& token);
    // Opens the Google sheet on a placeholder deck or item.
    void prepareGoogle(const TimelineSection& section);
    void prepareGoogleItem(const TimelineItem& item);

    // Files.
    void newTimeline();
    void chooseOpen();
    void open(const QString& package);
    // A package another program asked to open, once the operator answered its question (or
    // nothing could be lost): as open(), but a Take being prepared and an armed automatic
    // advance are cancelled at once (the question said so), and a package that cannot be opened
    // is told on the status line, by its name, without an alert over the show (nothing from
    // outside may stand in the operator's way).
    void openFromOutside(const QString& package);
    // A package another program asked to open that could not be: the status line says so by
    // NAME, with the sentence WHY, and AFTER (what was cancelled for it, if anything).
    void outsideOpenRefused(const QString& name, const QString& why, const QString& after = {});
    // The operator declined (or let go) the request to open PACKAGE from outside: the status line
    // says so, with what is still pending on the output beside it.
    void outsideOpenDeclined(const QString& package);
    void chooseSave(std::function<void(bool)> completion = nullptr);
    void save(const QString& target, std::function<void(bool)> completion = nullptr);

    // Classifies an output failure sentence for diagnostics.
    static int diagnosticFailureCategory(const std::optional<QString>& message, bool receiverReady);
    // The proposed package name for an event titled TITLE: no "/" or NUL, at most 255 bytes.
    static QString proposedPackageName(const QString& title);
    // The sentence of a failed save of DOCUMENT to TARGET: a failure of the file system is told by
    // the package's name and what failed in it, never by the name of a file inside it.
    static QString saveFailureSentence(const std::exception_ptr& failure, const TimelineDocument& document,
                                       const QString& target);

signals:
    void showChanged();
    void reportsChanged();
    void errorChanged();
    void mediaAddressChanged();
    void mediaStatusChanged();
    void mediaRunningChanged();
    void mediaPictureDiagnosticsChanged();
    void mediaConnectedChanged();
    void mediaArmedChanged();
    void importingChanged();
    void savingChanged();
    void dirtyChanged();
    void projectURLChanged();
    void statusChanged();
    void insertionChanged();
    void googleSheetRequestedChanged();
    void servingChanged();
    void serverStatusChanged();
    void loadingDropChanged();
    void outputSequenceChanged();
    void pendingGoogleSectionChanged();
    void pendingGoogleItemChanged();
    // Derived.
    void workingChanged();
    void cleanFrameChanged();
    void nativeMovieKeyChanged();
    void previewFrameChanged();
    void liveLabelChanged();
    void insertionLabelChanged();
    // New or a successful Open put another timeline in place of the one shown.
    void timelineReplaced();
    void pendingTakeChanged();

private:
    struct Life {
        WickModel* model;
    };
    using LifeRef = std::weak_ptr<Life>;
    // Counts one preparation from its start to its end (its coroutine frame's life).
    struct PreparationMark {
        PreparationMark();
        ~PreparationMark();
        PreparationMark(const PreparationMark&) = delete;
        PreparationMark& operator=(const PreparationMark&) = delete;
    };

    // Runs OPERATION on the timeline and announces the change, also when it throws.
    template <typename Operation>
    decltype(auto) mutateShow(Operation&& operation);
    void showMutated();

    void setStatus(const QString& status);
    void setMediaAddress(const std::optional<QString>& address);
    void setMediaStatus(const QString& status);
    void setMediaRunning(bool running);
    void setMediaPictureDiagnostics(const QString& text);
    void setMediaConnected(bool connected);
    void setMediaArmed(bool armed);
    void setImporting(bool importing);
    void setSaving(bool saving);
    void setDirty(bool dirty);
    void setProjectURL(const std::optional<QString>& url);
    void setServing(bool serving);
    void setServerStatus(const QString& status);
    void setOnlinePNG(const std::optional<QByteArray>& png);
    void setMoviePNG(const std::optional<QByteArray>& png);
    void setMovieDimensions(Size size);
    void setOnlineDimensions(Size size);
    void setOutputSequence(quint64 sequence);
    void setPendingGoogleSection(const std::optional<Uuid>& id);
    void setPendingGoogleItem(const std::optional<Uuid>& id);
    void setTransportRequest(const Uuid& token);
    void setReports(const QList<ImportResult>& reports);
    void setLoadingDrop(bool loading);
    static QString editingLink(const QString& googleDeckID);
    // The operator sentence of what a background task threw.
    static QString failureSentence(const std::exception_ptr& failure);
    // A new session media folder path in the temporary directory; the folder is not made.
    static QString freshMediaDirectory();
    void removeAndReset(const std::function<void(MagneticTimeline&)>& operation);
    void setShow(MagneticTimeline show);

    void installCallbacks();

    // Steps every output change shares.
    void cancelTransport();
    void publish();
    void pruneMedia();
    void stopPairedOutput(PresentationPacket::Kind kind);
    void beginPairedTake(const TimelineItem& item);
    // The feed's picture of a still Take, made on the pool and sent (or refused) once it is
    // ready; the packets of later commands wait behind it in the feed's line.
    void prepareStillPicture(const QByteArray& png, const Uuid& token);
    struct StillPicture;
    void watchStillPicture(StillPicture& still);
    // Send to the feed, or queue behind a still picture still being made.
    void feedSend(PresentationPacket::Kind kind, qint64 micros, qint64 frame, const QByteArray& payload);
    void feedReset(bool audioExpected);
    // Sends what the line holds up to the first still picture not made yet.
    void drainFeedLine();
    // Whether the next in line is a Clear's, Blackout's or Disable's packet.
    bool stopFollows() const;
    // The smallest feed picture of PNG: the one made for Preview when it is of this slide.
    QFuture<std::optional<QByteArray>> smallestPicture(const QByteArray& png);
    // The feed picture of PNG at EFFORT, made on the pool; none when it cannot be made.
    QFuture<std::optional<QByteArray>> feedPicture(const QByteArray& png, platform::PngWriter::Effort effort);
    static bool sameSlide(const QByteArray& a, const QByteArray& b);
    // Makes the feed's picture of the still in Preview ahead of its Take while a receiver is
    // connected; runs whenever the timeline or the connection changes.
    void preparePreviewPicture();
    void startPreviewPicture(const QByteArray& png);
    // Prepares the movie in Preview ahead of its Take (verified, opened and its first picture
    // decoded), and drops what was prepared for an earlier Preview; runs whenever the timeline
    // changes.
    void preparePreviewMovie();
    // Forgets the movie prepared ahead and whatever was made ahead of it.
    void dropPreviewMovie();
    QCoro::Task<void> prepareMovieAhead(TimelineVideo video, QString media, platform::CancellationToken cancel);
    // Readies the feed's encoder for the movie prepared ahead while a receiver is connected.
    void prepareFeedEncoder();
    // The verified path of ITEM's movie when it was verified ahead and the file is as it was then.
    std::optional<QString> verifiedAhead(const TimelineItem& item) const;
    void stopTakenAudio();
    void afterTake();
    void setPendingTake(const std::optional<QString>& title);
    void takeItem(const Uuid& itemID);
    QCoro::Task<void> takeMovie(Uuid request, TimelineItem item, QString media, platform::CancellationToken cancel);
    void outputCommand(PresentationPacket::Kind kind, bool blackout, CleanFrame::Mode mode, const QString& status);
    // The player's end: measures the final frame, then hands it to videoEnded.
    QCoro::Task<void> movieEnded(std::optional<QByteArray> finalFrame, Uuid token);
    // FINALSIZE: the final frame's size, measured by movieEnded.
    void videoEnded(const std::optional<QByteArray>& finalFrame, const Uuid& token, Size finalSize);
    // SIZE: the frame's pixel size as the capture encoded it; the frame is never decoded here.
    void onlineFrame(const std::optional<QByteArray>& png, QSize size, bool onAir);
    void offlineSlides(const QList<Slide>& slides);
    void offlineSnapshot(const GoogleSnapshot& manifest, const QList<Slide>& slides);
    void movieFrame(const QByteArray& png, const Uuid& token);
    // Measures the movie pictures handed on, one at a time, and shows each that is still current.
    QCoro::Task<void> showMoviePictures();
    void movieError(const QString& sentence, const Uuid& token);
    void cancelAdvance();
    // The clock the clipboard lifetime and the drop time-out are counted on.
    const platform::Clock& waitClock() const;

    // The feed's handlers.
    void movieAudio(const QByteArray& block, qint64 firstFrame, const Uuid& token);
    void movieAudioEnd(qint64 endFrame, const Uuid& token);
    void movieSourceFrame(const platform::FeedPicture& picture, double seconds, const Uuid& token);
    void pictureEncoded(const QByteArray& container, double seconds, const Uuid& token, quint64 counter);
    void pictureFailed(const Uuid& token, quint64 counter);
    void feedConnected();
    void feedDisconnected();
    void feedStartFailed();
    void localOutputFailed(const QString& description);

    // Editing.
    void committed();
    // Inserts the decks and runs the committed-edit tail; a refusal is thrown, nothing inserted.
    void accept(const QList<TimelineSection>& sections, const TimelineInsertion& place);
    void edit(const std::function<void(MagneticTimeline&)>& operation);

    QCoro::Task<void> importBatch(QList<QUrl> urls, QString media, TimelineInsertion place);
    // Runs SHOW, which shows one of the panels, with panelOpen() true meanwhile.
    template <typename Show>
    auto showingPanel(Show&& show)
    {
        struct Shown {
            bool& open;
            explicit Shown(bool& flag) : open(flag) { open = true; }
            ~Shown() { open = false; }
        } shown(m_panelOpen);
        return show();
    }
    void startOpen(const QString& package, bool fromOutside);
    // CANCELLED: the sentence of what the request from outside cancelled before it was read.
    QCoro::Task<void> openPackage(QString package, bool fromOutside, QString cancelled);
    // Moves the media folder aside at once and deletes it, and lets the show go, on the pool.
    // OWNS_SESSION_FOLDER: the folder around it is this model's own, removed too once empty.
    static void discardInBackground(MagneticTimeline show, const QString& media, bool ownsSessionFolder);
    QCoro::Task<void> savePackage(QString target, std::function<void(bool)> completion);

    // Fields, in the order the model declares them.
    MagneticTimeline m_show;
    QList<ImportResult> m_reports;
    std::optional<QString> m_error;
    std::optional<QString> m_errorSubject;
    std::unique_ptr<GoogleHandOff> m_google;
    TimelineMoviePlayer* m_movie = nullptr;
    PresentationMonitor* m_monitor = nullptr;
    std::optional<QString> m_mediaAddress;
    QString m_mediaStatus = feedStoppedStatus;
    bool m_mediaRunning = false;
    QString m_mediaPictureDiagnostics;
    std::shared_ptr<PresentationFeedServer> m_mediaFeed;
    struct StillPicture {
        QFuture<std::optional<QByteArray>> picture;
        Uuid token;
        QObject* watcher = nullptr;
        // The slide, while PICTURE is its quick picture made for this Take: should that not fit
        // the feed, the smallest one is sent instead.
        std::optional<QByteArray> quick;
    };
    struct FeedPacket {
        PresentationPacket::Kind kind = PresentationPacket::Kind::picture;
        qint64 micros = 0;
        qint64 frame = 0;
        QByteArray payload;
        std::optional<bool> reset;  // a reset, announcing sound or not, instead of a packet
    };
    // What goes to the feed, in order, from a still picture not made yet on: each for the feed it
    // was meant for, dropped when that feed is gone.
    struct FeedItem {
        std::shared_ptr<PresentationFeedServer> feed;
        std::optional<StillPicture> still;
        FeedPacket packet;
    };
    std::deque<FeedItem> m_feedLine;
    // The latest feed picture started for Preview, in flight or ready. Only one is in flight: a
    // Preview that changes meanwhile waits for it, and only the Preview current when it is done
    // is started next.
    struct PreviewPicture {
        QByteArray source;
        QFuture<std::optional<QByteArray>> picture;
        QObject* watcher = nullptr;
    };
    std::optional<PreviewPicture> m_previewPicture;
    // The movie prepared ahead for Preview: its item and record, and once verified its path and
    // what the file was when its contents were checked.
    struct PreviewMovie {
        Uuid item;
        TimelineVideo video;
        platform::CancellationToken cancel;
        std::optional<QString> path;
        platform::FileStatus identity;
    };
    std::optional<PreviewMovie> m_previewMovie;
    // The status of the regular file at PATH (never through a link); none for anything else.
    static std::optional<platform::FileStatus> regularFileStatus(const QString& path);
    bool m_mediaConnected = false;
    bool m_mediaArmed = false;
    std::optional<qint64> m_mediaClipboardChange;
    std::shared_ptr<PresentationVideoPump> m_videoPump;
    PresentationFrameGate m_videoGate;
    bool m_importing = false;
    bool m_saving = false;
    bool m_dirty = false;
    std::optional<QString> m_projectURL;
    QString m_status = initialStatus;
    TimelineInsertion m_insertion = TimelineInsertion::end();
    bool m_googleSheetRequested = false;
    bool m_serving = false;
    QString m_serverStatus = serverStoppedStatus;
    std::optional<QByteArray> m_onlinePNG;
    std::optional<QByteArray> m_moviePNG;
    Size m_movieDimensions{1280, 720};
    Size m_onlineDimensions{1920, 1080};
    quint64 m_outputSequence = 0;
    std::optional<Uuid> m_pendingGoogleSection;
    std::optional<Uuid> m_pendingGoogleItem;
    std::optional<Uuid> m_dropToken;
    bool m_loadingDrop = false;
    bool m_panelOpen = false;
    Uuid m_transportRequest = Uuid::random();
    QString m_mediaDirectory;
    // The folder around the media folder was made for this model (removed at teardown when empty).
    bool m_ownsSessionFolder = false;
    std::shared_ptr<LoopbackOutput> m_output;
    QPointer<QTimer> m_advanceTask;
    std::optional<platform::CancellationToken> m_takeTask;
    // The title of the item of m_takeTask, while it is set.
    std::optional<QString> m_pendingTake;
    std::optional<Uuid> m_endedToken;
    // The latest movie picture handed on by the player, waiting while another is measured.
    struct MoviePicture {
        QByteArray png;
        Uuid token;
    };
    std::optional<MoviePicture> m_waitingMoviePicture;
    bool m_measuringMoviePictures = false;

    WickModelServices m_services;
    Pasteboard* m_pasteboard = nullptr;
    std::shared_ptr<Life> m_life;
};

template <typename Operation>
decltype(auto) WickModel::mutateShow(Operation&& operation)
{
    struct Announce {
        WickModel* model;
        ~Announce() { model->showMutated(); }
    } announce{this};
    return operation(m_show);
}

} // namespace wick
