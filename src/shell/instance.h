// One instance per folder: the running road holds an exclusive lock on
// valtorin.lock in the program's folder for as long as the process lives.
// The operating system drops the lock when the process ends, however it
// ends, so a crashed instance never blocks the next one.
#pragma once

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

// Takes the lock for this process. A lock that is busy is tried for a
// moment longer, since `valtorin status` takes it briefly to look.
tinstance takeinstancelock();

// True when a process other than this one holds the lock.
bool instancerunning();
