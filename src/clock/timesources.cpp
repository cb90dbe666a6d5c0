// The smooth clock. The tick counter and the system clock step once per clock
// tick; the performance counter is fine but its rate is not tied to them. So
// the counter interpolates between tick edges, its rate is measured against
// the tick counter at edges (ever more rarely as the rate settles), and the
// offset of the system clock is measured at one of its own edges.
#include "clock/timesources.h"

#include <cmath>

#include "clock/platformclock.h"

ttimesourcesstate timesourcesstate;

namespace {

ttimesourcesstate& s = timesourcesstate;

// Seconds until the next rate measurement after the given number of them.
timefloat rateinterval(int32_t count)
{
    switch (count) {
    case 1:
        return 5;
    case 2:
        return 15;
    case 3:
        return 30;
    case 4:
        return 60;
    default:
        return 120;
    }
}

// One tick edge: g the last counter reading while the tick counter still
// showed h, f the first tick reading past h, e the counter right after it.
struct tedge {
    timefloat g, f, e;
};

tedge captureedge()
{
    tedge edge;
    timefloat h = tickseconds();
    raisepriority();
    edge.g = qpcseconds();
    edge.f = tickseconds();
    do {
        if (edge.f == h)
            edge.g = qpcseconds();
        edge.f = tickseconds();
    } while (!(edge.f > h));
    edge.e = qpcseconds();
    restorepriority();
    return edge;
}

void calibraterate(timefloat a, bool deviation)
{
    s.nextcalibration = a + 1.0L;
    tedge edge;
    do
        edge = captureedge();
    while (!(edge.e <= edge.g + 0.0001L));
    if (s.baseqpc != 0 && !deviation) {
        s.qpcrate = (edge.f - s.basetick) / (edge.e - s.baseqpc);
        s.ratecount += 1;
        s.nextcalibration = edge.e + rateinterval(s.ratecount);
    }
    s.baseqpc = edge.e;
    s.basetick = edge.f;
}

void measurecalibrationoffset()
{
    timefloat c = systemtimeunix();
    raisepriority();
    timefloat e, m;
    do {
        e = systemtimeunix();
        m = monotimefloat();
    } while (!(e > c));
    restorepriority();
    s.calibrationoffset = e - m;
}

} // namespace

timefloat tickseconds()
{
    int32_t t = static_cast<int32_t>(platformclock().tickcount());
    if (t < s.lasttick)
        s.tickcarry += 4294967.296L;
    s.lasttick = t;
    timefloat v = t * 0.001L + s.tickcarry;
    if (s.tickperiod != 0 && s.tickcalibrated) {
        timefloat q = std::trunc(v / s.tickperiod + 0.5L) * s.tickperiod;
        if (std::fabs(q - v) <= 0.002L)
            return q;
        s.tickperiod = 0;
    }
    return v;
}

void calibratetick()
{
    if (s.qpcfrequency == 0)
        qpcseconds();
    s.tickcalibrated = false;
    raisepriority();
    timefloat a = tickseconds();
    timefloat b;
    do
        b = tickseconds();
    while (!(b > a));
    restorepriority();
    s.tickstep = b - a;
    s.fixedrate = false;
    uint32_t adjustment = 0;
    if (platformclock().tickadjustment(adjustment))
        s.tickperiod = static_cast<timefloat>(adjustment) / 10000000;
    if (s.qpcfrequency == 1193182 && s.tickstep >= 0.05L && s.tickstep <= 0.06L) {
        s.tickperiod = 0.0549254095238095238L;
        s.fixedrate = true;
    }
    s.tickcalibrated = true;
    if (s.tickperiod != 0)
        s.tickstep = s.tickperiod;
}

timefloat qpcseconds()
{
    if (s.qpcfrequency == 0)
        s.qpcfrequency = static_cast<timefloat>(platformclock().performancefrequency());
    return static_cast<timefloat>(platformclock().performancecounter()) / s.qpcfrequency;
}

timefloat systemtimeunix()
{
    tclockfields f = platformclock().systemtime();
    int64_t days = daysfrom1970(f.year, f.month, f.day);
    return static_cast<timefloat>(days * 86400 + f.hour * 3600 + f.minute * 60 + f.second) + f.milliseconds / 1000.0L;
}

timefloat monotimefloat()
{
    if (!s.tickcalibrated)
        calibratetick();
    timefloat a = qpcseconds();
    timefloat b = tickseconds();
    timefloat r = (a - s.baseqpc) * s.qpcrate + s.basetick;
    // b moves only at ticks, so r may lead it by up to one step.
    bool deviation = r - b > s.tickstep + 0.002L || r - b < -0.002L;
    if (deviation || (a > s.nextcalibration && !s.fixedrate)) {
        calibraterate(a, deviation);
        r = (qpcseconds() - s.baseqpc) * s.qpcrate + s.basetick;
    }
    if (r < s.lastmonotime)
        r = s.lastmonotime;
    s.lastmonotime = r;
    return r;
}

timefloat precisetimefloat()
{
    timefloat r = monotimefloat() + s.calibrationoffset;
    timefloat d = r - systemtimeunix();
    if (d > s.tickstep + 0.0012L || d < -0.0012L || s.calibrationoffset == 0) {
        measurecalibrationoffset();
        r = precisetimefloat();
    }
    if (s.lastprecisetime - 1.5L < r && r <= s.lastprecisetime)
        r = s.lastprecisetime + 0.0000001L;
    s.lastprecisetime = r;
    return r;
}

int64_t precisetimeint()
{
    return static_cast<int64_t>(precisetimefloat());
}

void raisepriority()
{
    if (s.prioritynesting == 0) {
        s.savedpriorityclass = platformclock().getpriorityclass();
        s.savedthreadpriority = platformclock().getthreadpriority();
        platformclock().setpriorityclass(realtimepriorityclass);
        platformclock().setthreadpriority(timecriticalpriority);
    }
    s.prioritynesting += 1;
}

void restorepriority()
{
    s.prioritynesting -= 1;
    if (s.prioritynesting < 0)
        s.prioritynesting = 0;
    if (s.prioritynesting == 0) {
        platformclock().setpriorityclass(s.savedpriorityclass);
        platformclock().setthreadpriority(s.savedthreadpriority);
    }
}
