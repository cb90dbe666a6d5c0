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

// The system clock is read right after each result, so the result may trail
// it by the read itself and lead it by up to one tick step (the window in
// which the offset is not measured again).
TEST_F(RealClock, PreciseTimeFollowsTheSystemClockAndNeverDecreases)
{
    timefloat previous = precisetimefloat();
    for (int i = 0; i < 1000000; ++i) {
        timefloat now = precisetimefloat();
        timefloat system = systemunix();
        ASSERT_GT(now, previous) << i;
        ASSERT_LT(now - system, timesourcesstate.tickstep + 0.002L) << i;
        ASSERT_GT(now - system, -0.002L) << i;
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
