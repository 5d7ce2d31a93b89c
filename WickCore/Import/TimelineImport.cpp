/*
 * Turns import results into timeline sections: a deck of slide or photo items, a single blocked
 * placeholder item that carries the import's issues, a pending Google link, or one local movie.
 * For a movie, videoBlocking copies the file into the media folder under a random name and checks
 * that the copy's hash matches the source. It then probes the copy for pictures, duration, whole
 * samples, a decodable last frame, a decodable single sound track and a poster, and builds one
 * video item from it. CopyGuard deletes the copy on any throw until keep is called. video runs
 * videoBlocking on the thread pool.
 */
#include "WickCore/Import/TimelineImport.h"

#include "Platform/Threads/Coroutines.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Imaging/PngWriter.h"
#include "WickCore/Google/GoogleDeckID.h"
#include "WickCore/Import/Rasterizer.h"
#include "WickCore/Package/TimelinePackage.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <optional>

namespace wick::TimelineImport {

namespace {

const QString kChooseMovie = QStringLiteral("Choose a local MOV, MP4 or M4V video.");
const QString kMovieChanged = QStringLiteral("Movie changed while importing.");
const QString kNotPlayable = QStringLiteral("This video cannot be played or has an invalid duration.");
const QString kNoPreview = QStringLiteral("Cannot create a preview of this video.");
const QString kInvalidImage = QStringLiteral("Invalid cached image.");

// Issues made here are located at "deck" rather than at a slide number, because they concern the
// whole import.
CompatibilityIssue deckIssue(const char* code, const QString& message, CompatibilityIssue::Severity severity)
{
    return CompatibilityIssue{QString::fromLatin1(code), QStringLiteral("deck"), message, severity};
}

const QString kUnavailableMessage = QStringLiteral("No playable content was imported.");
const QString kGooglePendingMessage = QStringLiteral(
    "Google deck pending. Open Google Slides setup and load an accepted offline copy to sequence its "
    "individual slides. Live browser playback uses separate explicit source approval; interleaving inside "
    "a live browser deck is not implemented.");
// Every item starts with manual advance and holds its last frame when a video ends; callers set
// kind-specific fields afterwards, as googleLink does with googleDeckID and videoBlocking with
// video.
TimelineItem itemFor(Slide slide, TimelineItem::Kind kind, const QString& sourceName)
{
    TimelineItem item;
    item.slide = std::move(slide);
    item.kind = kind;
    item.sourceName = sourceName;
    item.advance = TimelineAdvance::manual();
    item.videoEnding = VideoEnding::hold;
    return item;
}

TimelineSection deckFor(const QString& title, const QString& format, QList<TimelineItem> items)
{
    TimelineSection deck;
    deck.id = platform::Uuid::random();
    deck.title = title;
    deck.format = format;
    deck.items = std::move(items);
    deck.collapsed = false;
    return deck;
}

// The background is filled, so the rendered PNG is opaque; a render failure propagates as the
// rasterizer's sentence.
QByteArray placeholderPicture()
{
    DrawingLayer layer;
    layer.text = QStringLiteral("COMPATIBILITY CHECK\nPlayback unavailable");
    layer.rect = QRectF(38, 90, 560, 200);
    layer.fontSize = 36;
    layer.fontName = QStringLiteral("Helvetica");
    layer.color = QStringLiteral("F2AD32");
    return Rasterizer::render(640, 360, QStringLiteral("252525"), {layer});
}

// Deletes the import's copy on every failure after it was made.
class CopyGuard {
public:
    CopyGuard(platform::FileOps& files, QString path) : m_files(files), m_path(std::move(path)) {}
    CopyGuard(const CopyGuard&) = delete;
    CopyGuard& operator=(const CopyGuard&) = delete;
    ~CopyGuard()
    {
        // Runs on every exit unless keep was called, including exits by exception, so the copy is
        // removed on each failure after it was made.
        if (!m_kept)
            m_files.removeAll(m_path);
    }
    void keep() { m_kept = true; }

private:
    platform::FileOps& m_files;
    QString m_path;
    bool m_kept = false;
};

// A NaN, zero or negative duration fails, and so does one above kMaxMovieSeconds.
bool acceptableDuration(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 && seconds <= kMaxMovieSeconds;
}

// A length as the movie clock shows one: hours, minutes and seconds, with tenths when there are
// any ("24:00:00", "0:00:01", "0:01:02.5").
QString clockText(double seconds)
{
    // Rounded to tenths first, so 62.46 s becomes 625 tenths and prints "0:01:02.5". Hours do not
    // wrap, so 86400 s gives 864000 tenths and "24:00:00".
    const qint64 tenths = std::llround(std::max(seconds, 0.0) * 10);
    QString text = QStringLiteral("%1:%2:%3")
                       .arg(tenths / 36000)
                       .arg(tenths / 600 % 60, 2, 10, QLatin1Char('0'))
                       .arg(tenths / 10 % 60, 2, 10, QLatin1Char('0'));
    if (tenths % 10 != 0)
        text += QLatin1Char('.') + QString::number(tenths % 10);
    return text;
}

// Tells the operator that a header claiming far more than the tracks hold was not believed: the
// movie plays, and its automatic timing counts, by its pictures and sound.
std::optional<CompatibilityIssue> lengthIssue(const platform::MovieAsset& asset)
{
    // Written as a negated comparison so that a NaN header duration raises no issue.
    if (!(asset.headerDuration > asset.duration))
        return std::nullopt;
    const QString tracks = asset.audioTrackCount > 0 ? QStringLiteral("its pictures and sound end")
                                                     : QStringLiteral("its pictures end");
    return deckIssue("movie-length",
                     QStringLiteral("The movie file says it lasts %1, but %2 at %3. It plays as %3 long.")
                         .arg(clockText(asset.headerDuration), tracks, clockText(asset.duration)),
                     CompatibilityIssue::Severity::warning);
}

} // namespace

TimelineSection section(const ImportResult& result)
{
    QList<TimelineItem> items;
    if (!result.slides.isEmpty()) {
        // Only the static image format yields photo items; every other format yields slide items.
        const auto kind = result.format == kStaticImageFormat ? TimelineItem::Kind::photo : TimelineItem::Kind::slide;
        for (const Slide& slide : result.slides)
            items.append(itemFor(slide, kind, result.sourceName));
    } else {
        Slide slide;
        slide.id = platform::Uuid::random();
        slide.title = result.sourceName;
        slide.png = placeholderPicture();
        slide.width = 640;
        slide.height = 360;
        // The generic "unavailable" blocker is used only when the result brings no issues of its
        // own.
        slide.issues = result.issues.isEmpty()
            ? QList<CompatibilityIssue>{deckIssue("unavailable", kUnavailableMessage,
                                                  CompatibilityIssue::Severity::blocker)}
            : result.issues;
        slide.isStaticFallback = false;
        items.append(itemFor(std::move(slide), TimelineItem::Kind::blocked, result.sourceName));
    }
    return deckFor(result.sourceName, result.format, std::move(items));
}

TimelineSection googleLink(const QString& link)
{
    const GoogleDeckID deck = GoogleDeckID::fromLink(link);
    ImportResult pending;
    pending.sourceName = kGooglePendingSource;
    pending.format = kGoogleLinkFormat;
    pending.issues = {deckIssue("google-pending", kGooglePendingMessage, CompatibilityIssue::Severity::blocker)};
    // pending has no slides, so section returns exactly one blocked item, and first() names it.
    TimelineSection result = section(pending);
    result.googleDeckID = deck.rawValue();
    result.items.first().googleDeckID = deck.rawValue();
    return result;
}

QCoro::Task<TimelineSection> video(QString movie, QString media, platform::FileOps& files, MovieInspector inspector)
{
    // files is captured as a pointer, so the FileOps object must outlive the task.
    auto work = [movie = std::move(movie), media = std::move(media), files = &files,
                 inspector = std::move(inspector)] { return videoBlocking(movie, media, *files, inspector); };
    co_return co_await platform::runOnThreadPool(std::move(work));
}

TimelineSection videoBlocking(const QString& movie, const QString& media, platform::FileOps& files,
                              const MovieInspector& inspector)
{
    const QFileInfo source(movie);
    const QString name = source.fileName();
    // The extension is lowercased, so "CLIP.MOV" is accepted and its copy ends in ".mov".
    const QString extension = name.contains(QLatin1Char('.')) ? source.suffix().toLower() : QString();
    if (extension != u"mov" && extension != u"mp4" && extension != u"m4v")
        throw WickError::invalid(kChooseMovie);

    files.makeFolders(media);
    // An empty file is no movie; hashing would call it a link.
    if (const std::optional<platform::FileStatus> status = files.linkStatus(movie);
        status && status->type == platform::FileStatus::Type::Regular && status->size == 0)
        throw WickError::invalid(kNotPlayable);
    // The source is hashed before copying, so that a comparison with the copy's hash can detect a
    // file that changed during the copy.
    const TimelinePackage::MovieDigest original = TimelinePackage::hashMovie(movie, files);

    const QString copyName = platform::Uuid::random().text() + QLatin1Char('.') + extension;
    const QString copy = QFileInfo(media).absoluteFilePath() + QLatin1Char('/') + copyName;
    // The copy is bounded by kMaxMovieBytes. The guard is created only after copyFile returns, so
    // a failed copy is not removed by it.
    files.copyFile(movie, copy, TimelinePackage::kMaxMovieBytes);
    CopyGuard guard(files, copy);

    const TimelinePackage::MovieDigest copied = TimelinePackage::hashMovie(copy, files);
    if (copied.sha256 != original.sha256)
        throw WickError::invalid(kMovieChanged);

    platform::MovieAsset asset;
    try {
        // Probing runs on the copy, so its error sentences name copyName.
        asset = inspector.probe(copy);
    } catch (const platform::MediaError& error) {
        // The operator chose NAME; the copy's name means nothing to them.
        throw platform::MediaError(QString(error.description())
                                       .replace(QStringLiteral("\u201C%1\u201D").arg(copyName),
                                                QStringLiteral("\u201C%1\u201D").arg(name)));
    }
    // These checks reject a movie without pictures and one whose duration is not accepted, before
    // any frame is decoded.
    if (!asset.hasVideo || !acceptableDuration(asset.duration))
        throw WickError::invalid(kNotPlayable);
    // A movie copied halfway still carries its whole index and would import as good, then fail
    // on air at the first missing sample: it must be whole, and its last picture must decode.
    if (!asset.samplesInsideFile)
        throw WickError::invalid(kNotPlayable);
    try {
        // The final frame is requested 1 ms before the end, clamped at zero; a duration of 0.0005
        // s asks for time 0.
        if (inspector.finalFrame(copy, std::max(asset.duration - 0.001, 0.0)).isNull())
            throw WickError::invalid(kNotPlayable);
    } catch (const platform::MediaError&) {
        throw WickError::invalid(kNotPlayable);
    }

    // A sound track the player cannot open refuses the movie at its Take; several tracks are the
    // operator's to choose between, and the Take says so.
    if (asset.audioTrackCount == 1) {
        bool decodes = false;
        // A MediaError leaves decodes false, so an exception and a refusal both reject the movie.
        try {
            decodes = inspector.soundDecodes(copy);
        } catch (const platform::MediaError&) {
        }
        if (!decodes)
            throw WickError::invalid(kNotPlayable);
    }

    // A movie whose first picture does not decode is one this computer cannot play.
    QImage poster;
    try {
        // Any MediaError while reading the poster is reported as the movie not being playable.
        poster = inspector.poster(copy, kPosterBounds);
    } catch (const platform::MediaError&) {
        throw WickError::invalid(kNotPlayable);
    }

    // The poster is encoded and then decoded again, so the slide's width and height are those of
    // the PNG actually stored, not of the QImage.
    const std::optional<QByteArray> encoded = platform::PngWriter::encode(poster);
    if (!encoded)
        throw WickError::invalid(kNoPreview);
    const QByteArray png = *encoded;
    QImage decoded;
    if (!decoded.loadFromData(png, "PNG") || decoded.isNull())
        throw WickError::invalid(kInvalidImage);

    Slide slide;
    slide.id = platform::Uuid::random();
    slide.title = name;
    slide.png = png;
    slide.width = decoded.width();
    slide.height = decoded.height();
    // Movies play their sound on the feed and the local monitor, so a new import carries no
    // sound warning; timelines saved with one keep it, as they are read as stored.
    slide.isStaticFallback = false;
    if (const std::optional<CompatibilityIssue> issue = lengthIssue(asset))
        slide.issues.append(*issue);

    TimelineItem item = itemFor(std::move(slide), TimelineItem::Kind::video, name);
    // The video records the copy's relative name and the byte count and hash of the copy, together
    // with the probed duration rather than the header's.
    item.video = TimelineVideo{copyName, copied.bytes, copied.sha256, asset.duration};

    // Reached only when every check has passed, so the copy stays in the media folder.
    guard.keep();
    // The format records whether the movie has any sound track, which separates video-with-sound
    // decks from silent ones.
    return deckFor(name, asset.audioTrackCount > 0 ? kVideoWithSoundFormat : kVideoFormat, {std::move(item)});
}

} // namespace wick::TimelineImport
