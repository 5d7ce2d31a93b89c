#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Show/Slide.h"
#include "WickCore/Show/TimelineAdvance.h"
#include "WickCore/Show/TimelineVideo.h"
#include "WickCore/Show/VideoEnding.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace wick {

// One entry of the timeline: a slide with the rules that govern it on air.
struct TimelineItem {
    enum class Kind {
        slide,    // a deck slide
        photo,    // a still image
        video,    // a movie item; plays its `video`
        blocked,  // a placeholder that can never be taken (nothing playable, or a pending Google deck)
    };

    TimelineItem() = default;
    TimelineItem(Slide slide, Kind kind, QString sourceName, TimelineAdvance advance, VideoEnding videoEnding,
                 std::optional<TimelineVideo> video = std::nullopt,
                 std::optional<QString> googleDeckID = std::nullopt)
        : slide(std::move(slide)), kind(kind), sourceName(std::move(sourceName)), advance(advance)
        , videoEnding(videoEnding), video(std::move(video)), googleDeckID(std::move(googleDeckID)) { }

    Slide slide;
    Kind kind = Kind::slide;
    QString sourceName;  // the file or link the item came from
    TimelineAdvance advance;
    VideoEnding videoEnding = VideoEnding::hold;
    std::optional<TimelineVideo> video;       // present on video items only
    std::optional<QString> googleDeckID;      // the Google deck this item stands for while pending

    // The item's identity everywhere in the timeline is its slide's.
    const platform::Uuid& id() const { return slide.id; }
    const QString& title() const { return slide.title; }

    // Not blocked, no blocker issue, and for a video item its movie record present.
    bool canTake() const;

    static QString text(Kind kind);
    static std::optional<Kind> kindFromText(QStringView text);

    platform::JsonValue toJson() const;
    static TimelineItem fromJson(const platform::JsonValue& json);

    friend bool operator==(const TimelineItem& a, const TimelineItem& b);
};

} // namespace wick
