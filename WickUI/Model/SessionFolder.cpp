#include "WickUI/Model/SessionFolder.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Uuid.h"
#include "Platform/Files/FileOps.h"
#include "WickCore/Package/OwnerMark.h"
#include "WickCore/Package/TimelinePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>
#include <mutex>

namespace wick::SessionFolder {

using platform::FileOps;

namespace {

// The locks of the session folders this process claimed, held until each folder is removed or
// the process ends: while one is held, no start anywhere takes its folder for abandoned.
struct HeldLocks {
    std::mutex mutex;
    std::map<QString, platform::FileLock> locks;
};

HeldLocks& held()
{
    // Never destroyed: a folder may be closed on a pool thread while the process exits.
    static HeldLocks* const locks = new HeldLocks;
    return *locks;
}

QString keyOf(const QString& session)
{
    return QDir::cleanPath(QFileInfo(session).absoluteFilePath());
}

void letGo(const QString& session)
{
    HeldLocks& locks = held();
    const std::lock_guard lock(locks.mutex);
    locks.locks.erase(keyOf(session));
}

} // namespace

QString freshMedia(const QString& temporary)
{
    return QDir(temporary).filePath(kPrefix + platform::Uuid::random().text() + QLatin1Char('/') +
                                    TimelinePackage::kMediaFolder);
}

void claim(const QString& media)
{
    FileOps& files = FileOps::system();
    const QFileInfo session(QFileInfo(media).path());
    if (files.linkStatus(session.filePath()))
        return;
    const QString claiming =
        session.dir().filePath(QLatin1Char('.') + session.fileName() + QStringLiteral(".claiming"));
    files.makeFolder(claiming);
    platform::FileLock owner;
    try {
        owner = OwnerMark::write(files, claiming);
        files.renameNoReplace(claiming, session.filePath());
    } catch (...) {
        files.removeAll(claiming);
        throw;
    }
    HeldLocks& locks = held();
    const std::lock_guard lock(locks.mutex);
    locks.locks.insert_or_assign(keyOf(session.filePath()), std::move(owner));
}

void close(const QString& session)
{
    QStringList inside = QDir(session).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    inside.removeIf(OwnerMark::isMarkFile);
    // Anything else still there keeps the folder and its mark, and its lock held: a later start
    // removes it once this process is gone.
    if (!inside.isEmpty())
        return;
    OwnerMark::erase(FileOps::system(), session);
    QDir().rmdir(session);
    letGo(session);
}

void remove(const QString& media)
{
    QDir(media).removeRecursively();
    close(QFileInfo(media).path());
}

void removeAbandoned(const QString& temporary)
{
    static const QRegularExpression name(QStringLiteral(
        "^Stagelark-session-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    FileOps& files = FileOps::system();
    const QStringList entries =
        QDir(temporary).entryList({kPrefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System,
                                  QDir::NoSort);
    for (const QString& entry : entries) {
        if (!name.match(entry).hasMatch())
            continue;
        const QString session = QDir(temporary).filePath(entry);
        if (OwnerMark::abandoned(files, session))
            files.removeAll(session);
    }
}

} // namespace wick::SessionFolder
