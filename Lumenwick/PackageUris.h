#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace wick {

// The file URIs of timeline packages, the only thing one Lumenwick hands another over the session
// bus. The sending side names only the packages it was started with; the receiving side treats
// what arrives as outside input, since any program of the session can send it.
namespace PackageUris {

// At most this many URIs in one request: more than any desktop hands over for one open, and only
// the first package of a request can be opened anyway (the others arrive while it is read).
constexpr qsizetype kMaxCount = 32;
// The longest path the file system can name, in bytes.
constexpr qsizetype kMaxPathBytes = 4096;
// "file://" and a path whose every byte is escaped.
constexpr qsizetype kMaxUriCharacters = 7 + 3 * kMaxPathBytes;

// The arguments of a second start that name timeline package folders (relative ones against the
// current folder), as URIs, in order; every other argument is left out, and at most kMaxCount go.
QStringList fromArguments(const QStringList& arguments);
// The arguments fromArguments leaves out, in order: what a start cannot hand over.
QStringList leftOut(const QStringList& arguments);

// Whether ARGUMENT (bytes as the command line holds it) names a path, relative ones against the
// current folder, that reads as text and back to the same bytes: only such an argument is ever
// read as a path.
bool readableArgument(const QByteArray& argument);
// The URIs of ARGUMENTS (bytes as the command line holds them, relative ones against the current
// folder) whose names cannot be read as text and that name package folders: the running
// application is told of them, so that it can say so. In order; at most kMaxCount go.
QStringList fromUnreadableArguments(const QList<QByteArray>& arguments);
// The arguments fromUnreadableArguments leaves out.
QList<QByteArray> leftOutUnreadable(const QList<QByteArray>& arguments);

// Whether a request of URIS received from outside is within its bounds (kMaxCount URIs, none
// longer than kMaxUriCharacters): told without asking the file system. fromOutside and
// unreadableFromOutside take nothing of a request that is not.
bool withinBounds(const QStringList& uris);

// The names that cannot be read in the package folders named by URIs received from outside: the
// "file:" URIs of this computer that fromOutside leaves out only because the bytes of their path
// are no text. The first such name of each URI, in order; nothing when fromOutside would refuse
// the whole request.
QStringList unreadableFromOutside(const QStringList& uris);

// The packages named by URIs received from outside, as local file URLs without trailing slashes,
// in order. A URI is taken only when it is a "file:" URI of this computer (no host but
// "localhost", no user, port, query or fragment) whose absolute path names an existing folder
// with the package extension; every other URI is left out. More than kMaxCount URIs, or a URI
// longer than kMaxUriCharacters, refuses the whole request: nothing is taken.
QList<QUrl> fromOutside(const QStringList& uris);

} // namespace PackageUris

} // namespace wick
