// Drift learning. Each learning step divides the whole correction the clock
// needed since the previous synchronisation (the synchronisation offsets and
// the drift corrections applied in between, all of which went through
// adjustclock) by the length of the interval, and takes that rate into a mean
// weighted by seconds of observation. The weight is capped, so a learnt drift
// keeps following the clock.
// A suspension is told from the machine's counts of time with and without
// its sleeps, and a step of the system clock by another program from the
// system clock against the smooth clock, less the steps this program made.
#include "clock/drift.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <string_view>

#include "base/numbertext.h"
#include "clock/platformclock.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/datafolder.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/options.h"
#include "config/wholefile.h"

tdriftstate driftstate;

namespace {

tdriftstate& s = driftstate;

constexpr timefloat maxdrift = 0.001L;
// No working quartz clock drifts faster than this; a faster rate is a jump of
// the reference or a step by another program, not a drift.
constexpr timefloat maxlearntrate = 0.0005L;

// The longest text read from the drift file: far more than its two lines
// take, so that a file that does not fit is not one the writer wrote.
constexpr size_t maxdriftfilesize = 256;

bool readhead(const char* name, std::string& content)
{
    std::ifstream file(name, std::ios::binary);
    if (!file)
        return false;
    content.resize(maxdriftfilesize);
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(file.gcount()));
    return true;
}

// A damaged or hand-edited file must not make the program apply a wild
// correction: the values are brought into the range learning keeps them in.
void clampdrift()
{
    int32_t weight = std::max(0, std::min(s.driftweight, options.MaxDriftWeight));
    timefloat drift = std::clamp(s.drift, -maxdrift, maxdrift);
    if (weight == s.driftweight && drift == s.drift)
        return;
    s.driftweight = weight;
    s.drift = drift;
    writelog(
        logcat::drift, "drift file out of range, clamped to " + std::to_string(weight) + " " + formatfixed(drift, 8));
}

// The drift as the file holds it: 23 characters, a blank or "-", then
// d.dddddddddddddd, "E", the exponent's sign and four digits.
std::string formatdrift(timefloat drift)
{
    // A negative zero (as read from a file) is zero: a blank, then no "-".
    if (drift == 0)
        drift = 0;
    std::string text(drift < 0 ? "" : " ");
    return text.append(formatexponent(drift, 14, 4));
}

// The file exactly as the writer makes it: the weight's decimal text and the
// drift's 23 characters, each followed by CR LF, and nothing more; or the
// same with LF alone after both, as a copy or an edit on another system
// leaves it. Anything else (a file cut short by a crash, a hand edit) is not
// taken at all.
bool parsedriftfile(std::string_view text, int32_t& weight, timefloat& drift)
{
    for (const std::string_view lineend : {"\r\n", "\n"}) {
        const size_t firstend = text.find(lineend);
        const size_t length = firstend + lineend.size() + 23 + lineend.size();
        if (firstend == std::string_view::npos || text.size() != length || !text.ends_with(lineend))
            continue;
        const std::string_view weighttext = text.substr(0, firstend);
        const std::string_view drifttext = text.substr(firstend + lineend.size(), 23);
        std::string_view number = drifttext.starts_with(' ') ? drifttext.substr(1) : drifttext;
        if (parseint32(weighttext, weight) && weighttext == std::to_string(weight) && parsefloat(number, drift)
            && formatdrift(drift) == drifttext)
            return true;
    }
    return false;
}

// A drift file that was refused at start holds what someone may still want:
// before the first save it is moved aside to valtorin_drift.txt.bad
// (replacing an older one), never overwritten. False when it could not be
// moved and is still there; nothing may be saved then.
bool keeprefusedfile()
{
    const std::string name = datapath(driftfilename);
    const std::string kept = name + ".bad";
    switch (filemove(name.c_str(), kept.c_str())) {
    case tfilemove::moved:
        writelog(logcat::drift, "unreadable drift file kept as valtorin_drift.txt.bad");
        break;
    case tfilemove::missing:
        break;
    case tfilemove::refused:
        if (!s.savefailed)
            writelog(logcat::drift, "unable to keep the unreadable drift file as valtorin_drift.txt.bad, not saved");
        s.savefailed = true;
        return false;
    }
    s.refusedfile = false;
    return true;
}

// What the suspension check compares from one call to the next.
struct tsuspendreading {
    int64_t now; // precisetimeint
    int64_t asleep; // ms the machine has slept since it started; -1: unknown
    timefloat foreign; // system clock less smooth clock less the program's own steps
};

tsuspendreading readsuspension()
{
    tsuspendreading reading{precisetimeint(), -1, 0};
    int64_t withsuspend = 0, withoutsuspend = 0;
    if (platformclock().uptimes(withsuspend, withoutsuspend))
        reading.asleep = withsuspend - withoutsuspend;
    reading.foreign = systemtimeunix() - monotimefloat() - systemclockstate.ownsteps;
    return reading;
}

// A sleep of more than 10 s, or a step of the system clock by more than 10 s
// that this program did not make. A held-up loop or a long cycle is neither,
// however long since the previous call. Only where the system cannot tell a
// sleep apart does any gap of more than 10 s between calls count.
bool suspended(const tsuspendreading& reading)
{
    if (reading.asleep < 0 || s.lastasleep < 0)
        return reading.now > s.lastchecktime + 10;
    return reading.asleep - s.lastasleep > 10000 || std::fabs(reading.foreign - s.lastforeign) > 10;
}

// Milliseconds the machine has been awake, where the system counts them;
// otherwise the smooth clock, which also counts a sleep.
int64_t awakems()
{
    int64_t withsuspend = 0, withoutsuspend = 0;
    if (platformclock().uptimes(withsuspend, withoutsuspend))
        return withoutsuspend;
    return static_cast<int64_t>(monotimefloat() * 1000);
}

} // namespace

// The disciplined clock applies the drift as the clock's rate: nothing is
// left to be stepped.
timefloat driftcorrection(bool consume)
{
    if (!s.driftvalid || !options.ApplyDrift || options.Discipline)
        return 0;
    timefloat m = monotimefloat();
    timefloat c = s.pendingcorrection;
    if (s.lastcorrectiontime > 0)
        c += (m - s.lastcorrectiontime) * s.drift;
    if (consume) {
        s.lastcorrectiontime = m;
        s.pendingcorrection = 0;
    }
    return c;
}

// An interval that is not positive (the system clock set back past the
// previous synchronisation) has no rate to learn, and one whose rate is out
// of reach of a drift is not learnt; either only starts a new interval.
void driftsync()
{
    if (!options.AdjustDrift || options.Discipline)
        return;
    s.pendingcorrection = driftcorrection(true);
    timefloat now = systemtimefloat();
    timefloat interval = now - s.lastsynctime;
    const timefloat adjusted = takeadjustsincesync();
    if (s.lastsynctime != 0 && interval > 0) {
        const timefloat rate = adjusted / interval;
        if (std::fabs(rate) > maxlearntrate)
            writelog(logcat::drift, "drift: rate " + formatfixed(rate, 8) + " not learnt");
        else
            updatedrift(static_cast<int32_t>(std::nearbyint(interval)), rate);
    }
    s.lastsynctime = now;
    if (s.driftweight >= options.MaxDriftWeight)
        s.driftvalid = true;
}

void updatedrift(int32_t n, timefloat r)
{
    s.drift = s.driftweight * s.drift + n * r;
    s.driftweight += n;
    if (s.driftweight != 0)
        s.drift = s.drift / s.driftweight;
    if (s.drift > maxdrift)
        s.drift = maxdrift;
    if (s.drift < -maxdrift)
        s.drift = -maxdrift;
    if (s.driftweight > options.MaxDriftWeight)
        s.driftweight = options.MaxDriftWeight;
    writelog(logcat::drift,
        "drift: " + formatfixed(s.drift, 8) + " " + std::to_string(s.driftweight) + " " + formatfixed(r, 8) + " "
            + std::to_string(n));
    savedrift();
}

void learntfrequency(timefloat frequency, int32_t seconds)
{
    s.drift = std::clamp(frequency, -maxdrift, maxdrift);
    s.driftweight = static_cast<int32_t>(
        std::clamp<int64_t>(int64_t{s.driftweight} + std::max(seconds, 0), 0, options.MaxDriftWeight));
    s.driftvalid = true;
    writelog(logcat::drift,
        "drift: " + formatfixed(s.drift, 8) + " " + std::to_string(s.driftweight) + " " + formatfixed(frequency, 8)
            + " " + std::to_string(seconds));
    savedrift();
}

void checksuspend()
{
    const tsuspendreading reading = readsuspension();
    if (s.lastchecktime != 0 && suspended(reading)) {
        s.suspendtime = reading.now;
        s.lastsynctime = 0;
        writelog(logcat::cycle,
            "detected suspension: from " + std::to_string(s.lastchecktime) + " to " + std::to_string(reading.now)
                + ", duration " + std::to_string(reading.now - s.lastchecktime));
    }
    s.lastchecktime = reading.now;
    s.lastasleep = reading.asleep;
    s.lastforeign = reading.foreign;
    s.driftapplycount += 1;
    if (s.driftapplycount >= 30) {
        s.driftapplycount = 0;
        if (s.driftvalid && options.ApplyDrift && !options.Discipline)
            adjustclock(driftcorrection(true));
    }
}

void forgetsuspension()
{
    s.suspendtime = 0;
}

void unlimitadjustment()
{
    s.unlimitedadjustment = true;
}

void limitadjustmentoncedriftknown()
{
    s.unlimitedadjustment = !s.driftvalid;
}

// One tick is due a second after the one before; the awake count leaves out
// a sleep of the machine, which checksuspend reports instead.
void checktick()
{
    const int64_t now = awakems();
    const int64_t late = now - s.lasttick - 1000;
    if (s.lasttick >= 0 && late > 10000)
        writelog(logcat::cycle, "tick late by " + std::to_string(late / 1000) + " s");
    s.lasttick = now;
}

// A file that is not exactly what savedrift writes is treated as missing.
void loaddrift()
{
    std::string content;
    if (!readhead(datapath(driftfilename).c_str(), content))
        return;
    int32_t weight = 0;
    timefloat drift = 0;
    if (!parsedriftfile(content, weight, drift)) {
        writelog(logcat::drift, "drift file unreadable, ignored");
        s.refusedfile = true;
        return;
    }
    s.driftweight = weight;
    s.drift = drift;
    clampdrift();
    s.lastcorrectiontime = monotimefloat();
    s.pendingcorrection = 0;
    if (s.driftweight > 0 || !options.AdjustDrift)
        s.driftvalid = true;
}

// The file is replaced whole, so a crash leaves the old one or the new one.
// A failure is logged once, until a save succeeds again; learning goes on
// in memory meanwhile.
void savedrift()
{
    if (!options.AdjustDrift || (s.refusedfile && !keeprefusedfile()))
        return;
    std::string text = std::to_string(s.driftweight) + "\r\n" + formatdrift(s.drift) + "\r\n";
    std::string error;
    const bool saved = replacefilewhole(datapath(driftfilename), text, error);
    if (!saved && !s.savefailed)
        writelog(logcat::drift, "unable to save the drift file: " + error);
    s.savefailed = !saved;
}
