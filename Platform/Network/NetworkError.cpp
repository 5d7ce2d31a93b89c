/*
 * Builds network errors whose operator sentence carries the system's message for the code, keeping
 * the code so that cancellation stays recognisable.
 */
#include "Platform/Network/NetworkError.h"

#include <cerrno>

namespace wick::platform {

namespace {

QString sentenceFor(const std::error_code& code)
{
    return QStringLiteral("The local network connection failed: %1.").arg(QString::fromStdString(code.message()));
}

} // namespace

NetworkError::NetworkError(std::error_code code) : OperatorError(sentenceFor(code)), m_code(code) {}

NetworkError NetworkError::cancelled()
{
    return NetworkError(std::error_code(ECANCELED, std::system_category()));
}

bool NetworkError::isCancelled() const noexcept
{
    // Matches by error condition, so the system-category ECANCELED made by cancelled() compares
    // equal.
    return m_code == std::errc::operation_canceled;
}

} // namespace wick::platform
