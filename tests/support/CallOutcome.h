#pragma once

#include "Platform/Core/OperatorError.h"

#include <QString>

namespace wick::test {

// How CALL ended, as one text to compare: "Cancelled", the sentence of the operator error it
// threw, or "answered".
template <typename Call>
QString outcomeOf(Call&& call)
{
    try {
        call();
    } catch (const Cancelled&) {
        return QStringLiteral("Cancelled");
    } catch (const OperatorError& error) {
        return error.description();
    }
    return QStringLiteral("answered");
}

} // namespace wick::test
