#pragma once

#include "Platform/Core/OperatorError.h"

namespace wick::platform {

// A failure of the movie layer (opening, reading or decoding a movie file) that passes through to
// the operator unchanged. FFmpeg's own messages are not sentences, so each case has its own.
class MediaError : public wick::OperatorError {
public:
    using OperatorError::OperatorError;

    // "The movie “NAME” couldn’t be opened because it isn’t a movie this computer can play."
    static MediaError unreadableContainer(const QString& path);
    // "The movie “NAME” couldn’t be read."
    static MediaError readFailed(const QString& path);
    // "The movie “NAME” uses a picture or sound format this computer can’t decode."
    static MediaError unsupportedCodec(const QString& path);
    // "The movie “NAME” couldn’t be decoded."
    static MediaError decodeFailed(const QString& path);
};

} // namespace wick::platform
