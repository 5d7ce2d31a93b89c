/*
 * Inflates a zlib stream piece by piece into one reusable 64 KiB scratch buffer that each round
 * overwrites, so only the count of bytes produced is kept.
 */
#include "Platform/Core/ZlibStream.h"

#include <zlib.h>

#include <limits>
#include <memory>

namespace wick::platform::ZlibStream {

namespace {

constexpr uInt scratchBytes = 64 * 1024;

} // namespace

std::optional<qsizetype> inflatedSize(const QList<QByteArrayView>& pieces, qsizetype limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    struct End {
        z_stream& stream;
        ~End() { inflateEnd(&stream); }
    } end{stream};

    const auto scratch = std::make_unique<Bytef[]>(scratchBytes);
    qsizetype total = 0;
    for (const QByteArrayView piece : pieces) {
        // avail_in is a uInt, so a piece longer than it can hold is refused rather than cut short.
        if (piece.size() > qsizetype(std::numeric_limits<uInt>::max()))
            return std::nullopt;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = uInt(piece.size());
        // Output may still be pending when the input is used up and the scratch was filled.
        do {
            stream.next_out = scratch.get();
            stream.avail_out = scratchBytes;
            const int result = inflate(&stream, Z_NO_FLUSH);
            total += qsizetype(scratchBytes - stream.avail_out);
            if (total > limit)
                return limit + 1;
            if (result == Z_STREAM_END)
                return total;
            if (result == Z_BUF_ERROR && stream.avail_out == scratchBytes)
                break; // no progress: this piece is used up
            if (result != Z_OK && result != Z_BUF_ERROR)
                return std::nullopt;
        } while (stream.avail_in > 0 || stream.avail_out == 0);
    }
    // Every piece was used up without Z_STREAM_END: the stream ends after the input does.
    return std::nullopt;
}

} // namespace wick::platform::ZlibStream
