// Requests to synchronise now ("valtorin resync"), as the running instance
// takes them: the platform's channel (a signal on POSIX; a named event or a
// service control on Windows) only raises a flag, from any thread or a
// signal handler; the tick takes it. A cycle that runs is never cut: the
// request then starts the next one as soon as it ends. Requests that arrive
// before their cycle has ended are served by that one cycle, so a storm of
// them starts one. The status file tells a waiting command which cycle
// serves the last request taken, when that cycle began, and how many have
// ended: a request taken while a cycle runs waits for that one to end before
// its own begins, so the waiting command measures its bound from there.
#pragma once

#include <atomic>
#include <cstdint>

struct tresyncstate {
    std::atomic<bool> asked = false; // raised by the channel, lowered by the tick
    int64_t taken = 0; // requests taken since start
    int64_t servingcycle = 0; // the number (counted from 1) of the cycle that serves the last one
    bool waiting = false; // a cycle ran when the last was taken: start one when it ends
    int64_t startedcycle = 0; // the serving cycle once it has begun
    int64_t startedunix = 0; // when it began, by the machine's real clock (Unix seconds)
};

extern tresyncstate resyncstate;

// Raises the request; async-signal-safe.
void askresync();

// Once per tick, before the cycle's step: takes a raised request (logging
// "resync requested"); true when there was one, for the tick to write the
// status file. The status file reads this unit's state, so the unit leaves
// the writing to its caller.
bool takeresync();

// After takeresync: starts the cycle of the request taken as soon as no
// cycle runs.
void serveresync();

// Once per tick, after the cycle's step: notes when the serving cycle has
// begun; true on the tick it began, for the tick to write the status file.
bool noteservingstart();
