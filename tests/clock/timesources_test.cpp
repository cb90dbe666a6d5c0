// The smooth clock on the simulated clock: the tick counter's wraps and
// quantisation, the fixed-rate case, the schedule of rate measurements, the
// offset to the system clock and its behaviour when that clock is stepped,
// the nesting of the priority raise and its refusal, and the bounds of the
// busy-waits for clock edges.
#include "clock/timesources.h"

#include <gtest/gtest.h>

#include <cmath>

#include "config/options.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

namespace {

constexpr timefloat wrapseconds = 4294967.296L;

struct twrapcase {
    const char* name;
    timefloat startms; // tick counter at the first reading
    timefloat expectedfirst; // first value of tickseconds
};

class TickWrap : public ::testing::TestWithParam<twrapcase> { };

TEST_P(TickWrap, ContinuesWithoutJump)
{
    const twrapcase& c = GetParam();
    tsimulatedclock clock(1700000000, c.startms / 1000);
    clock.tickgranularity = 1000000;
    tclockfixture fixture(clock);
    timefloat first = tickseconds();
    EXPECT_NEAR(first, c.expectedfirst, 0.0015L);
    clock.advance(0.1L);
    timefloat second = tickseconds();
    EXPECT_NEAR(second - first, 0.1L, 0.0015L);
    EXPECT_EQ(timesourcesstate.tickcarry, wrapseconds);
}

// Past 2^31 ms the signed reading turns negative and one carry makes it
// continuous; a first reading at or above 2^31 takes that carry at once, and
// passing 2^32 needs no further one.
INSTANTIATE_TEST_SUITE_P(, TickWrap,
    ::testing::Values(twrapcase{"Past2To31", 2147483648.0L - 50, 2147483.598L},
        twrapcase{"Past2To32", 4294967296.0L - 50, 4294967.246L},
        twrapcase{"FirstReadingAbove2To31", 3000000000.0L, 3000000.0L}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TickCarry, AddedOncePerWrap)
{
    tsimulatedclock clock(1700000000, (2147483648.0L - 50) / 1000);
    clock.tickgranularity = 1000000;
    tclockfixture fixture(clock);
    timefloat previous = tickseconds();
    for (int i = 0; i < 50; ++i) {
        clock.advance(100000);
        timefloat now = tickseconds();
        ASSERT_NEAR(now - previous, 100000, 0.002L);
        previous = now;
    }
    EXPECT_EQ(timesourcesstate.tickcarry, 2 * wrapseconds);
}

TEST(TickQuantisation, ReadingOffGridSwitchesItOff)
{
    tsimulatedclock clock;
    tclockfixture fixture(clock);
    monotimefloat();
    ASSERT_EQ(timesourcesstate.tickperiod, 0.015625L);
    timefloat onegrid = tickseconds() / 0.015625L;
    EXPECT_EQ(onegrid, std::trunc(onegrid));
    clock.shifttickcounter(3);
    timefloat raw = static_cast<int32_t>(clock.tickcount()) * 0.001L;
    EXPECT_EQ(tickseconds(), raw);
    EXPECT_EQ(timesourcesstate.tickperiod, 0);
    clock.shifttickcounter(-3);
    clock.advance(1.0078125L);
    timefloat later = tickseconds();
    EXPECT_EQ(timesourcesstate.tickperiod, 0);
    EXPECT_NEAR(later * 1000, std::trunc(later * 1000 + 0.5L), 1e-6L);
}

// A coarse tick counter that leaves the grid (as Wine's does) is too rough to
// measure the counter's rate against: the rate stays 1 and is never measured.
TEST(TickQuantisation, CoarseCounterOffTheGridKeepsRateOne)
{
    tsimulatedclock clock;
    tclockfixture fixture(clock);
    monotimefloat();
    clock.shifttickcounter(3);
    timefloat previous = monotimefloat();
    EXPECT_TRUE(timesourcesstate.fixedrate);
    for (int i = 0; i < 300; ++i) {
        clock.advance(1);
        timefloat now = monotimefloat();
        ASSERT_NEAR(now - previous, 1, 0.0001L);
        previous = now;
    }
    EXPECT_EQ(timesourcesstate.ratecount, 0);
    EXPECT_EQ(timesourcesstate.qpcrate, 1.0L);
}

TEST(TickCalibration, PeriodFromTheSystemsAdjustment)
{
    tsimulatedclock clock;
    clock.tickgranularity = 1000000;
    tclockfixture fixture(clock);
    calibratetick();
    EXPECT_EQ(timesourcesstate.tickperiod, 0.001L);
    EXPECT_EQ(timesourcesstate.tickstep, 0.001L);
    EXPECT_FALSE(timesourcesstate.fixedrate);
}

TEST(TickCalibration, WithoutAdjustmentTheMeasuredStepStays)
{
    tsimulatedclock clock;
    clock.reportsadjustment = false;
    tclockfixture fixture(clock);
    calibratetick();
    EXPECT_EQ(timesourcesstate.tickperiod, 0);
    EXPECT_NEAR(timesourcesstate.tickstep, 0.0156L, 0.0006L);
}

TEST(FixedRate, OldPcTimerKeepsRateOne)
{
    tsimulatedclock clock;
    clock.frequency = 1193182;
    clock.tickgranularity = 54925409;
    clock.reportsadjustment = false;
    tclockfixture fixture(clock);
    timefloat previous = monotimefloat();
    EXPECT_EQ(timesourcesstate.tickperiod, 0.0549254095238095238L);
    EXPECT_EQ(timesourcesstate.tickstep, 0.0549254095238095238L);
    EXPECT_TRUE(timesourcesstate.fixedrate);
    for (int i = 0; i < 300; ++i) {
        clock.advance(1);
        timefloat now = monotimefloat();
        ASSERT_NEAR(now - previous, 1, 0.0001L);
        previous = now;
    }
    EXPECT_EQ(timesourcesstate.qpcrate, 1.0L);
    EXPECT_EQ(timesourcesstate.ratecount, 0);
}

struct tcounter {
    const char* name;
    uint64_t frequency;
    int64_t granularity;
};

class RateSchedule : public ::testing::TestWithParam<tcounter> { };

// A counter 100 ppm fast: every measurement finds the rate that undoes it.
TEST_P(RateSchedule, MeasuresAfterOneFiveFifteenThirtySixtyThenEvery120Seconds)
{
    tsimulatedclock clock;
    clock.frequency = GetParam().frequency;
    clock.tickgranularity = GetParam().granularity;
    clock.counterppm = 100;
    tclockfixture fixture(clock);
    monotimefloat();
    EXPECT_EQ(timesourcesstate.ratecount, 0);
    EXPECT_EQ(timesourcesstate.qpcrate, 1.0L);
    EXPECT_NEAR(timesourcesstate.nextcalibration - timesourcesstate.baseqpc, 1, timesourcesstate.tickstep + 0.001L);
    const timefloat intervals[] = {5, 15, 30, 60, 120, 120, 120};
    int count = 0;
    for (timefloat interval : intervals) {
        clock.advance((timesourcesstate.nextcalibration - qpcseconds()) / 1.0001L - 0.01L);
        monotimefloat();
        ASSERT_EQ(timesourcesstate.ratecount, count) << "measured early";
        clock.advance(0.02L);
        monotimefloat();
        ++count;
        ASSERT_EQ(timesourcesstate.ratecount, count);
        EXPECT_NEAR(timesourcesstate.nextcalibration - timesourcesstate.baseqpc, interval, 1e-9);
        EXPECT_NEAR(timesourcesstate.qpcrate, 1 / 1.0001L, 0.000005);
    }
}

INSTANTIATE_TEST_SUITE_P(, RateSchedule,
    ::testing::Values(tcounter{"Pit1193182HzTicks15ms", 1193182, 15625000},
        tcounter{"Hpet10MHzTicks1ms", 10000000, 1000000}, tcounter{"Tsc1GHzTicks15ms", 1000000000, 15625000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MonoTimeFloat, DeviationRebasesWithoutMeasuringARate)
{
    tsimulatedclock clock;
    tclockfixture fixture(clock);
    monotimefloat();
    clock.shifttickcounter(50);
    timefloat now = monotimefloat();
    EXPECT_EQ(timesourcesstate.ratecount, 0);
    EXPECT_EQ(timesourcesstate.qpcrate, 1.0L);
    EXPECT_NEAR(timesourcesstate.nextcalibration - timesourcesstate.baseqpc, 1, timesourcesstate.tickstep + 0.001L);
    EXPECT_GE(now, timesourcesstate.basetick);
}

class PreciseTime : public ::testing::Test {
protected:
    // Short readings from here on, so that time stands almost still between calls.
    PreciseTime()
    {
        precisetimefloat();
        clock.readstep = 10;
        previous = precisetimefloat();
    }

    tsimulatedclock clock;
    tclockfixture fixture{clock};
    timefloat previous = 0;
};

// The system clock is read to the millisecond, so the smooth clock may stand
// up to 1 ms behind the finer simulated clock.
TEST_F(PreciseTime, MatchesTheSystemClock)
{
    EXPECT_NEAR(previous, clock.systemunix() - 0.0005L, 0.0006L);
    clock.advance(3600);
    timefloat now = precisetimefloat();
    EXPECT_NEAR(now, clock.systemunix() - 0.0005L, 0.0006L);
}

TEST_F(PreciseTime, RisesBy100NanosecondsWhenTimeStandsStill)
{
    for (int i = 0; i < 100; ++i) {
        timefloat now = precisetimefloat();
        ASSERT_EQ(now, previous + 0.0000001L) << i << " " << static_cast<double>(now - previous);
        previous = now;
    }
}

TEST_F(PreciseTime, SetBackOneSecondCreeps)
{
    timefloat offset = timesourcesstate.calibrationoffset;
    clock.stepsystemclock(-1);
    timefloat now = precisetimefloat();
    EXPECT_NEAR(timesourcesstate.calibrationoffset, offset - 1, 0.001L);
    // The measuring call and the complete call nested in it each add 1e-7 s.
    EXPECT_NEAR(static_cast<double>(now - previous), 2e-7, 1e-9);
    clock.readstep = 1000;
    clock.advance(0.5L);
    previous = now;
    now = precisetimefloat();
    EXPECT_EQ(now, previous + 0.0000001L);
    clock.advance(0.6L);
    now = precisetimefloat();
    EXPECT_NEAR(now, clock.systemunix() - 0.0005L, 0.0006L);
}

TEST_F(PreciseTime, SetBackTwoSecondsJumpsBack)
{
    clock.stepsystemclock(-2);
    timefloat now = precisetimefloat();
    EXPECT_LT(now, previous - 1.9L);
    EXPECT_NEAR(now, clock.systemunix() - 0.0005L, 0.0006L);
}

TEST_F(PreciseTime, SetForwardJumpsForward)
{
    timefloat offset = timesourcesstate.calibrationoffset;
    clock.stepsystemclock(1);
    timefloat now = precisetimefloat();
    EXPECT_GT(now, previous + 0.9L);
    EXPECT_NEAR(now, clock.systemunix() - 0.0005L, 0.0006L);
    EXPECT_NEAR(timesourcesstate.calibrationoffset, offset + 1, 0.001L);
}

TEST_F(PreciseTime, ZeroOffsetWaitsForTheNextSystemClockEdge)
{
    int64_t nextedge = clock.boottime() - clock.boottime() % clock.tickgranularity + clock.tickgranularity;
    timesourcesstate.calibrationoffset = 0;
    precisetimefloat();
    EXPECT_GE(clock.boottime(), nextedge);
    EXPECT_NE(timesourcesstate.calibrationoffset, 0);
}

TEST(PreciseTimeInt, TruncatesTowardZero)
{
    tsimulatedclock clock(1700000000.75L);
    tclockfixture fixture(clock);
    EXPECT_EQ(precisetimeint(), 1700000000);
}

TEST(Priority, NestedRaiseSavesAndRestoresOnce)
{
    tsimulatedclock clock;
    clock.threadpriority = 2;
    tclockfixture fixture(clock);
    raisepriority();
    raisepriority();
    EXPECT_EQ(timesourcesstate.prioritynesting, 2);
    restorepriority();
    EXPECT_EQ(clock.priorityclass, realtimepriorityclass);
    restorepriority();
    EXPECT_EQ(timesourcesstate.prioritynesting, 0);
    const std::vector<std::string> expected = {"class 256", "thread 15", "class 32", "thread 2"};
    EXPECT_EQ(clock.prioritycalls, expected);
}

TEST(Priority, RestoreAtZeroStaysZeroAndAppliesTheSavedPriorityAgain)
{
    tsimulatedclock clock;
    tclockfixture fixture(clock);
    timesourcesstate.savedpriorityclass = 0x80;
    timesourcesstate.savedthreadpriority = 1;
    restorepriority();
    EXPECT_EQ(timesourcesstate.prioritynesting, 0);
    const std::vector<std::string> expected = {"class 128", "thread 1"};
    EXPECT_EQ(clock.prioritycalls, expected);
}

TEST(Priority, MeasurementsRunRaised)
{
    tsimulatedclock clock;
    tclockfixture fixture(clock);
    precisetimefloat();
    ASSERT_FALSE(clock.prioritycalls.empty());
    EXPECT_EQ(clock.prioritycalls.front(), "class 256");
    EXPECT_EQ(clock.priorityclass, normalpriorityclass);
    EXPECT_EQ(timesourcesstate.prioritynesting, 0);
}

TEST(Priority, RefusedRaiseIsLoggedOnceAndTheMeasurementsGoOn)
{
    ttempfolder folder;
    options.LogFlags = -1;
    tsimulatedclock clock;
    clock.refusespriority = true;
    tclockfixture fixture(clock);
    for (int i = 0; i < 3; ++i) {
        timesourcesstate.calibrationoffset = 0;
        timefloat now = precisetimefloat();
        EXPECT_NEAR(now, clock.systemunix(), 0.001L);
    }
    std::string log = folder.read("valtorin.log");
    options = {};
    const std::string line = " 0 - unable to raise the priority: clock measurements run at the current priority\r\n";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

// Clocks that stand still (no tick adjustment, and ticks an hour apart): every
// wait for an edge gives up after its bound (125 ms while the tick is
// unknown, ten captures per calibration) instead of spinning for the hour.
TEST(BusyWait, ClocksStandingStillEndEveryWaitWithinItsBound)
{
    tsimulatedclock clock;
    clock.tickgranularity = 3600000000000;
    clock.reportsadjustment = false;
    tclockfixture fixture(clock);
    int64_t boot = clock.boottime();
    precisetimefloat();
    timesourcesstate.calibrationoffset = 0;
    precisetimefloat();
    EXPECT_LT(clock.boottime() - boot, 30000000000);
}

// Set back 5 s while the offset measurement waits for an edge: the wait starts
// again on the clock as it now stands and ends at its next edge.
TEST_F(PreciseTime, SetBackDuringAMeasurementRestartsIt)
{
    timefloat offset = timesourcesstate.calibrationoffset;
    clock.readstep = 1000;
    int64_t boot = clock.boottime();
    clock.stepsystemclockat(static_cast<timefloat>(boot) / 1e9L + 0.00001L, -5);
    timesourcesstate.calibrationoffset = 0;
    precisetimefloat();
    EXPECT_LT(clock.boottime() - boot, 2 * clock.tickgranularity + 1000000);
    EXPECT_NEAR(timesourcesstate.calibrationoffset, offset - 5, 0.001L);
}

} // namespace
