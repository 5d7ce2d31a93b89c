#pragma once

#include "Platform/Core/OperatorError.h"

#include <QString>
#include <functional>

namespace wick::test {

// The sentence of the feed error that WORK throws, or "(no error)", so that refusal tables compare
// sentences instead of catching in every row.
inline QString feedFailure(const std::function<void()>& work)
{
    try {
        work();
    } catch (const PresentationFeedError& error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace wick::test
