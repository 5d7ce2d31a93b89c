#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace wick {

// Names the application that would open a link, as the window capture knows applications: the
// X11 window class of its windows. Nothing when it cannot be told.
class DefaultBrowserResolver {
public:
    virtual ~DefaultBrowserResolver() = default;
    virtual std::optional<QString> applicationID(const QUrl& url) const = 0;
};

// The desktop's default handler of the link's scheme, from the XDG "mimeapps.list" files (the
// user's first, then the system's), and the window class its desktop file declares
// (StartupWMClass, else the file name without ".desktop"). Desktop files often give the class in
// lower case ("chromium") where the windows carry it capitalised ("Chromium"), so a name that
// matches one of KNOWN apart from case is given in KNOWN's spelling. Only the scheme is looked
// up: nothing of the link reaches a file name or a program.
class XdgDefaultBrowserResolver final : public DefaultBrowserResolver {
public:
    static constexpr qint64 maxFileBytes = 65536;

    explicit XdgDefaultBrowserResolver(QStringList knownApplicationIDs = {QStringLiteral("Google-chrome"),
                                                                          QStringLiteral("Chromium")});
    std::optional<QString> applicationID(const QUrl& url) const override;

    // The desktop file id registered as the default for MIME type (for example
    // "x-scheme-handler/https"), if any.
    static std::optional<QString> defaultHandler(const QString& mimeType);

private:
    QStringList m_known;
};

} // namespace wick
