/*
 * Walks a tree with lstat and records one text line per entry, keyed by its path relative to the
 * root, with the root itself under the empty key. Folders are descended in sorted name order.
 * Links are described by their target and never followed, so a link to a folder does not pull in
 * that folder's contents.
 */
#include "support/TreeSnapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void describe(const QString& root, const QString& relative, QMap<QString, QString>& into)
{
    const QString path = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    struct stat st {};
    // A path that cannot be stat-ed adds nothing, which is how a missing root gives an empty map.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    // The permission, setuid, setgid and sticky bits as octal text, e.g. "700".
    const QString mode = QString::number(st.st_mode & 07777, 8);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
        // A failed readlink returns -1, which is clamped to 0 so the entry reads "link -> " with
        // an empty target. A target longer than the buffer is cut at 4096 bytes.
        into.insert(relative, QStringLiteral("link -> ") + QFile::decodeName(QByteArray(target, int(std::max<ssize_t>(length, 0)))));
    } else if (S_ISDIR(st.st_mode)) {
        into.insert(relative, QStringLiteral("folder ") + mode);
        for (const QString& name : folderEntries(path))
            describe(root, relative.isEmpty() ? name : relative + QLatin1Char('/') + name, into);
    } else if (S_ISREG(st.st_mode)) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // A file that cannot be opened still gets an entry, carrying the hash of no data.
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        into.insert(relative, QStringLiteral("file %1 %2 %3").arg(mode).arg(st.st_size).arg(QString::fromLatin1(hash.result().toHex())));
    } else {
        into.insert(relative, QStringLiteral("other ") + mode);
    }
}

} // namespace

QMap<QString, QString> treeSnapshot(const QString& path)
{
    QMap<QString, QString> snapshot;
    describe(path, QString(), snapshot);
    return snapshot;
}

QStringList folderEntries(const QString& path)
{
    // Hidden and system entries are included, "." and ".." are not. Sorting makes the recursion
    // order repeatable.
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}
