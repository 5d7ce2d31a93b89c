/*
 * Reads /proc text files to report on this process's children and on one process's limits and
 * memory. procFile fetches a whole /proc entry, with pid 0 meaning this process. The public
 * functions parse only the lines they need and answer 0 when a file or line is missing.
 */
#include "support/ChildProcesses.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace ChildProcesses {

namespace {

QByteArray procFile(pid_t pid, const char* name)
{
    // A pid of 0 reads /proc/self, so memoryFigure(0, ...) reports on this process.
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid == 0 ? QStringLiteral("self") : QString::number(pid), QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

QList<pid_t> all()
{
    QList<pid_t> children;
    const pid_t self = ::getpid();
    // Only numeric directory names are processes; other entries fail the toInt check and are
    // skipped.
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after
        // the last one.
        const QByteArray stat = procFile(pid, "stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        // Skipping two characters passes the ')' and the space after it, so the state is fields[0]
        // and the parent id is fields[1].
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == self)
            children.append(pid);
    }
    return children;
}

qint64 addressSpaceLimit(pid_t pid)
{
    for (const QByteArray& line : procFile(pid, "limits").split('\n')) {
        if (!line.startsWith("Max address space"))
            continue;
        // The remaining columns are the soft limit, the hard limit and the units, so words[0] is
        // the soft limit.
        const QList<QByteArray> words = line.mid(int(sizeof "Max address space") - 1).simplified().split(' ');
        if (words.isEmpty())
            return 0;
        if (words[0] == "unlimited")
            return -1;
        return words[0].toLongLong();
    }
    return 0;
}

qint64 memoryFigure(pid_t pid, const QString& field)
{
    const QByteArray prefix = field.toLatin1() + ':';
    for (const QByteArray& line : procFile(pid, "status").split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).simplified().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

} // namespace ChildProcesses
