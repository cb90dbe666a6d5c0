// The log's line format and its filtering, the lines held for one write,
// its rotation (refused rotations included) and whole lines after a full
// disk, on a simulated clock in a temporary folder.
#include "config/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clock/platformclock.h"
#include "config/filecall.h"
#include "config/options.h"
#include "support/fileholder.h"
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

// The file's name is checked once a second: the next second's first line
// finds the file gone.
TEST_F(LogTest, DeletedFileIsCreatedAnew)
{
    writelog(3, "first");
    std::filesystem::remove(folder.path() / logfilename);
    std::error_code ignored;
    if (std::filesystem::exists(folder.path() / logfilename, ignored))
        GTEST_SKIP() << "this system keeps a removed file under its name while it is open (Wine does), so the "
                        "removal cannot be seen before the file is closed";
    clock.advance(1);
    writelog(3, "second");
    std::string log = folder.read(logfilename);

    EXPECT_EQ(log.find("first"), std::string::npos);
    EXPECT_NE(log.find("3 - second\r\n"), std::string::npos);
}

// A log moved away by another program (logrotate) keeps what was written
// before; from the next second on, the lines go to a new valtorin.log.
TEST_F(LogTest, AFileMovedAwayIsFollowedByANewOne)
{
    writelog(3, "first");
    std::filesystem::rename(folder.path() / logfilename, folder.path() / "moved.log");
    clock.advance(1);
    writelog(3, "second");
    EXPECT_EQ(folder.read("moved.log").find("second"), std::string::npos);
    EXPECT_NE(folder.read("moved.log").find("3 - first\r\n"), std::string::npos);
    EXPECT_EQ(folder.read(logfilename).find("first"), std::string::npos);
    EXPECT_NE(folder.read(logfilename).find("3 - second\r\n"), std::string::npos);
}

// Lines of one second go to the file that was open at its start: the name is
// looked up at most once a second.
TEST_F(LogTest, TheNameIsCheckedAtMostOnceASecond)
{
    writelog(3, "first");
    std::filesystem::rename(folder.path() / logfilename, folder.path() / "moved.log");
    writelog(3, "same second");
    EXPECT_NE(folder.read("moved.log").find("3 - same second\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / logfilename));
}

// At LogMaxSize the file moves to valtorin.log.1 before the line that would
// take it past the bound; a second rotation replaces the older file.
TEST_F(LogTest, TheLogRotatesAtLogMaxSize)
{
    writelog(3, "one");
    const size_t line = folder.read(logfilename).size();
    options.LogMaxSize = static_cast<int32_t>(2 * line);
    writelog(3, "two");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / oldlogfilename));
    writelog(3, "six");
    EXPECT_EQ(folder.read(oldlogfilename).size(), 2 * line);
    EXPECT_NE(folder.read(oldlogfilename).find(" - one\r\n"), std::string::npos);
    EXPECT_NE(folder.read(oldlogfilename).find(" - two\r\n"), std::string::npos);
    EXPECT_EQ(folder.read(logfilename).size(), line);
    writelog(3, "ten");
    writelog(3, "end");
    EXPECT_EQ(folder.read(oldlogfilename).find(" - one"), std::string::npos);
    EXPECT_NE(folder.read(logfilename).find(" - end\r\n"), std::string::npos);
}

// LogMaxSize 0 is no bound; a line longer than the bound goes into an empty
// file whole.
TEST_F(LogTest, NoBoundAndALineLongerThanTheBound)
{
    options.LogMaxSize = 0;
    for (int i = 0; i < 100; ++i)
        writelog(3, "line");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / oldlogfilename));
    closelog();
    std::filesystem::remove(folder.path() / logfilename);
    options.LogMaxSize = 10;
    writelog(3, std::string(100, 'x'));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / oldlogfilename));
    EXPECT_NE(folder.read(logfilename).find(std::string(100, 'x')), std::string::npos);
}

TEST(PrintableText, KeepsOnlyTheCharactersThirtyThreeToOneHundredTwentySix)
{
    EXPECT_EQ(printabletext(std::string("\x7F\x7F\x01\x01", 4)), "");
    EXPECT_EQ(printabletext(std::string("G\0PS", 4)), "GPS");
    EXPECT_EQ(printabletext("a b~\x80\xFF!"), "ab~!");
}

// A folder in the log's place: the file can be neither appended to nor created.
TEST_F(LogTest, UnwritableLogDropsTheLine)
{
    std::filesystem::create_directory(folder.path() / logfilename);
    writelog(3, "lost");
    writelog(6, "lost too");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / logfilename));
}

// Held lines reach the file together, in order, at the flush; lines held
// while a rotation is due are written into the file they met.
TEST_F(LogTest, HeldLinesAreWrittenTogetherAtTheFlush)
{
    writelog(3, "before");
    holdlog();
    writelog(10, "incoming 127.0.0.1");
    writelog(11, "rate limit exceeded, replies withheld from 127.0.0.1");
    writelog(10, "incoming 127.0.0.2");
    EXPECT_EQ(folder.read(logfilename).find("incoming"), std::string::npos);
    flushlog();
    const std::string log = folder.read(logfilename);
    const size_t first = log.find("10 - incoming 127.0.0.1\r\n");
    const size_t second = log.find("11 - rate limit exceeded");
    const size_t third = log.find("10 - incoming 127.0.0.2\r\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(log.find("3 - before"), first);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    writelog(3, "after");
    EXPECT_NE(folder.read(logfilename).find("3 - after\r\n"), std::string::npos) << "no longer held";
}

// A held batch that outgrows the hold (1 MiB) right after another program
// moved the log away goes, whole, into the new valtorin.log and none of it
// into the moved file, and the holder's lines after it are still held.
TEST_F(LogTest, AHeldBatchPastTheBoundAfterAnOutsideMoveGoesIntoTheNewFile)
{
    writelog(3, "first");
    std::filesystem::rename(folder.path() / logfilename, folder.path() / "moved.log");
    clock.advance(1);
    holdlog();
    const std::string filler(1000, 'x');
    int lines = 0;
    while (!std::filesystem::exists(folder.path() / logfilename)) {
        writelog(10, filler);
        ++lines;
        ASSERT_LT(lines, 2000) << "the hold never wrote its lines";
    }
    EXPECT_GT(lines, 1000);
    writelog(10, "still held");
    EXPECT_EQ(folder.read(logfilename).find("still held"), std::string::npos);
    flushlog();
    const std::string moved = folder.read("moved.log");
    EXPECT_EQ(moved.find(filler), std::string::npos);
    const std::string log = folder.read(logfilename);
    size_t count = 0;
    for (size_t at = log.find(filler); at != std::string::npos; at = log.find(filler, at + filler.size()))
        ++count;
    EXPECT_EQ(count, static_cast<size_t>(lines));
    EXPECT_NE(log.find("10 - still held\r\n"), std::string::npos);
}

// The older valtorin.log.1 is moved aside and removed off the caller's
// path: after two rotations only the two files remain.
TEST_F(LogTest, ARotationLeavesOnlyTheTwoFiles)
{
    writelog(3, "one");
    const size_t line = folder.read(logfilename).size();
    options.LogMaxSize = static_cast<int32_t>(line);
    for (const char* message : {"two", "six", "ten"})
        writelog(3, message);
    closelog();
    EXPECT_NE(folder.read(oldlogfilename).find(" - six\r\n"), std::string::npos);
    EXPECT_NE(folder.read(logfilename).find(" - ten\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / removedlogfilename));
}

// A rotation the system refuses (here: a folder where the older file would
// be moved aside) is logged once under category 6, the lines go on into
// valtorin.log, and it is tried again only after a minute.
TEST_F(LogTest, ARefusedRotationIsToldOnceAndTriedAgainAMinuteLater)
{
    writelog(3, "one");
    const size_t line = folder.read(logfilename).size();
    options.LogMaxSize = static_cast<int32_t>(2 * line);
    writelog(3, "two");
    writelog(3, "six");
    ASSERT_TRUE(std::filesystem::exists(folder.path() / oldlogfilename));
    std::filesystem::create_directories(folder.path() / removedlogfilename / "held");
    for (int i = 0; i < 10; ++i)
        writelog(3, "more");
    clock.advance(61);
    for (int i = 0; i < 10; ++i)
        writelog(3, "still more");
    std::vector<std::string> refusals;
    std::istringstream lines(folder.read(logfilename));
    for (std::string text; std::getline(lines, text);)
        if (text.find(" 6 - log not rotated: valtorin.log.1 cannot be moved (") != std::string::npos)
            refusals.push_back(text);
    EXPECT_EQ(refusals.size(), 1u);
    EXPECT_NE(folder.read(logfilename).find(" - still more\r\n"), std::string::npos);
    // Freed, the rotation happens at the next try, a minute after the last.
    std::filesystem::remove_all(folder.path() / removedlogfilename);
    writelog(3, "not yet");
    EXPECT_NE(folder.read(logfilename).find(" - not yet\r\n"), std::string::npos);
    clock.advance(61);
    writelog(3, "rotated");
    EXPECT_NE(folder.read(oldlogfilename).find(" - not yet\r\n"), std::string::npos);
    EXPECT_EQ(folder.read(logfilename).find(" - not yet"), std::string::npos);
    EXPECT_NE(folder.read(logfilename).find(" - rotated\r\n"), std::string::npos);
}

// On Windows a reader that holds valtorin.log.1 without sharing deletion
// (a log viewer) makes the rotation fail: one category-6 line with the
// system's reason, every line still in valtorin.log, nothing waited for.
TEST_F(LogTest, AHeldOlderFileLeavesTheLogGrowingWithOneLine)
{
    writelog(3, "one");
    const size_t line = folder.read(logfilename).size();
    options.LogMaxSize = static_cast<int32_t>(2 * line);
    writelog(3, "two");
    writelog(3, "six");
    tfileholder viewer((folder.path() / oldlogfilename).string());
    if (!viewer.holding())
        GTEST_SKIP() << "no reader can keep a file from being renamed on this system";
    for (int i = 0; i < 200; ++i)
        writelog(3, "held");
    clock.advance(61);
    for (int i = 0; i < 200; ++i)
        writelog(3, "still held");
    const std::string log = folder.read(logfilename);
    size_t refusals = 0;
    for (size_t at = log.find(" 6 - log not rotated: valtorin.log.1 cannot be moved ("); at != std::string::npos;
         at = log.find(" 6 - log not rotated: ", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 1u);
    size_t held = 0;
    for (size_t at = log.find(" - held\r\n"); at != std::string::npos; at = log.find(" - held\r\n", at + 1))
        ++held;
    EXPECT_EQ(held, 200u);
    EXPECT_NE(log.find(" - still held\r\n"), std::string::npos);
}

// A disk that fills: writes take only part of what they are given, then
// nothing; freed again, they take it all.
struct tfulldisk {
    static inline size_t room = 0; // bytes the disk still takes; SIZE_MAX: freed
    static size_t write(tfilehandle file, const char* data, size_t size)
    {
        if (room == SIZE_MAX)
            return systemfilewrite(file, data, size);
        const size_t taken = systemfilewrite(file, data, std::min(size, room));
        room -= taken;
        // The refusal of the rest, with a number of the system's own.
        if (taken < size)
            systemfilewrite(nofile, data, 1);
        return taken;
    }
};

// After the disk filled in the middle of a line and freed again, every line
// in the file is whole: the cut one ends on its own and the next begins on
// a line of its own.
TEST_F(LogTest, AfterAFullDiskEveryLineIsWhole)
{
    writelog(3, "before");
    tfulldisk::room = 20;
    filewriter = tfulldisk::write;
    writelog(3, "cut by the full disk");
    writelog(3, "lost to the full disk");
    tfulldisk::room = SIZE_MAX;
    writelog(3, "after");
    writelog(3, "and on");
    filewriter = systemfilewrite;
    EXPECT_TRUE(logstate.failed);
    std::istringstream lines(folder.read(logfilename));
    std::vector<std::string> texts;
    for (std::string text; std::getline(lines, text);)
        texts.push_back(text);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[0].find(" 3 - before\r"), std::string::npos);
    EXPECT_EQ(texts[1], folder.read(logfilename).substr(texts[0].size() + 1, 20) + "\r")
        << "the cut line, ended on its own";
    EXPECT_NE(texts[2].find(" 3 - after\r"), std::string::npos);
    EXPECT_EQ(texts[2].find("cut"), std::string::npos);
    EXPECT_NE(texts[3].find(" 3 - and on\r"), std::string::npos);
}

} // namespace
