/*
 * Finds the window class of the application the desktop would open a link with. applicationID
 * takes the link's scheme and asks defaultHandler for the desktop file id listed for
 * x-scheme-handler/<scheme> under Default Applications in the mimeapps.list files. It then reads
 * that desktop file's Desktop Entry group for StartupWMClass, falling back to the id without
 * ".desktop", and finally respells the class as a known id when the two match ignoring case. Both
 * lookups use the same groupEntries parser.
 */
#include "WickUI/Google/DefaultBrowserResolver.h"

#include <QFile>
#include <QStandardPaths>

namespace wick {

namespace {

// The lines of one group ("[NAME]") of a desktop-entry style file, read through a size cap.
QList<QPair<QString, QString>> groupEntries(const QString& path, QStringView group)
{
    QList<QPair<QString, QString>> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // Only the first maxFileBytes are parsed, so a longer file loses its tail and its last line
    // may be cut.
    const QByteArray bytes = file.read(XdgDefaultBrowserResolver::maxFileBytes);
    bool inGroup = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Each group header resets inGroup, so a later group with another name stops
            // collection and a repeated group name resumes it.
            inGroup = QStringView(line).sliced(1, line.size() - 2) == group;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // equals > 0 skips lines with no '=' or with an empty key such as "=x". Only the first '='
        // splits, so a value may itself contain '='.
        if (inGroup && equals > 0)
            entries.append({line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return entries;
}

QStringList mimeappsFiles()
{
    QStringList files;
    // Only the first name of a colon-separated list is used, lower-cased: "KDE:X" gives
    // "kde-mimeapps.list".
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").section(QLatin1Char(':'), 0, 0).toLower();
    // In each config folder the desktop-specific file comes before the generic one, and config
    // folders come before application folders, each in standardLocations order. defaultHandler
    // takes the first match in this order.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        if (!desktop.isEmpty())
            files.append(folder + QStringLiteral("/%1-mimeapps.list").arg(desktop));
        files.append(folder + QStringLiteral("/mimeapps.list"));
    }
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        files.append(folder + QStringLiteral("/mimeapps.list"));
    return files;
}

} // namespace

XdgDefaultBrowserResolver::XdgDefaultBrowserResolver(QStringList knownApplicationIDs)
    : m_known(std::move(knownApplicationIDs))
{
}

std::optional<QString> XdgDefaultBrowserResolver::defaultHandler(const QString& mimeType)
{
    for (const QString& list : mimeappsFiles()) {
        for (const auto& [key, value] : groupEntries(list, u"Default Applications")) {
            if (key != mimeType)
                continue;
            // An id whose desktop file cannot be located is skipped in favour of the next id in
            // the value, then the next matching line or file.
            for (const QString& id : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                const QString trimmed = id.trimmed();
                // A desktop file id, never a path.
                if (trimmed.endsWith(QLatin1String(".desktop")) && !trimmed.contains(QLatin1Char('/')) &&
                    !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, trimmed).isEmpty())
                    return trimmed;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> XdgDefaultBrowserResolver::applicationID(const QUrl& url) const
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty())
        return std::nullopt;
    const std::optional<QString> handler = defaultHandler(QStringLiteral("x-scheme-handler/") + scheme);
    if (!handler)
        return std::nullopt;
    // The id is known to end in ".desktop", so "chromium.desktop" gives "chromium".
    QString windowClass = handler->chopped(int(qstrlen(".desktop")));
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, *handler);
    for (const auto& [key, value] : groupEntries(path, u"Desktop Entry")) {
        // A later StartupWMClass line overrides an earlier one; an empty one keeps the previous
        // class.
        if (key == QLatin1String("StartupWMClass") && !value.isEmpty())
            windowClass = value;
    }
    // With the default list, "chromium" comes back as "Chromium".
    for (const QString& known : m_known) {
        if (known.compare(windowClass, Qt::CaseInsensitive) == 0)
            return known;
    }
    // An empty class gives nothing rather than an empty name.
    return windowClass.isEmpty() ? std::nullopt : std::optional<QString>(windowClass);
}

} // namespace wick
