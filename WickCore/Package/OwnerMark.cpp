#include "WickCore/Package/OwnerMark.h"

#include "Platform/Core/OperatorError.h"
#include "Platform/Core/Process.h"

#include <QByteArray>

namespace wick::OwnerMark {

using platform::FileOps;
using platform::FileStatus;

namespace {

QString markPath(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + kFileName : folder + QLatin1Char('/') + kFileName;
}

} // namespace

void write(FileOps& files, const QString& folder)
{
    files.writeFileAtomically(markPath(folder), QByteArray::number(platform::Process::currentID()) + '\n');
}

std::optional<qint64> read(FileOps& files, const QString& folder)
{
    constexpr qint64 kLargestMarkBytes = 32;
    const QString path = markPath(folder);
    try {
        const std::optional<FileStatus> status = files.linkStatus(path);
        if (!status || status->type != FileStatus::Type::Regular || status->size > kLargestMarkBytes)
            return std::nullopt;
        auto reader = files.openFile(path);
        if (reader->status().type != FileStatus::Type::Regular || !reader->status().sameFile(*status))
            return std::nullopt;
        char text[kLargestMarkBytes + 1] = {};
        const qint64 count = reader->read(text, kLargestMarkBytes);
        bool ok = false;
        const qint64 id = QByteArray(text, qsizetype(count)).trimmed().toLongLong(&ok);
        return ok ? std::optional(id) : std::nullopt;
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

bool abandoned(FileOps& files, const QString& folder)
{
    try {
        const std::optional<FileStatus> status = files.linkStatus(folder);
        if (!status || status->type != FileStatus::Type::Directory || status->owner != platform::Process::currentUser())
            return false;
    } catch (const FileSystemError&) {
        return false;
    }
    const std::optional<qint64> owner = read(files, folder);
    return !(owner && (*owner == platform::Process::currentID() || platform::Process::alive(*owner)));
}

} // namespace wick::OwnerMark
