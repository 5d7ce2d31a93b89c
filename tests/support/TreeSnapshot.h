#pragma once

#include <QMap>
#include <QString>

// Everything below a path as text, entry by entry: type, mode, size and SHA-256 of files, link
// targets. Two snapshots are equal exactly when nothing in the tree changed, so tests can show
// that a failed operation left its target byte for byte as it was. A missing path gives an empty
// map.
QMap<QString, QString> treeSnapshot(const QString& path);

// The names in a folder, hidden ones included, sorted.
QStringList folderEntries(const QString& path);

// The permission bits of a path (lstat), e.g. 0700.
int modeOf(const QString& path);
