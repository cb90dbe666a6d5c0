// The program's clock readings: the smooth, high-resolution clock on the tick
// scale (seconds since the machine started), interpolated between tick edges
// with the performance counter and calibrated against the tick counter; the
// current time on the Unix scale as that clock plus a measured offset to the
// system clock; and the nested raise to real-time priority that keeps the
// busy-wait measurements tight. All readings go through platformclock().
#pragma once

#include <cstdint>

#include "base/timefloat.h"

struct ttimesourcesstate {
    int32_t lasttick = 0; // previous reading of the tick counter
    timefloat tickcarry = 0; // seconds added for wraps of the tick counter
    timefloat tickperiod = 0; // one clock tick in seconds; 0: readings not quantised
    timefloat tickstep = 0; // granularity of the tick counter and the system clock
    bool tickcalibrated = false; // calibratetick has run
    bool fixedrate = false; // the rate stays 1: one oscillator, or tick edges too rough to measure it
    timefloat qpcfrequency = 0; // performance-counter counts per second; 0: not read yet
    timefloat basetick = 0; // tick-scale time at the last calibration edge
    timefloat baseqpc = 0; // counter seconds at the last edge; 0: none captured yet
    timefloat qpcrate = 1.0; // tick-scale seconds per counter second
    timefloat nextcalibration = 0; // counter seconds after which the rate is measured again
    int32_t ratecount = 0; // rate measurements made so far
    timefloat lastmonotime = 0; // last result of monotimefloat
    timefloat calibrationoffset = 0; // Unix-scale system time minus monotimefloat; 0: not measured
    timefloat lastprecisetime = 0; // last result of precisetimefloat
    int32_t prioritynesting = 0; // depth of open raisepriority calls
    uint32_t savedpriorityclass = 0; // process priority class before the outermost raise
    int32_t savedthreadpriority = 0; // thread priority before the outermost raise
    bool priorityrefused = false; // a raise was refused and is not logged yet
    bool priorityrefusallogged = false; // the refusal has had its one log line
};

// The state; other units write calibrationoffset = 0 to have it measured again.
extern ttimesourcesstate timesourcesstate;

// The tick counter in tick-scale seconds, continued past its 32-bit wrap.
timefloat tickseconds();

// Measures the tick step and learns the tick period; runs inside the first monotimefloat.
void calibratetick();

// The performance counter in seconds.
timefloat qpcseconds();

// The system clock on the Unix scale, at the platform's finest resolution.
timefloat systemtimeunix();

// Busy-waits, at raised priority, for the next edge of the system clock and
// returns its reading just after that edge. The wait is bounded by two clock
// ticks of the performance counter; a clock set back meanwhile restarts it.
timefloat awaitsystemedge();

// The smooth clock on the tick scale; never decreases.
timefloat monotimefloat();

// The current time on the Unix scale, rising by at least 1e-7 s per call.
timefloat precisetimefloat();

// precisetimefloat truncated toward zero.
int64_t precisetimeint();

// Raises process and thread to real-time priority; calls nest. A refusal is
// logged once, by the outermost restorepriority, and the work goes on.
void raisepriority();

// Undoes one raisepriority; the outermost restores the saved priority.
void restorepriority();
