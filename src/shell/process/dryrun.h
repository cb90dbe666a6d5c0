// Dry-run mode: the engine runs exactly as usual, but the system clock it
// reads and steps is the dry-run clock, a simulated clock started at the real
// clock plus a chosen offset; the machine's clock is never set. At the end
// the log tells how far the simulated clock then stands from the real one.
// With the environment variable VALTORIN_DRYRUN_REFUSE set to 1 the dry-run
// clock refuses every setting, as a system does to a program without the
// right to change the time, so that this road can be tried safely; outside a
// dry run the variable means nothing.
#pragma once

#include "base/timefloat.h"
#include "clock/platformclock.h"

struct tdryrunstate {
    tdryrunclock clock;
    bool active = false;
    timefloat offset = 0; // seconds the simulated clock started from the real one
};

extern tdryrunstate dryrunstate;

inline constexpr const char* dryrunrefusalvariable = "VALTORIN_DRYRUN_REFUSE";

// Makes the dry-run clock, offset seconds from the real clock, the clock of
// the program; call before anything reads a clock.
void startdryrun(timefloat offset);

// Logs (category 1) the simulated clock's distance from the real clock, in a
// dry run only.
void reportdryrun();
