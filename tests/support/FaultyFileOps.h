#pragma once

#include "Platform/Files/FileOps.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

// The real file system with a switch per step: a chosen call of a chosen step fails with a chosen
// errno before it touches anything, and hooks can change files between steps (a movie growing
// while it is read, a copy altered after it was made). Tests use it where the suite, running as
// root, cannot make the file system itself refuse.
class FaultyFileOps : public wick::platform::FileOps {
public:
    // Replace and Move are the whole folder operations; Exchange, Rename (no-replace) and
    // PlainRename are the single rename calls they are made of.
    enum class Step {
        MakeFolder, MakeFolders, Copy, SetMode, Write, Replace, Move, SyncFolder, Open, Exchange, Rename, PlainRename
    };
    struct Call {
        Step step;
        int occurrence; // counted from 1 per step
        bool operator==(const Call&) const = default;
    };

    // The occurrence-th call (counted from 1) of the step fails with the errno.
    void failAt(Step step, int occurrence = 1, int error = EIO);
    // Every call of the step fails with the errno, except those given their own failAt: a file
    // system that lacks a rename flag answers every such rename with EINVAL.
    void failEvery(Step step, int error);
    int calls(Step step) const { return m_calls.value(step); }
    // Every step in call order, as "Copy <to>", "Replace <target>", ... (paths as given).
    const QStringList& log() const { return m_log; }
    // The same calls as steps with their occurrence, so a test can fail each one in turn.
    const QList<Call>& trace() const { return m_trace; }

    // Runs after a successful copy, with the source and the new copy.
    std::function<void(const QString& from, const QString& to)> afterCopy;
    // Runs after every read of a file opened through this double, with the path and the bytes
    // read from it so far.
    std::function<void(const QString& path, qint64 total)> afterRead;

    std::optional<wick::platform::FileStatus> linkStatus(const QString& path) override;
    std::unique_ptr<wick::platform::FileReader> openFile(const QString& path) override;
    wick::platform::FileStatus folderStatus(const QString& path) override;
    void makeFolder(const QString& path) override;
    void makeFolders(const QString& path) override;
    void copyFile(const QString& from, const QString& to, qint64 limit) override;
    void setMode(const QString& path, mode_t mode) override;
    void writeFileAtomically(const QString& path, const QByteArray& data) override;
    void replaceFolder(const QString& staging, const QString& target) override;
    void moveFolder(const QString& from, const QString& to) override;
    void syncFolder(const QString& path) override;
    void renameEntry(const QString& from, const QString& to, RenameMode mode) override;

private:
    void enter(Step step, const QString& path);

    QHash<Step, int> m_calls;
    QHash<Step, QHash<int, int>> m_failures;
    QHash<Step, int> m_everyFailure;
    QStringList m_log;
    QList<Call> m_trace;
};
