// The portable half of the platform clock: the choice of the active clock,
// the dry-run clock, the rate correction of systems that have only the
// clock adjustment, and the calendar arithmetic of FILETIME-style counts for
// the clocks without a calendar of their own.
//
// The dry-run clock models what a setting does to the real clock: it cuts
// the value where the system does (SetSystemTime takes whole milliseconds),
// anchored at the instant of the setting, and an adjustment it was given runs
// against the real performance counter at its rate less the real clock's own,
// which the real readings beneath it already carry. Where the real clock has
// no adjustment but a rate correction of its own (Linux), the dry run's rate
// correction runs the same way: at what it was given less the real one.
#include "clock/platformclock.h"

#include <algorithm>
#include <cmath>

namespace {

constinit tdryrunclock defaultclock;
tplatformclock* activeclock = &defaultclock;

constexpr uint64_t unitsperday = 864000000000ULL;
constexpr uint32_t daysfrom0000to1601 = 584694; // from 0000-03-01 to 1601-01-01

} // namespace

tplatformclock& platformclock()
{
    return *activeclock;
}

void setplatformclock(tplatformclock& clock)
{
    activeclock = &clock;
}

// Days from civil date, after the well-known era-based algorithm: March is
// the first month of the computational year, so leap days fall at its end.
// The year is moved up by one era of 400 years (146097 days) so that the
// arithmetic stays unsigned, which keeps these conversions cheap enough to
// run at every reading of the smooth clock.
int64_t daysfrom1970(int32_t year, int32_t month, int32_t day)
{
    uint32_t y = static_cast<uint32_t>(year + 400 - (month <= 2 ? 1 : 0));
    uint32_t era = y / 400;
    uint32_t yearofera = y - era * 400;
    uint32_t monthfrommarch = static_cast<uint32_t>(month > 2 ? month - 3 : month + 9);
    uint32_t dayofyear = (153 * monthfrommarch + 2) / 5 + static_cast<uint32_t>(day) - 1;
    uint32_t dayofera = yearofera * 365 + yearofera / 4 - yearofera / 100 + dayofyear;
    return int64_t{era} * 146097 + dayofera - 719468 - 146097;
}

// The inverse, on days counted from 0000-03-01 (day 0 of era 0).
tclockfields filetimetofields(uint64_t filetime)
{
    uint32_t days = static_cast<uint32_t>(filetime / unitsperday);
    uint32_t msofday = static_cast<uint32_t>(filetime % unitsperday / 10000);
    tclockfields f;
    f.dayofweek = static_cast<uint16_t>((days + 1) % 7); // 1601-01-01 was a Monday
    uint32_t z = days + daysfrom0000to1601;
    uint32_t era = z / 146097;
    uint32_t dayofera = z - era * 146097;
    uint32_t yearofera = (dayofera - dayofera / 1460 + dayofera / 36524 - dayofera / 146096) / 365;
    uint32_t dayofyear = dayofera - (365 * yearofera + yearofera / 4 - yearofera / 100);
    uint32_t monthfrommarch = (5 * dayofyear + 2) / 153;
    uint32_t month = monthfrommarch < 10 ? monthfrommarch + 3 : monthfrommarch - 9;
    f.year = static_cast<uint16_t>(yearofera + era * 400 + (month <= 2 ? 1 : 0));
    f.month = static_cast<uint16_t>(month);
    f.day = static_cast<uint16_t>(dayofyear - (153 * monthfrommarch + 2) / 5 + 1);
    f.hour = static_cast<uint16_t>(msofday / 3600000);
    f.minute = static_cast<uint16_t>(msofday / 60000 % 60);
    f.second = static_cast<uint16_t>(msofday / 1000 % 60);
    f.milliseconds = static_cast<uint16_t>(msofday % 1000);
    return f;
}

// The rate correction of a system that has only the adjustment: the ratio of
// what each increment adds to the increment itself.
bool tplatformclock::frequency(timefloat& rate)
{
    ttimeadjustment a;
    if (!timeadjustment(a) || a.increment == 0)
        return false;
    rate = a.disabled ? 0 : static_cast<timefloat>(a.adjustment) / static_cast<timefloat>(a.increment) - 1;
    return true;
}

bool tplatformclock::setfrequency(timefloat rate, std::string& reason)
{
    ttimeadjustment a;
    if (!timeadjustment(a) || a.increment == 0) {
        reason = "no clock adjustment on this system";
        return false;
    }
    const timefloat increment = static_cast<timefloat>(a.increment);
    const timefloat units = std::nearbyint(increment * (1 + std::clamp(rate, -maxfrequency, maxfrequency)));
    return settimeadjustment({static_cast<uint64_t>(units), a.increment, false}, reason);
}

timefloat tplatformclock::frequencyresolution()
{
    ttimeadjustment a;
    if (!timeadjustment(a) || a.increment == 0)
        return 0;
    return 1 / static_cast<timefloat>(a.increment);
}

timefloat tplatformclock::keptfrequency(timefloat rate)
{
    ttimeadjustment a;
    if (timeadjustment(a) && a.increment != 0)
        return adjustmentrate(rate, a.increment, 1);
    const timefloat resolution = frequencyresolution();
    return resolution > 0 ? std::nearbyint(rate / resolution) * resolution : rate;
}

timefloat adjustmentrate(timefloat rate, uint64_t increment, uint64_t smallest)
{
    const timefloat units = static_cast<timefloat>(increment);
    timefloat change = std::nearbyint(std::clamp(rate, -maxfrequency, maxfrequency) * units);
    const timefloat least = static_cast<timefloat>(smallest);
    if (change != 0 && std::fabs(change) < least)
        change = std::fabs(change) * 2 < least ? 0 : std::copysign(least, change);
    return change / units;
}

bool tplatformclock::setsyncstatus(bool, timefloat, timefloat)
{
    return false;
}

timefloat tdryrunclock::distancefromreal() const
{
    return (static_cast<timefloat>(offset) + slewunits()) / 10000000;
}

timefloat tdryrunclock::slewunits() const
{
    if (!slewing)
        return 0;
    tplatformclock& real = realplatformclock();
    return static_cast<timefloat>(real.performancecounter() - slewstart)
        / static_cast<timefloat>(real.performancefrequency()) * slewrate * 10000000;
}

// What the adjustment has added so far goes into the offset, and the slew
// runs on from now.
void tdryrunclock::foldslew()
{
    timefloat units = slewunits();
    offset += static_cast<int64_t>(units < 0 ? units - 0.5L : units + 0.5L);
    slewstart = realplatformclock().performancecounter();
}

uint32_t tdryrunclock::tickcount()
{
    return realplatformclock().tickcount();
}

uint64_t tdryrunclock::performancefrequency()
{
    return realplatformclock().performancefrequency();
}

uint64_t tdryrunclock::performancecounter()
{
    return realplatformclock().performancecounter();
}

tclockfields tdryrunclock::systemtime()
{
    return filetimetofields(systemfiletime());
}

uint64_t tdryrunclock::systemfiletime()
{
    timefloat units = slewunits();
    return realplatformclock().systemfiletime() + static_cast<uint64_t>(offset + static_cast<int64_t>(units));
}

bool tdryrunclock::precisesystemfiletime(uint64_t& filetime)
{
    if (!realplatformclock().precisesystemfiletime(filetime))
        return false;
    timefloat units = slewunits();
    filetime += static_cast<uint64_t>(offset + static_cast<int64_t>(units));
    return true;
}

bool tdryrunclock::preciseinterrupttime(uint64_t& units)
{
    return realplatformclock().preciseinterrupttime(units);
}

// The instant is the real clock's finest reading, so that the setting holds
// for the moment it is made.
bool tdryrunclock::setsystemfiletime(uint64_t filetime, std::string& reason)
{
    if (refusing) {
        reason = refusaltext;
        return false;
    }
    tplatformclock& real = realplatformclock();
    const uint64_t units = real.settingunits();
    const uint64_t cut = filetime - filetime % units;
    foldslew();
    uint64_t now = 0;
    if (!real.precisesystemfiletime(now))
        now = real.systemfiletime();
    offset = static_cast<int64_t>(cut - now);
    return true;
}

// Where the real clock takes the full value, it takes a shift too.
bool tdryrunclock::shiftsystemfiletime(int64_t units, std::string& reason)
{
    if (realplatformclock().settingunits() != 1) {
        reason.clear();
        return false;
    }
    if (refusing) {
        reason = refusaltext;
        return false;
    }
    offset += units;
    return true;
}

bool tdryrunclock::timeadjustment(ttimeadjustment& adjustment)
{
    if (!realplatformclock().timeadjustment(adjustment))
        return false;
    if (ownadjustment.increment != 0)
        adjustment = ownadjustment;
    return true;
}

bool tdryrunclock::settimeadjustment(const ttimeadjustment& adjustment, std::string& reason)
{
    ttimeadjustment real;
    if (refusing || !realplatformclock().timeadjustment(real)) {
        reason = refusing ? refusaltext : "no clock adjustment on this system";
        return false;
    }
    auto rate = [](const ttimeadjustment& a) {
        return a.disabled || a.increment == 0
            ? 1.0L
            : static_cast<timefloat>(a.adjustment) / static_cast<timefloat>(a.increment);
    };
    foldslew();
    ownadjustment = adjustment;
    ownadjustment.increment = real.increment;
    slewrate = rate(ownadjustment) - rate(real);
    slewing = slewrate != 0;
    return true;
}

uint64_t tdryrunclock::settingunits()
{
    return realplatformclock().settingunits();
}

tclockfields tdryrunclock::localtime()
{
    return realplatformclock().localtime();
}

uint32_t tdryrunclock::getpriorityclass()
{
    return priorityclass;
}

bool tdryrunclock::setpriorityclass(uint32_t value)
{
    priorityclass = value;
    return true;
}

int32_t tdryrunclock::getthreadpriority()
{
    return threadpriority;
}

bool tdryrunclock::setthreadpriority(int32_t value)
{
    threadpriority = value;
    return true;
}

bool tdryrunclock::uptimes(int64_t& withsuspend, int64_t& withoutsuspend)
{
    return realplatformclock().uptimes(withsuspend, withoutsuspend);
}

bool tdryrunclock::ratemodelled() const
{
    ttimeadjustment a;
    return !realplatformclock().timeadjustment(a);
}

void tdryrunclock::readfrequency()
{
    if (frequencyread)
        return;
    if (!realplatformclock().frequency(foundfrequency))
        foundfrequency = 0;
    ownfrequency = foundfrequency;
    frequencyread = true;
}

bool tdryrunclock::frequency(timefloat& rate)
{
    if (!ratemodelled())
        return tplatformclock::frequency(rate);
    readfrequency();
    rate = ownfrequency;
    return true;
}

// The simulated clock gains on the real one at what it was given less what
// the real clock already runs at.
bool tdryrunclock::setfrequency(timefloat rate, std::string& reason)
{
    if (refusing) {
        reason = refusaltext;
        return false;
    }
    if (!ratemodelled())
        return tplatformclock::setfrequency(rate, reason);
    readfrequency();
    foldslew();
    ownfrequency = std::clamp(rate, -maxfrequency, maxfrequency);
    slewrate = ownfrequency - foundfrequency;
    slewing = slewrate != 0;
    return true;
}

timefloat tdryrunclock::frequencyresolution()
{
    if (!ratemodelled())
        return tplatformclock::frequencyresolution();
    const timefloat resolution = realplatformclock().frequencyresolution();
    return resolution > 0 ? resolution : 1e-12L;
}

timefloat tdryrunclock::keptfrequency(timefloat rate)
{
    if (!ratemodelled())
        return realplatformclock().keptfrequency(rate);
    const timefloat resolution = frequencyresolution();
    return std::nearbyint(rate / resolution) * resolution;
}

// The counters beneath are the real ones: they follow the real clock's rate
// correction, not this clock's.
timefloat tdryrunclock::followedfrequency()
{
    if (!ratemodelled())
        return 0;
    readfrequency();
    return foundfrequency;
}

// The simulated clock takes the status as a kernel would, so that a dry run
// logs what a real one would tell the system; nothing of it is kept.
bool tdryrunclock::setsyncstatus(bool, timefloat, timefloat)
{
    return true;
}
