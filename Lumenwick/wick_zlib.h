#pragma once

/* The two zlib calls the archive reader makes, as a tiny C-callable unit so that the core library
 * links zlib through nothing else. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Expands one raw deflate stream (no zlib or gzip wrapper) of exactly inLen bytes into exactly
 * outLen bytes. Returns 1 only when the stream ends, every input byte was consumed and the output
 * filled exactly; 0 otherwise, also when either length does not fit zlib's 32-bit counters.
 * An empty stream may be expanded into a zero-length output (out must still be a valid pointer). */
int wick_inflate(const void* in, uint64_t inLen, void* out, uint64_t outLen);

/* The CRC-32 of the ZIP format (zlib's crc32 with initial value 0). */
uint32_t wick_crc32(const void* data, int32_t len);

#ifdef __cplusplus
}
#endif
