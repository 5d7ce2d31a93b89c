#include "Platform/Capture/InstalledBrowser.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace wick::platform {

namespace {

// Owned by root and not writable by group or others: only the administrator could have put it
// there or changed it.
bool rootOnly(const struct stat& info)
{
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The real and effective user ids of PROCESSID, from the first two fields of its "Uid:" line.
bool runsAsThisUser(int32_t processID)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processID));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // The line is within the first few hundred bytes; the file is small and bounded by the kernel.
    const QByteArray text = status.read(8192);
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() < 2)
            return false;
        bool realOk = false;
        bool effectiveOk = false;
        const uint real = ids[0].toUInt(&realOk);
        const uint effective = ids[1].toUInt(&effectiveOk);
        return realOk && effectiveOk && real == ::getuid() && effective == ::geteuid();
    }
    return false;
}

} // namespace

QStringList InstalledBrowser::defaultBinaries()
{
    return {QStringLiteral("/usr/lib/chromium/chromium"), QStringLiteral("/opt/google/chrome/chrome"),
            QStringLiteral("/opt/google/chrome-beta/chrome"), QStringLiteral("/opt/google/chrome-unstable/chrome")};
}

InstalledBrowser::InstalledBrowser(QStringList binaries) : m_binaries(std::move(binaries)) {}

bool InstalledBrowser::isInstalledBinary(const QString& path)
{
    if (!path.startsWith(QLatin1String("/usr/")) && !path.startsWith(QLatin1String("/opt/")))
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat: a link in place of the binary is not the binary.
    if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) || !rootOnly(info))
        return false;
    // Every folder on the way, up to the root.
    QByteArray folder = name;
    while (true) {
        const qsizetype slash = folder.lastIndexOf('/');
        if (slash <= 0)
            break;
        folder.truncate(slash);
        struct stat folderInfo {};
        if (::lstat(folder.constData(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) || !rootOnly(folderInfo))
            return false;
    }
    return true;
}

bool InstalledBrowser::runs(int32_t processID) const
{
    if (processID <= 0 || !runsAsThisUser(processID))
        return false;
    // The inode the process was started from (stat follows /proc's link to the mapped file itself,
    // also when its path has since changed).
    struct stat running {};
    const QByteArray exe = QStringLiteral("/proc/%1/exe").arg(processID).toLatin1();
    if (::stat(exe.constData(), &running) != 0)
        return false;
    for (const QString& binary : m_binaries) {
        struct stat installed {};
        if (::stat(QFile::encodeName(binary).constData(), &installed) == 0 && installed.st_dev == running.st_dev &&
            installed.st_ino == running.st_ino && isInstalledBinary(binary))
            return true;
    }
    return false;
}

} // namespace wick::platform
