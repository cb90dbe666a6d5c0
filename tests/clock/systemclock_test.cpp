// Stepping the system clock: whole milliseconds with the remainder carried,
// the check and its corrections, the program's own time scale that steps by
// other programs do not move, and the log lines of each step.
#include "clock/systemclock.h"

#include <algorithm>
#include <cmath>

#include "clock/timesources.h"
#include "clocktest.h"

namespace {

using AdjustClockTest = ClockTest;

TEST_F(AdjustClockTest, SubMillisecondOffsetsWaitForTheNext)
{
    adjustclock(0.0004L);
    EXPECT_EQ(clock.setcount, 0);
    EXPECT_TRUE(folder.read("valtorin.log").empty());
    EXPECT_EQ(systemclockstate.adjustresidual, 0.0004L);
    adjustclock(0.0007L);
    EXPECT_EQ(logmessages(folder, 1), std::vector<std::string>{"adjust 0.001000"});
    EXPECT_EQ(systemclockstate.appliedadjustment, 0.001L);
    EXPECT_NEAR(static_cast<double>(systemclockstate.adjustresidual), 0.0001, 1e-15);
    EXPECT_NEAR(static_cast<double>(systemclockstate.adjustsincesync), 0.0011, 1e-15);
}

TEST_F(AdjustClockTest, StepBackAQuarterSecond)
{
    timefloat before = clock.systemunix();
    int64_t boot = clock.boottime();
    adjustclock(-0.25L);
    timefloat elapsed = static_cast<timefloat>(clock.boottime() - boot) / 1e9L;
    EXPECT_NEAR(clock.systemunix() - before - elapsed, -0.25, 0.001);
    EXPECT_EQ(logmessages(folder, 1), std::vector<std::string>{"adjust -0.250000"});
    EXPECT_EQ(systemclockstate.appliedadjustment, -0.25L);
}

TEST_F(AdjustClockTest, CleanStepIsCheckedOnce)
{
    adjustclock(0.1L);
    EXPECT_EQ(clock.setcount, 1);
    std::vector<std::string> details = logmessages(folder, 0);
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(details[0].rfind("test adjust1 ", 0), 0u);
    EXPECT_EQ(details[1].rfind("test adjust2 ", 0), 0u);
    EXPECT_EQ(details[2].rfind("test adjust3 ", 0), 0u);
    EXPECT_EQ(countlogged("correction "), 0);
    EXPECT_TRUE(logmessages(folder, 2).empty());
}

// The adjust3 line ends in moved, the applied sum, and that sum with the
// remainder; adjust1 and adjust3 have five and six numbers of six decimals.
TEST_F(AdjustClockTest, DetailLinesCarryTheirValues)
{
    adjustclock(0.0504L);
    std::vector<std::string> details = logmessages(folder, 0);
    ASSERT_EQ(details.size(), 3u);
    EXPECT_EQ(std::count(details[0].begin(), details[0].end(), ' '), 6);
    EXPECT_EQ(std::count(details[2].begin(), details[2].end(), ' '), 7);
    std::string tail = details[2].substr(details[2].rfind(' ', details[2].rfind(' ') - 1) + 1);
    EXPECT_EQ(tail, "0.050000 0.050400");
}

TEST_F(AdjustClockTest, ForeignStepIsTakenBackWhileOwnTimeNeverMoved)
{
    timefloat own = gettimefloat();
    int64_t boot = clock.boottime();
    clock.stepsystemclock(2);
    timefloat elapsed = static_cast<timefloat>(clock.boottime() - boot) / 1e9L;
    EXPECT_NEAR(gettimefloat() - own - elapsed, 0, 0.0001);
    adjustclock(0.1L);
    std::vector<std::string> corrections = logmessages(folder, 0);
    ASSERT_EQ(corrections.size(), 4u);
    ASSERT_EQ(corrections[1].rfind("correction ", 0), 0u);
    timefloat f = std::stold(corrections[1].substr(corrections[1].rfind(' ') + 1));
    EXPECT_NEAR(f, -2, 0.002);
    EXPECT_NEAR(clock.systemunix() + ntpunixdifference - gettimefloat(), 0, 0.002);
}

// A setting the system takes without the clock moving is corrected.
TEST_F(AdjustClockTest, IgnoredSettingGivesFiveCorrections)
{
    clock.ignoressetting = true;
    EXPECT_EQ(adjustclock(0.5L), tstep::unsettled);
    EXPECT_EQ(countlogged("correction "), 5);
    EXPECT_EQ(logmessages(folder, 2), std::vector<std::string>{"exceeded correction attempts"});
    EXPECT_EQ(clock.setcount, 6);
    EXPECT_EQ(systemclockstate.appliedadjustment, 0.5L);
}

// A refused step did not happen: one line with the system's reason, no
// check, and neither the time scale nor drift learning counts it.
TEST_F(AdjustClockTest, RefusedSettingIsSaidOnceAndCountsNowhere)
{
    adjustclock(0.0004L);
    clock.refusessetting = true;
    timefloat own = gettimefloat();
    int64_t boot = clock.boottime();
    EXPECT_EQ(adjustclock(0.5L), tstep::refused);
    timefloat elapsed = static_cast<timefloat>(clock.boottime() - boot) / 1e9L;
    EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"unable to set the system clock: simulated refusal"});
    EXPECT_TRUE(logmessages(folder, 1).empty());
    EXPECT_EQ(countlogged("correction "), 0);
    EXPECT_TRUE(logmessages(folder, 2).empty());
    EXPECT_EQ(clock.setcount, 1);
    EXPECT_EQ(systemclockstate.appliedadjustment, 0);
    EXPECT_EQ(systemclockstate.adjustresidual, 0.0004L);
    EXPECT_EQ(systemclockstate.adjustsincesync, 0.0004L);
    EXPECT_NEAR(gettimefloat() - own - elapsed, 0, 0.0001);
}

// A system that keeps refusing is reported once, not at every step that asks
// again (the drift correction asks every thirty ticks); once it takes a
// setting, a later refusal is news again.
TEST_F(AdjustClockTest, RepeatedRefusalsAreSaidOnceUntilASettingIsTaken)
{
    clock.refusessetting = true;
    EXPECT_EQ(adjustclock(0.5L), tstep::refused);
    EXPECT_EQ(adjustclock(0.5L), tstep::refused);
    EXPECT_EQ(logmessages(folder, 6).size(), 1u);
    clock.refusessetting = false;
    EXPECT_NE(adjustclock(0.5L), tstep::refused);
    clock.refusessetting = true;
    EXPECT_EQ(adjustclock(0.5L), tstep::refused);
    EXPECT_EQ(logmessages(folder, 6).size(), 2u);
}

// Windows steps its clock at 15.625 ms interrupts and does not say whether
// a setting made between two of them holds for the instant or for the last
// interrupt. Either way, at any phase between interrupts, a clean step needs
// no correction and leaves the clock where it was sent, within the whole
// milliseconds the setting takes.
struct tregimecase {
    const char* name;
    bool anchorsatinstant;
    timefloat phase; // seconds past an interrupt at which the step begins
    timefloat offset;
};

class WindowsRegime : public ClockTest, public ::testing::WithParamInterface<tregimecase> { };

TEST_P(WindowsRegime, CleanStepNeedsNoCorrection)
{
    const tregimecase& c = GetParam();
    clock.anchorsatinstant = c.anchorsatinstant;
    int64_t granularity = clock.tickgranularity;
    clock.advance(static_cast<timefloat>(granularity - clock.boottime() % granularity) / 1e9L + c.phase);
    timefloat before = clock.systemunix();
    int64_t boot = clock.boottime();
    adjustclock(c.offset);
    timefloat elapsed = static_cast<timefloat>(clock.boottime() - boot) / 1e9L;
    EXPECT_EQ(countlogged("correction "), 0);
    EXPECT_NEAR(static_cast<double>(clock.systemunix() - before - elapsed - c.offset), 0, 0.0011);
}

INSTANTIATE_TEST_SUITE_P(, WindowsRegime,
    ::testing::Values(tregimecase{"LastInterruptJustAfterOne", false, 0.00002L, 0.1L},
        tregimecase{"LastInterruptMidway", false, 0.0079L, -0.25L},
        tregimecase{"LastInterruptJustBeforeTheNext", false, 0.0155L, 2.5L},
        tregimecase{"InstantJustAfterOne", true, 0.00002L, 0.1L}, tregimecase{"InstantMidway", true, 0.0079L, -0.25L},
        tregimecase{"InstantJustBeforeTheNext", true, 0.0155L, 2.5L},
        tregimecase{"InstantSubMillisecondOffset", true, 0.0121L, -3.0004L}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdjustClockTest, StepAndCheckRunRaisedAndTheRestDoesNot)
{
    adjustclock(0.1L);
    EXPECT_EQ(clock.priorityatsetting, realtimepriorityclass);
    EXPECT_EQ(clock.priorityclass, normalpriorityclass);
    EXPECT_EQ(timesourcesstate.prioritynesting, 0);
}

TEST_F(ClockTest, SystemTimeOnTheNtpScale)
{
    timefloat ntp = systemtimefloat();
    EXPECT_NEAR(ntp - ntpunixdifference, clock.systemunix(), 0.016);
    EXPECT_NEAR(precisetimentp(), ntp, 0.016);
    EXPECT_NEAR(gettimefloat(), ntp, 0.016);
}

TEST_F(ClockTest, SettingCutsToWholeMilliseconds)
{
    std::string reason;
    EXPECT_TRUE(setsystemtimefloat(3900000000.1234567L, reason));
    timefloat ntp = systemtimefloat();
    EXPECT_NEAR(static_cast<double>(ntp - 3900000000.123L), 0, 1e-6);
}

} // namespace
