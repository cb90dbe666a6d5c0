// The smooth clock. The tick counter and the system clock step once per clock
// tick; the performance counter is fine but its rate is not tied to them. So
// the counter interpolates between tick edges, its rate is measured against
// the tick counter at edges (ever more rarely as the rate settles), and the
// offset of the system clock is measured at one of its own edges. Every wait
// for an edge spins at raised priority, and no longer than two clock ticks
// by the performance counter.
//
// What the clocks do, as the clock probe measures them: on Windows the tick
// counter and the system clock step together at each clock interrupt
// (15.625 ms by default), the tick counter showing the interrupt's time cut
// to whole milliseconds, so its readings lie within 1 ms below the grid of
// the interrupt period. Under Wine the system clock moves every 100 ns and the
// tick counter at irregular moments to a whole-millisecond reading of the
// performance counter, off that grid; quantising such readings would move
// the smooth clock by up to the width of the window.
#include "clock/timesources.h"

#include <algorithm>
#include <cmath>

#include "clock/platformclock.h"
#include "config/log.h"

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

// How long a wait for one edge may spin: two clock ticks, and never less
// than 20 ms, so that a busy machine's pre-emption does not end it early;
// 125 ms (two ticks of the slowest timer) while the tick is not known yet.
timefloat edgewaitlimit()
{
    return s.tickstep == 0 ? 0.125L : std::max(2 * s.tickstep, 0.02L);
}

// Captures of an edge made before the bracket is given up as too wide.
constexpr int edgeattempts = 10;

// False when the tick counter did not move within the wait's limit.
bool captureedge(tedge& edge)
{
    timefloat h = tickseconds();
    raisepriority();
    timefloat start = qpcseconds();
    edge.g = start;
    edge.f = tickseconds();
    while (!(edge.f > h) && edge.g - start < edgewaitlimit()) {
        edge.g = qpcseconds();
        edge.f = tickseconds();
    }
    edge.e = qpcseconds();
    restorepriority();
    return edge.f > h;
}

// The edge bracketed within 100 us, or else the tightest one of the
// attempts; false when the tick counter never moved.
bool bracketededge(tedge& best)
{
    bool found = false;
    for (int attempt = 0; attempt < edgeattempts; ++attempt) {
        tedge edge;
        if (!captureedge(edge))
            continue;
        if (!found || edge.e - edge.g < best.e - best.g)
            best = edge;
        found = true;
        if (best.e <= best.g + 0.0001L)
            break;
    }
    return found;
}

void calibraterate(timefloat a, bool deviation)
{
    s.nextcalibration = a + 1.0L;
    tedge edge;
    if (!bracketededge(edge))
        return;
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
    raisepriority();
    timefloat e = awaitsystemedge();
    timefloat m = monotimefloat();
    restorepriority();
    s.calibrationoffset = e - m;
}

void logpriorityrefusal()
{
    if (!s.priorityrefused || s.priorityrefusallogged)
        return;
    s.priorityrefusallogged = true;
    writelog(0, "unable to raise the priority: clock measurements run at the current priority");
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
        // Windows cuts the interrupt's time to whole milliseconds, so a reading
        // of its tick counter lies less than 1 ms from the grid.
        timefloat q = std::trunc(v / s.tickperiod + 0.5L) * s.tickperiod;
        if (std::fabs(q - v) < 0.001L)
            return q;
        s.tickperiod = 0;
        // A coarse tick counter off the grid (Wine's) moves at irregular
        // moments to a whole millisecond: each edge is up to 1 ms late, which
        // a rate measured between two edges would turn into hundreds of ppm
        // and every re-base into a jump. Such a counter is read from the
        // performance counter itself, so the rate stays 1 and re-basing
        // happens only on a deviation.
        if (s.tickstep > 0.002L)
            s.fixedrate = true;
    }
    return v;
}

void calibratetick()
{
    if (s.qpcfrequency == 0)
        qpcseconds();
    s.tickcalibrated = false;
    raisepriority();
    timefloat start = qpcseconds();
    timefloat a = tickseconds();
    timefloat b;
    do
        b = tickseconds();
    while (!(b > a) && qpcseconds() - start < edgewaitlimit());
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

// The FILETIME-style count rather than the calendar fields: at an edge of a
// clock that steps every 15.625 ms the fields would cut up to 0.875 ms off a
// reading, differently at each edge.
timefloat systemtimeunix()
{
    int64_t units = static_cast<int64_t>(platformclock().systemfiletime() - unixepochfiletime);
    return static_cast<timefloat>(units) / 10000000;
}

timefloat awaitsystemedge()
{
    raisepriority();
    timefloat c = systemtimeunix();
    timefloat start = qpcseconds();
    timefloat e = c;
    while (!(e > c) && qpcseconds() - start < edgewaitlimit()) {
        e = systemtimeunix();
        if (e < c) {
            c = e;
            start = qpcseconds();
        }
    }
    restorepriority();
    return e;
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

namespace {

// One call and the one nested in its measurement may measure; deeper ones
// take the offset as measured, so that clocks which keep leaving the window
// (standing still, or jumping) cannot nest measurements without end.
timefloat precisetimeat(int depth)
{
    timefloat r = monotimefloat() + s.calibrationoffset;
    timefloat d = r - systemtimeunix();
    if ((d > s.tickstep + 0.0012L || d < -0.0012L || s.calibrationoffset == 0) && depth < 2) {
        measurecalibrationoffset();
        r = precisetimeat(depth + 1);
    }
    if (s.lastprecisetime - 1.5L < r && r <= s.lastprecisetime)
        r = s.lastprecisetime + 0.0000001L;
    s.lastprecisetime = r;
    return r;
}

} // namespace

timefloat precisetimefloat()
{
    return precisetimeat(0);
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
        bool raised = platformclock().setpriorityclass(realtimepriorityclass);
        raised = platformclock().setthreadpriority(timecriticalpriority) && raised;
        s.priorityrefused = s.priorityrefused || !raised;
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
        logpriorityrefusal();
    }
}
