#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Names as the file system holds them (bytes) against the text the program works with. Qt reads
// a name with QFile::decodeName, which turns bytes that are no text in the file-name encoding
// into replacement characters: two different names can then read as the same text, and the text
// of one names the other when it goes back to bytes. These tell such names apart.
namespace wick::platform::FileNames {

// The most entries of one folder looked at for a look-alike; a folder with more is taken to hold one.
inline constexpr qsizetype kMaxEntriesLooked = 100'000;

// Whether NAME (bytes of a path or of one of its names) reads as text that goes back to the same
// bytes.
bool readable(const QByteArray& name);

// The text of the first name along the path whose bytes are PATH that is not readable, else none.
std::optional<QString> firstUnreadable(const QByteArray& path);

// Whether the path whose bytes are PATH is a folder (links followed).
bool isFolder(const QByteArray& path);

// The first name along the absolute path PATH whose text also reads out of another entry's bytes
// in the same folder, bytes that are no text: which of the two PATH means cannot be told, and the
// one it reaches may not be the one it was read from. That name, else none. Only names holding
// replacement characters are looked at; a folder that cannot be listed holds no look-alike.
std::optional<QString> unreadableAlong(const QString& path);

} // namespace wick::platform::FileNames
