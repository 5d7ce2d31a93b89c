#include "Lumenwick/PackageUris.h"

#include "Platform/Core/UrlComponents.h"
#include "WickCore/Package/TimelinePackage.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

namespace wick::PackageUris {

namespace {

// A package is a folder and may be named with trailing slashes.
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The same test the operator window's open handler makes (case-sensitive), and a folder that is
// there: a package that does not exist is not worth a request.
bool namesPackageFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.suffix() == TimelinePackage::kPackageExtension && info.isDir();
}

} // namespace

namespace {

// The URI of ARGUMENT when it names a package folder, else none.
std::optional<QString> uriOfArgument(const QString& argument)
{
    if (argument.isEmpty())
        return std::nullopt;
    const QString path = withoutTrailingSlashes(QDir::cleanPath(QFileInfo(argument).absoluteFilePath()));
    if (!namesPackageFolder(path))
        return std::nullopt;
    platform::UrlComponents uri;
    uri.scheme = QStringLiteral("file");
    uri.host = QString();
    uri.path = path;
    const QString text = uri.toString();
    if (text.isEmpty() || text.size() > kMaxUriCharacters)
        return std::nullopt;
    return text;
}

} // namespace

QStringList fromArguments(const QStringList& arguments)
{
    QStringList uris;
    for (const QString& argument : arguments) {
        if (uris.size() == kMaxCount)
            break;
        if (const std::optional<QString> uri = uriOfArgument(argument))
            uris.append(*uri);
    }
    return uris;
}

QStringList leftOut(const QStringList& arguments)
{
    QStringList left;
    qsizetype taken = 0;
    for (const QString& argument : arguments) {
        if (taken < kMaxCount && uriOfArgument(argument))
            ++taken;
        else
            left.append(argument);
    }
    return left;
}

QList<QUrl> fromOutside(const QStringList& uris)
{
    if (uris.size() > kMaxCount)
        return {};
    for (const QString& text : uris)
        if (text.size() > kMaxUriCharacters)
            return {};
    QList<QUrl> packages;
    for (const QString& text : uris) {
        // Strict parsing: QUrl would repair what it reads, and what is repaired was not checked.
        const std::optional<platform::UrlComponents> uri = platform::UrlComponents::parse(text);
        if (!uri || !uri->scheme || uri->scheme->compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
            continue;
        if (uri->host && !uri->host->isEmpty() && uri->host->compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            continue;
        if (uri->user || uri->password || uri->port || uri->queryItems || uri->fragment)
            continue;
        const QString& path = uri->path;
        if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)) || path.toUtf8().size() > kMaxPathBytes)
            continue;
        const QString cleaned = withoutTrailingSlashes(QDir::cleanPath(path));
        if (!namesPackageFolder(cleaned))
            continue;
        packages.append(QUrl::fromLocalFile(cleaned));
    }
    return packages;
}

} // namespace wick::PackageUris
