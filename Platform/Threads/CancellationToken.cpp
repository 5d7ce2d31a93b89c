/*
 * Turns a cancelled token into a thrown wick::Cancelled for callers that unwind.
 */
#include "Platform/Threads/CancellationToken.h"

#include "Platform/Core/OperatorError.h"

namespace wick::platform {

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw wick::Cancelled();
}

} // namespace wick::platform
