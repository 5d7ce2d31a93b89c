#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace wick::platform {

// A byte buffer that keeps its capacity from one use to the next and, unlike std::vector, leaves
// what it grows by unwritten: every byte of it is written before it is read, and zeroing a megabyte
// of room for a deflate that fills a tenth of it cost more than the filling.
struct ScratchBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // Room for N bytes; the first SIZE stay.
    void reserve(std::size_t n)
    {
        if (n <= capacity)
            return;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        if (size > 0)
            std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = n;
    }
    // N bytes, to be written over whole.
    void resizeForOverwrite(std::size_t n)
    {
        size = 0;
        reserve(n);
        size = n;
    }
};

} // namespace wick::platform
