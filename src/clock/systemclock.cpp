// Reading and stepping the system clock. A step is made relative to a fresh
// reading of the clock, then checked by measuring the system clock against the
// smooth clock again: the distance it has moved since start ("moved") must
// equal the sum of the steps this program applied. Any difference, including
// a step made by another program, is corrected; so is such a step when a
// synchronisation finds nothing to step. A step the system refuses
// (no right to change the time) did not happen: the program's time scale
// stays where it was, and no correction can do better.
//
// With FineSteps the step and the check go to the microsecond. Where the
// setting takes the full value (clock_settime), the setting itself does it;
// where it takes whole milliseconds (SetSystemTime), the check measures what
// is left below the millisecond, cut off by the setting or rounded, and a
// slew removes it: the adjustment gains that much over a few seconds and is
// then handed back exactly as it was.
#include "clock/systemclock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "base/numbertext.h"
#include "base/timewords.h"
#include "clock/clockrate.h"
#include "clock/drift.h"
#include "clock/platformclock.h"
#include "clock/timesources.h"
#include "config/log.h"
#include "config/options.h"

tsystemclockstate systemclockstate;

namespace {

tsystemclockstate& s = systemclockstate;

// 100-ns units from 1601-01-01 (the FILETIME origin) to 1900-01-01.
constexpr uint64_t ntpepochfiletime = 94354848000000000ULL;

std::string F(timefloat v)
{
    return formatfixed(v, 6);
}

tslewtimer slewtimer;

// Steps per second that a step is rounded to, and how close the check must
// find it.
timefloat stepspersecond()
{
    return options.FineSteps ? 1000000 : 1000;
}

timefloat checktolerance()
{
    return options.FineSteps ? 0.00002L : 0.001L;
}

// The setting cuts to this; below it only a slew reaches.
timefloat settingresolution()
{
    return static_cast<timefloat>(platformclock().settingunits()) / 10000000;
}

// A slew runs about this long; its rate stays below 250 ppm for the
// remainders it takes (under 1 ms).
constexpr timefloat slewseconds = 4;

int64_t awakems()
{
    int64_t withsuspend = 0, withoutsuspend = 0;
    return platformclock().uptimes(withsuspend, withoutsuspend) ? withoutsuspend : -1;
}

// Slews the clock by amount: the adjustment per increment gains a whole
// number of its units, and the slew runs for as long as that takes. Said
// once when the system refuses (another time service may hold the
// adjustment); the whole-millisecond step then stands.
void startslew(timefloat amount)
{
    // Where the program sets the rate, the rest joins its slew.
    if (clockratestate.active) {
        slewby(amount);
        return;
    }
    ttimeadjustment prior;
    std::string reason = "the system reports no clock adjustment";
    bool taken = false;
    if (platformclock().timeadjustment(prior) && prior.increment != 0) {
        const timefloat increment = static_cast<timefloat>(prior.increment);
        timefloat units = std::nearbyint(amount / slewseconds * increment);
        if (units == 0)
            units = amount > 0 ? 1 : -1;
        const uint64_t base = prior.disabled ? prior.increment : prior.adjustment;
        tslew slew;
        slew.prior = prior;
        slew.own = {base + static_cast<uint64_t>(static_cast<int64_t>(units)), prior.increment, false};
        slew.amount = amount;
        slew.duration = amount * increment / units;
        taken = platformclock().settimeadjustment(slew.own, reason);
        if (taken) {
            slew.running = true;
            slew.startawake = awakems();
            slew.startmono = monotimefloat();
            s.slew = slew;
            s.slewrefusal.clear();
            writelog(
                logcat::detail, "fine remainder " + F(amount) + " slewed in " + formatfixed(slew.duration, 3) + " s");
            slewtimer(static_cast<int32_t>(std::ceil(slew.duration * 1000)));
        }
    }
    if (taken)
        return;
    if (reason != s.slewrefusal)
        writelog(logcat::failure,
            "unable to slew the system clock: " + reason + "; the step stands to the whole millisecond");
    s.slewrefusal = reason;
}

// Seconds the running slew has still to run.
timefloat slewleft()
{
    const int64_t awake = awakems();
    const timefloat ran = awake >= 0 && s.slew.startawake >= 0
        ? static_cast<timefloat>(awake - s.slew.startawake) / 1000
        : monotimefloat() - s.slew.startmono;
    return s.slew.duration - ran;
}

// Sets the clock by `by` from a reading taken right after one of its edges.
// There a coarse reading is the time of the instant, so the setting comes out
// right whether the system takes it for the instant it is made or for the
// last clock interrupt (Windows documents neither).
bool stepfromedge(timefloat by)
{
    awaitsystemedge();
    std::string reason;
    if (shiftsystemtimefloat(by, reason) || (reason.empty() && setsystemtimefloat(systemtimefloat() + by, reason))) {
        s.refusal.clear();
        return true;
    }
    // Said once: a system that keeps refusing (each drift correction asks
    // again) is not reported again until it has taken a setting.
    if (reason != s.refusal)
        writelog(logcat::failure, "unable to set the system clock: " + reason);
    s.refusal = reason;
    return false;
}

timefloat moved()
{
    return timesourcesstate.calibrationoffset - s.initialcalibrationoffset;
}

// How far this program has moved the system clock against the smooth clock:
// its steps, and what its rate correction gained where the smooth clock
// does not follow that rate.
timefloat ownmovement()
{
    return s.appliedadjustment + rateadvance(monotimefloat());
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
// Below the setting's resolution a fine difference is left to the slew.
timefloat checkadjustment(bool& settled, timefloat& left)
{
    timefloat m = 0;
    settled = true;
    left = 0;
    const timefloat tolerance = std::max(checktolerance(), settingresolution());
    for (int i = 1; i <= 5; ++i) {
        remeasurecalibrationoffset();
        m = moved();
        timefloat f = ownmovement() - m;
        left = f;
        if (std::fabs(f) < tolerance)
            break;
        writelog(logcat::detail, "correction " + F(m) + " " + F(s.appliedadjustment) + " " + F(f));
        if (!stepfromedge(f)) {
            settled = false;
            break;
        }
        if (i == 5) {
            writelog(logcat::cycle, "exceeded correction attempts");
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
    writelog(logcat::detail,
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

bool shiftsystemtimefloat(timefloat by, std::string& reason)
{
    const timefloat units = std::nearbyint(by * 10000000);
    timefloat before = systemtimefloat();
    const bool taken = platformclock().shiftsystemfiletime(static_cast<int64_t>(units), reason);
    if (taken)
        s.ownsteps += systemtimefloat() - before;
    return taken;
}

timefloat precisetimentp()
{
    return precisetimefloat() + ntpunixdifference + s.adjustresidual;
}

void calibrateatstart()
{
    remeasurecalibrationoffset();
    s.initialcalibrationoffset = timesourcesstate.calibrationoffset;
}

timefloat takeadjustsincesync()
{
    const timefloat taken = s.adjustsincesync;
    s.adjustsincesync = 0;
    return taken;
}

timefloat gettimefloat()
{
    const timefloat m = monotimefloat();
    return m + s.initialcalibrationoffset + s.appliedadjustment + ntpunixdifference + s.adjustresidual
        + driftcorrection(false) + rateadvance(m);
}

void setslewtimer(tslewtimer timer)
{
    slewtimer = std::move(timer);
}

void endslew(bool force)
{
    if (!s.slew.running)
        return;
    const timefloat left = slewleft();
    if (!force && left > 0.001L) {
        slewtimer(static_cast<int32_t>(std::ceil(left * 1000)));
        return;
    }
    s.slew.running = false;
    ttimeadjustment now;
    if (!platformclock().timeadjustment(now) || !(now == s.slew.own))
        return;
    std::string reason;
    platformclock().settimeadjustment(s.slew.prior, reason);
}

void finishslew()
{
    while (s.slew.running) {
        const timefloat left = slewleft();
        if (left > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(left * 1e6L) + 1));
        endslew(true);
    }
}

tstep adjustclock(timefloat x)
{
    // A step during the slew of the last one: that slew ends here, and what
    // it did not do yet the check of this step finds.
    endslew(true);
    const timefloat residual = s.adjustresidual;
    const timefloat y = x + residual;
    // A fine step smaller than the check can tell from none waits with the
    // rest, as a whole-millisecond step below half a millisecond does.
    timefloat b = std::nearbyint(y * stepspersecond()) / stepspersecond();
    if (std::fabs(b) < checktolerance())
        b = 0;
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
    writelog(logcat::step, "adjust " + F(b));
    writelog(logcat::detail, before);
    s.appliedadjustment += b;
    bool settled = true;
    timefloat left = 0;
    timefloat m = checkadjustment(settled, left);
    restorepriority();
    writelog(logcat::detail, "test adjust2 " + F(systemtimefloat()));
    logadjust3(m);
    if (options.FineSteps && settled && std::fabs(left) >= checktolerance() && slewtimer)
        startslew(left);
    return settled ? tstep::settled : tstep::unsettled;
}

// A step of nothing is not checked by adjustclock; another program's step
// of the system clock would then stand while the program's own time is right.
tstep checksystemclock()
{
    raisepriority();
    remeasurecalibrationoffset();
    const timefloat f = ownmovement() - moved();
    // Our own steps may leave the system clock up to a setting's resolution
    // from the program's time, and a reading adds its own step: only more
    // than that beyond a millisecond is another program's doing.
    if (std::fabs(f) < 0.001L + settingresolution()) {
        restorepriority();
        return tstep::settled;
    }
    writelog(logcat::step, "restore " + F(f));
    endslew(true);
    bool settled = true;
    timefloat left = 0;
    const timefloat m = checkadjustment(settled, left);
    restorepriority();
    writelog(logcat::detail, "test adjust2 " + F(systemtimefloat()));
    logadjust3(m);
    if (options.FineSteps && settled && std::fabs(left) >= checktolerance() && slewtimer)
        startslew(left);
    // A refusal leaves its reason until a setting is taken again.
    if (!settled && !s.refusal.empty())
        return tstep::refused;
    return settled ? tstep::settled : tstep::unsettled;
}
