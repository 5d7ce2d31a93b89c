#pragma once

#include "Platform/Media/MovieFile.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QTransform>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace wick::platform {

// A muted movie player: pictures only. Sound never plays here; it is decoded separately for
// every output (AudioTrackReader). Shared by the player, the native output and every surface that
// shows it, so it is always held by std::shared_ptr.
//
// Confined to the main thread, except that its decoding runs on a thread of its own. Item events
// are posted to the main thread and delivered there to the handler.
class MovieEngine {
public:
    enum class Status { Unknown, Ready, Failed };
    enum class Event {
        PlayedToEnd,        // the play clock reached the movie's duration
        FailedToPlayToEnd,  // a fatal read or decode error during playback
        Stalled,            // the file stopped delivering data while pictures were due
    };
    struct Frame {
        // Upright BGRA (QImage::Format_RGB32): the decoded picture fitted within kLargestPicture
        // (never enlarged) and turned by orientation(), so every picture of a movie, and its exact
        // final frame (ExactFrame), come in one size.
        // Null when the engine converts full pictures on demand and nobody wanted them when this
        // picture was decoded (the reduced picture is always there).
        QImage image;
        double time;        // display time in seconds; NaN when the picture carried none
        QSize decodedSize;  // the decoder's pixel size, before fitting and turning
        // The same picture at reducedSize(), converted straight from the decoded frame (the image
        // itself when that is its size): what the clean frame's PNG and small surfaces use.
        QImage reduced;
    };
    // The largest side a picture is handed on at, the exact final frame's.
    static constexpr int kLargestPicture = 3840;
    // The box of the reduced pictures: the clean frame's.
    static constexpr int kReducedWidth = 1280;
    static constexpr int kReducedHeight = 720;
    // A picture of SIZE fitted within the reduced box, never enlarged, sides widened outward to
    // whole pixels (without letting rounding noise add one: 3840 gives 1280).
    static QSize reducedSize(QSize size);

    virtual ~MovieEngine();

    // An identity no other engine of this process ever has, even one made later at the same
    // address; surfaces recognise their engine by it.
    quint64 identity() const { return m_identity; }

    // What the play clock and the engine's own sense of lateness run on: the steady clock unless
    // another is given (a test's, which moves only when told, so that a decoder falling behind
    // can be brought about exactly).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Opens PATH through the restricted movie reader on the engine's own thread; status() becomes
    // Ready once the decoder is open and the first picture has decoded, or Failed.
    static std::shared_ptr<MovieEngine> open(const QString& path, Clock clock = {});
    // The same of a file already open: the engine reads FILE as opened, whatever lies at its path.
    static std::shared_ptr<MovieEngine> open(const MovieFile& file, Clock clock = {});

    // How many pictures at most are decoded and converted ahead of the one on screen.
    static constexpr int kPicturesAhead = 6;

    virtual Status status() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;

    // The play clock in seconds: 0 until played, stopped at the duration.
    virtual double currentTime() const = 0;

    // A late picture is dropped in favour of the one on screen, at decoding and at the tap alike;
    // but once nothing newer has been converted, or handed out, for this long (a machine that
    // cannot even decode in time) a late one goes on all the same, so that the picture still moves
    // on and the stall rule keeps its meaning.
    static constexpr double kLongestHeldSeconds = 0.25;

    // The picture tap: the newest picture whose display time is at most ITEMTIME and that has not
    // been handed out yet. A picture whose successor is already due at ITEMTIME (it was converted,
    // or asked for, too late) is dropped instead and counted as late, unless nothing has been
    // handed out for kLongestHeldSeconds.
    virtual std::optional<Frame> copyNewFrame(double itemTime) = 0;

    // Whether a picture is due at ITEMTIME and has not come: false while a picture is at hand, right
    // after the tap dropped one as late (it came), before the next picture's own time, and after the
    // track's last picture.
    virtual bool pictureDue(double itemTime) const = 0;

    // What a surface shows now: the newest picture due on the play clock (the first picture before
    // play), upright as the frames are. pictureSerial() changes whenever that picture changes.
    virtual QImage currentPicture() const = 0;
    // The current picture's reduced form; null when the engine keeps none.
    virtual QImage currentReduced() const = 0;
    virtual quint64 pictureSerial() const = 0;
    // The size of the current picture in full, whether or not it has been converted.
    virtual QSize pictureSize() const { return currentPicture().size(); }

    // Full pictures cost a conversion at their own size for every decoded picture, and most of the
    // time only the reduced picture is used. After this call the engine converts full pictures only
    // while a demand is held; pictures decoded before stay as they are. The track's last picture
    // is always converted in full (the exact final frame).
    virtual void convertFullPicturesOnDemand() {}
    // While the returned holder lives, every picture is converted in full; pictures already decoded
    // without one are converted on the decoding thread soon after, in decoding order. Engines that
    // always convert return an empty holder.
    using Demand = std::shared_ptr<void>;
    virtual Demand demandFullPictures() { return {}; }
    // How many pictures were converted in full, for benchmarks and tests.
    virtual quint64 fullConversions() const { return 0; }
    // How many decoded pictures were converted to be shown, in whichever form, for tests.
    virtual quint64 convertedPictures() const { return 0; }
    // What became of the pictures that came too late, for benchmarks and tests.
    struct Lateness {
        quint64 droppedDecoded = 0;  // dropped unconverted, late when decoded
        quint64 droppedAtTap = 0;    // converted, but their successor was due when the tap asked
        quint64 convertedHeld = 0;   // late when decoded, converted as the picture on screen was held too long
        quint64 handedHeld = 0;      // late at the tap, handed out as nothing had been for too long
        // Of the pictures late at the tap (dropped or handed out), those converted only after their
        // successor was due; the others were at hand in time, and the tap asked too late.
        quint64 convertedLate = 0;
    };
    virtual Lateness lateness() const { return {}; }
    // How many pictures were dropped because they came too late to be shown.
    quint64 latePictures() const
    {
        const Lateness late = lateness();
        return late.droppedDecoded + late.droppedAtTap;
    }

    // The rotation and flip of the track's display matrix (no translation) that turned the pictures
    // upright. Identity until the movie is open.
    virtual QTransform orientation() const = 0;

    // The track's last picture, converted as every picture is, once decoding reached the end of the
    // track without a fault (even when the picture came too late to be shown); nullopt before that,
    // after a fault, and from engines that keep none.
    virtual std::optional<Frame> finalPicture() const { return std::nullopt; }
    // The picture surfaces show now (currentPicture()) with its time and forms; nullopt before the
    // first picture and from engines that keep none. At the end of the clock it is the last
    // picture shown, whatever the track holds beyond the movie's duration.
    virtual std::optional<Frame> shownPicture() const { return std::nullopt; }
    // Whether finalPicture() may yet come: the engine is still decoding towards the track's end.
    virtual bool decodingToEnd() const { return false; }

    // The handler of the three item events, called on the main thread. No event comes after a
    // natural end, and an end comes at most once.
    virtual void setEventHandler(std::function<void(Event)> handler) = 0;

protected:
    MovieEngine();

private:
    const quint64 m_identity;
};

} // namespace wick::platform
