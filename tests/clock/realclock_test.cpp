// The smooth clock on the machine's own counters and system clock, read
// through a dry-run clock at offset 0: readings are real, nothing is set and
// the priority stays as it is.
#include "clock/timesources.h"

#include <gtest/gtest.h>

#include "clock/platformclock.h"
#include "support/simulatedclock.h"

namespace {

class RealClock : public ::testing::Test {
protected:
    tdryrunclock clock;
    tclockfixture fixture{clock};
};

timefloat systemunix()
{
    return static_cast<timefloat>(platformclock().systemfiletime() - unixepochfiletime) / 10000000;
}

// The system clock is read before and after each result, so that a
// pre-emption between the readings widens the bounds instead of failing: the
// result lies after the first reading, less the window below which the
// offset is measured again, and before the second plus one tick step.
TEST_F(RealClock, PreciseTimeFollowsTheSystemClockAndNeverDecreases)
{
    timefloat previous = precisetimefloat();
    for (int i = 0; i < 1000000; ++i) {
        timefloat before = systemunix();
        timefloat now = precisetimefloat();
        timefloat after = systemunix();
        ASSERT_GT(now, previous) << i;
        ASSERT_LT(now - after, timesourcesstate.tickstep + 0.002L) << i;
        ASSERT_GT(now - before, -0.002L) << i;
        previous = now;
    }
}

TEST_F(RealClock, MonoTimeNeverDecreases)
{
    timefloat previous = monotimefloat();
    for (int i = 0; i < 1000000; ++i) {
        timefloat now = monotimefloat();
        ASSERT_GE(now, previous) << i;
        previous = now;
    }
}

} // namespace
