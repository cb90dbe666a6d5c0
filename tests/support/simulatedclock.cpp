// The simulated clock's arithmetic: every reading is derived from one count
// of virtual nanoseconds, quantised to the tick granularity where the real
// counter moves only at ticks.
#include "support/simulatedclock.h"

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
    systembase = static_cast<int64_t>(unixepochfiletime) + tounits(startunix, 1e-7L) - quantised(now) / 100;
}

void tsimulatedclock::advance(timefloat seconds)
{
    now += tounits(seconds, 1e-9L);
}

void tsimulatedclock::suspend(timefloat seconds)
{
    int64_t ns = tounits(seconds, 1e-9L);
    now += ns;
    asleep += ns;
}

void tsimulatedclock::stepsystemclock(timefloat seconds)
{
    systembase += tounits(seconds, 1e-7L);
}

void tsimulatedclock::stepsystemclockat(timefloat bootseconds, timefloat seconds)
{
    stepat = tounits(bootseconds, 1e-9L);
    stepunits = tounits(seconds, 1e-7L);
}

int64_t tsimulatedclock::read()
{
    now += readstep;
    if (stepat >= 0 && now >= stepat) {
        systembase += stepunits;
        stepat = -1;
    }
    return now;
}

timefloat tsimulatedclock::systemunix() const
{
    int64_t units = systembase + now / 100 - static_cast<int64_t>(unixepochfiletime);
    return static_cast<timefloat>(units) / 10000000;
}

uint32_t tsimulatedclock::tickcount()
{
    return static_cast<uint32_t>(quantised(read()) / 1000000 + tickshift);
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
    return static_cast<uint64_t>(systembase + quantised(read()) / 100);
}

// As on Windows, the setting takes whole milliseconds.
bool tsimulatedclock::setsystemfiletime(uint64_t filetime, std::string& reason)
{
    setcount += 1;
    priorityatsetting = priorityclass;
    if (refusessetting) {
        reason = "simulated refusal";
        return false;
    }
    if (ignoressetting)
        return true;
    int64_t wholems = static_cast<int64_t>(filetime - filetime % 10000);
    int64_t t = read();
    systembase = wholems - (anchorsatinstant ? t : quantised(t)) / 100;
    return true;
}

bool tsimulatedclock::tickadjustment(uint32_t& adjustment)
{
    if (!reportsadjustment)
        return false;
    adjustment = static_cast<uint32_t>(tickgranularity / 100);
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
    closelog();
}

} // namespace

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
    timesourcesstate.calibrationoffset = 0;
    precisetimefloat();
    systemclockstate.initialcalibrationoffset = timesourcesstate.calibrationoffset;
}
