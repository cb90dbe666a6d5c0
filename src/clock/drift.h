// Drift learning and suspension detection: the rate at which the system clock
// drifts, learnt from the corrections each synchronisation needed, kept in the
// drift file valtorin_drift.txt across runs and, when ApplyDrift is on,
// applied between synchronisations in small steps; and the detection of a
// suspension of the machine, or of a step of the system clock by another
// program, which the synchronisation treats alike.
#pragma once

#include <cstdint>

#include "base/timefloat.h"

struct tdriftstate {
    timefloat drift = 0; // seconds of correction per second, within -0.001..+0.001
    int32_t driftweight = 0; // seconds of observation behind drift
    bool driftvalid = false; // drift may be applied; stays true once set
    timefloat lastsynctime = 0; // systemtimefloat at the last driftsync; 0: none
    timefloat pendingcorrection = 0; // correction settled and not yet applied, in seconds
    timefloat lastcorrectiontime = 0; // monotimefloat when the correction was last settled; 0: never
    int64_t lastchecktime = 0; // whole seconds seen by the previous checksuspend; 0: none
    int64_t suspendtime = 0; // whole seconds at which a suspension was detected
    int64_t lastasleep = -1; // ms the machine had slept by the previous checksuspend; -1: unknown
    timefloat lastforeign = 0; // system clock less smooth clock less own steps, at that call
    int64_t lasttick = -1; // ms awake at the previous tick; -1: none yet
    int32_t driftapplycount = 0; // checksuspend calls since the correction was last due
    bool unlimitedadjustment = true; // kept here for the synchronisation cycle and offset selection
    bool savefailed = false; // the last save of the drift file failed (and was logged)
    bool refusedfile = false; // the drift file read at start was refused: it is kept, not overwritten
};

// The state; the synchronisation units read suspendtime, driftvalid and
// unlimitedadjustment, and change suspendtime and unlimitedadjustment only
// through forgetsuspension, unlimitadjustment and
// limitadjustmentoncedriftknown.
extern tdriftstate driftstate;

// Name of the drift file, in the current folder.
inline constexpr const char* driftfilename = "valtorin_drift.txt";

// The drift correction accrued and not yet applied; consume settles it.
timefloat driftcorrection(bool consume);

// Learns from the interval since the previous synchronisation.
void driftsync();

// The disciplined clock's learning step: the frequency correction it found,
// taken as the drift, with seconds of observation added to its weight.
void learntfrequency(timefloat frequency, int32_t seconds);

// Takes an interval of seconds at rate into the weighted mean of the drift.
void updatedrift(int32_t seconds, timefloat rate);

// Once per idle tick: detects suspensions and every 30th call applies the drift.
void checksuspend();

// Forgets a suspension already seen: the cycle starting now measures the
// clock as it stands after it.
void forgetsuspension();

// Lets the next offset be applied whole, however large: after a suspension
// the clock may stand anywhere.
void unlimitadjustment();

// After a step: later offsets are limited to MaxAdjustment once the drift is
// known, and not before, since only a known drift makes a large one suspect.
void limitadjustmentoncedriftknown();

// Once per tick: logs a tick that came more than 10 s late. A loop held up
// (by a long handler, say) is no suspension: nothing else follows from it.
void checktick();

// Reads the drift file, if there is one and it is exactly as written (with
// CR LF or LF line ends).
void loaddrift();

// Replaces the drift file whole (when AdjustDrift is on); a file refused at
// start is first moved aside to valtorin_drift.txt.bad.
void savedrift();
