#include "Platform/Imaging/LiveDeflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace wick::platform {

namespace {

// deflate's window: a dictionary beyond it is never looked back into.
constexpr std::size_t window = 32768;
constexpr int fastestLevel = 1;

// The stream (some 80 KiB) and its level's working memory (some 280 KiB), kept from one call to
// the next on each thread: a fresh allocation would fault them in again at every piece, and the
// stream is too large for a pool thread's stack to hold comfortably.
struct Workspace {
    isal_zstream stream;
    std::vector<std::uint8_t> level = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
};

Workspace& workspace()
{
    static thread_local Workspace space;
    return space;
}

} // namespace

bool liveDeflate(std::span<const std::uint8_t> dictionary, std::span<const std::uint8_t> data, bool last,
                 ScratchBytes& out)
{
    if (data.size() > std::numeric_limits<std::uint32_t>::max() / 2)
        return false;
    Workspace& space = workspace();
    isal_zstream& stream = space.stream;
    isal_deflate_init(&stream);
    stream.level = fastestLevel;
    stream.level_buf = space.level.data();
    stream.level_buf_size = std::uint32_t(space.level.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    const std::size_t primed = std::min(dictionary.size(), window);
    if (primed > 0) {
        // The library reads the dictionary without changing it; its interface is not const.
        auto* start = const_cast<std::uint8_t*>(dictionary.data() + (dictionary.size() - primed));
        if (isal_deflate_set_dict(&stream, start, std::uint32_t(primed)) != COMP_OK)
            return false;
    }
    stream.end_of_stream = last ? 1 : 0;
    stream.flush = last ? NO_FLUSH : SYNC_FLUSH;
    stream.next_in = const_cast<std::uint8_t*>(data.data());
    stream.avail_in = std::uint32_t(data.size());
    // Stored blocks are the worst case: five bytes a block of at most 64 KiB, plus the flush.
    out.size = 0;
    out.reserve(data.size() + data.size() / 8192 + 1024);
    // Each call either finishes or fills the output, which then doubles: a few rounds at most.
    for (int round = 0; round < 16; ++round) {
        stream.next_out = out.data.get() + out.size;
        stream.avail_out = std::uint32_t(std::min<std::size_t>(out.capacity - out.size, std::numeric_limits<std::uint32_t>::max()));
        if (isal_deflate(&stream) != COMP_OK)
            return false;
        out.size = std::size_t(stream.next_out - out.data.get());
        const int state = stream.internal_state.state;
        if (stream.avail_in == 0 && state == (last ? ZSTATE_END : ZSTATE_NEW_HDR))
            return true;
        if (stream.avail_out == 0)
            out.reserve(out.capacity * 2);
    }
    return false;
}

} // namespace wick::platform
