// The program's clock readings: the smooth, high-resolution clock on the tick
// scale (seconds since the machine started), read directly where the system
// has a precise reading of its time since start, and otherwise interpolated
// between tick edges with the performance counter and calibrated against the
// tick counter; the current time on the Unix scale, read directly where the
// system has a precise reading of its clock, and otherwise that clock plus a
// measured offset to the system clock; and the nested raise to real-time
// priority that keeps the busy-wait measurements tight. All readings go
// through platformclock().
#pragma once

#include <cstdint>

#include "base/timefloat.h"
#include "clock/platformclock.h"

// The reference of the rate measurements: an edge, its tick-scale time, the
// system clock read right after it, and the adjustment then in force.
struct tclockedge {
    timefloat qpc = 0;
    timefloat tick = 0;
    timefloat system = 0;
    ttimeadjustment adjustment;
};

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
    bool precisetick = false; // the time since start is read directly
    bool precisesystem = false; // the system clock is read directly
    bool precisefailed = false; // a precise reading failed; the calibrated road from then on
    timefloat systemstep = 0; // measured step of the system clock; below tickstep: a raised interrupt
    tclockedge reference; // edge the rates are measured from, at least 60 s back once there is one
    ttimeadjustment offsetadjustment; // adjustment in force when calibrationoffset was measured
    timefloat offsetmono = 0; // monotimefloat when calibrationoffset was measured
    timefloat systemrate = 1; // system-clock seconds per tick-scale second, from the adjustment
    bool unfollowed = false; // the tick counter cannot be followed; the rate stays 1
    bool unfollowedlogged = false; // that has had its one log line
    bool precisefaillogged = false; // the failed precise reading has had its one log line
};

// The state; other units have calibrationoffset measured again through
// remeasurecalibrationoffset.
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

// Measures the offset to the system clock again, now: after a step, so that
// the reading follows the system clock as it then stands.
void remeasurecalibrationoffset();

// precisetimefloat truncated toward zero.
int64_t precisetimeint();

// Raises process and thread to real-time priority; calls nest. A refusal is
// logged once, by the outermost restorepriority, and the work goes on.
void raisepriority();

// Undoes one raisepriority; the outermost restores the saved priority.
void restorepriority();

// Logs, once each, that the tick counter cannot be followed and that a
// precise reading failed; the engine calls it at every tick.
void logclocknotices();
