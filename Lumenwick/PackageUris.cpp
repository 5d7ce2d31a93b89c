#include "Lumenwick/PackageUris.h"

#include "Platform/Core/UrlComponents.h"
#include "Platform/Files/FileNames.h"
#include "WickCore/Package/TimelinePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include <unistd.h>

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

namespace {

// The arguments that TAKES does not take, or that come after the request is full.
template <typename List, typename Takes>
List notTaken(const List& arguments, Takes takes)
{
    List left;
    qsizetype taken = 0;
    for (const auto& argument : arguments) {
        if (taken < kMaxCount && takes(argument))
            ++taken;
        else
            left.append(argument);
    }
    return left;
}

} // namespace

QStringList leftOut(const QStringList& arguments)
{
    return notTaken(arguments, [](const QString& argument) { return uriOfArgument(argument).has_value(); });
}

namespace {

// ARGUMENT made absolute against the current folder, as bytes: the folder's own name may be no
// text.
std::optional<QByteArray> absoluteBytes(const QByteArray& argument)
{
    if (argument.startsWith('/'))
        return argument;
    char here[kMaxPathBytes + 1];
    if (!::getcwd(here, sizeof here))
        return std::nullopt;
    const QByteArray folder(here);
    return folder + (folder.endsWith('/') ? "" : "/") + argument;
}

// The bytes of a package folder's path that cannot be read as text, made absolute, when ARGUMENT
// is one.
std::optional<QByteArray> unreadablePackage(const QByteArray& argument)
{
    if (argument.isEmpty() || readableArgument(argument))
        return std::nullopt;
    std::optional<QByteArray> absolute = absoluteBytes(argument);
    if (!absolute)
        return std::nullopt;
    QByteArray path = *absolute;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (path.size() > kMaxPathBytes || !path.endsWith("." + TimelinePackage::kPackageExtension.toLatin1())
        || !platform::FileNames::isFolder(path))
        return std::nullopt;
    return path;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9' ? u - '0' : u >= 'a' && u <= 'f' ? u - 'a' + 10 : u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
}

// The bytes of the absolute path of a "file:" URI of this computer, percent escapes decoded,
// without checking that they are text.
std::optional<QByteArray> pathBytesOf(const QString& text)
{
    static const QLatin1String scheme("file:");
    if (!text.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    QStringView rest = QStringView(text).sliced(scheme.size());
    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf(u'/');
        if (slash < 0)
            return std::nullopt;
        const QStringView host = rest.first(slash);
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return std::nullopt;
        rest = rest.sliced(slash);
    }
    if (!rest.startsWith(u'/'))
        return std::nullopt;
    QByteArray bytes;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const char16_t c = rest[i].unicode();
        // What a path of a URI may hold unescaped (RFC 3986 pchar and "/").
        static const QByteArray allowed("-._~!$&'()*+,;=:@/");
        if (c == u'%') {
            if (i + 2 >= rest.size())
                return std::nullopt;
            const int high = hexDigit(rest[i + 1]);
            const int low = hexDigit(rest[i + 2]);
            const int value = high * 16 + low;
            if (high < 0 || low < 0 || value == 0)
                return std::nullopt;
            bytes.append(char(value));
            i += 2;
        } else if (c < 0x80 && (QChar::isLetterOrNumber(c) || allowed.contains(char(c)))) {
            bytes.append(char(c));
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace

bool readableArgument(const QByteArray& argument)
{
    const std::optional<QByteArray> absolute = absoluteBytes(argument);
    return absolute && platform::FileNames::readable(*absolute);
}

QStringList fromUnreadableArguments(const QList<QByteArray>& arguments)
{
    QStringList uris;
    for (const QByteArray& argument : arguments) {
        if (uris.size() == kMaxCount)
            break;
        if (const std::optional<QByteArray> path = unreadablePackage(argument))
            uris.append(QStringLiteral("file://") + QString::fromLatin1(path->toPercentEncoding("/")));
    }
    return uris;
}

QList<QByteArray> leftOutUnreadable(const QList<QByteArray>& arguments)
{
    return notTaken(arguments, [](const QByteArray& argument) { return bool(unreadablePackage(argument)); });
}

bool withinBounds(const QStringList& uris)
{
    if (uris.size() > kMaxCount)
        return false;
    for (const QString& text : uris)
        if (text.size() > kMaxUriCharacters)
            return false;
    return true;
}

QStringList unreadableFromOutside(const QStringList& uris)
{
    if (!withinBounds(uris))
        return {};
    QStringList names;
    for (const QString& text : uris) {
        const std::optional<QByteArray> path = pathBytesOf(text);
        if (!path || path->size() > kMaxPathBytes)
            continue;
        QByteArray cleaned = *path;
        while (cleaned.size() > 1 && cleaned.endsWith('/'))
            cleaned.chop(1);
        if (!cleaned.endsWith("." + TimelinePackage::kPackageExtension.toLatin1()) || !platform::FileNames::isFolder(cleaned))
            continue;
        if (const std::optional<QString> name = platform::FileNames::firstUnreadable(cleaned))
            names.append(*name);
    }
    return names;
}

QList<QUrl> fromOutside(const QStringList& uris)
{
    if (!withinBounds(uris))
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
