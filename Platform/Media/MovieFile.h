#pragma once

#include <QString>

#include <memory>

namespace wick::platform {

// One movie file opened once: a read-only descriptor on a regular file, opened without following
// a link, shared by everything that reads the movie (its player and its exact final frame).
// Every reader reads it at an offset of its own, so none disturbs another, and a file removed or
// replaced at its path afterwards leaves them all reading the movie that was opened.
//
// A value: copies share the descriptor, which is closed when the last copy goes.
class MovieFile {
public:
    // Opens PATH. Throws wick::FileSystemError when it cannot be opened or is no regular file.
    static MovieFile open(const QString& path);

    // The path it was opened at, for sentences; never opened again.
    const QString& path() const;
    int descriptor() const;

private:
    struct Handle;
    explicit MovieFile(std::shared_ptr<const Handle> handle);
    std::shared_ptr<const Handle> m;
};

} // namespace wick::platform
