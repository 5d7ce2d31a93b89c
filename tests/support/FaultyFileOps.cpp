/*
 * Wraps the real file operations: every mutating call, and each open, goes through enter(), which
 * counts it per step, logs it with its path, records it in the trace and throws the chosen errno
 * before any work is done. Status queries pass straight through uncounted. Opened files are
 * wrapped so afterRead sees the running byte total, and afterCopy runs after a copy has succeeded.
 */
#include "support/FaultyFileOps.h"

#include "Platform/Core/OperatorError.h"

using wick::platform::FileOps;
using wick::platform::FileReader;
using wick::platform::FileStatus;

namespace {

// The step's name as it appears in log().
const char* stepName(FaultyFileOps::Step step)
{
    switch (step) {
    case FaultyFileOps::Step::MakeFolder: return "MakeFolder";
    case FaultyFileOps::Step::MakeFolders: return "MakeFolders";
    case FaultyFileOps::Step::Copy: return "Copy";
    case FaultyFileOps::Step::SetMode: return "SetMode";
    case FaultyFileOps::Step::Write: return "Write";
    case FaultyFileOps::Step::Replace: return "Replace";
    case FaultyFileOps::Step::Move: return "Move";
    case FaultyFileOps::Step::SyncFolder: return "SyncFolder";
    case FaultyFileOps::Step::Open: return "Open";
    case FaultyFileOps::Step::Exchange: return "Exchange";
    case FaultyFileOps::Step::Rename: return "Rename";
    case FaultyFileOps::Step::PlainRename: return "PlainRename";
    }
    return "?";
}

// Forwards reads to the real reader and reports the bytes read so far after each read, a zero-byte
// read at the end included.
class WatchedReader final : public FileReader {
public:
    WatchedReader(std::unique_ptr<FileReader> inner, QString path,
                  std::function<void(const QString&, qint64)> hook)
        : m_inner(std::move(inner)), m_path(std::move(path)), m_hook(std::move(hook))
    {
    }
    const FileStatus& status() const override { return m_inner->status(); }
    qint64 read(char* buffer, qint64 capacity) override
    {
        const qint64 count = m_inner->read(buffer, capacity);
        m_total += count;
        if (m_hook)
            m_hook(m_path, m_total);
        return count;
    }

private:
    std::unique_ptr<FileReader> m_inner;
    QString m_path;
    std::function<void(const QString&, qint64)> m_hook;
    qint64 m_total = 0;
};

} // namespace

void FaultyFileOps::failAt(Step step, int occurrence, int error)
{
    // A later failAt for the same step and occurrence replaces the earlier errno.
    m_failures[step].insert(occurrence, error);
}

void FaultyFileOps::failEvery(Step step, int error)
{
    m_everyFailure.insert(step, error);
}

void FaultyFileOps::enter(Step step, const QString& path)
{
    // The counter rises before the check, and the log and trace entries are written first, so a
    // failing call is still counted and listed.
    const int call = ++m_calls[step];
    m_log.append(QStringLiteral("%1 %2").arg(QString::fromLatin1(stepName(step)), path));
    m_trace.append(Call{step, call});
    const QHash<int, int> chosen = m_failures.value(step);
    // An occurrence chosen with failAt wins over failEvery and throws its own errno.
    if (chosen.contains(call))
        throw wick::FileSystemError(path, QStringLiteral("saved"), chosen.value(call));
    if (m_everyFailure.contains(step))
        throw wick::FileSystemError(path, QStringLiteral("saved"), m_everyFailure.value(step));
}

// Status queries are neither counted nor made to fail.
std::optional<FileStatus> FaultyFileOps::linkStatus(const QString& path)
{
    return FileOps::linkStatus(path);
}

std::unique_ptr<FileReader> FaultyFileOps::openFile(const QString& path)
{
    enter(Step::Open, path);
    // The open is counted and may fail before the real file is opened.
    return std::make_unique<WatchedReader>(FileOps::openFile(path), path, afterRead);
}

FileStatus FaultyFileOps::folderStatus(const QString& path)
{
    return FileOps::folderStatus(path);
}

void FaultyFileOps::makeFolder(const QString& path)
{
    enter(Step::MakeFolder, path);
    FileOps::makeFolder(path);
}

void FaultyFileOps::makeFolders(const QString& path)
{
    enter(Step::MakeFolders, path);
    FileOps::makeFolders(path);
}

void FaultyFileOps::copyFile(const QString& from, const QString& to, qint64 limit)
{
    // Copies are logged under their destination, not their source.
    enter(Step::Copy, to);
    FileOps::copyFile(from, to, limit);
    // Runs only when the copy did not throw.
    if (afterCopy)
        afterCopy(from, to);
}

void FaultyFileOps::setMode(const QString& path, mode_t mode)
{
    enter(Step::SetMode, path);
    FileOps::setMode(path, mode);
}

void FaultyFileOps::writeFileAtomically(const QString& path, const QByteArray& data)
{
    enter(Step::Write, path);
    FileOps::writeFileAtomically(path, data);
}

void FaultyFileOps::replaceFolder(const QString& staging, const QString& target)
{
    // Logged under the target, the folder being replaced.
    enter(Step::Replace, target);
    FileOps::replaceFolder(staging, target);
}

void FaultyFileOps::moveFolder(const QString& from, const QString& to)
{
    enter(Step::Move, to);
    FileOps::moveFolder(from, to);
}

void FaultyFileOps::syncFolder(const QString& path)
{
    enter(Step::SyncFolder, path);
    FileOps::syncFolder(path);
}

void FaultyFileOps::renameEntry(const QString& from, const QString& to, RenameMode mode)
{
    // Exchange maps to Exchange, NoReplace to Rename and any other mode to PlainRename, so each
    // kind of rename can be failed separately.
    enter(mode == RenameMode::Exchange ? Step::Exchange
                                       : mode == RenameMode::NoReplace ? Step::Rename : Step::PlainRename,
          to);
    FileOps::renameEntry(from, to, mode);
}
