#pragma once

#include "Platform/Core/OperatorError.h"

#include <system_error>

namespace wick::platform {

// A failure of a local network connection or listener, as one operator sentence:
// "The local network connection failed: REASON." (REASON from the system). The code is kept for
// the callers that tell cases apart, such as cancellation and end of stream.
class NetworkError : public wick::OperatorError {
public:
    explicit NetworkError(std::error_code code);

    // The error that pending receives and sends complete with once their connection is cancelled.
    static NetworkError cancelled();

    const std::error_code& code() const noexcept { return m_code; }
    bool isCancelled() const noexcept;

private:
    std::error_code m_code;
};

} // namespace wick::platform
