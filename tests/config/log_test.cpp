// The log's line format and its filtering, on a simulated clock in a
// temporary folder.
#include "config/log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "clock/platformclock.h"
#include "config/options.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

namespace {

class LogTest : public ::testing::Test {
protected:
    explicit LogTest(timefloat startunix = 1700000000)
        : clock(startunix)
    {
        options.LogFlags = -1;
    }
    ~LogTest() override { options = {}; }

    ttempfolder folder;
    tsimulatedclock clock;
    tclockfixture fixture{clock};
};

class LogAt100 : public LogTest {
protected:
    LogAt100()
        : LogTest(100)
    {
    }
};

TEST_F(LogAt100, StartLineAtHundredSecondsUtc)
{
    writelog(3, "starting");
    EXPECT_EQ(folder.read(logfilename), "100 Jan 1 00:01:40 1970 3 - starting\r\n");
}

TEST_F(LogTest, LinesAreAppended)
{
    writelog(3, "starting");
    writelog(3, "stopping");
    std::string log = folder.read(logfilename);
    EXPECT_NE(log.find("3 - starting\r\n"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 14), "3 - stopping\r\n");
}

TEST(FormatLogTime, DayUnpaddedTimeTwoDigits)
{
    tsimulatedclock clock(static_cast<timefloat>(daysfrom1970(2026, 11, 5) * 86400 + 9 * 3600 + 3 * 60 + 7));
    tclockfixture fixture(clock);
    EXPECT_EQ(formatlogtime(), "Nov 5 09:03:07 2026");
}

TEST(FormatLogTime, LocalOffsetApplies)
{
    tsimulatedclock clock(static_cast<timefloat>(daysfrom1970(2026, 12, 31) * 86400 + 23 * 3600 + 30 * 60));
    clock.localoffset = 3600;
    tclockfixture fixture(clock);
    EXPECT_EQ(formatlogtime(), "Jan 1 00:30:00 2027");
}

TEST_F(LogTest, LogFlagsZeroCreatesNoFile)
{
    options.LogFlags = 0;
    writelog(3, "starting");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / logfilename));
}

TEST_F(LogTest, LogFlagsEightKeepsOnlyStartAndStop)
{
    options.LogFlags = 8;
    for (int category = 0; category <= 11; ++category)
        writelog(category, "message " + std::to_string(category));
    std::string log = folder.read(logfilename);
    EXPECT_NE(log.find(" 3 - message 3\r\n"), std::string::npos);
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;
}

TEST_F(LogTest, CategoryTakenModulo32)
{
    options.LogFlags = 8;
    writelog(35, "high");
    writelog(36, "dropped");
    std::string log = folder.read(logfilename);
    EXPECT_NE(log.find(" 35 - high\r\n"), std::string::npos);
    EXPECT_EQ(log.find("dropped"), std::string::npos);
}

TEST_F(LogTest, DeletedFileIsCreatedAnew)
{
    writelog(3, "first");
    std::filesystem::remove(folder.path() / logfilename);
    writelog(3, "second");
    std::string log = folder.read(logfilename);
    EXPECT_EQ(log.find("first"), std::string::npos);
    EXPECT_NE(log.find("3 - second\r\n"), std::string::npos);
}

// A folder in the log's place: the file can be neither appended to nor created.
TEST_F(LogTest, UnwritableLogDropsTheLine)
{
    std::filesystem::create_directory(folder.path() / logfilename);
    writelog(3, "lost");
    writelog(6, "lost too");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / logfilename));
}

} // namespace
