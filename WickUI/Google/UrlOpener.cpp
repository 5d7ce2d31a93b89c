/*
 * Forwards each link to QDesktopServices and ignores whether it opened.
 */
#include "WickUI/Google/UrlOpener.h"

#include <QDesktopServices>

namespace wick {

void DesktopUrlOpener::open(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

} // namespace wick
