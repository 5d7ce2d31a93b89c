#pragma once

// The wire form between the application and its PDF worker program (lumenwick-pdf-worker), which
// opens and draws PDF documents in a process of its own. Header-only and free of Qt and of the
// rest of Platform, because the worker is built from its own few sources.
//
// The worker's descriptors: 0 holds the document's bytes (read to its end once), 3 is a stream
// socket to the application, 1 and 2 are /dev/null. Every message on the socket, both ways, is
//     u32 length | u8 kind | fields
// where LENGTH counts the kind byte and the fields; integers are little-endian, sizes in points
// are IEEE-754 doubles stored as their little-endian bit pattern. The application asks one
// question at a time and reads exactly one answer to it:
//
//     open                              -> opened (i32 page count) | refused
//     pageSize (i32 index)              -> pageSize (f64 width, f64 height) | noPage
//     render (i32 index, i32 w, i32 h)  -> pixels (i32 w, i32 h, w*h*4 bytes) | renderFailed
//
// "refused" is a document poppler cannot open, or one that is encrypted or locked. Pixels are
// opaque, rows top to bottom without padding, each pixel the 32-bit value 0xffRRGGBB stored
// little-endian (QImage::Format_RGB32's memory on this platform).

#include <cstdint>
#include <cstring>

namespace wick::platform::pdfworker {

// The largest document the worker reads; the importer's own file limit is 128 MiB.
inline constexpr std::int64_t maxDocumentBytes = 134'217'728;
// The largest page picture either side accepts: 8192 a side, 32,000,000 pixels.
inline constexpr std::int32_t maxRenderSide = 8192;
inline constexpr std::int64_t maxRenderPixels = 32'000'000;

inline constexpr int documentDescriptor = 0;
inline constexpr int socketDescriptor = 3;
inline constexpr std::size_t headerBytes = 4;

enum class Request : std::uint8_t { open = 1, pageSize = 2, render = 3 };
enum class Answer : std::uint8_t { opened = 1, refused = 2, pageSize = 3, noPage = 4, pixels = 5, renderFailed = 6 };

// Body lengths (kind byte included) of each message; a pixels answer adds w * h * 4.
inline constexpr std::uint32_t openLength = 1;
inline constexpr std::uint32_t pageSizeRequestLength = 1 + 4;
inline constexpr std::uint32_t renderRequestLength = 1 + 4 + 4 + 4;
inline constexpr std::uint32_t openedLength = 1 + 4;
inline constexpr std::uint32_t emptyAnswerLength = 1;
inline constexpr std::uint32_t pageSizeLength = 1 + 8 + 8;
inline constexpr std::uint32_t pixelsPrefixLength = 1 + 4 + 4;
// The largest message of all (a pixels answer at the pixel limit) fits a u32.
static_assert(pixelsPrefixLength + maxRenderPixels * 4 < 0xffffffffu);

inline void putU32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t getU32(const unsigned char* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(at[i]) << (8 * i);
    return value;
}

inline void putI32(unsigned char* at, std::int32_t value) { putU32(at, static_cast<std::uint32_t>(value)); }
inline std::int32_t getI32(const unsigned char* at) { return static_cast<std::int32_t>(getU32(at)); }

inline void putF64(unsigned char* at, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putU32(at, std::uint32_t(bits));
    putU32(at + 4, std::uint32_t(bits >> 32));
}

inline double getF64(const unsigned char* at)
{
    const std::uint64_t bits = std::uint64_t(getU32(at)) | (std::uint64_t(getU32(at + 4)) << 32);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace wick::platform::pdfworker
