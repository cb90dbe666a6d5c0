// The disciplined clock on a simulated machine whose clock runs at the
// adjustment's rate (Windows' regime, whole units per increment, settings in
// whole milliseconds): synchronisations every interval the discipline asks
// for, against a true time from which the machine's oscillator runs away.
// What counts is how far the system clock stands from the true time at every
// second, how it got there (slews, not steps) and what is left at a stop or
// after a killed run.
#include "clock/discipline.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "clock/clockrate.h"
#include "clock/drift.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "clocktest.h"
#include "config/log.h"

namespace {

// What a server tells: the offset the reply measured and its delay.
struct tmeasured {
    timefloat offset;
    timefloat delay;
};

class DisciplineTest : public ClockTest {
protected:
    DisciplineTest()
    {
        options.Discipline = true;
        options.AdjustDrift = true;
        options.UpdateFrequency = 1024;
        options.MaxDriftWeight = 10800;
        options.MaxAdjustment = 1;
        trueat = clock.systemunix() + 0.25L;
        bootat = clock.boottime();
    }

    // The machine's oscillator runs this much fast from now on.
    void oscillator(timefloat ppm)
    {
        trueat = truenow();
        bootat = clock.boottime();
        fast = ppm * 1e-6L;
    }

    timefloat truenow() const
    {
        return trueat + static_cast<timefloat>(clock.boottime() - bootat) * 1e-9L * (1 - fast);
    }

    // True time less the system clock.
    timefloat offset() const { return truenow() - clock.systemunix(); }

    // A reply of the path: the true offset with noise of up to noise seconds
    // either way, and the delay that goes with it.
    tmeasured measure()
    {
        std::uniform_real_distribution<double> spread(-1, 1);
        const timefloat error = noise * static_cast<timefloat>(spread(random));
        return {offset() + error, 0.0002L + 2 * std::fabs(error)};
    }

    // Runs the machine for seconds, a tick each second and a synchronisation
    // whenever the discipline asks for one; worst is the largest distance
    // from the true time after settle seconds of the run.
    void run(timefloat seconds, timefloat settle = 0, const std::function<tmeasured()>& server = {})
    {
        for (timefloat t = 0; t < seconds; t += 1) {
            clock.advance(1);
            disciplinetick();
            if (t >= settle)
                worst = std::max(worst, std::fabs(offset()));
            if (clock.boottime() < nextsync)
                continue;
            const tmeasured m = server ? server() : measure();
            disciplineclock(m.offset, m.delay, 0.001L, std::fabs(m.offset) > options.MaxAdjustment);
            ++syncs;
            nextsync = clock.boottime() + static_cast<int64_t>(disciplineinterval()) * 1000000000;
        }
    }

    timefloat fast = 0;
    timefloat noise = 0.00002L;
    timefloat worst = 0;
    int syncs = 0;
    int64_t nextsync = 0;
    std::mt19937 random{7};

private:
    timefloat trueat = 0;
    int64_t bootat = 0;
};

// The learnt rate is the oscillator's, and between synchronisations the clock
// stays within a few tens of microseconds: slewed every time after the first
// step, the interval grown to UpdateFrequency. With the adjustment's coarse
// units (6.4 ppm here) the rate is dithered to the one wanted; so it is where
// the system loses a change of fewer than 16 units (Windows 7), at the cost
// of a wider swing.
TEST_F(DisciplineTest, LearnsTheRateAndKeepsTheClockBetweenSynchronisations)
{
    struct tcase {
        timefloat ppm;
        uint64_t smallestchange;
        timefloat bound;
    };
    for (const tcase c : {tcase{10, 1, 0.00015L}, tcase{-100, 1, 0.00015L}, tcase{10, 16, 0.0003L}}) {
        SCOPED_TRACE(static_cast<double>(c.ppm));
        const timefloat ppm = c.ppm;
        clock.smallestchange = c.smallestchange;
        oscillator(ppm);
        worst = 0;
        startdiscipline();
        run(4 * 3600, 2 * 3600);
        EXPECT_LT(worst, c.bound);
        EXPECT_NEAR(static_cast<double>(clockfrequency()), static_cast<double>(-ppm * 1e-6L), 0.2e-6);
        EXPECT_EQ(disciplineinterval(), 1024);
        if (c.smallestchange == 1) {
            EXPECT_EQ(clockphase(), tclockphase::locked);
        }
        restartdiscipline();
    }
    EXPECT_EQ(countlogged("slew "), syncs - 3);
}

// A virtual machine moved to another host: the rate changes by 50 ppm at
// once. The offset it builds is slewed away, never stepped, and the rate is
// learnt anew from quicker synchronisations.
TEST_F(DisciplineTest, ARateChangeOf50PpmIsFollowedWithoutAStep)
{
    oscillator(10);
    startdiscipline();
    run(3 * 3600);
    oscillator(60);
    worst = 0;
    run(3600);
    EXPECT_LT(worst, stepthreshold);
    run(3 * 3600);
    worst = 0;
    run(3600);
    EXPECT_LT(worst, 0.00015L);
    EXPECT_NEAR(static_cast<double>(clockfrequency()), -60e-6, 0.2e-6);
    EXPECT_EQ(countlogged("adjust "), 1);
    EXPECT_GE(countlogged("clock: offset "), 1);
}

// Liars and bad paths: a server that alternates +-5 ms, replies of a huge
// delay with an offset off by 50 ms, and a server that jumps by 0.2 s and
// back. The rate stays within its bound and near the oscillator's; the jump
// is stepped there and back.
TEST_F(DisciplineTest, BadServersMoveTheRateNoFurtherThanItsBound)
{
    oscillator(10);
    startdiscipline();
    run(2 * 3600);
    bool plus = false;
    run(3600, 0, [&] {
        plus = !plus;
        return tmeasured{offset() + (plus ? 0.005L : -0.005L), 0.0003L};
    });
    EXPECT_LE(std::fabs(clockfrequency()), maxfrequency);
    EXPECT_NEAR(static_cast<double>(clockfrequency()), -10e-6, 20e-6);
    EXPECT_EQ(countlogged("adjust "), 1);

    run(3600);
    worst = 0;
    run(600, 0, [&] { return tmeasured{offset() + 0.05L, 0.4L}; });
    EXPECT_LT(worst, 0.0005L);

    const int steps = countlogged("adjust ");
    nextsync = 0;
    run(1, 0, [&] { return tmeasured{offset() + 0.2L, 0.0003L}; });
    EXPECT_NEAR(static_cast<double>(offset()), -0.2, 0.002);
    nextsync = 0;
    run(1);
    EXPECT_EQ(countlogged("adjust "), steps + 2);
    EXPECT_LT(std::fabs(offset()), 0.002L);
}

// A slew moves the clock at a bounded extra rate: a second of the system
// clock never passes in less than (1 - 500 ppm) seconds, so no program sees
// time go backwards, and the slew ends within seconds for a small offset.
TEST_F(DisciplineTest, ASlewNeverSetsTheClockBack)
{
    startdiscipline();
    run(600);
    slewby(-0.01L);
    timefloat before = clock.systemunix();
    for (int second = 0; second < 10; ++second) {
        clock.advance(1);
        ratetick();
        const timefloat now = clock.systemunix();
        EXPECT_GT(now - before, 1 - 1.1L * maxslewrate);
        before = now;
    }
    EXPECT_NEAR(static_cast<double>(slewremaining()), -0.005, 0.0005);
    for (int second = 0; second < 40; ++second) {
        clock.advance(1);
        ratetick();
    }
    EXPECT_LT(std::fabs(slewremaining()), 0.00002L);
    EXPECT_EQ(countlogged("adjust "), 1);
}

// The system is told the clock is synchronised after a good synchronisation,
// and no longer once the servers have been silent for longer than the error
// bound allows (0.128 s at 15 ppm: about 2.4 hours), and at a stop.
TEST_F(DisciplineTest, TheSystemKnowsWhetherItsClockIsSynchronised)
{
    startdiscipline();
    run(600);
    EXPECT_TRUE(clock.synchronised);
    EXPECT_LT(clock.maxerror, 0.01L);
    for (int second = 0; second < 8000; ++second) {
        clock.advance(1);
        disciplinetick();
    }
    EXPECT_TRUE(clock.synchronised);
    for (int second = 0; second < 1000; ++second) {
        clock.advance(1);
        disciplinetick();
    }
    EXPECT_FALSE(clock.synchronised);
    EXPECT_EQ(countlogged("system clock marked unsynchronised"), 1);

    run(600);
    EXPECT_TRUE(clock.synchronised);
    stopdiscipline();
    EXPECT_FALSE(clock.synchronised);
    EXPECT_EQ(countlogged("system clock marked synchronised, maximum error "), 2);
}

// A stop ends the slew and leaves the frequency correction; a run killed in
// the middle of a slew leaves the rate it set, which the next start finds
// and hands back to the one that run found.
TEST_F(DisciplineTest, NoSlewOutlivesTheProgram)
{
    ttimeadjustment found = clock.adjustmentnow();
    oscillator(30);
    startdiscipline();
    run(3600);
    const ttimeadjustment corrected = clock.adjustmentnow();
    slewby(0.01L);
    clock.advance(1);
    ratetick();
    EXPECT_GT(clock.adjustmentnow().adjustment, corrected.adjustment + 70);
    stopdiscipline();
    EXPECT_LE(std::abs(static_cast<int64_t>(clock.adjustmentnow().adjustment - corrected.adjustment)), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / ratefilename));

    clock.changeadjustment(found);
    startdiscipline();
    run(3600);
    slewby(0.01L);
    clock.advance(1);
    ratetick();
    ASSERT_TRUE(std::filesystem::exists(folder.path() / ratefilename));
    // Killed: nothing of the run is ended, and the next start comes.
    clockratestate = {};
    disciplinestate = {};
    driftstate.driftvalid = false;
    startdiscipline();
    EXPECT_EQ(clock.adjustmentnow().adjustment, found.increment);
    EXPECT_EQ(countlogged("clock: rate correction left by an earlier run "), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / ratefilename));
}

// After a suspension the rate stays, and the next offset is stepped; a slew
// the suspension cut short is part of what that step sets right.
TEST_F(DisciplineTest, ASuspensionInTheMiddleOfASlewEndsInAStep)
{
    oscillator(10);
    startdiscipline();
    run(3600);
    const timefloat frequency = clockfrequency();
    slewby(0.05L);
    clock.advance(1);
    ratetick();
    clock.suspend(600);
    restartdiscipline();
    EXPECT_EQ(clockphase(), tclockphase::stepping);
    nextsync = 0;
    run(2);
    EXPECT_EQ(countlogged("adjust "), 2);
    EXPECT_NEAR(static_cast<double>(clockfrequency()), static_cast<double>(frequency), 1e-7);
    EXPECT_LT(std::fabs(offset()), 0.001L);
    EXPECT_NEAR(static_cast<double>(slewremaining()), 0, 2e-5);
}

// The frequency correction learnt goes to the drift file within its bounds,
// and a drift file at or beyond them starts the rate at the bound.
TEST_F(DisciplineTest, TheDriftFileHoldsTheRateWithinItsBounds)
{
    learntfrequency(0.002L, 100);
    EXPECT_EQ(driftstate.drift, 0.001L);
    learntfrequency(-0.0005L, 20000);
    EXPECT_EQ(driftstate.drift, -0.0005L);
    EXPECT_EQ(driftstate.driftweight, 10800);
    folder.write(driftfilename, "500\r\n 5.00000000000000E-0003\r\n");
    driftstate = {};
    loaddrift();
    startdiscipline();
    EXPECT_EQ(clockfrequency(), maxfrequency);
    EXPECT_LE(std::fabs(clockratestate.inforce), maxfrequency);
}

} // namespace
