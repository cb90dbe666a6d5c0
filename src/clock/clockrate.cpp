// The rate of the system clock. The slew is a debt: seconds the clock has
// still to be moved. Each second the rate given is the frequency correction
// plus half the debt per second, at most maxslewrate, so a slew ends within
// a few seconds for the offsets of a running synchronisation and never makes
// the clock run backwards. What the rate really did is accounted at every
// change from the smooth clock, so the debt also takes what the system's
// rounding of the rate left over.
#include "clock/clockrate.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/numbertext.h"
#include "clock/platformclock.h"
#include "clock/timesources.h"
#include "config/datafolder.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/wholefile.h"

tclockratestate clockratestate;

namespace {

tclockratestate& s = clockratestate;

// Seconds over which the rate pays the debt.
constexpr timefloat slewhorizon = 2;

// The leftover file: the rate found at start and the range of rates set
// since, one per line.
constexpr size_t maxratefilesize = 256;

std::string ratetext(timefloat rate)
{
    return formatexponent(rate, 14, 4);
}

bool readleftover(timefloat& found, timefloat& lowest, timefloat& highest)
{
    std::string text;
    if (!readwholefile(datapath(ratefilename).c_str(), text, maxratefilesize))
        return false;
    timefloat values[3];
    size_t at = 0;
    for (timefloat& value : values) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos || !parsefloat(std::string_view(text).substr(at, end - at), value))
            return false;
        at = end + 1;
    }
    found = values[0];
    lowest = values[1];
    highest = values[2];
    return true;
}

void keepleftover()
{
    const std::string text = ratetext(s.found) + "\n" + ratetext(s.lowest) + "\n" + ratetext(s.highest) + "\n";
    std::string error;
    s.leftoverkept = replacefilewhole(datapath(ratefilename), text, error) || s.leftoverkept;
}

// A run that was killed leaves its last rate, perhaps mid-slew, and its
// file. Where the rate is still one that run set, nobody has changed it
// since: the one it found comes back.
void restoreleftover(timefloat& current)
{
    timefloat found = 0, lowest = 0, highest = 0;
    if (!readleftover(found, lowest, highest))
        return;
    const timefloat margin = 2 * platformclock().frequencyresolution();
    std::string reason;
    if (current >= lowest - margin && current <= highest + margin && std::fabs(current - found) > margin
        && platformclock().setfrequency(found, reason)) {
        writelog(logcat::drift,
            "clock: rate correction left by an earlier run (" + formatfixed(current * 1e6L, 3)
                + " ppm) restored to the one it found (" + formatfixed(found * 1e6L, 3) + " ppm)");
        platformclock().frequency(current);
    }
    fileremove(datapath(ratefilename).c_str());
}

// Seconds the machine has slept since it started; 0 where the system does
// not count them.
timefloat slept()
{
    int64_t withsuspend = 0, withoutsuspend = 0;
    if (!platformclock().uptimes(withsuspend, withoutsuspend))
        return 0;
    return static_cast<timefloat>(withsuspend - withoutsuspend) / 1000;
}

// Takes what the rate did since the last accounting into the debt and the
// advance. While the machine sleeps no rate runs: the clock is set from the
// hardware clock at the wake-up.
void account()
{
    const timefloat now = monotimefloat();
    const timefloat asleep = slept();
    const timefloat dt = std::max<timefloat>(now - s.since - (asleep - s.sleptsince), 0);
    s.debt -= (s.inforce - s.frequency) * dt;
    s.advance += (s.inforce - s.followed) * dt;
    s.since = now;
    s.sleptsince = asleep;
}

// A system that refuses the rate (no right to change the time), or takes it
// and keeps another (Wine keeps none), gives no rate to build on: the
// program stops setting it, and steps instead.
void giveup(const std::string& reason)
{
    writelog(logcat::failure, "unable to set the clock's rate: " + reason + "; the clock is stepped instead");
    s.active = false;
    s.debt = 0;
}

void apply()
{
    account();
    const timefloat resolution = platformclock().frequencyresolution();
    const timefloat extra = std::clamp(s.debt / slewhorizon, -maxslewrate, maxslewrate);
    const timefloat wanted
        = platformclock().keptfrequency(std::clamp(s.frequency + extra, -maxfrequency, maxfrequency));
    if (std::fabs(wanted - s.inforce) < resolution / 2 || wanted == s.inforce)
        return;
    std::string reason;
    if (!platformclock().setfrequency(wanted, reason)) {
        giveup(reason);
        return;
    }
    timefloat taken = wanted;
    if (!platformclock().frequency(taken) || std::fabs(taken - wanted) > 2 * resolution + 1e-12L) {
        giveup("the system did not keep it");
        return;
    }
    s.inforce = taken;
    s.followed = platformclock().followedfrequency();
    if (taken < s.lowest || taken > s.highest || !s.leftoverkept) {
        s.lowest = std::min(s.lowest, taken);
        s.highest = std::max(s.highest, taken);
        keepleftover();
    }
}

} // namespace

bool startrate()
{
    if (s.active)
        return true;
    timefloat current = 0;
    if (!platformclock().frequency(current))
        return false;
    restoreleftover(current);
    const std::string units = platformclock().adjustmentunits();
    writelog(logcat::drift,
        "clock: rate correction " + formatfixed(current * 1e6L, 3) + " ppm found, set in steps of "
            + formatfixed(platformclock().frequencyresolution() * 1e6L, 6) + " ppm"
            + (units.empty() ? "" : "; " + units));
    s = tclockratestate{};
    s.found = current;
    s.frequency = current;
    s.inforce = current;
    s.lowest = s.highest = current;
    s.followed = platformclock().followedfrequency();
    s.since = monotimefloat();
    s.sleptsince = slept();
    s.active = true;
    return true;
}

void setratefrequency(timefloat frequency)
{
    if (!s.active)
        return;
    account();
    s.frequency = std::clamp(frequency, -maxfrequency, maxfrequency);
    apply();
}

void slewby(timefloat seconds)
{
    if (!s.active)
        return;
    account();
    s.debt += seconds;
    apply();
}

void dropslew()
{
    if (!s.active)
        return;
    account();
    s.debt = 0;
    apply();
}

void ratetick()
{
    if (s.active)
        apply();
}

timefloat slewremaining()
{
    if (!s.active)
        return 0;
    account();
    return s.debt;
}

timefloat rateadvance(timefloat now)
{
    return s.advance + (s.inforce - s.followed) * std::max<timefloat>(now - s.since, 0);
}

void stoprate()
{
    if (!s.active)
        return;
    dropslew();
    account();
    s.active = false;
    if (s.leftoverkept)
        fileremove(datapath(ratefilename).c_str());
    s.leftoverkept = false;
}
