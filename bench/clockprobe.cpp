// clockprobe: reads the platform's clocks side by side for some seconds and
// reports how each one advances against the first (a fine monotonic
// counter): its granularity (the smallest, mean and largest step, and how
// often it moves), its rate, and how far its edges stray from a straight line
// (steps and jitter); for every clock on the UTC scale, how far it stands
// behind the finest system clock right after its own edges; and how far the
// program's smooth clock (precisetimefloat, and gettimefloat on the Unix
// scale) stands from the finest system clock over the same span.
//
// It only reads: the smooth clock runs on a dry-run clock at offset 0 (the
// real counters, no setting, no priority change), and nothing goes to the
// network. Run the Windows build and the Linux build at the same time to
// compare Wine's clocks with the Linux clocks beneath them.
//
//   clockprobe [SECONDS]     (default 5)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "clockprobe.h"

namespace {

// One edge: the reference (the middle of the readings around the clock's)
// and the clock just after it moved.
struct tedge {
    timefloat reference, value;
};

struct tclockstats {
    timefloat last = 0;
    timefloat minstep = 1e9, maxstep = 0;
    long changes = 0, backwards = 0;
    std::vector<tedge> edges; // at most one per millisecond of the reference
    std::vector<double> lag; // finest system clock minus this clock right after its edges
};

std::vector<double> sorted(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

void printspread(const char* what, const std::vector<double>& values)
{
    if (values.empty())
        return;
    std::vector<double> v = sorted(values);
    std::printf("  %-44s median %10.1f us  min %10.1f us  max %10.1f us  (%zu readings)\n", what, v[v.size() / 2] * 1e6,
        v.front() * 1e6, v.back() * 1e6, v.size());
}

// Rate against the reference from the first and the last edge, in parts per
// million, and the largest distance of an edge from that line, in seconds.
void printrate(const tprobeclock& clock, const tclockstats& s)
{
    if (s.edges.size() < 2) {
        std::printf("  %-32s never moved\n", clock.name.c_str());
        return;
    }
    const tedge& a = s.edges.front();
    const tedge& b = s.edges.back();
    timefloat rate = (b.value - a.value) / (b.reference - a.reference);
    double wander = 0;
    for (const tedge& e : s.edges)
        wander
            = std::max(wander, static_cast<double>(std::fabs(e.value - a.value - (e.reference - a.reference) * rate)));
    timefloat span = b.reference - a.reference;
    std::printf("  %-32s step min %9.3f mean %9.3f max %9.3f ms  moves every %8.3f ms  backwards %ld  rate %+9.2f ppm"
                "  off line by %8.1f us\n",
        clock.name.c_str(), static_cast<double>(s.minstep * 1000),
        static_cast<double>((s.last - a.value) / s.changes * 1000), static_cast<double>(s.maxstep * 1000),
        static_cast<double>(span / s.changes * 1000), s.backwards, static_cast<double>((rate - 1) * 1e6), wander * 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    for (const std::string& fact : platformfacts())
        std::printf("%s\n", fact.c_str());
    std::vector<tprobeclock> clocks = probeclocks();
    std::vector<tclockstats> stats(clocks.size());
    timesourcesstate.calibrationoffset = 0;
    precisetimefloat();
    systemclockstate.initialcalibrationoffset = timesourcesstate.calibrationoffset;
    std::vector<double> precise, own;
    timefloat start = clocks[0].read();
    for (size_t i = 0; i < clocks.size(); ++i)
        stats[i].last = clocks[i].read();
    timefloat nextsmooth = start, reference = start;
    while (reference - start < seconds) {
        reference = clocks[0].read();
        for (size_t i = 1; i < clocks.size(); ++i) {
            timefloat v = clocks[i].read();
            // An edge whose reading was pre-empted has no time to stand on.
            timefloat before = reference;
            reference = clocks[0].read();
            bool tight = reference - before < 0.00002L;
            tclockstats& s = stats[i];
            if (v == s.last)
                continue;
            if (clocks[i].unixscale && i > 1)
                s.lag.push_back(static_cast<double>(clocks[1].read() - v));
            timefloat step = v - s.last;
            s.last = v;
            if (step < 0) {
                s.backwards += 1;
                continue;
            }
            s.changes += 1;
            s.minstep = std::min(s.minstep, step);
            s.maxstep = std::max(s.maxstep, step);
            if (tight && (s.edges.empty() || reference >= s.edges.back().reference + 0.001L))
                s.edges.push_back({(before + reference) / 2, v});
        }
        if (reference >= nextsmooth) {
            nextsmooth = reference + 0.01L;
            timefloat p = precisetimefloat();
            timefloat system = clocks[1].read();
            timefloat g = gettimefloat() - ntpunixdifference;
            precise.push_back(static_cast<double>(p - system));
            own.push_back(static_cast<double>(g - clocks[1].read()));
        }
    }
    std::printf("over %.1f s against %s:\n", seconds, clocks[0].name.c_str());
    for (size_t i = 1; i < clocks.size(); ++i)
        printrate(clocks[i], stats[i]);
    for (size_t i = 2; i < clocks.size(); ++i)
        if (clocks[i].unixscale)
            printspread((clocks[1].name + " - " + clocks[i].name + " at its edges").c_str(), stats[i].lag);
    std::printf("the smooth clock against %s:\n", clocks[1].name.c_str());
    printspread("precisetimefloat - system clock", precise);
    printspread("gettimefloat (Unix scale) - system clock", own);
    std::printf("smooth clock: tick step %.6f ms, tick period %.6f ms, counter rate %+.3f ppm after %d measurements\n",
        static_cast<double>(timesourcesstate.tickstep * 1000), static_cast<double>(timesourcesstate.tickperiod * 1000),
        static_cast<double>((timesourcesstate.qpcrate - 1) * 1e6), timesourcesstate.ratecount);
    std::printf("smooth clock road: time since start %s, system clock %s\n",
        timesourcesstate.precisetick ? "read directly" : "calibrated against tick edges",
        timesourcesstate.precisesystem ? "read directly" : "measured at its edges");
    if (!timesourcesstate.precisetick)
        std::printf("system clock steps every %.6f ms (tick edges timed by it when below the tick period)\n",
            static_cast<double>(timesourcesstate.systemstep * 1000));
    return 0;
}
