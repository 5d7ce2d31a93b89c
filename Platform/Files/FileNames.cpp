/*
 * Compares names as bytes with their decoded text: readable round-trips bytes through QFile's
 * decoding, and unreadableAlong walks a path name by name, listing each folder with readdir for an
 * entry whose non-text bytes decode to the same text.
 */
#include "Platform/Files/FileNames.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <sys/stat.h>

namespace wick::platform::FileNames {

namespace {

constexpr QChar kReplacement(0xFFFD);

// Whether FOLDER holds an entry other than NAME's own bytes whose bytes are no text and read as NAME.
bool holdsLookAlike(const QByteArray& folder, const QString& name)
{
    // An empty folder stands for the root, as an absolute path starts with no bytes.
    DIR* listing = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!listing)
        return false;
    const QByteArray own = QFile::encodeName(name);
    bool found = false;
    qsizetype looked = 0;
    while (const dirent* entry = ::readdir(listing)) {
        // Past the limit the folder counts as holding a look-alike rather than be listed further.
        if (++looked > kMaxEntriesLooked) {
            found = true;
            break;
        }
        const QByteArray bytes(entry->d_name);
        if (bytes != own && !readable(bytes) && QFile::decodeName(bytes) == name) {
            found = true;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

} // namespace

bool readable(const QByteArray& name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

std::optional<QString> firstUnreadable(const QByteArray& path)
{
    for (const QByteArray& name : path.split('/'))
        if (!readable(name))
            return QFile::decodeName(name);
    return std::nullopt;
}

bool isFolder(const QByteArray& path)
{
    struct stat status {};
    // An embedded NUL would cut the C string short and name another path, so it is refused.
    return !path.isEmpty() && !path.contains('\0') && ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<QString> unreadableAlong(const QString& path)
{
    // Decoding non-text bytes is what yields U+FFFD, so a path without it needs no listing.
    if (!path.contains(kReplacement))
        return std::nullopt;
    QByteArray folder = path.startsWith(QLatin1Char('/')) ? QByteArray() : QByteArray(".");
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (name.contains(kReplacement) && holdsLookAlike(folder, name))
            return name;
        // For "/a/b" the folders looked in are "" (the root) and then "/a".
        folder += '/' + QFile::encodeName(name);
    }
    return std::nullopt;
}

} // namespace wick::platform::FileNames
