#pragma once

#include <QByteArrayView>
#include <QList>

#include <optional>

// Measuring a zlib stream (RFC 1950) without keeping what it expands to.
namespace wick::platform::ZlibStream {

// How many bytes the stream, given in consecutive pieces, inflates to. Counting stops as soon as
// it passes `limit`, so a stream that would expand without bound costs at most limit + 1 bytes of
// work and gives limit + 1. Nothing when the stream is corrupt or its pieces end before it does.
// Bytes after the stream's own end are not looked at.
std::optional<qsizetype> inflatedSize(const QList<QByteArrayView>& pieces, qsizetype limit);

} // namespace wick::platform::ZlibStream
