// The disciplined clock. Every sample is kept as the offset the clock would
// have shown had every correction decided since been in force, so one
// weighted straight line through them gives both the offset now (where the
// line ends) and what the frequency correction still lacks (its slope).
// Each synchronisation slews the clock by the first and adds the second to
// the rate, and moves the samples onto the corrected clock. A sample whose
// reply took longer than the quickest one weighs less, by the square of the
// extra delay: half of it may lie on either way of the path.
//
// Two samples in a row far outside the fit, on the same side (the
// oscillator's rate changed at once, as on a virtual machine moved to
// another host), end the older ones, so the rate is learnt anew from the
// quick synchronisations that follow; one alone is taken as noise of the
// path. How far is far is measured by what the sample may be off: the
// fit's noise and the extra delay of its reply. A fit that foresees its
// samples lets the interval double, up to UpdateFrequency.
#include "clock/discipline.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/numbertext.h"
#include "clock/clockrate.h"
#include "clock/drift.h"
#include "clock/platformclock.h"
#include "clock/timesources.h"
#include "config/log.h"
#include "config/options.h"

tdisciplinestate disciplinestate;

namespace {

tdisciplinestate& s = disciplinestate;

// The noise assumed of a sample at the quickest delay, and the least that the
// fit's residual is taken for.
constexpr timefloat basenoise = 0.00002L;
// The clock's error bound grows by this much per second since the last
// synchronisation, as NTP's dispersion does.
constexpr timefloat errorgrowth = 0.000015L;
// Samples must span this long before their slope is taken for a rate.
constexpr timefloat shortestspan = 32;
// A sample further than this many times what it may be off lies outside
// the fit; one within the lower bound counts as foreseen.
constexpr timefloat breakfactor = 5;
constexpr timefloat foreseenfactor = 3;

std::string F(timefloat v)
{
    return formatfixed(v, 6);
}

timefloat sq(timefloat v)
{
    return v * v;
}

timefloat noisefloor()
{
    return std::max(s.noise, basenoise);
}

timefloat quickestdelay()
{
    timefloat quickest = s.samples[0].delay;
    for (int32_t i = 1; i < s.count; ++i)
        quickest = std::min(quickest, s.samples[i].delay);
    return quickest;
}

// What a sample of this delay may be off by.
timefloat expectederror(timefloat delay)
{
    const timefloat extra = s.count > 0 ? std::max<timefloat>(delay - quickestdelay(), 0) : 0;
    return std::sqrt(sq(noisefloor()) + sq(extra));
}

struct tfit {
    timefloat offset = 0; // at the time the fit was asked for
    timefloat slope = 0; // seconds per second the offset grows: the rate still lacking
    bool sloped = false; // the samples span long enough for a slope
};

tfit fitsamples(timefloat now)
{
    tfit fit;
    const timefloat quickest = quickestdelay();
    timefloat sw = 0, st = 0, sy = 0;
    timefloat weights[maxclocksamples];
    for (int32_t i = 0; i < s.count; ++i) {
        weights[i] = 1 / (sq(basenoise) + sq(s.samples[i].delay - quickest));
        sw += weights[i];
        st += weights[i] * (s.samples[i].time - now);
        sy += weights[i] * s.samples[i].offset;
    }
    const timefloat tmean = st / sw, ymean = sy / sw;
    timefloat stt = 0, sty = 0;
    for (int32_t i = 0; i < s.count; ++i) {
        const timefloat dt = s.samples[i].time - now - tmean;
        stt += weights[i] * dt * dt;
        sty += weights[i] * dt * (s.samples[i].offset - ymean);
    }
    const timefloat span = s.samples[s.count - 1].time - s.samples[0].time;
    fit.sloped = s.count >= 2 && span >= shortestspan && stt > 0;
    fit.slope = fit.sloped ? sty / stt : 0;
    fit.offset = ymean - fit.slope * tmean;
    if (s.count >= 3) {
        timefloat sr = 0;
        for (int32_t i = 0; i < s.count; ++i)
            sr += weights[i] * sq(s.samples[i].offset - fit.offset - fit.slope * (s.samples[i].time - now));
        s.noise = std::sqrt(sr / sw * static_cast<timefloat>(s.count) / static_cast<timefloat>(s.count - 2));
    }
    return fit;
}

void addsample(const tclocksample& sample)
{
    int32_t first = 0;
    while (first < s.count
        && (s.count - first >= maxclocksamples || sample.time - s.samples[first].time > longestsampleage))
        ++first;
    std::copy(s.samples + first, s.samples + s.count, s.samples);
    s.count -= first;
    s.samples[s.count++] = sample;
}

// The samples as the clock corrected by offset at now, and running faster
// by rate from then on, would have shown them.
void movesamples(timefloat offset, timefloat rate, timefloat now)
{
    for (int32_t i = 0; i < s.count; ++i)
        s.samples[i].offset -= offset + rate * (s.samples[i].time - now);
}

// An error bound beyond the step threshold vouches for nothing. Only a
// running discipline speaks for the clock.
void tellsystem(bool synchronised)
{
    if (!s.active)
        return;
    synchronised = synchronised && s.maxerror <= stepthreshold;
    const bool told = platformclock().setsyncstatus(synchronised, s.maxerror, noisefloor());
    if (!told || synchronised == s.systemsynchronised)
        return;
    s.systemsynchronised = synchronised;
    if (synchronised)
        writelog(logcat::drift,
            "system clock marked synchronised, maximum error "
                + std::to_string(static_cast<int64_t>(std::ceil(s.maxerror * 1e6L))) + " us");
    else
        writelog(logcat::drift, "system clock marked unsynchronised");
}

void synchronised(timefloat now, timefloat rootdistance, timefloat surprise)
{
    s.lastsync = now;
    s.maxerror = rootdistance + std::fabs(surprise) + noisefloor();
    tellsystem(true);
}

// The interval doubles after two synchronisations in a row that the fit
// foresaw, and halves at one it did not.
void adjustinterval(bool foreseen)
{
    const int32_t longest = std::max<int32_t>(options.UpdateFrequency, shortestinterval);
    if (foreseen && s.count >= 3) {
        if (++s.goodruns >= 2) {
            s.interval = std::min<int32_t>(s.interval * 2, longest);
            s.goodruns = 0;
        }
    } else {
        s.goodruns = 0;
        s.interval = std::max<int32_t>(s.interval / 2, shortestinterval);
    }
    s.interval = std::clamp<int32_t>(s.interval, shortestinterval, longest);
}

tstep stepclock(timefloat offset, timefloat delay, timefloat rootdistance, timefloat now)
{
    dropslew();
    const tstep result = adjustclock(offset);
    if (result == tstep::refused)
        return result;
    // The step set the clock to what the reply said: the first sample of
    // the clock from here on.
    s.count = 0;
    s.noise = 0;
    s.goodruns = 0;
    s.interval = shortestinterval;
    addsample({now, 0, delay});
    synchronised(now, rootdistance, 0);
    return result;
}

tstep slewclock(timefloat offset, timefloat delay, timefloat rootdistance, timefloat now)
{
    const timefloat surprise = offset - slewremaining();
    const timefloat expected = expectederror(delay);
    const int32_t side = std::fabs(surprise) <= breakfactor * expected ? 0 : surprise > 0 ? 1 : -1;
    if (s.count >= 4 && side != 0 && side == s.outside) {
        writelog(
            logcat::drift, "clock: offset " + F(surprise) + " outside the fit of the rate again, learning it anew");
        std::copy(s.samples + s.count - 1, s.samples + s.count, s.samples);
        s.count = 1;
        s.noise = 0;
    }
    s.outside = side;
    adjustinterval(std::fabs(surprise) <= foreseenfactor * expected);
    addsample({now, surprise, delay});
    const tfit fit = fitsamples(now);
    const timefloat before = clockfrequency();
    timefloat frequency = before;
    if (fit.sloped && options.AdjustDrift)
        frequency = std::clamp(before + fit.slope, -maxfrequency, maxfrequency);
    movesamples(fit.offset, frequency - before, now);
    setratefrequency(frequency);
    slewby(fit.offset);
    writelog(logcat::step,
        "slew " + F(fit.offset) + ", frequency " + formatfixed(frequency * 1e6L, 3) + " ppm, next in "
            + std::to_string(s.interval) + " s");
    if (options.AdjustDrift && fit.sloped) {
        const timefloat since = s.lastlearnt > 0 ? now - s.lastlearnt : now - s.samples[0].time;
        learntfrequency(frequency, static_cast<int32_t>(std::nearbyint(since)));
        s.lastlearnt = now;
    }
    synchronised(now, rootdistance, surprise);
    return tstep::settled;
}

} // namespace

void startdiscipline()
{
    s = tdisciplinestate{};
    if (!options.Discipline || !startrate())
        return;
    s.active = true;
    if (driftstate.driftvalid)
        setratefrequency(driftstate.drift);
}

void restartdiscipline()
{
    s.lastsync = 0;
    s.count = 0;
    s.noise = 0;
    s.outside = 0;
    s.interval = shortestinterval;
}

bool disciplineslews(timefloat offset, bool step)
{
    return !step && s.active && clockratestate.active && s.lastsync != 0 && std::fabs(offset) <= stepthreshold;
}

tstep disciplineclock(timefloat offset, timefloat delay, timefloat rootdistance, bool step)
{
    const timefloat now = monotimefloat();
    if (!disciplineslews(offset, step))
        return stepclock(offset, delay, rootdistance, now);
    return slewclock(offset, delay, rootdistance, now);
}

void disciplinetick()
{
    ratetick();
    if (!s.systemsynchronised)
        return;
    const timefloat bound = s.maxerror + errorgrowth * (monotimefloat() - s.lastsync);
    if (bound > stepthreshold)
        tellsystem(false);
}

// Without a rate of its own the clock is stepped, at UpdateFrequency.
int32_t disciplineinterval()
{
    return clockratestate.active ? s.interval : std::max<int32_t>(options.UpdateFrequency, shortestinterval);
}

tclockphase clockphase()
{
    if (!s.active || s.lastsync == 0)
        return tclockphase::stepping;
    // A coarse rate leaves a debt of up to about its resolution for a second.
    const timefloat settled = std::max(0.000001L, 2 * platformclock().frequencyresolution());
    return std::fabs(slewremaining()) > settled ? tclockphase::slewing : tclockphase::locked;
}

timefloat clockfrequency()
{
    return clockratestate.active ? clockratestate.frequency : clockratestate.inforce;
}

void stopdiscipline()
{
    stoprate();
    if (s.systemsynchronised)
        tellsystem(false);
}
