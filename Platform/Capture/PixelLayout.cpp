/*
 * Describes how an X server lays out a window's pixels and converts true-colour rows to opaque
 * 8-bit BGRA. `of` takes bits per pixel and scanline padding from the setup's pixmap format for
 * the depth, then finds the visual among the screens' allowed depths. For true colour, `channel`
 * builds one lookup table per channel. `readable` must hold before `convertRow`, which reads each
 * pixel through `pixelAt` and maps its masked bits through the tables.
 */
#include "Platform/Capture/PixelLayout.h"

#include <QtEndian>

#include <bit>
#include <cstring>

namespace wick::platform::xcb {

namespace {

// A wider channel gets no table, which leaves the layout unreadable; the cap keeps each table at
// 65536 entries or fewer.
constexpr int kMaxChannelBits = 16;

int channelBits(uint32_t mask)
{
    return std::popcount(mask);
}

// The mask's bits are one run (true colour never splits a channel).
bool contiguous(uint32_t mask)
{
    if (mask == 0)
        return false;
    // Shifting off the trailing zeros leaves the run at bit 0, and a run of ones plus one shares
    // no bits with it: 0xf800 gives 0x1f, and 0x1f & 0x20 is 0; 0x5 & 0x6 is 4, so it is not
    // contiguous.
    const uint32_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1)) == 0;
}

QString visualClassName(uint8_t visualClass)
{
    switch (visualClass) {
    case XCB_VISUAL_CLASS_STATIC_GRAY:
    case XCB_VISUAL_CLASS_GRAY_SCALE:
        return QStringLiteral("grey levels");
    case XCB_VISUAL_CLASS_STATIC_COLOR:
    case XCB_VISUAL_CLASS_PSEUDO_COLOR:
        return QStringLiteral("a colour palette");
    case XCB_VISUAL_CLASS_DIRECT_COLOR:
        return QStringLiteral("adjustable colour ramps");
    default:
        return QStringLiteral("true colour");
    }
}

} // namespace

std::optional<PixelLayout> PixelLayout::of(const xcb_setup_t* setup, xcb_visualid_t visual, uint8_t depth)
{
    PixelLayout layout;
    layout.m_depth = depth;
    // Any byte order other than least significant first counts as swapped.
    layout.m_swapped = setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST;
    bool hasFormat = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        // When several formats have this depth, the last one read wins.
        if (formats.data->depth == depth) {
            layout.m_bitsPerPixel = formats.data->bits_per_pixel;
            layout.m_scanlinePad = formats.data->scanline_pad;
            hasFormat = true;
        }
    }
    // A padding that is a positive multiple of 8 lets stride come out in whole bytes.
    if (!hasFormat || layout.m_scanlinePad <= 0 || layout.m_scanlinePad % 8 != 0)
        return std::nullopt;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
            if (depths.data->depth != depth)
                continue;
            for (auto types = xcb_depth_visuals_iterator(depths.data); types.rem; xcb_visualtype_next(&types)) {
                const xcb_visualtype_t& type = *types.data;
                if (type.visual_id != visual)
                    continue;
                layout.m_class = type._class;
                // Other visual classes return with empty channels, so readable() is false while
                // unreadableSentence() can still name the class.
                if (layout.m_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                    // Shifts 16, 8 and 0 place red, green and blue where a little-endian 32-bit
                    // BGRA value keeps them.
                    layout.m_red = channel(type.red_mask, 16);
                    layout.m_green = channel(type.green_mask, 8);
                    layout.m_blue = channel(type.blue_mask, 0);
                }
                return layout;
            }
        }
    }
    return std::nullopt;
}

PixelLayout::Channel PixelLayout::channel(uint32_t mask, int bgraShift)
{
    Channel result;
    if (!contiguous(mask) || channelBits(mask) > kMaxChannelBits)
        return result;
    result.mask = mask;
    result.shift = std::countr_zero(mask);
    const uint32_t largest = mask >> result.shift;
    result.values.resize(size_t(largest) + 1);
    // Rounded to the nearest 8-bit value: a 5-bit 31 and a 10-bit 1023 are both 255.
    for (uint32_t value = 0; value <= largest; ++value)
        result.values[value] = ((value * 255 + largest / 2) / largest) << bgraShift;
    return result;
}

bool PixelLayout::readable() const
{
    // Each table holds largest+1 entries and the masks are disjoint, so any masked, shifted value
    // indexes its table; at 16 bits every mask must also fit the low half.
    return m_class == XCB_VISUAL_CLASS_TRUE_COLOR && (m_bitsPerPixel == 16 || m_bitsPerPixel == 32) &&
        !m_red.values.empty() && !m_green.values.empty() && !m_blue.values.empty() &&
        (m_red.mask & m_green.mask) == 0 && (m_green.mask & m_blue.mask) == 0 && (m_red.mask & m_blue.mask) == 0 &&
        (m_bitsPerPixel == 32 || ((m_red.mask | m_green.mask | m_blue.mask) >> 16) == 0);
}

QString PixelLayout::unreadableSentence() const
{
    return QStringLiteral("The selected window's colours cannot be read: it is drawn at %1 bits a pixel with %2, "
                          "and window capture reads true colour at 16 or 32 bits a pixel only. Output remains "
                          "disabled.")
        .arg(m_bitsPerPixel)
        .arg(visualClassName(m_class));
}

bool PixelLayout::isBgra() const
{
    return m_bitsPerPixel == 32 && m_red.mask == 0xff0000u && m_green.mask == 0xff00u && m_blue.mask == 0xffu;
}

size_t PixelLayout::stride(int width) const
{
    const size_t bits = size_t(width) * size_t(m_bitsPerPixel);
    const size_t pad = size_t(m_scanlinePad);
    // Width 3 at 16 bits with a pad of 32 gives 48 bits, rounded up to 64, so 8 bytes.
    return (bits + pad - 1) / pad * pad / 8;
}

uint32_t PixelLayout::pixelAt(const uchar* source, int i) const
{
    if (m_bitsPerPixel == 16) {
        uint16_t pixel;
        // Copying with memcpy reads pixels at any alignment of SOURCE.
        std::memcpy(&pixel, source + size_t(i) * 2, 2);
        return m_swapped ? qbswap(pixel) : pixel;
    }
    uint32_t pixel;
    std::memcpy(&pixel, source + size_t(i) * 4, 4);
    return m_swapped ? qbswap(pixel) : pixel;
}

bool PixelLayout::convertRow(const uchar* source, const uint32_t* before, uint32_t* target, int n) const
{
    uint32_t differs = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t pixel = pixelAt(source, i);
        // before[i] is read before target[i] is written, so BEFORE may be TARGET itself.
        const uint32_t bgra = 0xff000000u | m_red.values[(pixel & m_red.mask) >> m_red.shift] |
            m_green.values[(pixel & m_green.mask) >> m_green.shift] |
            m_blue.values[(pixel & m_blue.mask) >> m_blue.shift];
        // The XORs are ORed together, so the result is non-zero exactly when some pixel changed.
        if (before)
            differs |= bgra ^ before[i];
        target[i] = bgra;
    }
    return differs != 0;
}

} // namespace wick::platform::xcb
