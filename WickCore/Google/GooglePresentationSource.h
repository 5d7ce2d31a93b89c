#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/Uuid.h"
#include "WickCore/Google/GoogleDeckID.h"

#include <QStringView>
#include <array>
#include <optional>

namespace wick {

// How a registered deck plays: from an accepted offline snapshot, as slides, or as the live
// captured browser window.
enum class GooglePlaybackMode { offline, online };

inline constexpr std::array<GooglePlaybackMode, 2> allGooglePlaybackModes{GooglePlaybackMode::offline,
                                                                          GooglePlaybackMode::online};
QString text(GooglePlaybackMode mode);
std::optional<GooglePlaybackMode> googlePlaybackModeFromText(QStringView text);

// One registered deck; the elements of the snapshot cache's "sources.json".
struct GooglePresentationSource {
    platform::Uuid id;  // the registration, fixed at creation
    GoogleDeckID deck;  // fixed at creation
    GooglePlaybackMode mode = GooglePlaybackMode::offline;
    std::optional<platform::Uuid> snapshotID;  // the accepted offline snapshot, when there is one

    platform::JsonValue toJson() const;
    static GooglePresentationSource fromJson(const platform::JsonValue& json);
    // The content of "sources.json": an array of sources in list order.
    static platform::JsonValue listToJson(const QList<GooglePresentationSource>& sources);
    static QList<GooglePresentationSource> listFromJson(const platform::JsonValue& json);

    friend bool operator==(const GooglePresentationSource&, const GooglePresentationSource&) = default;
};

} // namespace wick
