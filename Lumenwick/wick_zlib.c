#include "Lumenwick/wick_zlib.h"

#include <string.h>
#include <zlib.h>

int wick_inflate(const void* in, uint64_t inLen, void* out, uint64_t outLen)
{
    /* avail_in and avail_out are 32-bit: a longer buffer would be silently cut. */
    if (inLen >= ((uint64_t)1 << 32) || outLen >= ((uint64_t)1 << 32))
        return 0;

    z_stream stream;
    memset(&stream, 0, sizeof stream);
    stream.next_in = (Bytef*)in;
    stream.avail_in = (uInt)inLen;
    stream.next_out = (Bytef*)out;
    stream.avail_out = (uInt)outLen;
    if (inflateInit2(&stream, -15) != Z_OK)
        return 0;

    /* One call: the output buffer is exactly the recorded size, so a stream that wants more room
     * returns Z_BUF_ERROR or Z_OK instead of Z_STREAM_END and is refused. */
    int status = inflate(&stream, Z_FINISH);
    int ok = status == Z_STREAM_END && stream.total_out == outLen && stream.total_in == inLen;
    inflateEnd(&stream);
    return ok;
}

uint32_t wick_crc32(const void* data, int32_t len)
{
    if (len <= 0)
        return (uint32_t)crc32(0L, Z_NULL, 0);
    return (uint32_t)crc32(0L, (const Bytef*)data, (uInt)len);
}
