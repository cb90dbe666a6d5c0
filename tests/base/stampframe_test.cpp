// Arrival stamps carried over to the monotonic clock across the program's
// own steps of the wall clock: a stamp of the frame before a step is
// corrected by it, one taken after is not, neither is ever later than the
// read, and one that fits no frame of ours is taken as the read.
#include "base/stampframe.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t second = 1000000000;

struct tframecase {
    const char* name;
    std::vector<twallstep> steps; // oldest first
    int64_t stamp; // on the wall clock
    int64_t arrival; // on the monotonic clock
};

// The monotonic clock reads 1000 s at the read, the wall clock 5000 s: the
// current frame stands 4000 s ahead of the monotonic clock.
constexpr int64_t mononow = 1000 * second;
constexpr int64_t wallnow = 5000 * second;

class StampFrame : public testing::TestWithParam<tframecase> {
protected:
    void SetUp() override { stampframestate = tstampframestate{}; }
    void TearDown() override { stampframestate = tstampframestate{}; }
};

TEST_P(StampFrame, AStampIsReadInTheFrameItWasTakenIn)
{
    for (const twallstep& step : GetParam().steps)
        notewallstep(step.monotonic, step.delta);
    EXPECT_EQ(monotonicarrival(GetParam().stamp, wallnow, mononow), GetParam().arrival);
}

INSTANTIATE_TEST_SUITE_P(Cases, StampFrame,
    testing::Values(
        // Without a step the stamp's age is the wall clock's.
        tframecase{"NoStep", {}, 4999 * second, 999 * second},
        // A step of +100 s at 995 s: the wall clock stood at 4895 s just
        // before it, so a stamp of 4890 s is of 990 s.
        tframecase{"BeforeAStepForward", {{995 * second, 100 * second}}, 4890 * second, 990 * second},
        tframecase{"AfterAStepForward", {{995 * second, 100 * second}}, 4998 * second, 998 * second},
        // A step of -600 s at 995 s: a stamp of 5594 s is of 994 s, which in
        // the new frame would be read as 1594 s, after the read.
        tframecase{"BeforeAStepBack", {{995 * second, -600 * second}}, 5594 * second, 994 * second},
        tframecase{"AfterAStepBack", {{995 * second, -600 * second}}, 4999 * second, 999 * second},
        // Two steps: +10 s at 990 s and -600 s at 995 s.
        tframecase{"BeforeBothSteps", {{990 * second, 10 * second}, {995 * second, -600 * second}}, 5578 * second,
            988 * second},
        tframecase{"BetweenTwoSteps", {{990 * second, 10 * second}, {995 * second, -600 * second}}, 5592 * second,
            992 * second},
        // A stamp after the read (a clock that went back without our step)
        // is taken as the read.
        tframecase{"NeverAfterTheRead", {}, 5001 * second, 1000 * second},
        // Our step of -8 s at 900 s, then another program's step back of
        // 3 ms while a datagram stamped 2 ms before the read waited: its
        // stamp lies 1 ms after the read, and read in the frame before our
        // step it would be of 992 s, after that frame's end. It fits no
        // frame of ours and is taken as the read, not as 8 s old.
        tframecase{"AForeignStepBackAfterOursIsTakenAsTheRead", {{900 * second, -8 * second}},
            5000 * second + second / 1000, 1000 * second},
        tframecase{"AForeignStepBackAfterTwoOfOurs", {{800 * second, 5 * second}, {900 * second, -8 * second}},
            5000 * second + second / 1000, 1000 * second}),
    [](const testing::TestParamInfo<tframecase>& info) { return info.param.name; });

// Only the last steps are kept: the ninth step forgets the first.
TEST(StampFrameSteps, OnlyTheLastStepsAreKept)
{
    stampframestate = tstampframestate{};
    for (int32_t i = 0; i < wallstepsheld + 1; ++i)
        notewallstep(static_cast<int64_t>(900 + i) * second, second);
    EXPECT_EQ(stampframestate.count, wallstepsheld + 1);
    EXPECT_EQ(stampframestate.steps[0].monotonic, static_cast<int64_t>(900 + wallstepsheld) * second);
    stampframestate = tstampframestate{};
}

struct tcountercase {
    const char* name;
    int64_t stamp;
    int64_t arrival;
};

// A stamp on the performance counter (as Winsock's software stamps are) is
// the arrival when it can be one: not after the read, not more than
// maxstampage before it. Anything else (no stamp, a network adapter's own
// clock) gives way to the read's reading. The counter ticks 10 MHz and
// reads 5000 s at the read.
TEST(CounterArrival, TakesAStampOnlyWhereItCanBeTheArrival)
{
    constexpr int64_t frequency = 10000000;
    constexpr int64_t now = 5000 * frequency;
    const tcountercase cases[] = {
        {"NoStamp", 0, now},
        {"AtTheRead", now, now},
        {"FortyMicrosecondsBefore", now - 400, now - 400},
        {"AsOldAsItMayBe", now - maxstampage * frequency, now - maxstampage * frequency},
        {"OlderThanADatagramWaits", now - maxstampage * frequency - 1, now},
        {"AfterTheRead", now + 1, now},
        {"AnAdaptersClock", 1799052222LL * 1000000000, now},
        {"Negative", -5, now},
    };
    for (const tcountercase& c : cases)
        EXPECT_EQ(counterarrival(c.stamp, now, frequency), c.arrival) << c.name;
    EXPECT_EQ(counterarrival(now - 400, now, 0), now) << "no counter rate";
}

} // namespace
