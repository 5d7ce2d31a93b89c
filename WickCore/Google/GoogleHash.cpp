/*
 * Forwards the bytes to the platform SHA-256 routine and returns its hexadecimal digest.
 */
#include "WickCore/Google/GoogleHash.h"

#include "Platform/Core/Crypto.h"

namespace wick::GoogleHash {

QString digest(QByteArrayView bytes)
{
    return platform::Crypto::sha256Hex(bytes);
}

} // namespace wick::GoogleHash
