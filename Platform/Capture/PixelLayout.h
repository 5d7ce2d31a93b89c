#pragma once

// How a window's pixels are laid out in the pictures an X server hands out, and their conversion
// to the 8-bit BGRA every picture of a window stream is made of. Only the capture room includes
// this header (and xcb).
#include <xcb/xcb.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace wick::platform::xcb {

class PixelLayout {
public:
    // The layout of a window of DEPTH drawn with VISUAL, as SETUP describes both; nullopt when the
    // server does not know that visual at that depth.
    static std::optional<PixelLayout> of(const xcb_setup_t* setup, xcb_visualid_t visual, uint8_t depth);

    uint8_t depth() const { return m_depth; }
    int bitsPerPixel() const { return m_bitsPerPixel; }

    // The pixels can be read: true colour (each channel its own bits of the pixel) in 16 or 32
    // bits a pixel. Palette visuals and packed 24-bit pixels cannot.
    bool readable() const;
    // The sentence for a window whose pixels cannot be read.
    QString unreadableSentence() const;

    // 32 bits a pixel with 8-bit channels where BGRA keeps them (depths 24 and 32 of every
    // common server): the pixels are BGRA already, no conversion needed.
    bool isBgra() const;
    // Depth 32: the fourth byte is premultiplied alpha. Every other depth is opaque.
    bool hasAlpha() const { return m_depth == 32 && isBgra(); }
    // The pixels are stored most significant byte first (they must be swapped on this machine).
    bool swapped() const { return m_swapped; }

    // The bytes of one row of WIDTH pixels, padding included.
    size_t stride(int width) const;

    // Converts N pixels of SOURCE (a readable, non-BGRA layout) into opaque BGRA at TARGET; tells
    // whether any pixel differs from BEFORE (which may be TARGET itself; null: nothing to compare).
    bool convertRow(const uchar* source, const uint32_t* before, uint32_t* target, int n) const;

private:
    struct Channel {
        uint32_t mask = 0;
        int shift = 0;
        // Each value the channel's bits can hold, as an 8-bit value already in its BGRA place.
        std::vector<uint32_t> values;
    };
    static Channel channel(uint32_t mask, int bgraShift);
    uint32_t pixelAt(const uchar* source, int i) const;

    uint8_t m_depth = 0;
    int m_bitsPerPixel = 0;
    int m_scanlinePad = 32;
    uint8_t m_class = 0;
    bool m_swapped = false;
    Channel m_red;
    Channel m_green;
    Channel m_blue;
};

} // namespace wick::platform::xcb
