#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QtGui/qrgb.h>

#include <array>
#include <cstdint>

struct xcb_connection_t;

// A raw X11 client for tests: windows with a chosen class, title, size, depth and colour, made
// on its own connection (so the X server records this process as their owner).
namespace wick::test {

class X11TestClient {
public:
    struct Window {
        QString applicationID = QStringLiteral("Chromium");  // WM_CLASS class
        QString instance = QStringLiteral("helper");
        QByteArray title = "Helper window";  // raw bytes of _NET_WM_NAME (UTF-8 unless broken on purpose)
        QRect geometry{0, 0, 320, 200};
        int depth = 24;                      // the root's depth (24, 16, 30...), or 32 for a window with alpha
        QRgb background = qRgb(200, 30, 40); // for depth 32, qRgba with straight alpha 0 or 255
        bool map = true;
    };

    // DISPLAY empty: the environment's. Throws std::runtime_error when it cannot connect.
    explicit X11TestClient(const QString& display = {});
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    uint32_t create(const Window& window);
    void fill(uint32_t window, QRect area, QRgb colour);
    void map(uint32_t window);
    void unmap(uint32_t window);
    void resize(uint32_t window, int width, int height);
    void raise(uint32_t window);
    // Makes WINDOW a child of PARENT at (X, Y), as a window manager does with a frame (the server
    // unmaps a mapped window on the way and maps it again inside).
    void reparent(uint32_t window, uint32_t parent, int x = 0, int y = 0);
    // The window's parent (0 when it is gone), and whether it is shown: mapped with every
    // ancestor mapped.
    uint32_t parentOf(uint32_t window);
    bool viewable(uint32_t window);
    uint32_t root() const { return m_root; }
    void destroy(uint32_t window);
    // Waits until the server has carried out every request so far.
    void sync();

    // The atom NAME on connection C, made when it does not exist yet.
    static uint32_t internAtom(xcb_connection_t* c, const char* name);

private:
    uint32_t pixel(QRgb colour, int depth) const;

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint32_t m_rootVisual = 0;
    uint32_t m_argbVisual = 0;
    std::array<uint32_t, 3> m_rootMasks{};  // red, green, blue
};

} // namespace wick::test
