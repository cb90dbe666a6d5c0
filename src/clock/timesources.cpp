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
// lpTimeIncrement. GetTickCount is not affected by adjustments, so its grid
// is lpTimeIncrement also while a time service slews the system clock
// (lpTimeAdjustment then differs). When another program raises the
// interrupt to 1 ms or 0.5 ms, the system clock steps at every interrupt,
// while the tick counter keeps its grid and shows each of its steps at the
// first interrupt after the grid point, up to one short period late: its
// edges are then timed by the system clock, which moved at the adjustment's
// rate since the reference edge. Under Wine the system clock moves every
// 100 ns and the tick counter at irregular moments to a whole-millisecond
// reading of the performance counter, off that grid; quantising such
// readings would move the smooth clock by up to the width of the window.
//
// Where the system reads its time since start and its clock directly
// (QueryInterruptTimePrecise, GetSystemTimePreciseAsFileTime; CLOCK_BOOTTIME
// and CLOCK_REALTIME on POSIX), those readings are taken as they are: no
// edge, no quantisation, no rate to measure.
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
// showed h, f the first tick reading past h, e the counter right after it,
// sys the system clock right after that.
struct tedge {
    timefloat g, f, e, sys;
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
    edge.sys = systemtimeunix();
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

timefloat adjustmentrate(const ttimeadjustment& a)
{
    return a.disabled || a.increment == 0 ? 1.0L
                                          : static_cast<timefloat>(a.adjustment) / static_cast<timefloat>(a.increment);
}

ttimeadjustment currentadjustment()
{
    ttimeadjustment a;
    if (!platformclock().timeadjustment(a))
        a = {};
    return a;
}

// The system clock steps finer than the tick counter: the interrupt was
// raised, and tick edges show late.
bool shortperiod()
{
    return s.tickperiod != 0 && s.systemstep < s.tickperiod / 2;
}

// The tick-scale time of an edge. On the interrupt's own grid it is what the
// tick counter shows; with a raised interrupt it is the reference's time plus
// what the system clock moved since, at the adjustment's rate, which holds
// while the adjustment is the reference's and nobody stepped the clock (the
// result then stays within one short period of the tick counter). Otherwise
// false: the edge gives no rate.
bool edgetime(const tedge& edge, timefloat& tick)
{
    tick = edge.f;
    if (!shortperiod())
        return true;
    const ttimeadjustment a = currentadjustment();
    if (!(a == s.reference.adjustment))
        return false;
    tick = s.reference.tick + (edge.sys - s.reference.system) / adjustmentrate(a);
    return std::fabs(tick - edge.f) <= s.systemstep + 0.0005L;
}

void setreference(const tedge& edge, timefloat tick)
{
    s.reference = {edge.e, tick, edge.sys, currentadjustment()};
}

// A rate further than this from 1 is no counter's: the tick counter is not
// what it seems, and the rate stays 1.
constexpr timefloat plausiblerate = 0.001L;

void calibraterate(timefloat a, bool deviation)
{
    s.nextcalibration = a + 1.0L;
    tedge edge;
    if (!bracketededge(edge))
        return;
    if (s.baseqpc == 0 || deviation) {
        s.baseqpc = edge.e;
        s.basetick = edge.f;
        setreference(edge, edge.f);
        return;
    }
    timefloat tick = 0;
    if (!edgetime(edge, tick)) {
        // Stepped or slewed anew: the edge starts a new reference at the
        // smooth clock's own reading, so the clock goes on without a jump.
        tick = (edge.e - s.baseqpc) * s.qpcrate + s.basetick;
        setreference(edge, tick);
        s.baseqpc = edge.e;
        s.basetick = tick;
        return;
    }
    const timefloat rate = (tick - s.reference.tick) / (edge.e - s.reference.qpc);
    if (std::fabs(rate - 1) > plausiblerate) {
        s.fixedrate = true;
        s.unfollowed = true;
        s.qpcrate = 1;
        s.baseqpc = edge.e;
        s.basetick = edge.f;
        return;
    }
    s.qpcrate = rate;
    s.ratecount += 1;
    s.nextcalibration = edge.e + rateinterval(s.ratecount);
    s.baseqpc = edge.e;
    s.basetick = tick;
    if (edge.e - s.reference.qpc >= 60)
        setreference(edge, tick);
}

// A precise reading that exists but failed: the calibrated road from now on,
// the tick calibrated afresh at the next reading. Its first edge may show up
// to one interrupt late, so the offset to the system clock is measured again.
void precisefailure()
{
    s.precisefailed = true;
    s.precisetick = false;
    s.precisesystem = false;
    s.tickcalibrated = false;
    s.calibrationoffset = 0;
}

// Where the system clock reads directly: the counter on either side of one
// reading, taken again until they lie within 20 us of each other (or the
// tightest of ten tries), and the reading against their middle.
bool measurepreciseoffset()
{
    timefloat best = -1, offset = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
        timefloat m1 = monotimefloat();
        uint64_t filetime = 0;
        if (!platformclock().precisesystemfiletime(filetime))
            return false;
        timefloat m2 = monotimefloat();
        if (best < 0 || m2 - m1 < best) {
            best = m2 - m1;
            offset
                = static_cast<timefloat>(static_cast<int64_t>(filetime - unixepochfiletime)) / 10000000 - (m1 + m2) / 2;
        }
        if (best < 0.00002L)
            break;
    }
    s.calibrationoffset = offset;
    return true;
}

void measurecalibrationoffset()
{
    s.offsetadjustment = currentadjustment();
    s.systemrate = adjustmentrate(s.offsetadjustment);
    raisepriority();
    if (s.precisesystem) {
        if (measurepreciseoffset()) {
            restorepriority();
            s.offsetmono = monotimefloat();
            return;
        }
        precisefailure();
    }
    timefloat e = awaitsystemedge();
    timefloat m = monotimefloat();
    restorepriority();
    s.calibrationoffset = e - m;
    s.offsetmono = m;
}

void logpriorityrefusal()
{
    if (!s.priorityrefused || s.priorityrefusallogged)
        return;
    s.priorityrefusallogged = true;
    writelog(logcat::detail, "unable to raise the priority: clock measurements run at the current priority");
}

} // namespace

// Writing a line reads the clock again, so the notices wait for a caller
// outside every measurement.
void logclocknotices()
{
    if (s.prioritynesting != 0)
        return;
    if (s.unfollowed && !s.unfollowedlogged) {
        s.unfollowedlogged = true;
        writelog(logcat::drift, "clock: the tick counter cannot be followed; the performance counter's rate stays 1");
    }
    if (s.precisefailed && !s.precisefaillogged) {
        s.precisefaillogged = true;
        writelog(logcat::drift, "clock: a precise clock reading failed; clock readings are calibrated from now on");
    }
}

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
        if (s.tickstep > 0.002L) {
            s.fixedrate = true;
            s.unfollowed = true;
        }
    }
    return v;
}

void calibratetick()
{
    if (s.qpcfrequency == 0)
        qpcseconds();
    s.tickcalibrated = false;
    if (!s.precisefailed) {
        uint64_t units = 0;
        s.precisetick = platformclock().preciseinterrupttime(units);
        s.precisesystem = platformclock().precisesystemfiletime(units);
    }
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
    // The tick counter's grid is the interrupt's period, whatever the
    // adjustment adds to the system clock meanwhile.
    ttimeadjustment adjustment;
    if (platformclock().timeadjustment(adjustment) && adjustment.increment != 0)
        s.tickperiod = static_cast<timefloat>(adjustment.increment) / 10000000;
    if (s.qpcfrequency == 1193182 && s.tickstep >= 0.05L && s.tickstep <= 0.06L) {
        s.tickperiod = 0.0549254095238095238L;
        s.fixedrate = true;
    }
    s.tickcalibrated = true;
    if (s.tickperiod != 0)
        s.tickstep = s.tickperiod;
    // How often the system clock steps: at the tick, or at every interrupt
    // of a shorter period another program asked for.
    s.systemstep = s.tickstep;
    if (!s.precisetick && s.tickperiod != 0 && !s.fixedrate) {
        raisepriority();
        awaitsystemedge();
        timefloat c1 = qpcseconds();
        awaitsystemedge();
        s.systemstep = qpcseconds() - c1;
        restorepriority();
    }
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
    if (s.precisetick) {
        uint64_t units = 0;
        if (platformclock().preciseinterrupttime(units)) {
            timefloat r = static_cast<timefloat>(units) / 10000000;
            if (r < s.lastmonotime)
                r = s.lastmonotime;
            s.lastmonotime = r;
            return r;
        }
        precisefailure();
        calibratetick();
    }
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
//
// Where the system clock reads directly, that reading is the result; the
// offset is measured again when it is asked for and when the system clock
// left the window, so that the steps of the clock are seen. Otherwise the
// result is the smooth clock plus the offset, run at the rate the
// adjustment gives the system clock, and measured again when the
// adjustment changed.
timefloat precisetimeat(int depth)
{
    timefloat m = monotimefloat();
    timefloat r = m + s.calibrationoffset + (m - s.offsetmono) * (s.systemrate - 1);
    uint64_t filetime = 0;
    if (s.precisesystem && !platformclock().precisesystemfiletime(filetime))
        precisefailure();
    if (s.precisesystem) {
        timefloat system = static_cast<timefloat>(static_cast<int64_t>(filetime - unixepochfiletime)) / 10000000;
        timefloat d = r - system;
        if (d > 0.0012L || d < -0.0012L || s.calibrationoffset == 0)
            measurecalibrationoffset();
        r = system;
    } else {
        timefloat d = r - systemtimeunix();
        bool stale = d > s.tickstep + 0.0012L || d < -0.0012L || s.calibrationoffset == 0
            || !(currentadjustment() == s.offsetadjustment);
        if (stale && depth < 2) {
            measurecalibrationoffset();
            r = precisetimeat(depth + 1);
        }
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

void remeasurecalibrationoffset()
{
    s.calibrationoffset = 0;
    precisetimefloat();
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
