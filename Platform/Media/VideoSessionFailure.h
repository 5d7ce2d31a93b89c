#pragma once

#include <QString>

#include <exception>

namespace wick::platform {

// Why a video compression or decompression session failed. The owner of the session turns it into
// an operator sentence; STATUS is the library's error number (an AVERROR), 0 when there is none.
struct VideoSessionFailure : std::exception {
    enum class Kind {
        Unavailable,
        RejectedSetting,
        CouldNotPrepare,
        SurfaceAllocation,
        Dropped,
        DidNotComplete,
        BlockAllocation,
        SamplePreparation,
        DecodeFailed,
    };

    VideoSessionFailure(Kind failure, int code, QString name = {})
        : kind(failure), status(code), setting(std::move(name)) {}
    const char* what() const noexcept override { return "video session failure"; }

    Kind kind;
    int status;
    // The setting the encoder refused (RejectedSetting).
    QString setting;
};

} // namespace wick::platform
