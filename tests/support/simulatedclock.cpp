// The simulated clock's arithmetic: every reading is derived from one count
// of virtual nanoseconds, quantised to the tick granularity where the real
// counter moves only at ticks.
#include "support/simulatedclock.h"

#include <cstdlib>

#include "clock/clockrate.h"
#include "clock/discipline.h"
#include "clock/drift.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/log.h"

namespace {

int64_t tounits(timefloat seconds, timefloat unit)
{
    timefloat count = seconds / unit;
    return static_cast<int64_t>(count < 0 ? count - 0.5L : count + 0.5L);
}

} // namespace

tsimulatedclock::tsimulatedclock(timefloat startunix, timefloat startboot)
    : now(tounits(startboot, 1e-9L))
{
    anchorunits = static_cast<int64_t>(unixepochfiletime) + tounits(startunix, 1e-7L);
    anchorns = quantised(now);
}

ttimeadjustment tsimulatedclock::adjustmentnow() const
{
    if (ownadjustment)
        return adjustment;
    const uint64_t increment
        = static_cast<uint64_t>(reportedincrement != 0 ? reportedincrement : tickgranularity / 100);
    return {increment + static_cast<uint64_t>(slewunits), increment, slewunits == 0};
}

int64_t tsimulatedclock::interrupt(int64_t t) const
{
    const int64_t period = interruptperiod != 0 ? interruptperiod : tickgranularity;
    const int64_t since = t - interruptphase;
    return t - (since % period + period) % period;
}

// The rate in long double: a day of nanoseconds times the rate needs more
// than 64 bits as an integer product.
int64_t tsimulatedclock::systemat(int64_t t) const
{
    const ttimeadjustment a = adjustmentnow();
    const timefloat rate
        = a.disabled ? 1.0L : static_cast<timefloat>(a.adjustment) / static_cast<timefloat>(a.increment);
    const timefloat units = static_cast<timefloat>(t - anchorns) * rate / 100;
    return anchorunits + static_cast<int64_t>(units < 0 ? units - 0.5L : units + 0.5L);
}

void tsimulatedclock::anchor(int64_t t, int64_t units)
{
    anchorunits = units;
    anchorns = t;
}

void tsimulatedclock::advance(timefloat seconds)
{
    now += tounits(seconds, 1e-9L);
}

// The system clock takes up after a sleep at the time that passed, not at
// its adjustment's rate.
void tsimulatedclock::suspend(timefloat seconds)
{
    int64_t ns = tounits(seconds, 1e-9L);
    const int64_t before = systemat(interrupt(now));
    now += ns;
    asleep += ns;
    anchor(interrupt(now), before + ns / 100);
}

void tsimulatedclock::stepsystemclock(timefloat seconds)
{
    anchorunits += tounits(seconds, 1e-7L);
}

void tsimulatedclock::stepsystemclockat(timefloat bootseconds, timefloat seconds)
{
    stepat = tounits(bootseconds, 1e-9L);
    stepunits = tounits(seconds, 1e-7L);
}

void tsimulatedclock::changeadjustment(const ttimeadjustment& a)
{
    const int64_t q = interrupt(now);
    const int64_t units = systemat(q);
    adjustment = a;
    ownadjustment = true;
    anchor(q, units);
}

int64_t tsimulatedclock::read()
{
    now += readstep;
    if (stepat >= 0 && now >= stepat) {
        anchorunits += stepunits;
        stepat = -1;
    }
    return now;
}

timefloat tsimulatedclock::systemunix() const
{
    int64_t units = systemat(now) - static_cast<int64_t>(unixepochfiletime);
    return static_cast<timefloat>(units) / 10000000;
}

// The grid point the last interrupt passed, cut to whole milliseconds; under
// Wine a whole-millisecond reading taken at irregular moments 2 to 65 ms apart.
uint32_t tsimulatedclock::tickcount()
{
    const int64_t t = read();
    if (irregulartick) {
        if (t >= irregularnext) {
            irregularvalue = t / 1000000;
            irregularseed = irregularseed * 1103515245 + 12345;
            irregularnext = t + (2 + static_cast<int64_t>(irregularseed >> 16) % 64) * 1000000;
        }
        return static_cast<uint32_t>(irregularvalue + tickshift);
    }
    return static_cast<uint32_t>(quantised(interrupt(t)) / 1000000 + tickshift);
}

// Whole seconds and the rest apart, so that the product stays in 64 bits.
uint64_t tsimulatedclock::performancecounter()
{
    int64_t t = read();
    uint64_t seconds = static_cast<uint64_t>(t / 1000000000);
    uint64_t rest = static_cast<uint64_t>(t % 1000000000);
    uint64_t counts = seconds * frequency + rest * frequency / 1000000000;
    return counts + static_cast<uint64_t>(static_cast<int64_t>(counts) * counterppm / 1000000);
}

uint64_t tsimulatedclock::systemfiletime()
{
    return static_cast<uint64_t>(systemat(interrupt(read())));
}

bool tsimulatedclock::precisesystemfiletime(uint64_t& filetime)
{
    if (!precisecalls || precisefails)
        return false;
    filetime = static_cast<uint64_t>(systemat(read()));
    return true;
}

bool tsimulatedclock::preciseinterrupttime(uint64_t& units)
{
    if (!precisecalls || precisefails)
        return false;
    units = static_cast<uint64_t>(read() / 100);
    return true;
}

// As on Windows, the setting takes whole milliseconds, unless it is fine.
bool tsimulatedclock::setsystemfiletime(uint64_t filetime, std::string& reason)
{
    setcount += 1;
    settings.push_back(filetime);
    priorityatsetting = priorityclass;
    if (refusessetting) {
        reason = "simulated refusal";
        return false;
    }
    if (ignoressetting)
        return true;
    int64_t cut = static_cast<int64_t>(filetime - filetime % settingunits());
    int64_t t = read();
    anchor(anchorsatinstant ? t : interrupt(t), cut);
    return true;
}

bool tsimulatedclock::timeadjustment(ttimeadjustment& a)
{
    if (!reportsadjustment)
        return false;
    a = adjustmentnow();
    return true;
}

bool tsimulatedclock::settimeadjustment(const ttimeadjustment& a, std::string& reason)
{
    adjustmentcalls.push_back(a);
    if (refusesslew || !reportsadjustment) {
        reason = "simulated refusal of the adjustment";
        return false;
    }
    ttimeadjustment taken = a;
    taken.increment = adjustmentnow().increment;
    const int64_t change = static_cast<int64_t>(taken.adjustment - taken.increment);
    if (change != 0 && static_cast<uint64_t>(std::llabs(change)) < smallestchange)
        taken.adjustment = taken.increment;
    changeadjustment(taken);
    return true;
}

tclockfields tsimulatedclock::localtime()
{
    return filetimetofields(systemfiletime() + static_cast<uint64_t>(localoffset * 10000000));
}

bool tsimulatedclock::setpriorityclass(uint32_t value)
{
    prioritycalls.push_back("class " + std::to_string(value));
    priorityclass = value;
    return !refusespriority;
}

bool tsimulatedclock::setthreadpriority(int32_t value)
{
    prioritycalls.push_back("thread " + std::to_string(value));
    threadpriority = value;
    return !refusespriority;
}

bool tsimulatedclock::uptimes(int64_t& withsuspend, int64_t& withoutsuspend)
{
    int64_t t = read();
    withsuspend = t / 1000000;
    withoutsuspend = (t - asleep) / 1000000;
    return keepsuspendclocks;
}

namespace {

tplatformclock* previousclock = nullptr;

// The log's open file goes too: a test's first line opens the log of its
// own folder, and no file stays open in a folder that is to be removed.
void resetclockunits()
{
    timesourcesstate = {};
    systemclockstate = {};
    driftstate = {};
    clockratestate = {};
    disciplinestate = {};
    closelog();
}

} // namespace

timefloat tsimulatedclock::keptfrequency(timefloat rate)
{
    return adjustmentrate(rate, adjustmentnow().increment, smallestchange);
}

bool tsimulatedclock::setsyncstatus(bool value, timefloat error, timefloat)
{
    if (!keepssyncstatus)
        return false;
    synchronised = value;
    maxerror = error;
    return true;
}

tclockfixture::tclockfixture(tplatformclock& clock)
{
    previousclock = &platformclock();
    setplatformclock(clock);
    resetclockunits();
}

tclockfixture::~tclockfixture()
{
    setplatformclock(*previousclock);
    resetclockunits();
}

void startsmoothclock()
{
    calibrateatstart();
}
