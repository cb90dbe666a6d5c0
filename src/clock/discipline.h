// The disciplined clock: what a synchronisation does with the offset it
// measured. The first synchronisation, those after a suspension or another
// program's step, and any offset beyond the step threshold set the clock by
// a step; every other offset is slewed, so the clock never runs backwards
// for a small correction. The frequency correction is estimated from the
// offsets of recent synchronisations by a least-squares fit weighted by
// their delays, and goes into the system clock's rate continuously; the
// interval to the next synchronisation is short while the rate is being
// learnt and grows to UpdateFrequency as the fit holds. The system is told
// when its clock is synchronised, and when it no longer is.
#pragma once

#include <cstdint>

#include "base/timefloat.h"
#include "clock/systemclock.h"

// One synchronisation as the fit sees it: the smooth clock at the time, the
// offset (true time less the clock, as if every correction decided since had
// been in force then) and the delay of the reply it came from.
struct tclocksample {
    timefloat time = 0;
    timefloat offset = 0;
    timefloat delay = 0;
};

inline constexpr int32_t maxclocksamples = 64;
// Samples older than this no longer describe the oscillator's rate.
inline constexpr timefloat longestsampleage = 14400;

// An offset beyond this is stepped, as ntpd's step threshold.
inline constexpr timefloat stepthreshold = 0.128L;

// The shortest interval between synchronisations.
inline constexpr int32_t shortestinterval = 64;

enum class tclockphase { stepping, slewing, locked };

struct tdisciplinestate {
    bool active = false; // the rate is the program's: slews and a frequency correction
    tclocksample samples[maxclocksamples];
    int32_t count = 0;
    timefloat noise = 0; // residual of the fit, seconds RMS; 0: not known yet
    int32_t interval = shortestinterval; // seconds to the next synchronisation
    int32_t goodruns = 0; // synchronisations in a row that the fit foresaw
    int32_t outside = 0; // the last sample lay far above (1) or below (-1) the fit; 0: within
    timefloat lastsync = 0; // smooth clock at the last synchronisation; 0: none
    timefloat lastlearnt = 0; // smooth clock when the drift was last learnt; 0: never
    timefloat maxerror = 0; // the error bound at the last synchronisation
    bool systemsynchronised = false; // the system was told its clock is synchronised
};

extern tdisciplinestate disciplinestate;

// At start: takes the rate over (where the system has one) and starts it at
// the learnt drift; the leftover of a killed run is restored first.
void startdiscipline();

// A synchronisation's offset (seconds, positive when the clock is behind),
// the delay of its reply and the root distance of the server behind it;
// step says the offset must be stepped (it was cut to MaxAdjustment). The
// first offset after a start or a restart is stepped too. Steps or slews, learns the rate; returns how
// the step ended (settled for a slew).
tstep disciplineclock(timefloat offset, timefloat delay, timefloat rootdistance, bool step);

// After a suspension, or a step of another program: the next offset is
// stepped, and the rate is fitted from there.
void restartdiscipline();

// Whether disciplineclock would slew the offset rather than step it.
bool disciplineslews(timefloat offset, bool step);

// Once a second: the rate, and the system's status once the last
// synchronisation is too old to vouch for the clock.
void disciplinetick();

// Seconds until the next synchronisation should start.
int32_t disciplineinterval();

// The state of the clock now.
tclockphase clockphase();

// The frequency correction in force, without a slew, in seconds per second.
timefloat clockfrequency();

// At every stop: the slew ends, the system is told the clock is no longer
// kept.
void stopdiscipline();
