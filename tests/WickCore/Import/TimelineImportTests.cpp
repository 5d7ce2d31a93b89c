/*
 * Checks how TimelineImport turns import results, Google Slides links and local movie files into
 * timeline sections, and what each refusal leaves behind. Small helpers build slides, PNG bytes
 * and findings. `imported` awaits TimelineImport::video from a coroutine held by RunningTask,
 * while `sentenceOf` turns an OperatorError into the sentence the operator would read. The
 * TimelineImportVideo fixture gives each test a fresh temporary root and a media folder three
 * levels below it that does not exist yet. Its tests compare the folder's listing before and after
 * each import, so a refused movie must leave no copy behind.
 */
#include "Platform/Media/AudioTrackReader.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Import/TimelineImport.h"
#include "WickCore/Package/TimelinePackage.h"
#include "support/FaultyFileOps.h"
#include "support/MovieFixture.h"
#include "support/RunningTask.h"
#include "support/TreeSnapshot.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wick;
using Kind = TimelineItem::Kind;
using Severity = CompatibilityIssue::Severity;

namespace {

// These operator sentences are compared word for word with OperatorError::description(), so any
// change to the importer's wording has to be made here as well.
const QString kChooseMovie = QStringLiteral("Choose a local MOV, MP4 or M4V video.");
const QString kMovieChanged = QStringLiteral("Movie changed while importing.");
const QString kNotPlayable = QStringLiteral("This video cannot be played or has an invalid duration.");
const QString kGooglePending = QStringLiteral(
    "Google deck pending. Open Google Slides setup and load an accepted offline copy to sequence its individual "
    "slides. Live browser playback uses separate explicit source approval; interleaving inside a live browser deck "
    "is not implemented.");

// Encodes a solid image as a PNG in memory. The QBuffer writes straight into `png`, so the array
// holds the whole encoded file once save returns.
QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Each slide gets a random id, so two slides with the same title still compare unequal. The 16×9
// PNG matches the width and height recorded on the slide.
Slide slideOf(const QString& title, QList<CompatibilityIssue> issues = {})
{
    Slide slide;
    slide.id = platform::Uuid::random();
    slide.title = title;
    slide.notes = QStringLiteral("notes of ") + title;
    slide.png = pngOf(16, 9);
    slide.width = 16;
    slide.height = 9;
    slide.issues = std::move(issues);
    return slide;
}

// Every finding built here has the location "deck" and the same message. Only the code and
// severity vary, and severity defaults to blocker.
CompatibilityIssue issueOf(const char* code, Severity severity = Severity::blocker)
{
    return CompatibilityIssue{QString::fromLatin1(code), QStringLiteral("deck"), QStringLiteral("A finding."), severity};
}

// If the file cannot be opened, this returns the hash of zero bytes, so use it only on paths known
// to exist.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result().toHex();
}

// Only OperatorError is caught; any other exception reaches the test. If the call returns
// normally, the result is "no error", so a test expecting a sentence fails with readable text
// instead of an empty string.
template <typename Call>
QString sentenceOf(Call&& call)
{
    try {
        call();
    } catch (const OperatorError& error) {
        return error.description();
    }
    return QStringLiteral("no error");
}

// Awaits the movie import as the application does: from a main-thread coroutine, with the event
// loop running; what the import threw is rethrown here.
TimelineSection imported(const QString& source, const QString& media,
                         platform::FileOps& files = platform::FileOps::system(),
                         const TimelineImport::MovieInspector& inspector = {})
{
    // Stays empty unless the coroutine got as far as assigning the awaited result.
    std::optional<TimelineSection> deck;
    auto run = [&]() -> QCoro::Task<void> {
        QCoro::Task<TimelineSection> import = TimelineImport::video(source, media, files, inspector);
        deck = co_await std::move(import);
    };
    RunningTask task(run());
    task.wait();
    // Guards the dereference below: a task that ended without storing a section would otherwise be
    // read as an empty optional.
    if (!deck)
        throw std::runtime_error("the import did not end");
    return *deck;
}

// These are the defaults every imported section must have: a non-null id, an expanded section, and
// manual advance with a held last frame on each item.
void expectDefaults(const TimelineSection& deck)
{
    EXPECT_FALSE(deck.id.isNull());
    EXPECT_FALSE(deck.collapsed);
    for (const TimelineItem& item : deck.items) {
        EXPECT_EQ(item.advance, TimelineAdvance::manual());
        EXPECT_EQ(item.videoEnding, VideoEnding::hold);
    }
}

// The same two slides go through three formats. Only the exact spelling "Static image" gives photo
// items; a different letter case gives slide items. The result's own findings never reach the
// items.
TEST(TimelineImportSection, ResultsBecomeDecks)
{
    // A blocker and a warning attached to the result itself, not to any slide. They are used to
    // show that items keep only their slides' findings.
    const QList<CompatibilityIssue> resultIssues{issueOf("pdf-annotations"), issueOf("pdf-forms", Severity::warning)};
    const Slide first = slideOf(QStringLiteral("One"), {issueOf("slide-warning", Severity::warning)});
    const Slide second = slideOf(QStringLiteral("Two"));
    struct Case {
        const char* what;
        QString format;
        QList<Slide> slides;
        QList<CompatibilityIssue> issues;
        Kind kind;
    };
    const QList<Case> cases = {
        {"still images", QStringLiteral("Static image"), {first, second}, {}, Kind::photo},
        {"format in another case", QStringLiteral("static image"), {first, second}, {}, Kind::slide},
        {"deck with findings of its own", QStringLiteral("Static PDF pages"), {first, second}, resultIssues, Kind::slide},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The ImportResult fields are, in order: source name, format, slides, and result-level
        // findings.
        const TimelineSection deck = TimelineImport::section(ImportResult{QStringLiteral("talk.pdf"), c.format, c.slides, c.issues});
        EXPECT_EQ(deck.title, QStringLiteral("talk.pdf"));
        EXPECT_EQ(deck.format, c.format);
        EXPECT_FALSE(deck.googleDeckID.has_value());
        expectDefaults(deck);
        ASSERT_EQ(deck.items.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // The slide unchanged, its own findings only.
            EXPECT_EQ(deck.items[i].slide, c.slides[i]);
            EXPECT_EQ(deck.items[i].kind, c.kind);
            EXPECT_EQ(deck.items[i].sourceName, QStringLiteral("talk.pdf"));
            EXPECT_FALSE(deck.items[i].video.has_value());
            EXPECT_FALSE(deck.items[i].googleDeckID.has_value());
        }
    }
    // Two sections built from identical input must still get distinct ids.
    const TimelineSection again = TimelineImport::section(ImportResult{QStringLiteral("talk.pdf"), QStringLiteral("Static image"), {first}, {}});
    EXPECT_NE(again.id, TimelineImport::section(ImportResult{QStringLiteral("talk.pdf"), QStringLiteral("Static image"), {first}, {}}).id);
}

// A result with no slides becomes a single blocked item. With no findings, it gets one
// "unavailable" blocker. With findings, those findings are passed through unchanged.
TEST(TimelineImportSection, AResultWithoutSlidesBecomesTheBlockedPlaceholder)
{
    const QList<CompatibilityIssue> two{issueOf("keynote"), issueOf("keynote-export", Severity::warning)};
    const CompatibilityIssue unavailable{QStringLiteral("unavailable"), QStringLiteral("deck"),
                                         QStringLiteral("No playable content was imported."), Severity::blocker};
    // Each pair holds the findings given to the import and the findings the placeholder slide is
    // expected to carry.
    for (const auto& [issues, expected] : {std::pair{QList<CompatibilityIssue>{}, QList<CompatibilityIssue>{unavailable}},
                                           std::pair{two, two}}) {
        const TimelineSection deck = TimelineImport::section(ImportResult{QStringLiteral("Show.key"), QStringLiteral("Keynote"), {}, issues});
        EXPECT_EQ(deck.title, QStringLiteral("Show.key"));
        EXPECT_EQ(deck.format, QStringLiteral("Keynote"));
        expectDefaults(deck);
        ASSERT_EQ(deck.items.size(), 1);
        const TimelineItem& item = deck.items[0];
        EXPECT_EQ(item.kind, Kind::blocked);
        EXPECT_FALSE(item.canTake());
        EXPECT_EQ(item.sourceName, QStringLiteral("Show.key"));
        EXPECT_EQ(item.slide.title, QStringLiteral("Show.key"));
        EXPECT_EQ(item.slide.notes, QString());
        EXPECT_EQ(item.slide.issues, expected);
        EXPECT_FALSE(item.slide.isStaticFallback);
        // The placeholder is always rendered at 640×360, whatever the source was.
        EXPECT_EQ(item.slide.width, 640);
        EXPECT_EQ(item.slide.height, 360);
        QImage picture;
        ASSERT_TRUE(picture.loadFromData(item.slide.png, "PNG"));
        EXPECT_EQ(picture.size(), QSize(640, 360));
        // The dark background with the amber text somewhere inside the text's rectangle.
        EXPECT_EQ(picture.pixelColor(5, 5), QColor(0x25, 0x25, 0x25));
        // Scans the band x 38–597, y 90–289 and stops at the first pixel with red above 0xC0 and
        // blue below 0x80. That is enough to prove some amber text was drawn without tying the
        // test to font rendering.
        bool amber = false;
        for (int y = 90; y < 290 && !amber; ++y)
            for (int x = 38; x < 598 && !amber; ++x)
                amber = picture.pixelColor(x, y).red() > 0xC0 && picture.pixelColor(x, y).blue() < 0x80;
        EXPECT_TRUE(amber);
    }
}

// A link becomes a pending, blocked section that carries the deck id on both the section and its
// single item.
TEST(TimelineImportGoogle, ALinkBecomesAPendingDeck)
{
    // The id includes an underscore and a hyphen, which checks that those characters survive
    // extraction from the link.
    const QString id = QStringLiteral("1AbCdEfGhIjKlMnOp_-42");
    const TimelineSection deck = TimelineImport::googleLink(QStringLiteral("https://docs.google.com/presentation/d/") + id + QStringLiteral("/edit"));
    EXPECT_EQ(deck.title, QStringLiteral("Google Slides \u2014 pending import"));
    EXPECT_EQ(deck.format, QStringLiteral("Google Slides link"));
    EXPECT_EQ(deck.googleDeckID, id);
    expectDefaults(deck);
    ASSERT_EQ(deck.items.size(), 1);
    EXPECT_EQ(deck.items[0].kind, Kind::blocked);
    EXPECT_EQ(deck.items[0].googleDeckID, id);
    EXPECT_EQ(deck.items[0].sourceName, QStringLiteral("Google Slides \u2014 pending import"));
    EXPECT_EQ(deck.items[0].slide.issues,
              (QList<CompatibilityIssue>{{QStringLiteral("google-pending"), QStringLiteral("deck"), kGooglePending, Severity::blocker}}));

    // A refused link gives the link rule's own sentence.
    for (const QString& link : {QStringLiteral("https://example.com/presentation/d/") + id + QStringLiteral("/edit"),
                                QStringLiteral("not a link at all")}) {
        // The expected sentence is taken from GoogleDeckID::fromLink itself, so the test does not
        // copy its wording. The assertion below also confirms the link really was refused.
        QString expected;
        try {
            GoogleDeckID::fromLink(link);
        } catch (const WickError& error) {
            expected = error.message();
        }
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(sentenceOf([&] { TimelineImport::googleLink(link); }), expected);
    }
}

class TimelineImportVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With umask 022, a plain mkdir would give 0755. Expecting 0700 later therefore shows the
        // importer sets the mode itself. The previous umask is kept so TearDown can restore it.
        m_umask = ::umask(022);
        ASSERT_TRUE(m_root.isValid());
        // None of session, deeper or Media exists yet, so the import has to create all three
        // levels.
        media = m_root.path() + QStringLiteral("/session/deeper/Media");
    }
    void TearDown() override { ::umask(m_umask); }

    // The folder holds exactly the listed names.
    void expectMediaHolds(const QStringList& names) const { EXPECT_EQ(folderEntries(media), names); }

    // Owns the generated movie files. m_root is the temporary directory removed when the fixture
    // is destroyed.
    MovieFixture movies;
    QTemporaryDir m_root;
    QString media;
    mode_t m_umask = 022;
};

// Covers four movies. The 1920×1080 one gets a 1280×720 poster. The smaller ones keep their size.
// The movie rotated by 90° gets a 180×320 poster, with width and height swapped. Only the movie
// built with the extra true flag is reported as plain "Video"; the others are reported with sound
// off.
TEST_F(TimelineImportVideo, RealMoviesAreCopiedVerifiedAndPostered)
{
    const QString hd = movies.pattern(QStringLiteral("wide.mp4"), 1920, 1080, 0.2, true);
    const QString small = movies.pattern(QStringLiteral("small.mov"), 320, 180, 0.5);
    const QString talk = movies.pattern(QStringLiteral("Talk.M4V"), 320, 180, 0.2);
    const QString turned = movies.rotated(small, QStringLiteral("turned.mp4"), 90);
    struct Case {
        QString source;
        QString extension;
        QSize poster;
        QString format;
    };
    const QString silent = QStringLiteral("Video \u00B7 sound off");
    for (const Case& c : {Case{hd, QStringLiteral("mp4"), {1280, 720}, QStringLiteral("Video")},
                          Case{small, QStringLiteral("mov"), {320, 180}, silent},
                          Case{talk, QStringLiteral("m4v"), {320, 180}, silent},
                          Case{turned, QStringLiteral("mp4"), {180, 320}, silent}}) {
        // The section title, item source name and slide title are all the source's file name,
        // including its original letter case.
        const QString name = QFileInfo(c.source).fileName();
        SCOPED_TRACE(name.toStdString());
        const QStringList before = folderEntries(media);
        const TimelineSection deck = imported(c.source, media);
        EXPECT_EQ(deck.title, name);
        EXPECT_EQ(deck.format, c.format);
        expectDefaults(deck);
        ASSERT_EQ(deck.items.size(), 1);
        const TimelineItem& item = deck.items[0];
        EXPECT_EQ(item.kind, Kind::video);
        EXPECT_TRUE(item.canTake());
        EXPECT_EQ(item.sourceName, name);
        EXPECT_EQ(item.slide.title, name);
        // Movies play their sound, so no import warns that it is muted.
        EXPECT_TRUE(item.slide.issues.isEmpty());
        ASSERT_TRUE(item.video.has_value());
        const TimelineVideo& video = *item.video;
        // The copy is named with an uppercase UUID followed by the source extension in lower case.
        // For example, "Talk.M4V" is stored as "…-XXXXXXXXXXXX.m4v".
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.") + c.extension + QLatin1Char('$'))
                        .match(video.filename).hasMatch()) << video.filename.toStdString();

        // Exactly one new file, the copy, whose measure is the record's.
        QStringList expected = before;
        // Sorted, because folderEntries is compared as an ordered list.
        expected.append(video.filename);
        expected.sort();
        expectMediaHolds(expected);
        const QString copy = media + QLatin1Char('/') + video.filename;
        // The recorded size and SHA-256 must match both the copy and the source, so the copy is
        // byte-identical to the source.
        EXPECT_EQ(video.bytes, QFileInfo(copy).size());
        EXPECT_EQ(video.bytes, QFileInfo(c.source).size());
        EXPECT_EQ(video.sha256.toLatin1(), sha256Of(copy));
        EXPECT_EQ(sha256Of(copy), sha256Of(c.source));
        // The recorded duration must agree with ffprobe's to within a millisecond.
        EXPECT_NEAR(video.duration, MovieFixture::ffprobeDuration(c.source), 1e-3);

        QImage poster;
        ASSERT_TRUE(poster.loadFromData(item.slide.png, "PNG"));
        EXPECT_EQ(poster.size(), c.poster);
        EXPECT_EQ(item.slide.width, c.poster.width());
        EXPECT_EQ(item.slide.height, c.poster.height());

        // The deck is one a timeline accepts.
        EXPECT_NO_THROW(TimelineDocument(QStringLiteral("Event"), {deck}).validate());
    }
    // Every level the import created, not only the final Media folder, must end up with mode 0700.
    for (const QString& level : {m_root.path() + QStringLiteral("/session"), m_root.path() + QStringLiteral("/session/deeper"), media})
        EXPECT_EQ(modeOf(level), 0700) << level.toStdString();
}

// Shows that the import's file work runs on another thread while the main thread's event loop
// keeps turning, and that the coroutine resumes on the main thread.
TEST_F(TimelineImportVideo, TheWorkRunsOnThePoolWhileTheMainThreadGoesOn)
{
    const QString source = movies.pattern(QStringLiteral("clip.mp4"), 64, 36, 0.2);
    QThread* const mainThread = QThread::currentThread();
    std::atomic<bool> ticked = false;
    std::atomic<bool> tickSeenByWork = false;
    std::atomic<QThread*> workThread = nullptr;
    FaultyFileOps files;
    // Only the first read is slowed. The exchange records the worker thread and returns non-null
    // for every later read, so those return at once.
    files.afterRead = [&](const QString&, qint64) {
        if (workThread.exchange(QThread::currentThread()) != nullptr)
            return;
        // The first read of the movie waits for a timer of the main thread, which fires only
        // while that thread's event loop runs.
        for (int i = 0; i < 2000 && !ticked; ++i)
            QThread::msleep(5);
        tickSeenByWork = ticked.load();
    };
    // A zero-delay single-shot timer fires only once the main event loop processes events, which
    // happens while task.wait() runs.
    QTimer::singleShot(0, [&] { ticked = true; });

    std::optional<TimelineSection> deck;
    QThread* resumedOn = nullptr;
    auto run = [&]() -> QCoro::Task<void> {
        QCoro::Task<TimelineSection> import = TimelineImport::video(source, media, files);
        deck = co_await std::move(import);
        resumedOn = QThread::currentThread();
    };
    RunningTask task(run());
    task.wait();
    EXPECT_TRUE(tickSeenByWork);
    // The read must not have happened on the main thread, and the resumption after co_await must
    // have happened there.
    EXPECT_NE(workThread.load(), mainThread);
    EXPECT_EQ(resumedOn, mainThread);
    ASSERT_TRUE(deck.has_value());
    // A successful import leaves exactly its own copy in the folder.
    expectMediaHolds({deck->items[0].video->filename});
}

TEST_F(TimelineImportVideo, RefusesOtherFilesBeforeTouchingTheFolder)
{
    // Refused sources: an AVI, a real MP4 copied to a name with no extension, the same MP4 named
    // just "mp4" with no dot, and a missing .avi. All must fail on the name alone.
    const QString avi = movies.make(QStringLiteral("talk.avi"), {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10", "-frames:v", "2"});
    const QString bare = m_root.path() + QStringLiteral("/movie");
    ASSERT_TRUE(QFile::copy(movies.pattern(QStringLiteral("plain.mp4"), 64, 36, 0.2), bare));
    const QString dotted = m_root.path() + QStringLiteral("/mp4");
    ASSERT_TRUE(QFile::copy(bare, dotted));
    for (const QString& source : {avi, bare, dotted, m_root.path() + QStringLiteral("/missing.avi")}) {
        EXPECT_EQ(sentenceOf([&] { imported(source, media); }), kChooseMovie) << source.toStdString();
        // The refusal must come before any folder is created, so not even the top "session" level
        // may exist.
        EXPECT_FALSE(QFileInfo::exists(m_root.path() + QStringLiteral("/session")));
    }
}

TEST_F(TimelineImportVideo, MoviesWithoutPicturesLeaveNoCopy)
{
    // A file with only a sine-wave sound track has no pictures, so it is refused as unplayable.
    const QString sound = movies.make(QStringLiteral("sound.mp4"), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5", "-c:a", "aac"});
    EXPECT_EQ(sentenceOf([&] { imported(sound, media); }), kNotPlayable);
    expectMediaHolds({});

    // An empty file is no movie (not a link either): nothing is copied, the folder stays.
    const QString empty = m_root.path() + QStringLiteral("/empty.mov");
    // The temporary QFile creates the empty file and closes it when it is destroyed.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(sentenceOf([&] { imported(empty, media); }), kNotPlayable);
    expectMediaHolds({});
}

TEST_F(TimelineImportVideo, AMovieThatCannotPlayToItsEndLeavesNoCopy)
{
    // A copy that stopped halfway keeps its whole index at the front: it measures as the whole
    // movie and would import as good, then fail on air at its first missing sample.
    const QString whole = movies.pattern(QStringLiteral("whole.mp4"), 64, 36, 2.0, true, {"-movflags", "+faststart"});
    // Both movies are written with the index at the front. Cutting 64 bytes off the end leaves a
    // header that still claims the full length.
    const QString cutShort = movies.pattern(QStringLiteral("cut-short.mp4"), 64, 36, 2.0, true, {"-movflags", "+faststart"});
    MovieFixture::truncate(cutShort, QFileInfo(cutShort).size() - 64);
    struct Case {
        const char* what;
        QString source;
        std::function<QImage(const QString&, double)> finalFrame;
        bool accepted;
    };
    const auto undecodable = [](const QString& path, double) -> QImage { throw platform::MediaError::decodeFailed(path); };
    // A default inspector supplies the real final-frame reader used by the first three cases.
    const TimelineImport::MovieInspector real;
    for (const Case& c : {Case{"whole", whole, real.finalFrame, true},
                          Case{"copied halfway", WICK_FIXTURES_DIR "/movies/truncated-half.mp4", real.finalFrame, false},
                          Case{"short of its last bytes", cutShort, real.finalFrame, false},
                          Case{"final frame that does not decode", whole, undecodable, false}}) {
        SCOPED_TRACE(c.what);
        TimelineImport::MovieInspector inspector;
        inspector.finalFrame = c.finalFrame;
        const QStringList before = folderEntries(media);
        if (c.accepted) {
            // Accepted within 50 ms of the two seconds the movie was generated with.
            EXPECT_NEAR(imported(c.source, media, platform::FileOps::system(), inspector).items[0].video->duration, 2.0,
                        0.05);
        } else {
            EXPECT_EQ(sentenceOf([&] { imported(c.source, media, platform::FileOps::system(), inspector); }),
                      kNotPlayable);
            // Each refused case must leave the folder exactly as it was before that case.
            EXPECT_EQ(folderEntries(media), before);
        }
    }
}

TEST_F(TimelineImportVideo, AMovieWhoseSoundThePlayerCannotOpenLeavesNoCopy)
{
    // The sound track stays, with a codec nothing decodes: the player's sound reader cannot open
    // it, so the Take would refuse the movie. The import refuses it first, with its own sentence.
    const QString sounding = movies.pattern(QStringLiteral("sounding.mp4"), 64, 36, 1.0, true);
    const QString undecodable = movies.pattern(QStringLiteral("undecodable-sound.mp4"), 64, 36, 1.0, true);
    MovieFixture::unknownSoundCodec(undecodable);
    // Preconditions: the damaged movie still probes as having one sound track, yet the player's
    // reader cannot select it.
    ASSERT_EQ(platform::MovieAsset::probe(undecodable).audioTrackCount, 1);
    EXPECT_FALSE(platform::AudioTrackReader(undecodable).selectOnlyTrack());

    // The sounding movie with a normal codec imports as plain "Video", which is the baseline
    // before the refusals below.
    const TimelineSection deck = imported(sounding, media);
    EXPECT_EQ(deck.format, QStringLiteral("Video"));
    const QStringList before = folderEntries(media);
    EXPECT_EQ(sentenceOf([&] { imported(undecodable, media); }), kNotPlayable);
    EXPECT_EQ(folderEntries(media), before);

    // A track that opens and whose packets after its first half second are noise: the first
    // buffer decodes, so the check reads on and refuses it by the packets that do not.
    const QString opening = movies.pattern(QStringLiteral("opening.mp4"), 64, 36, 0.5, true);
    const QString rest = movies.noisySound(movies.pattern(QStringLiteral("rest.mp4"), 64, 36, 2.0, true),
                                           QStringLiteral("rest-noisy.mp4"));
    const QString noisy = movies.joined({opening, rest}, QStringLiteral("noisy-sound.mp4"));
    ASSERT_TRUE(platform::AudioTrackReader(noisy).selectOnlyTrack());
    // Its opening part alone decodes, so the joined movie fails only on the later, noisy packets.
    EXPECT_TRUE(platform::AudioTrackReader::onlyTrackDecodes(opening));
    EXPECT_FALSE(platform::AudioTrackReader::onlyTrackDecodes(noisy));
    EXPECT_EQ(sentenceOf([&] { imported(noisy, media); }), kNotPlayable);
    EXPECT_EQ(folderEntries(media), before);

    // Sound that opens and then fails at its first buffer is refused alike; a movie without sound
    // is never asked about it.
    TimelineImport::MovieInspector failing;
    int asked = 0;
    // Counts every question about sound and fails each one. This shows a failing sound check
    // refuses the movie, and that a movie without sound never triggers the check.
    failing.soundDecodes = [&asked](const QString& path) -> bool {
        ++asked;
        throw platform::MediaError::decodeFailed(path);
    };
    EXPECT_EQ(sentenceOf([&] { imported(sounding, media, platform::FileOps::system(), failing); }), kNotPlayable);
    EXPECT_EQ(folderEntries(media), before);
    const QString silent = movies.pattern(QStringLiteral("silent.mp4"), 64, 36, 1.0);
    EXPECT_EQ(imported(silent, media, platform::FileOps::system(), failing).format,
              QStringLiteral("Video \u00B7 sound off"));
    // Only the sounding movie asked, once. The silent one imported without calling soundDecodes.
    EXPECT_EQ(asked, 1);
}

TEST_F(TimelineImportVideo, HostileContainersReadNothingElse)
{
    // A listener on 127.0.0.1 that must never see a connection.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Binding to port 0 lets the system choose a free port. getsockname then reads that port back
    // so the playlist can name it.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString plain = movies.pattern(QStringLiteral("plain.mp4"), 64, 36, 0.2);
    // A concat list that points at a real movie, saved under an .mp4 name.
    const QByteArray concat = "ffconcat version 1.0\nfile '" + QFile::encodeName(plain) + "'\n";
    // A playlist whose segments are a local file and an HTTP address on the listener. If it were
    // followed as a playlist, the listener would receive a connection.
    const QByteArray hls = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile:" + QFile::encodeName(plain)
        + "\n#EXTINF:1.0,\nhttp://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port)) + "/segment.ts\n#EXT-X-ENDLIST\n";
    // The count of nested opens the restricted probe has refused so far. It must not grow, which
    // shows the lists were never even parsed as lists.
    const quint64 refusedBefore = platform::MovieAsset::refusedNestedOpens();
    for (const auto& [name, content] : {std::pair{"cc.mp4", concat}, std::pair{"list.mp4", hls}}) {
        SCOPED_TRACE(name);
        const QString path = movies.path(QString::fromLatin1(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // The restricted probe's own refusal, naming the file the operator chose, not our copy of it.
        try {
            imported(path, media);
            ADD_FAILURE() << "the list was imported";
        } catch (const platform::MediaError& error) {
            // The message names the file the operator chose, with curly quotes and apostrophes
            // exactly as shown.
            EXPECT_EQ(error.description(), QStringLiteral("The movie \u201C%1\u201D couldn\u2019t be opened because it "
                                                          "isn\u2019t a movie this computer can play.")
                                               .arg(QString::fromLatin1(name)));
        }
        expectMediaHolds({});
    }
    // The lists were never read as lists: nothing asked to open another file or address.
    EXPECT_EQ(platform::MovieAsset::refusedNestedOpens(), refusedBefore);
    // EAGAIN from a non-blocking accept means no connection was ever queued.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
}

// The rule is 0 < duration ≤ 86,400 s, and the movie must have video. Just over a day, zero,
// negatives, NaN and infinity are refused. Ten seconds without video is refused as well.
TEST_F(TimelineImportVideo, DurationMustBePositiveFiniteAndAtMostADay)
{
    const QString source = movies.pattern(QStringLiteral("short.mp4"), 64, 36, 0.2);
    struct Case {
        double duration;
        bool hasVideo;
        bool accepted;
    };
    for (const Case& c : {Case{86'400, true, true}, Case{0.01, true, true}, Case{86'400.5, true, false}, Case{0, true, false},
                          Case{-1, true, false}, Case{std::nan(""), true, false}, Case{INFINITY, true, false},
                          Case{10, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.duration << (c.hasVideo ? " with" : " without") << " video");
        TimelineImport::MovieInspector inspector;
        // Uses the real probe result but overrides only its duration and video flag, so everything
        // else about the file stays genuine.
        inspector.probe = [&](const QString& path) {
            platform::MovieAsset asset = platform::MovieAsset::probe(path);
            asset.duration = c.duration;
            asset.hasVideo = c.hasVideo;
            return asset;
        };
        const QStringList before = folderEntries(media);
        if (c.accepted) {
            const TimelineSection deck = imported(source, media, platform::FileOps::system(), inspector);
            // Exact equality: an accepted duration is stored as the probe reported it, without
            // rounding.
            EXPECT_EQ(deck.items[0].video->duration, c.duration);
        } else {
            EXPECT_EQ(sentenceOf([&] { imported(source, media, platform::FileOps::system(), inspector); }), kNotPlayable);
            EXPECT_EQ(folderEntries(media), before);
        }
    }

    // A real movie whose second and last picture ends exactly a day in: its duration is the one
    // ffprobe reads, and it passes.
    const QString day = movies.make(QStringLiteral("day.mov"), {"-f", "lavfi", "-i", "color=c=red:s=64x36:r=1/43200", "-frames:v", "2", "-c:v", "mjpeg"});
    ASSERT_EQ(MovieFixture::ffprobeDuration(day), 86'400);
    EXPECT_EQ(imported(day, media).items[0].video->duration, 86'400);
}

// A movie whose header says a day while its tracks hold a second is recorded with its tracks'
// length, so that it ends and advances when its pictures do, and the import says so.
TEST_F(TimelineImportVideo, AHeaderFarBeyondItsTracksIsRecordedAtTheTracksLengthAndSaidSo)
{
    struct Case {
        const char* name;
        bool sound;
        double header;
        QString issue;
    };
    // 5,432.25 s is 1 h 30 min 32.25 s, written as 1:30:32.3 with one decimal. When there is no
    // sound, the message speaks of pictures only. A header value of 0 leaves the header untouched
    // and expects no finding.
    const Case cases[] = {
        {"day.mp4", true, 86'400,
         QStringLiteral("The movie file says it lasts 24:00:00, but its pictures and sound end at 0:00:01. "
                        "It plays as 0:00:01 long.")},
        {"silent.mov", false, 5'432.25,
         QStringLiteral("The movie file says it lasts 1:30:32.3, but its pictures end at 0:00:01. "
                        "It plays as 0:00:01 long.")},
        {"plain.mp4", true, 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = movies.colourCounter(QString::fromLatin1(c.name), 30, 30, c.sound);
        // The tracks' real length is measured before the header is rewritten. The recorded
        // duration must match this measurement, not the header.
        const double tracks = MovieFixture::ffprobeDuration(source);
        if (c.header > 0)
            MovieFixture::setMovieHeaderDuration(source, c.header);
        const TimelineSection deck = imported(source, media);
        ASSERT_EQ(deck.items.size(), 1);
        const TimelineItem& item = deck.items[0];
        ASSERT_TRUE(item.video.has_value());
        EXPECT_NEAR(item.video->duration, tracks, 1e-3);
        // The length warning does not block the item; it can still be taken.
        EXPECT_TRUE(item.canTake());
        if (c.issue.isEmpty()) {
            EXPECT_TRUE(item.slide.issues.isEmpty());
        } else {
            ASSERT_EQ(item.slide.issues.size(), 1);
            const CompatibilityIssue& issue = item.slide.issues[0];
            EXPECT_EQ(issue.code, QStringLiteral("movie-length"));
            EXPECT_EQ(issue.location, QStringLiteral("deck"));
            EXPECT_EQ(issue.severity, CompatibilityIssue::Severity::warning);
            EXPECT_EQ(issue.message, c.issue);
        }
        EXPECT_NO_THROW(TimelineDocument(QStringLiteral("Event"), {deck}).validate());
    }
}

TEST_F(TimelineImportVideo, AMovieChangedBetweenTheTwoMeasuresIsRefused)
{
    const QString source = movies.pattern(QStringLiteral("clip.mp4"), 64, 36, 0.2);
    FaultyFileOps files;
    // Appends one byte to the copy after it is written. The second measurement then differs from
    // the first, the import is refused, and the copy is removed.
    files.afterCopy = [](const QString&, const QString& copy) {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("!");
    };
    EXPECT_EQ(sentenceOf([&] { imported(source, media, files); }), kMovieChanged);
    expectMediaHolds({});

    // A copy that fails removes nothing and passes the file system's error on.
    FaultyFileOps failing;
    // Makes the first copy step fail with ENOSPC, the "no space left" error.
    failing.failAt(FaultyFileOps::Step::Copy, 1, ENOSPC);
    // Relies on the refused import above having left the media folder in place, so a bystander
    // file can be created in it.
    QFile(media + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly);
    // The file-system failure reaches the caller as a FileSystemError, not as an operator
    // sentence. The bystander file must survive, and no partial copy may remain.
    EXPECT_THROW(imported(source, media, failing), FileSystemError);
    expectMediaHolds({QStringLiteral("keep.txt")});
}

} // namespace
