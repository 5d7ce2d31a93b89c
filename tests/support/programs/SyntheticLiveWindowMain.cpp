// lumenwick-synthetic-live: the generated test application of the live window. Its one window
// declares the fixture application identifier as its WM_CLASS class (the identity the window
// capture checks) and repaints itself every 100 ms: the whole window in one of two known colours,
// alternating frame by frame, with the frame counter drawn in binary along the top edge, so a
// test that captures it can tell its frames apart and see that they keep changing.
//
// Usage: lumenwick-synthetic-live [WIDTH HEIGHT]   (on $DISPLAY; 480 x 270 by default)
// Ends on SIGTERM or SIGINT, or when the display goes away.

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kInstance[] = "lumenwick-synthetic-live";
constexpr char kApplicationID[] = "org.lumenwick.lumenwick.synthetic-live";
constexpr char kTitle[] = "Generated live window";
// The two colours of even and odd frames, as 0xRRGGBB.
constexpr uint32_t kEvenColour = 0xc81e28;
constexpr uint32_t kOddColour = 0x1e3cc8;
constexpr int kFrameMilliseconds = 100;
// The counter: 16 cells along the top edge, white for a set bit, black for a clear one, most
// significant first.
constexpr int kCounterBits = 16;
constexpr int kCellWidth = 12;
constexpr int kCellHeight = 8;

volatile std::sig_atomic_t g_stop = 0;

void requestStop(int)
{
    g_stop = 1;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

// COLOUR is 0xRRGGBB, which is the pixel value of the root visual on Xvfb's 24-bit screens.
void fill(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, uint32_t colour, int x, int y, int w, int h)
{
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t area{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
    xcb_poly_fill_rectangle(c, window, gc, 1, &area);
}

void paint(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, uint32_t frame, int width, int height)
{
    fill(c, window, gc, frame % 2 ? kOddColour : kEvenColour, 0, 0, width, height);
    for (int bit = 0; bit < kCounterBits; ++bit) {
        const bool set = (frame >> (kCounterBits - 1 - bit)) & 1u;
        fill(c, window, gc, set ? 0xffffff : 0x000000, bit * kCellWidth, 0, kCellWidth, kCellHeight);
    }
    xcb_flush(c);
}

int dimension(const char* text, int fallback)
{
    const int value = std::atoi(text);
    return value >= 16 && value <= 4096 ? value : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    const int width = argc >= 3 ? dimension(argv[1], 480) : 480;
    const int height = argc >= 3 ? dimension(argv[2], 270) : 270;

    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;

    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {kEvenColour, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);

    // WM_CLASS is the instance and the class, each ending in NUL.
    std::string wmClass = std::string(kInstance) + '\0' + kApplicationID + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(wmClass.size()), wmClass.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(std::strlen(kTitle)), kTitle);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        uint32_t(std::strlen(kTitle)), kTitle);
    const uint32_t pid = uint32_t(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);

    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    xcb_map_window(c, window);
    xcb_flush(c);

    uint32_t frame = 0;
    int shownWidth = width;
    int shownHeight = height;
    auto next = std::chrono::steady_clock::now();
    pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!g_stop && !xcb_connection_has_error(c)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                const auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                shownWidth = configure->width;
                shownHeight = configure->height;
            }
            std::free(event);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= next) {
            paint(c, window, gc, frame++, shownWidth, shownHeight);
            next = now + std::chrono::milliseconds(kFrameMilliseconds);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        poll(&descriptor, 1, int(wait > 0 ? wait : 0));
    }
    const bool lost = xcb_connection_has_error(c);
    xcb_disconnect(c);
    return lost && !g_stop ? 1 : 0;
}
