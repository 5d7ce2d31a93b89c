#pragma once

#include "Platform/Core/OperatorError.h"

#include <QString>

namespace wick::test {

// The sentence of the WickError that CALL throws, or an empty text when it throws none, so that
// refusal tables compare sentences instead of catching in every row.
template <typename Call>
QString refusal(Call&& call)
{
    try {
        call();
        return {};
    } catch (const WickError& error) {
        return error.message();
    }
}

} // namespace wick::test
