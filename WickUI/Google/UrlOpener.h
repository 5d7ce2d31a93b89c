#pragma once

#include <QUrl>

namespace wick {

// Opens a link in the operator's default browser. Whether the browser really opened it is not
// known to the caller, so there is no result; tests replace it with a browser of their own.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl& url) = 0;
};

// The desktop's own handler (xdg-open through QDesktopServices).
class DesktopUrlOpener final : public UrlOpener {
public:
    void open(const QUrl& url) override;
};

} // namespace wick
