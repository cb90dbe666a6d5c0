// Reading and stepping the system clock. A step is made relative to a fresh
// reading of the clock, then checked by measuring the system clock against the
// smooth clock again: the distance it has moved since start ("moved") must
// equal the sum of the steps this program applied. Any difference, including
// a step made by another program, is corrected; so is such a step when a
// synchronisation finds nothing to step. A step the system refuses
// (no right to change the time) did not happen: the program's time scale
// stays where it was, and no correction can do better.
#include "clock/systemclock.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "base/numbertext.h"
#include "base/timewords.h"
#include "clock/drift.h"
#include "clock/platformclock.h"
#include "clock/timesources.h"
#include "config/log.h"

tsystemclockstate systemclockstate;

namespace {

tsystemclockstate& s = systemclockstate;

// 100-ns units from 1601-01-01 (the FILETIME origin) to 1900-01-01.
constexpr uint64_t ntpepochfiletime = 94354848000000000ULL;

std::string F(timefloat v)
{
    return formatfixed(v, 6);
}

// Sets the clock by `by` from a reading taken right after one of its edges.
// There a coarse reading is the time of the instant, so the setting comes out
// right whether the system takes it for the instant it is made or for the
// last clock interrupt (Windows documents neither).
bool stepfromedge(timefloat by)
{
    awaitsystemedge();
    std::string reason;
    if (setsystemtimefloat(systemtimefloat() + by, reason)) {
        s.refusal.clear();
        return true;
    }
    // Said once: a system that keeps refusing (each drift correction asks
    // again) is not reported again until it has taken a setting.
    if (reason != s.refusal)
        writelog(6, "unable to set the system clock: " + reason);
    s.refusal = reason;
    return false;
}

timefloat moved()
{
    return timesourcesstate.calibrationoffset - s.initialcalibrationoffset;
}

// The readings before a step, logged once the step is taken.
std::string adjust1text()
{
    timefloat system = systemtimefloat();
    timefloat precise = precisetimentp();
    timefloat own = gettimefloat();
    timefloat m = moved();
    return "test adjust1 " + F(system) + " " + F(precise) + " " + F(own) + " " + F(m) + " " + F(s.appliedadjustment);
}

// Measures the clock again and corrects it until it has moved by exactly the
// steps applied; the fifth correction is not checked again, and settled is
// then false. Returns moved as the last round measured it.
timefloat checkadjustment(bool& settled)
{
    timefloat m = 0;
    settled = true;
    for (int i = 1; i <= 5; ++i) {
        timesourcesstate.calibrationoffset = 0;
        precisetimefloat();
        m = moved();
        timefloat f = s.appliedadjustment - m;
        if (std::fabs(f) < 0.001L)
            break;
        writelog(0, "correction " + F(m) + " " + F(s.appliedadjustment) + " " + F(f));
        if (!stepfromedge(f)) {
            settled = false;
            break;
        }
        if (i == 5) {
            writelog(2, "exceeded correction attempts");
            settled = false;
        }
    }
    return m;
}

// m is moved from the last check: the log lines since may have measured
// calibrationoffset again.
void logadjust3(timefloat m)
{
    timefloat system = systemtimefloat();
    timefloat precise = precisetimentp();
    timefloat own = gettimefloat();
    writelog(0,
        "test adjust3 " + F(system) + " " + F(precise) + " " + F(own) + " " + F(m) + " " + F(s.appliedadjustment) + " "
            + F(s.appliedadjustment + s.adjustresidual));
}

} // namespace

timefloat systemtimefloat()
{
    uint64_t units = platformclock().systemfiletime() - ntpepochfiletime;
    uint32_t halves[2] = {static_cast<uint32_t>(units), static_cast<uint32_t>(units >> 32)};
    return uint64tofloat(halves) / 10000000;
}

bool setsystemtimefloat(timefloat t, std::string& reason)
{
    uint32_t halves[2];
    floattouint64(t * 10000000, halves);
    uint64_t units = static_cast<uint64_t>(halves[0]) | static_cast<uint64_t>(halves[1]) << 32;
    // What the clock really moved, so that a setting the system refused is not counted.
    timefloat before = systemtimefloat();
    const bool taken = platformclock().setsystemfiletime(units + ntpepochfiletime, reason);
    s.ownsteps += systemtimefloat() - before;
    return taken;
}

timefloat precisetimentp()
{
    return precisetimefloat() + ntpunixdifference + s.adjustresidual;
}

timefloat gettimefloat()
{
    return monotimefloat() + s.initialcalibrationoffset + s.appliedadjustment + ntpunixdifference + s.adjustresidual
        + driftcorrection(false);
}

tstep adjustclock(timefloat x)
{
    const timefloat residual = s.adjustresidual;
    const timefloat y = x + residual;
    const timefloat b = std::nearbyint(y * 1000) / 1000;
    s.adjustresidual = y - b;
    if (b == 0) {
        s.adjustsincesync += x;
        return tstep::settled;
    }
    const std::string before = adjust1text();
    // The step and its check are measurements: raised, and only they.
    raisepriority();
    if (!stepfromedge(b)) {
        restorepriority();
        s.adjustresidual = residual;
        return tstep::refused;
    }
    s.adjustsincesync += x;
    writelog(1, "adjust " + F(b));
    writelog(0, before);
    s.appliedadjustment += b;
    bool settled = true;
    timefloat m = checkadjustment(settled);
    restorepriority();
    writelog(0, "test adjust2 " + F(systemtimefloat()));
    logadjust3(m);
    return settled ? tstep::settled : tstep::unsettled;
}

// A step of nothing is not checked by adjustclock; another program's step
// of the system clock would then stand while the program's own time is right.
tstep checksystemclock()
{
    raisepriority();
    timesourcesstate.calibrationoffset = 0;
    precisetimefloat();
    const timefloat f = s.appliedadjustment - moved();
    if (std::fabs(f) < 0.001L) {
        restorepriority();
        return tstep::settled;
    }
    writelog(1, "restore " + F(f));
    bool settled = true;
    const timefloat m = checkadjustment(settled);
    restorepriority();
    writelog(0, "test adjust2 " + F(systemtimefloat()));
    logadjust3(m);
    // A refusal leaves its reason until a setting is taken again.
    if (!settled && !s.refusal.empty())
        return tstep::refused;
    return settled ? tstep::settled : tstep::unsettled;
}
