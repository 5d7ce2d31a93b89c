#pragma once

namespace wick::platform {

// The value of one hexadecimal digit in either case, or -1. ASCII only: other scripts' digits are
// not hex digits in identifiers or percent escapes.
constexpr int hexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace wick::platform
