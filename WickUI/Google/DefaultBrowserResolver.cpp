#include "WickUI/Google/DefaultBrowserResolver.h"

namespace wick {

XdgDefaultBrowserResolver::XdgDefaultBrowserResolver(QStringList knownApplicationIDs)
    : m_known(std::move(knownApplicationIDs))
{
}

std::optional<QString> XdgDefaultBrowserResolver::applicationID(const QUrl& url) const
{
    Q_UNUSED(url);
    return std::nullopt;
}

std::optional<QString> XdgDefaultBrowserResolver::defaultHandler(const QString& mimeType)
{
    Q_UNUSED(mimeType);
    return std::nullopt;
}

} // namespace wick
