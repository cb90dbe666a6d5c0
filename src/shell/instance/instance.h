// One instance per data folder: the running road holds an exclusive lock on
// valtorin.lock in the data folder for as long as the process lives, and the
// file names the process (its id, one line), for the commands that reach the
// instance. Only the instance's user may open the file (POSIX), so no other
// user can hold its lock; a lock file that is removed or replaced is made
// again at the next tick, and on Windows the open lock file cannot be
// deleted (instancelock_win32.cpp). The operating
// system drops every lock when the process ends, however it ends, so a
// crashed instance never blocks the next one.
#pragma once

#include <cstdint>

#include "config/filecall.h"

inline constexpr const char* lockfilename = "valtorin.lock";

enum class tinstance {
    alone, // the lock is ours
    another, // another process holds it
    unguarded, // the lock file cannot be made: the run goes on without one
};

struct tinstancestate {
    tfilehandle lock = nofile;
    bool failed = false; // the lock file could not be made
};

extern tinstancestate instancestate;

// Takes the lock for this process and writes its id into the lock file. A
// lock that is busy is tried for a moment longer, since `valtorin status`
// takes it briefly to look.
tinstance takeinstancelock();

// Once per tick: a lock file that was removed or replaced is made again
// with this process's id, so the commands still find the instance.
void keepinstancelock();

// True when a process other than this one holds the lock.
bool instancerunning();

// The running instance's process id, from the lock file, once the platform
// confirmed that this process holds the lock; false when no
// instance runs or the file names a process that does not hold the lock (a
// stale or foreign id, which nothing may be sent to).
bool instanceprocess(uint32_t& pid);

// True when process pid (from a status file, which anyone who can write its
// folder could have forged) is the running instance: it holds the lock, and
// the lock file names it where the lock file can be read.
bool instanceis(uint32_t pid);
