#include "support/CaptureTrust.h"

#include "Platform/Capture/InstalledBrowser.h"

#include <QFile>

#include <unistd.h>

namespace wick::test {

namespace {

// The parent of PROCESSID from /proc/PID/stat (the field after the state, which follows the
// command name in parentheses); 0 when unknown.
int32_t parentOf(int32_t processID)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(processID));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.read(4096);
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toInt() : 0;
}

} // namespace

bool trustedInTests(int32_t processID)
{
    static const platform::InstalledBrowser browsers;
    return processID > 0 && (processID == ::getpid() || parentOf(processID) == ::getpid() || browsers.runs(processID));
}

} // namespace wick::test
