// Steps to the microsecond: on a clock whose setting takes whole
// milliseconds (Windows), the setting and then the slew of what is left, the
// adjustment handed back exactly as it was (adjusting disabled or enabled),
// the refused slew, another program's adjustment, a step during a slew, a
// remainder of exactly half a millisecond and a sleep during a slew; on a
// clock whose setting takes the full value (Linux), the setting alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "clocktest.h"

namespace {

class FineStepTest : public ClockTest {
protected:
    FineStepTest()
    {
        options.FineSteps = true;
        setslewtimer([this](int32_t ms) { armed.push_back(ms); });
    }
    ~FineStepTest() override
    {
        endslew(true);
        setslewtimer(nullptr);
    }

    // The timer's time passes and it fires.
    void firetimer()
    {
        ASSERT_FALSE(armed.empty());
        clock.advance(armed.back() / 1000.0L);
        endslew();
    }

    // How far the system clock stands from the program's own time, read
    // right after it (a reading of the own time may wait for an edge).
    timefloat systemfromown()
    {
        const timefloat own = gettimefloat();
        return clock.systemunix() + ntpunixdifference - own;
    }

    std::vector<int32_t> armed;
};

TEST_F(FineStepTest, WholeMillisecondsSetThenTheRestSlewedAndTheDisabledAdjustmentHandedBack)
{
    const ttimeadjustment prior = clock.adjustmentnow();
    ASSERT_TRUE(prior.disabled);
    adjustclock(0.1234567L);
    EXPECT_EQ(logmessages(folder, 1), std::vector<std::string>{"adjust 0.123457"});
    ASSERT_EQ(clock.setcount, 1);
    ASSERT_EQ(clock.adjustmentcalls.size(), 1u);
    EXPECT_FALSE(clock.adjustmentcalls[0].disabled);
    EXPECT_NE(clock.adjustmentcalls[0].adjustment, prior.increment);
    ASSERT_EQ(armed.size(), 1u);
    EXPECT_LE(armed[0], 5000);
    std::vector<std::string> details = logmessages(folder, 0);
    ASSERT_EQ(details.size(), 4u);
    EXPECT_EQ(details[3].rfind("fine remainder ", 0), 0u) << details[3];
    EXPECT_EQ(countlogged("correction "), 0);
    firetimer();
    ASSERT_EQ(clock.adjustmentcalls.size(), 2u);
    EXPECT_EQ(clock.adjustmentcalls[1], prior);
    EXPECT_EQ(clock.adjustmentnow(), prior);
    EXPECT_NEAR(static_cast<double>(systemfromown()), 0, 5e-6);
}

TEST_F(FineStepTest, AnEnabledAdjustmentIsHandedBackAsItWas)
{
    const ttimeadjustment prior = {156250, 156250, false};
    clock.changeadjustment(prior);
    adjustclock(-0.0303033L);
    ASSERT_EQ(clock.adjustmentcalls.size(), 1u);
    firetimer();
    ASSERT_EQ(clock.adjustmentcalls.size(), 2u);
    EXPECT_EQ(clock.adjustmentcalls[1], prior);
    EXPECT_NEAR(static_cast<double>(systemfromown()), 0, 5e-6);
}

// The whole-millisecond step stands, said once until a slew is taken.
TEST_F(FineStepTest, ARefusedSlewLeavesTheWholeMillisecondStepAndIsSaidOnce)
{
    clock.refusesslew = true;
    adjustclock(0.2004L);
    adjustclock(0.0106L);
    EXPECT_EQ(logmessages(folder, 6),
        std::vector<std::string>{"unable to slew the system clock: simulated refusal of the adjustment; the step "
                                 "stands to the whole millisecond"});
    EXPECT_TRUE(armed.empty());
    EXPECT_EQ(countlogged("correction "), 0);
    EXPECT_LT(std::fabs(systemfromown()), 0.001L);
    EXPECT_EQ(clock.adjustmentnow(), ttimeadjustment({156250, 156250, true}));
}

// Another program set the adjustment while ours ran: its setting stands.
TEST_F(FineStepTest, AnAdjustmentChangedByAnotherProgramIsLeftAsItSetIt)
{
    adjustclock(0.0507L);
    const ttimeadjustment theirs = {156300, 156250, false};
    clock.changeadjustment(theirs);
    firetimer();
    EXPECT_EQ(clock.adjustmentcalls.size(), 1u);
    EXPECT_EQ(clock.adjustmentnow(), theirs);
}

// A step during the slew of the last one ends that slew first and hands the
// adjustment back; its own check picks up what the slew had not done.
TEST_F(FineStepTest, AStepDuringOurOwnSlewEndsItFirst)
{
    const ttimeadjustment prior = clock.adjustmentnow();
    adjustclock(0.0507L);
    clock.advance(0.5L);
    adjustclock(0.0302L);
    ASSERT_GE(clock.adjustmentcalls.size(), 2u);
    EXPECT_EQ(clock.adjustmentcalls[1], prior);
    firetimer();
    EXPECT_EQ(clock.adjustmentnow(), prior);
    EXPECT_NEAR(static_cast<double>(systemfromown()), 0, 5e-6);
}

// A settled offset of half a millisecond is stepped by exactly that, again
// and again without a swing of +1 ms and -1 ms.
TEST_F(FineStepTest, HalfAMillisecondIsSteppedAsItIs)
{
    for (int i = 0; i < 4; ++i) {
        const timefloat before = systemfromown();
        adjustclock(0.0005L);
        firetimer();
        EXPECT_NEAR(static_cast<double>(systemfromown() - before), 0, 5e-6) << i;
    }
    const std::vector<std::string> expected(4, "adjust 0.000500");
    EXPECT_EQ(logmessages(folder, 1), expected);
    EXPECT_NEAR(static_cast<double>(systemfromown()), 0, 5e-6);
}

// The slew runs by the time awake: a sleep in the middle moves its end on.
TEST_F(FineStepTest, ASleepDuringASlewMovesItsEndOn)
{
    const ttimeadjustment prior = clock.adjustmentnow();
    adjustclock(0.0008L);
    ASSERT_EQ(armed.size(), 1u);
    const int32_t ms = armed[0];
    clock.advance(ms / 2000.0L);
    clock.suspend(100);
    endslew();
    ASSERT_EQ(armed.size(), 2u);
    // The rest, less what the readings after the slew's start took (a tick).
    EXPECT_NEAR(armed[1], ms / 2, 20);
    EXPECT_EQ(clock.adjustmentcalls.size(), 1u);
    firetimer();
    EXPECT_EQ(clock.adjustmentnow(), prior);
    EXPECT_NEAR(static_cast<double>(systemfromown()), 0, 5e-6);
}

// At stop the running slew is waited for (here on the simulated clock, which
// the wait does not move, so it ends at once) and the adjustment handed back.
TEST_F(FineStepTest, AtStopTheAdjustmentIsHandedBack)
{
    const ttimeadjustment prior = clock.adjustmentnow();
    adjustclock(0.0008L);
    clock.advance(armed.back() / 1000.0L);
    finishslew();
    EXPECT_EQ(clock.adjustmentnow(), prior);
}

TEST_F(FineStepTest, WholeMillisecondsWithoutFineSteps)
{
    options.FineSteps = false;
    adjustclock(0.1234567L);
    EXPECT_EQ(logmessages(folder, 1), std::vector<std::string>{"adjust 0.123000"});
    EXPECT_TRUE(clock.adjustmentcalls.empty());
    EXPECT_NEAR(static_cast<double>(systemclockstate.adjustresidual), 0.0004567, 1e-12);
}

// Where the setting takes the full value, it alone makes the step.
class FullValueSettingTest : public ClockTest {
protected:
    FullValueSettingTest()
    {
        options.FineSteps = true;
        clock.finesetting = true;
        clock.anchorsatinstant = true;
        setslewtimer([](int32_t) {});
    }
    ~FullValueSettingTest() override { setslewtimer(nullptr); }
};

TEST_F(FullValueSettingTest, TheSettingAloneStepsToTheMicrosecond)
{
    adjustclock(0.1234567L);
    EXPECT_EQ(logmessages(folder, 1), std::vector<std::string>{"adjust 0.123457"});
    EXPECT_TRUE(clock.adjustmentcalls.empty());
    EXPECT_EQ(countlogged("correction "), 0);
    const timefloat own = gettimefloat();
    EXPECT_NEAR(static_cast<double>(clock.systemunix() + ntpunixdifference - own), 0, 5e-6);
}

} // namespace
