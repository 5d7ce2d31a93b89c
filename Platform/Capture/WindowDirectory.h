#pragma once

#include "Platform/Capture/DesktopApplicationNames.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace wick::platform {

// One top-level window of the display as the capture sees it.
struct CapturableWindow {
    uint32_t id = 0;            // the client window's XID
    int32_t processID = 0;      // the owning process as the X server knows it; 0 when unknown
    QString applicationID;      // WM_CLASS class, e.g. "Chromium"; empty when the window has none
    QString applicationName;    // what the operator calls the application (its desktop entry's
                                // name, else the class); empty when unknown
    QString title;              // _NET_WM_NAME, else WM_NAME; whole (callers cut it)
    int width = 0;
    int height = 0;
    bool mapped = false;        // shown (not minimised or withdrawn)

    bool operator==(const CapturableWindow&) const = default;
};

// Whether the display can capture windows: it can, it does not answer (its server stopped), or it
// answers but cannot (no X11 session, or no Composite extension).
enum class DisplayAccess { granted, notAnswering, unavailable };

// The windows of the display, for listing and for checking a chosen window. Each call stands
// alone (the X11 directory connects afresh), so one directory may be used from any thread.
//
// The application identity is what the window's client declares (WM_CLASS); the process id comes
// from the X server's own record of the connection (X-Resource), not from the window's
// self-declared _NET_WM_PID. Any X client can read any window and declare any class: the checks
// built on this protect against picking the wrong window, not against a hostile local program.
class WindowDirectory {
public:
    virtual ~WindowDirectory() = default;

    // Whether windows can be captured at all on this display (the X11 stand-in for a screen
    // recording permission: there is nothing to grant, only a session that can or cannot).
    virtual DisplayAccess access() = 0;
    bool available() { return access() == DisplayAccess::granted; }
    // The sentence for a display that does not answer.
    static QString notAnsweringSentence();

    // The client windows in ascending id order, desktops, docks and override-redirect windows
    // left out. Throws WickError with the unavailable sentence when the display cannot capture,
    // and with the not-answering sentence when it does not answer.
    virtual QList<CapturableWindow> windows() = 0;

    // A small picture of WINDOW as it is now, fitted within BOUNDS with its aspect kept (never
    // larger than the window); a null image when it cannot be read. Never throws. May take a
    // while for a large window: call it off the main thread.
    virtual QImage thumbnail(uint32_t window, QSize bounds);
};

// The directory of an X11 display through its own xcb connection: the window manager's client
// list where one runs, else the root's children that carry WM_STATE (or, on a bare server
// without a window manager, a WM_CLASS).
class X11WindowDirectory final : public WindowDirectory {
public:
    // At most this many windows are examined; a display with more is cut, not walked whole.
    static constexpr int maxWindows = 4096;

    // DISPLAYNAME empty: the environment's DISPLAY. Application names come from the desktop
    // entries in APPLICATIONFOLDERS.
    // Windows with more pixels than this get no thumbnail (reading one costs its whole size).
    static constexpr qint64 maxThumbnailSourcePixels = 4096 * 4096;

    explicit X11WindowDirectory(QString displayName = {},
                                QStringList applicationFolders = DesktopApplicationNames::defaultFolders());

    DisplayAccess access() override;
    QList<CapturableWindow> windows() override;
    // Read from the window's own pixmap where something already redirects the window (a
    // compositing manager, a window stream, the server for a window deeper than its parent), else
    // from the part of the window on the screen as shown (the rest black); never redirected for
    // it. Read in bands of rows, each averaged into the thumbnail at once: memory stays at one
    // band whatever the window's size. Windows of depth 32 keep their (premultiplied) alpha;
    // other true-colour depths (16, 24, 30) are opaque; palette windows give none.
    QImage thumbnail(uint32_t window, QSize bounds) override;

private:
    QString m_displayName;
    std::shared_ptr<DesktopApplicationNames> m_names;
};

} // namespace wick::platform
