// The system clock on the NTP scale, its only setting, and the program's own
// time scale: the smooth clock anchored to the system clock as it stood at
// start, moved only by the steps this program applies (and by what is
// requested but not yet applied), so that other programs' steps of the system
// clock do not move it. With FineSteps a step is made to the microsecond:
// where the system takes whole milliseconds (Windows), the rest below a
// millisecond is then slewed away in a few seconds by the clock's adjustment.
#pragma once

#include <functional>
#include <string>

#include "base/timefloat.h"
#include "clock/platformclock.h"

// The slew of a step's remainder: the adjustment it replaced, and when and
// for how long (by the count of time awake) it runs.
struct tslew {
    bool running = false;
    ttimeadjustment prior; // the adjustment before, restored exactly at the end
    ttimeadjustment own; // what the slew set
    timefloat amount = 0; // seconds it moves the clock
    timefloat duration = 0; // seconds awake it runs
    int64_t startawake = 0; // ms of time awake when it started
    timefloat startmono = 0; // the smooth clock when it started, where no count of time awake exists
};

struct tsystemclockstate {
    timefloat initialcalibrationoffset = 0; // calibrationoffset as measured at start
    timefloat appliedadjustment = 0; // sum of the whole-millisecond steps applied
    timefloat adjustresidual = 0; // requested but not applied yet; at most 0.5 ms
    timefloat adjustsincesync = 0; // offsets requested since the last drift learning step
    timefloat ownsteps = 0; // how far this program's settings have moved the system clock
    std::string refusal; // the system's reason for refusing the last setting; empty once one is taken
    tslew slew; // the remainder of the last step being slewed away
    std::string slewrefusal; // the reason the last slew was refused; empty once one is taken
};

// How a step ended.
enum class tstep { settled, unsettled, refused };

// The state; the start-up sets initialcalibrationoffset through
// calibrateatstart, the drift unit takes adjustsincesync.
extern tsystemclockstate systemclockstate;

// Seconds from 1900-01-01 to 1970-01-01.
inline constexpr timefloat ntpunixdifference = 2208988800.0L;

// The system clock on the NTP scale.
timefloat systemtimefloat();

// Sets the system clock to t (NTP scale), cut to the platform's resolution;
// false when the system refused, with its reason.
bool setsystemtimefloat(timefloat t, std::string& reason);

// Moves the system clock by seconds (to 100 ns) in one call where the system
// has one; false with an empty reason where it has none, with the system's
// reason where it refused.
bool shiftsystemtimefloat(timefloat by, std::string& reason);

// The system clock at sub-millisecond resolution on the NTP scale plus the
// pending remainder; for the diagnostic lines of adjustclock.
timefloat precisetimentp();

// Anchors the program's own time to the system clock as it stands now; the
// engine calls it once at start, before anything reads the time.
void calibrateatstart();

// The offsets requested since the last call, cleared: the drift learns from
// them at each synchronisation.
timefloat takeadjustsincesync();

// The program's own time on the NTP scale, the source of every NTP timestamp.
timefloat gettimefloat();

// Steps the system clock by offset seconds in whole milliseconds, carries the
// rest, and checks and corrects the step up to five times: settled, still
// off after the fifth correction, or refused by the system (logged once; it
// then counts nowhere, and refusal holds the system's reason).
tstep adjustclock(timefloat offset);

// Arms a timer that calls endslew after ms milliseconds; the engine installs
// it. Without one no slew is started and steps stay whole milliseconds where
// the system takes no finer ones.
using tslewtimer = std::function<void(int32_t ms)>;
void setslewtimer(tslewtimer timer);

// Ends the running slew when it has run its time awake (otherwise arms the
// timer for the rest) and hands the adjustment back as it was, unless another
// program changed it meanwhile. With force it ends at once.
void endslew(bool force = false);

// At stop: waits for the running slew to end, so that the step it completes
// is not lost, and hands the adjustment back.
void finishslew();

// Measures the system clock against the program's own time and, where it
// stands 1 ms or more from it (another program stepped it), sets it back:
// the check and correction of a step, without a step. Settled when the
// system clock stands within 1 ms of the program's time afterwards.
tstep checksystemclock();
