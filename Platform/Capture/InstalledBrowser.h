#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace wick::platform {

// Whether a process is the system's own browser program, for the capture's identity check: a
// window's class is whatever its client declares, so the process behind the window (as the X
// server records it) must be the browser binary itself.
//
// A process counts when it runs as this user (real and effective ids) and its executable is, by
// inode, one of the installed browser binaries: a regular file owned by root that neither group
// nor others may write, below /usr or /opt, in folders that are all owned by root and writable by
// nobody else. Desktop entries often start a wrapper script that runs the binary, so the binary
// is what is matched, never an entry's Exec line.
class InstalledBrowser {
public:
    // Debian's Chromium and Google Chrome (stable, beta and unstable channels).
    static QStringList defaultBinaries();

    explicit InstalledBrowser(QStringList binaries = defaultBinaries());

    // PROCESSID is the browser as described above. Reads /proc; never throws.
    bool runs(int32_t processID) const;

    // PATH (absolute, without links) is an installed binary as described above.
    static bool isInstalledBinary(const QString& path);

private:
    QStringList m_binaries;
};

} // namespace wick::platform
