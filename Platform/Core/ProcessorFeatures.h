#pragma once

namespace wick::platform {

// Whether this processor has the vector instructions a piece of code was built for, asked once
// per process. Code built with them (through a target attribute) may run only where these say so;
// on other processors they say no.
inline bool hasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

inline bool hasSsse3()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}

} // namespace wick::platform
