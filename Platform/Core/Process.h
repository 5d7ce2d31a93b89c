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

} // namespace wick::platform::Process
