#include "Platform/Imaging/LiveDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

using wick::platform::liveDeflate;

namespace {

// DATA deflated in pieces of PIECE bytes, each after all that came before it, joined as the PNG
// writer joins its bands.
std::vector<std::uint8_t> deflatedInPieces(const std::vector<std::uint8_t>& data, std::size_t piece)
{
    std::vector<std::uint8_t> stream;
    wick::platform::ScratchBytes out;
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(piece, data.size() - at);
        const bool last = at + length == data.size();
        EXPECT_TRUE(liveDeflate(std::span(data.data(), at), std::span(data.data() + at, length), last, out));
        stream.insert(stream.end(), out.data.get(), out.data.get() + out.size);
        at += length;
    } while (at < data.size());
    return stream;
}

// zlib's own reading of a raw deflate stream, refusing anything after its end.
std::optional<std::vector<std::uint8_t>> inflated(const std::vector<std::uint8_t>& stream, std::size_t expected)
{
    std::vector<std::uint8_t> out(expected + 64);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return std::nullopt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? std::optional(out) : std::nullopt;
}

} // namespace

TEST(LiveDeflate, PiecesJoinIntoOneStreamThatZlibReadsBackExactly)
{
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(3'000'000);
    for (std::uint8_t& byte : noise)
        byte = std::uint8_t(random());
    // Long runs and short repeats side by side, as filtered picture rows have them.
    std::vector<std::uint8_t> rows(3'000'000);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = (i / 5000) % 2 ? std::uint8_t(random() % 4) : std::uint8_t(i % 7);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"one byte", {42}},
        {"zeros", std::vector<std::uint8_t>(3'000'000, 0)},
        {"noise, which does not compress", noise},
        {"picture-like rows", rows},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t(777), std::size_t(100'000), std::size_t(1) << 20, std::size_t(1) << 23}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const std::vector<std::uint8_t> stream = deflatedInPieces(c.data, piece);
            EXPECT_EQ(inflated(stream, c.data.size()), c.data);
            // Incompressible input costs only the blocks' own few bytes, and each piece its flush.
            const std::size_t pieces = c.data.size() / piece + 1;
            EXPECT_LE(stream.size(), c.data.size() + c.data.size() / 700 + pieces * 16);
        }
    }
    EXPECT_LT(deflatedInPieces(std::vector<std::uint8_t>(3'000'000, 0), 1 << 20).size(), 20'000u);
}
