#include "WickCore/GoogleHash.h"

#include "Platform/Crypto.h"

namespace wick::GoogleHash {

QString digest(QByteArrayView bytes)
{
    return platform::Crypto::sha256Hex(bytes);
}

} // namespace wick::GoogleHash
