// The portable half of the platform clock: calendar arithmetic of
// FILETIME-style counts, the choice of the active clock, and the dry-run
// clock, which reads the real clock but never sets it.
#include "clock/platformclock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Before anything is installed the active clock is a dry-run clock: nothing
// can set the machine's clock unless the program chooses the real one.
TEST(PlatformClock, DefaultIsADryRunClock)
{
    EXPECT_NE(dynamic_cast<tdryrunclock*>(&platformclock()), nullptr);
    // The addresses are compared as well, so the test holds only while the active clock is a
    // separate object from the real one.
    EXPECT_NE(&platformclock(), &realplatformclock());
}

// One row: a count of 100 ns units since 1601 and the calendar fields it must give. The fields
// stand in the order year, month, day of week (0 is Sunday), day, hour, minute, second,
// milliseconds, so {1970, 1, 4, 1, ...} is Thursday, 1 January.
struct tcalendarcase {
    const char* name;
    uint64_t filetime;
    tclockfields fields;
};

class Calendar : public ::testing::TestWithParam<tcalendarcase> { };

TEST_P(Calendar, FieldsOfACount)
{
    const tcalendarcase& c = GetParam();
    // Each field is checked on its own, so a failure shows which one is off.
    tclockfields f = filetimetofields(c.filetime);
    EXPECT_EQ(f.year, c.fields.year);
    EXPECT_EQ(f.month, c.fields.month);
    EXPECT_EQ(f.day, c.fields.day);
    EXPECT_EQ(f.dayofweek, c.fields.dayofweek);
    EXPECT_EQ(f.hour, c.fields.hour);
    EXPECT_EQ(f.minute, c.fields.minute);
    EXPECT_EQ(f.second, c.fields.second);
    EXPECT_EQ(f.milliseconds, c.fields.milliseconds);
}

// The rows sit where calendar rules can slip. LeapDay2000 adds 12345678 counts, 1.2345678 s, and
// expects 1 s and 234 ms: the rest is cut, not rounded. NtpEra2036 is 2^32 seconds after 1900.
// NoLeap2100 is one count short of a full day after the start of 1 March, so it must still be
// 23:59:59.999.
INSTANTIATE_TEST_SUITE_P(, Calendar,
    ::testing::Values(tcalendarcase{"Origin1601", 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        tcalendarcase{"Ntp1900", 94354848000000000ULL, {1900, 1, 1, 1, 0, 0, 0, 0}},
        tcalendarcase{"Unix1970", unixepochfiletime, {1970, 1, 4, 1, 0, 0, 0, 0}},
        tcalendarcase{
            "LeapDay2000", unixepochfiletime + 951782400ULL * 10000000 + 12345678, {2000, 2, 2, 29, 0, 0, 1, 234}},
        tcalendarcase{"NtpEra2036", unixepochfiletime + 2085978496ULL * 10000000, {2036, 2, 4, 7, 6, 28, 16, 0}},
        tcalendarcase{"NoLeap2100", unixepochfiletime + 4107542400ULL * 10000000 + 863999999999ULL,
            {2100, 3, 1, 1, 23, 59, 59, 999}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Days, From1970)
{
    EXPECT_EQ(daysfrom1970(1970, 1, 1), 0);
    EXPECT_EQ(daysfrom1970(1969, 12, 31), -1);
    EXPECT_EQ(daysfrom1970(2026, 11, 5), 20762);
    // 70 years of 365 days make 25550, and the 17 leap days from 1904 to 1968 make 25567; 1900
    // itself has none.
    EXPECT_EQ(daysfrom1970(1900, 1, 1), -25567);
}

timefloat realunix()
{
    // The epoch is taken off in whole counts, before the conversion to seconds, so no digits are
    // lost to the large 1601 count.
    return static_cast<timefloat>(realplatformclock().systemfiletime() - unixepochfiletime) / 10000000;
}

timefloat dryunix(tdryrunclock& clock)
{
    return static_cast<timefloat>(clock.systemfiletime() - unixepochfiletime) / 10000000;
}

TEST(DryRunClock, StartsAtTheRealClockPlusItsOffset)
{
    tdryrunclock clock(2.5L);
    // Exact equality works because 2.5 and -0.25 have exact binary forms; the next check needs a
    // tolerance, as its two clocks are read at different moments.
    EXPECT_EQ(clock.distancefromreal(), 2.5L);
    EXPECT_NEAR(static_cast<double>(dryunix(clock) - realunix()), 2.5, 0.05);
    tdryrunclock behind(-0.25L);
    EXPECT_EQ(behind.distancefromreal(), -0.25L);
}

TEST(DryRunClock, SettingMovesOnlyItself)
{
    tdryrunclock clock;
    timefloat realbefore = realunix();
    std::string reason;
    // 100000000 counts are 10 s ahead of the real clock; the second setting takes 3 s off the
    // dry-run clock's own reading, which leaves 7.
    EXPECT_TRUE(clock.setsystemfiletime(realplatformclock().systemfiletime() + 100000000, reason));
    timefloat realafter = realunix();
    EXPECT_NEAR(static_cast<double>(clock.distancefromreal()), 10, 0.05);
    EXPECT_NEAR(static_cast<double>(realafter - realbefore), 0, 0.05);
    EXPECT_TRUE(clock.setsystemfiletime(clock.systemfiletime() - 30000000, reason));
    EXPECT_NEAR(static_cast<double>(clock.distancefromreal()), 7, 0.05);
}

TEST(DryRunClock, FieldsFollowItsOwnSystemClock)
{
    tdryrunclock clock(86400);
    // 864000000000 counts are the same 86400 s, one day, that the dry-run clock was given. Only
    // the date is compared, since time passes between the two readings.
    tclockfields real = filetimetofields(realplatformclock().systemfiletime() + 864000000000ULL);
    tclockfields dry = clock.systemtime();
    EXPECT_EQ(dry.year, real.year);
    EXPECT_EQ(dry.month, real.month);
    EXPECT_EQ(dry.day, real.day);
}

TEST(DryRunClock, CountersAreTheRealOnes)
{
    tdryrunclock clock(1000);
    EXPECT_EQ(clock.performancefrequency(), realplatformclock().performancefrequency());
    // The dry-run count is read first, so the unsigned difference is small even across a wrap of
    // the counter; a dry-run count running ahead would give a huge one.
    uint32_t dry = clock.tickcount();
    uint32_t real = realplatformclock().tickcount();
    EXPECT_LE(real - dry, 50u);
}

// Both counts of time since start exist (Linux; Windows 7 and later), are
// the machine's own, and never run back: the dry-run reading lies between
// real readings taken before and after it.
TEST(DryRunClock, CountsTimeWithAndWithoutSleepsAsTheMachineDoes)
{
    tdryrunclock clock;
    int64_t before[2] = {}, dry[2] = {}, after[2] = {};
    ASSERT_TRUE(realplatformclock().uptimes(before[0], before[1]));
    ASSERT_TRUE(clock.uptimes(dry[0], dry[1]));
    ASSERT_TRUE(realplatformclock().uptimes(after[0], after[1]));
    for (int i = 0; i < 2; ++i) {
        EXPECT_LE(before[i], dry[i]);
        EXPECT_LE(dry[i], after[i]);
    }
}

TEST(DryRunClock, PriorityIsOnlyPretended)
{
    tdryrunclock clock;
    // Read before the dry-run clock is changed, to compare with at the end.
    uint32_t real = realplatformclock().getpriorityclass();
    clock.setpriorityclass(realtimepriorityclass);
    clock.setthreadpriority(timecriticalpriority);
    EXPECT_EQ(clock.getpriorityclass(), realtimepriorityclass);
    EXPECT_EQ(clock.getthreadpriority(), timecriticalpriority);
    EXPECT_EQ(realplatformclock().getpriorityclass(), real);
}

} // namespace
