#pragma once

#include <QByteArrayView>
#include <QUrl>
#include <functional>
#include <sys/types.h>

// The rendezvous file of the paired feed: a small private record (the feed's address with its
// capability, so a secret) handed to another local process. It is written into a folder that only
// the effective user can enter, created fresh (never opened when a name exists, links never
// followed) with mode 0600, and removed again when anything fails after its creation. Stateless;
// safe on any thread. Failures throw PresentationFeedError.
namespace wick::PresentationPrivateFeedFile {

// Largest record written (bytes); an empty one is refused as well.
inline constexpr qsizetype maximumBytes = 2047;

// The system call that writes the record; replaceable so that tests can interrupt it.
using WriteCall = std::function<ssize_t(int descriptor, const void* bytes, size_t count)>;

// Refuses unless the folder of the file URL (the URL without its last component) is a directory,
// not a link, with permissions exactly 0700, owned by the effective user.
void validateParent(const QUrl& file);

// Creates the file at the URL with the given 1 to 2,047 bytes.
void write(QByteArrayView bytes, const QUrl& file);
void write(QByteArrayView bytes, const QUrl& file, const WriteCall& writeCall);

} // namespace wick::PresentationPrivateFeedFile
