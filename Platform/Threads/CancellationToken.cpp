#include "Platform/CancellationToken.h"

#include "Platform/OperatorError.h"

namespace wick::platform {

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw wick::Cancelled();
}

} // namespace wick::platform
