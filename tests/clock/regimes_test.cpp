// The smooth clock and the precise time in every regime of Windows' clock
// interrupt, on both roads (the precise readings there or not): over 30
// simulated minutes the smooth clock keeps to the true time since start and
// the precise time to the system clock, each within 50 us. The smooth clock's
// origin is fixed by the first edge it sees (within one interrupt of the true
// one where the interrupt was raised) and is measured away against the system
// clock by every user, so it is the distance from that first reading that
// must stay within 50 us.
#include "clock/timesources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/options.h"
#include "support/logreader.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

namespace {

struct tregime {
    const char* name;
    int64_t interruptperiod = 0; // ns; 0: the default 15.625 ms
    int64_t interruptphase = 0; // ns
    int64_t slewunits = 0; // lpTimeAdjustment minus lpTimeIncrement, 100 ns
    int64_t counterppm = 0;
    timefloat uptime = 1000; // s since start at the first reading
    bool wine = false;
};

const tregime regimes[] = {
    {"Default"},
    {"DefaultCounter30ppm", 0, 0, 0, 30},
    {"Raised1ms", 1000000, 370000, 0, 30},
    {"Raised05ms", 500000, 130000, 0, 30},
    {"Raised1msWhileSlewing", 1000000, 620000, 156, 30},
    {"SlewingFast", 0, 0, 156, 30},
    {"SlewingSlow", 0, 0, -156, 30},
    {"Wine", 0, 0, 0, 0, 1000, true},
    {"UptimeTwoMinutes", 0, 0, 0, 30, 120},
    {"UptimeOneDay", 1000000, 450000, 0, 30, 86400},
};

struct tregimecase {
    tregime regime;
    bool precise;
};

class ClockRegime : public ::testing::TestWithParam<tregimecase> {
protected:
    ClockRegime()
        : clock(1700000000, GetParam().regime.uptime)
    {
        options.LogFlags = -1;
        const tregime& r = GetParam().regime;
        clock.interruptperiod = r.interruptperiod;
        clock.interruptphase = r.interruptphase;
        clock.slewunits = r.slewunits;
        clock.counterppm = r.counterppm;
        clock.precisecalls = GetParam().precise;
        if (r.wine) {
            // Wine's system clock moves every 100 ns, its tick counter at
            // irregular moments; it reports the default interrupt, unadjusted.
            clock.irregulartick = true;
            clock.interruptperiod = 100;
            clock.reportedincrement = 156250;
        }
    }
    ~ClockRegime() override { options = {}; }

    timefloat trueseconds() const { return static_cast<timefloat>(clock.boottime()) / 1e9L; }

    ttempfolder folder;
    tsimulatedclock clock;
    tclockfixture fixture{clock};
};

// A reading is taken twice, the second time right after the first, so that
// a reading that had to measure is not judged by the time its waits took.
TEST_P(ClockRegime, ThirtyMinutesWithinFiftyMicroseconds)
{
    startsmoothclock();
    monotimefloat();
    const timefloat origin = monotimefloat() - trueseconds();
    timefloat worstsmooth = 0, worstprecise = 0;
    for (int i = 0; i < 30 * 60 * 4; ++i) {
        clock.advance(0.25L);
        monotimefloat();
        const timefloat smooth = monotimefloat() - trueseconds() - origin;
        precisetimefloat();
        const timefloat precise = precisetimefloat() - clock.systemunix();
        worstsmooth = std::max(worstsmooth, std::fabs(smooth));
        worstprecise = std::max(worstprecise, std::fabs(precise));
    }
    EXPECT_LT(worstsmooth, 0.00005L) << "smooth clock " << static_cast<double>(worstsmooth) * 1e6 << " us off";
    EXPECT_LT(worstprecise, 0.00005L) << "precise time " << static_cast<double>(worstprecise) * 1e6 << " us off";
}

// Wine's tick counter cannot be followed on the calibrated road: the rate
// stays 1, said once; with the precise readings nothing is said.
TEST_P(ClockRegime, AnUnfollowableTickCounterIsSaidOnce)
{
    startsmoothclock();
    for (int i = 0; i < 600; ++i) {
        clock.advance(1);
        precisetimefloat();
        logclocknotices();
    }
    const std::string line = "clock: the tick counter cannot be followed; the performance counter's rate stays 1";
    const std::vector<std::string> notes = logmessages(folder, 5);
    const bool said = GetParam().regime.wine && !GetParam().precise;
    EXPECT_EQ(std::count(notes.begin(), notes.end(), line), said ? 1 : 0);
}

// A precise reading that exists and then fails: the calibrated road takes
// over without a jump, said once.
using PreciseReadingRegime = ClockRegime;

TEST_P(PreciseReadingRegime, FailingMidRunHandsOverToTheCalibratedRoad)
{
    startsmoothclock();
    const timefloat origin = monotimefloat() - trueseconds();
    clock.advance(60);
    clock.precisefails = true;
    timefloat worstprecise = 0;
    for (int i = 0; i < 4 * 300; ++i) {
        clock.advance(0.25L);
        monotimefloat();
        EXPECT_NEAR(monotimefloat() - trueseconds() - origin, 0, 0.001L);
        precisetimefloat();
        worstprecise = std::max(worstprecise, std::fabs(precisetimefloat() - clock.systemunix()));
        logclocknotices();
    }
    EXPECT_LT(worstprecise, 0.00005L);
    EXPECT_FALSE(timesourcesstate.precisetick);
    const std::vector<std::string> notes = logmessages(folder, 5);
    EXPECT_EQ(std::count(notes.begin(), notes.end(),
                  "clock: a precise clock reading failed; clock readings are calibrated from now on"),
        1);
}

std::string casename(const ::testing::TestParamInfo<tregimecase>& info)
{
    return std::string(info.param.regime.name) + (info.param.precise ? "Precise" : "Calibrated");
}

std::vector<tregimecase> cases(std::initializer_list<bool> roads)
{
    std::vector<tregimecase> all;
    for (const tregime& r : regimes)
        for (bool precise : roads)
            all.push_back({r, precise});
    return all;
}

INSTANTIATE_TEST_SUITE_P(, ClockRegime, ::testing::ValuesIn(cases({false, true})), casename);
INSTANTIATE_TEST_SUITE_P(, PreciseReadingRegime, ::testing::ValuesIn(cases({true})), casename);

} // namespace
