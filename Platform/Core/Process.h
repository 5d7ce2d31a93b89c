#pragma once

#include <QtGlobal>
#include <sys/types.h>

// This process and the others on the machine, as far as leaving a mark for a later run needs.
namespace wick::platform::Process {

// The process id of this process.
qint64 currentID();

// The effective user id of this process.
uid_t currentUser();

// Whether a process with that id exists now (also one of another user). Ids are reused, so a
// true answer may concern another program; a false one is certain.
bool alive(qint64 id);

// A write to a connection whose other end has gone fails (EPIPE) instead of ending the process:
// xcb writes with plain writev, which raises SIGPIPE on a display that has gone away (a captured
// display whose server ended) while the capture still talks to it. Process-wide: called once at
// start-up, before any thread starts.
void ignoreBrokenPipes();

} // namespace wick::platform::Process
