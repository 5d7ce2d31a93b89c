#pragma once

#include "Platform/Files/FileOps.h"
#include "Platform/Media/AudioTrackReader.h"
#include "Platform/Media/ExactFrame.h"
#include "Platform/Media/MovieAsset.h"
#include "WickCore/Show/ImportResult.h"
#include "WickCore/Show/TimelineSection.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

#include <qcorotask.h>

// Turns one import input into one timeline deck, ready for the application model to insert:
// an importer's result, a Google Slides link (a pending deck), or a local movie (copied into the
// working media folder and verified). Nothing here touches the timeline or the output.
namespace wick::TimelineImport {

inline constexpr double kMaxMovieSeconds = 86'400;
inline const QSize kPosterBounds{1280, 720};

inline const QString kStaticImageFormat = QStringLiteral("Static image");
inline const QString kGooglePendingSource = QStringLiteral("Google Slides \u2014 pending import");
inline const QString kGoogleLinkFormat = QStringLiteral("Google Slides link");
// A movie deck says whether its movie has a sound track; saved timelines keep what they hold.
inline const QString kVideoFormat = QStringLiteral("Video \u00B7 sound off");
inline const QString kVideoWithSoundFormat = QStringLiteral("Video");

// The size the final frame is read at to prove that it decodes: the decoding is the work, not
// the picture.
inline const QSize kFinalFrameCheckBounds{64, 64};

// The movie layer's questions, replaceable so tests can pose as any movie.
struct MovieInspector {
    std::function<platform::MovieAsset(const QString& path)> probe = [](const QString& path) {
        return platform::MovieAsset::probe(path);
    };
    std::function<QImage(const QString& path, QSize maximum)> poster = &platform::MovieAsset::poster;
    // The exact picture at SECONDS, the one playback holds at the end; throws when it cannot be read.
    std::function<QImage(const QString& path, double seconds)> finalFrame = [](const QString& path, double seconds) {
        return platform::ExactFrame::extract(path, seconds, kFinalFrameCheckBounds);
    };
    // Whether the only sound track opens with the decoder the player reads it with; asked of movies
    // with one sound track. Throws when the file cannot be opened.
    std::function<bool(const QString& path)> soundDecodes = &platform::AudioTrackReader::onlyTrackDecodes;
};

// One item per slide ("photo" for exactly "Static image", else "slide"); a result without
// slides becomes one blocked item on the compatibility placeholder. Throws the rasterizer's error.
TimelineSection section(const ImportResult& result);

// A pending deck for a Google Slides link: one blocked placeholder carrying the deck identifier.
// Throws the link rule's WickError unchanged.
TimelineSection googleLink(const QString& link);

// Copies a local MOV, MP4 or M4V movie into the media folder (made with mode 0700 when missing)
// under a fresh UUID name, verifies the copy against the source, inspects it, checks that it can
// be played to its end (every sample its index names is in the file, its final frame decodes)
// with its sound (a single sound track opens with the player's decoder) and makes its poster. On any failure after the copy was made the copy is deleted. Hashing and copying a movie
// of up to 512 MiB takes seconds, so this runs the work on the thread pool: a main-thread
// coroutine co_awaits the deck (or what the work threw) and resumes on the main thread, whose
// event loop keeps running meanwhile. `files` must outlive the task.
QCoro::Task<TimelineSection> video(QString movie, QString media,
                                   platform::FileOps& files = platform::FileOps::system(),
                                   MovieInspector inspector = {});

// The same import on the calling thread, blocking until it is done; for code that already runs
// off the main thread.
TimelineSection videoBlocking(const QString& movie, const QString& media,
                              platform::FileOps& files = platform::FileOps::system(),
                              const MovieInspector& inspector = {});

} // namespace wick::TimelineImport
