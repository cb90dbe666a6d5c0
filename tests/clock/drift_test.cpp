// Drift learning, the drift file and suspension detection on a simulated
// machine: the file's exact format and its round trip, damaged, cut and huge
// files, saves that replace the file whole or fail, the weighted mean and its cap, the application of the drift every
// 30th idle tick, and suspensions told from late ticks and from the program's own steps.
#include "clock/drift.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "clocktest.h"
#include "config/log.h"

namespace {

class DriftTest : public ClockTest {
protected:
    DriftTest()
    {
        options.AdjustDrift = true;
        options.MaxDriftWeight = 10800;
    }

    bool driftfileexists() const { return std::filesystem::exists(folder.path() / driftfilename); }
};

struct tdriftfile {
    const char* name;
    int32_t weight;
    timefloat drift;
    const char* text;
};

class DriftFileFormat : public DriftTest, public ::testing::WithParamInterface<tdriftfile> { };

TEST_P(DriftFileFormat, SavedExactly)
{
    driftstate.driftweight = GetParam().weight;
    driftstate.drift = GetParam().drift;
    savedrift();
    EXPECT_EQ(folder.read(driftfilename), GetParam().text);
}

TEST_P(DriftFileFormat, LoadedBack)
{
    folder.write(driftfilename, GetParam().text);
    loaddrift();
    EXPECT_EQ(driftstate.driftweight, GetParam().weight);
    EXPECT_NEAR(static_cast<double>(driftstate.drift - GetParam().drift), 0, 1e-19);
    EXPECT_EQ(driftstate.driftvalid, GetParam().weight > 0);
    EXPECT_TRUE(logmessages(folder, 5).empty());
}

INSTANTIATE_TEST_SUITE_P(, DriftFileFormat,
    ::testing::Values(tdriftfile{"Learnt", 500, 1.5e-5L, "500\r\n 1.50000000000000E-0005\r\n"},
        tdriftfile{"Zero", 0, 0, "0\r\n 0.00000000000000E+0000\r\n"},
        tdriftfile{"NegativeZero", 0, -0.0L, "0\r\n 0.00000000000000E+0000\r\n"},
        tdriftfile{"Negative", 10800, -2.5e-4L, "10800\r\n-2.50000000000000E-0004\r\n"},
        tdriftfile{"FifteenDigits", 7, 1.23456789012345e-4L, "7\r\n 1.23456789012345E-0004\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriftTest, MissingFileChangesNothing)
{
    loaddrift();
    EXPECT_EQ(driftstate.driftweight, 0);
    EXPECT_FALSE(driftstate.driftvalid);
    EXPECT_EQ(driftstate.lastcorrectiontime, 0);
}

class DamagedDriftFile : public DriftTest, public ::testing::WithParamInterface<std::string> { };

TEST_P(DamagedDriftFile, IgnoredAsIfMissing)
{
    folder.write(driftfilename, GetParam());
    loaddrift();
    EXPECT_EQ(driftstate.driftweight, 0);
    EXPECT_EQ(driftstate.drift, 0);
    EXPECT_FALSE(driftstate.driftvalid);
    EXPECT_EQ(logmessages(folder, 5), std::vector<std::string>{"drift file unreadable, ignored"});
}

// Only the writer's own format is taken: no other spacing, line end, sign,
// spelling of the numbers or trailing text.
INSTANTIATE_TEST_SUITE_P(, DamagedDriftFile,
    ::testing::Values("", "500\r\n", "500\r\nabc\r\n", "500e\r\n 1.5E-0005\r\n", "x\r\n 1.5E-0005\r\n",
        "1.5\r\n 1.5E-0005\r\n", "99999999999\r\n 1.5E-0005\r\n", "500\r\n 1E99999\r\n", "500\r\nnan\r\n",
        "500\r\n 1.5E-0005\r\n", "  500 seconds\r\n\r\n   -1.5E-5 per second\r\n", "500\r\n 1.50000000000000E-0005\n",
        "500\n 1.50000000000000E-0005\r\n", "500\r 1.50000000000000E-0005\r", "500\n 1.50000000000000E-0005\n\n",
        "500\n\n 1.50000000000000E-0005\n", "500 \n 1.50000000000000E-0005\n", "500\r\n1.50000000000000E-0005\r\n",
        " 500\r\n 1.50000000000000E-0005\r\n", "+500\r\n 1.50000000000000E-0005\r\n",
        "0500\r\n 1.50000000000000E-0005\r\n", "-0\r\n 0.00000000000000E+0000\r\n",
        "500\r\n-0.00000000000000E+0000\r\n", "500\r\n 1.50000000000000e-0005\r\n", "500\r\n 1.50000000000000E-005\r\n",
        "500\r\n 15.0000000000000E-0006\r\n", "500\r\n 1.50000000000000E-0005\r\n\r\n",
        "500\r\n 1.50000000000000E-0005\r\nmore\r\n", std::string("500\r\n 1.50000000000000E-0005\r\n\0", 32)));

// A save cut short anywhere (as a crash during a write in place left it)
// must never load as a drift; the whole file is taken with either line end.
TEST_F(DriftTest, EveryPrefixOfAGoodFileIsUnreadableAndTheWholeFileIsTaken)
{
    for (const std::string good : {"10800\r\n-2.50000000000000E-0004\r\n", "10800\n-2.50000000000000E-0004\n"}) {
        for (size_t length = 0; length <= good.size(); ++length) {
            closelog();
            std::filesystem::remove(folder.path() / "valtorin.log");
            driftstate = tdriftstate{};
            folder.write(driftfilename, good.substr(0, length));
            loaddrift();
            const bool whole = length == good.size();
            EXPECT_EQ(driftstate.driftweight, whole ? 10800 : 0) << length;
            EXPECT_EQ(driftstate.drift, whole ? -2.5e-4L : 0) << length;
            EXPECT_EQ(driftstate.driftvalid, whole) << length;
            EXPECT_EQ(driftstate.refusedfile, !whole) << length;
            EXPECT_EQ(logmessages(folder, 5),
                whole ? std::vector<std::string>{} : std::vector<std::string>{"drift file unreadable, ignored"})
                << length;
        }
    }
}

// A refused file is not lost to the next save: it is moved aside first,
// replacing an older one, once.
TEST_F(DriftTest, ARefusedFileIsKeptAsBadBesideTheNewOne)
{
    const std::string refused = "500\r\n 1.5E-0005\r\n";
    folder.write("valtorin_drift.txt.bad", "older\r\n");
    folder.write(driftfilename, refused);
    loaddrift();
    driftstate.driftweight = 600;
    savedrift();
    EXPECT_EQ(folder.read("valtorin_drift.txt.bad"), refused);
    EXPECT_EQ(folder.read(driftfilename), "600\r\n 0.00000000000000E+0000\r\n");
    driftstate.driftweight = 700;
    savedrift();
    EXPECT_EQ(folder.read("valtorin_drift.txt.bad"), refused);
    EXPECT_EQ(folder.read(driftfilename), "700\r\n 0.00000000000000E+0000\r\n");
    EXPECT_EQ(logmessages(folder, 5),
        (std::vector<std::string>{
            "drift file unreadable, ignored", "unreadable drift file kept as valtorin_drift.txt.bad"}));
}

// Where the refused file cannot be moved aside (a folder holds the name),
// nothing is saved over it, and that is said once.
TEST_F(DriftTest, ARefusedFileThatCannotBeKeptIsNotOverwritten)
{
    const std::string refused = "junk";
    folder.write(driftfilename, refused);
    std::filesystem::create_directory(folder.path() / "valtorin_drift.txt.bad");
    loaddrift();
    driftstate.driftweight = 600;
    savedrift();
    savedrift();
    EXPECT_EQ(folder.read(driftfilename), refused);
    EXPECT_EQ(logmessages(folder, 5),
        (std::vector<std::string>{"drift file unreadable, ignored",
            "unable to keep the unreadable drift file as valtorin_drift.txt.bad, not saved"}));
    std::filesystem::remove(folder.path() / "valtorin_drift.txt.bad");
    savedrift();
    EXPECT_EQ(folder.read("valtorin_drift.txt.bad"), refused);
    EXPECT_EQ(folder.read(driftfilename), "600\r\n 0.00000000000000E+0000\r\n");
}

// A missing file is no refused one: the first save makes the file.
TEST_F(DriftTest, AMissingFileLeavesNoBadFile)
{
    loaddrift();
    driftstate.driftweight = 600;
    savedrift();
    EXPECT_TRUE(driftfileexists());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin_drift.txt.bad"));
}

// Another program (a virus scanner, a backup) that has the drift file open
// for a moment when it is replaced does not make the save fail. On Windows
// the reader's handle keeps the file from being replaced until it closes it;
// the holder lets go a little after the save began (its temporary file
// appeared).
TEST_F(DriftTest, AReaderHoldingTheFileForAMomentDoesNotFailTheSave)
{
    folder.write(driftfilename, "1\r\n 0.00000000000000E+0000\r\n");
    std::atomic<bool> held{false}, saved{false};
    std::thread holder([&] {
        std::ifstream file(folder.path() / driftfilename, std::ios::binary);
        held = true;
        const auto giveup = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!saved && !std::filesystem::exists(folder.path() / "valtorin_drift.txt.tmp")
            && std::chrono::steady_clock::now() < giveup)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!held)
        std::this_thread::yield();
    driftstate.driftweight = 500;
    savedrift();
    saved = true;
    holder.join();
    EXPECT_EQ(folder.read(driftfilename), "500\r\n 0.00000000000000E+0000\r\n");
    EXPECT_TRUE(logmessages(folder, 5).empty());
}

// Only the head of the file is read, however large the file is (sparse here,
// so it takes no room on the disk).
TEST_F(DriftTest, AGigabyteFileIsUnreadable)
{
    folder.write(driftfilename, "500\r\n 1.50000000000000E-0005\r\n");
    std::filesystem::resize_file(folder.path() / driftfilename, uintmax_t{1} << 30);
    loaddrift();
    EXPECT_EQ(driftstate.driftweight, 0);
    EXPECT_EQ(logmessages(folder, 5), std::vector<std::string>{"drift file unreadable, ignored"});
}

TEST_F(DriftTest, SaveReplacesTheFileAndLeavesNoTemporaryFile)
{
    folder.write(driftfilename, "1\r\n 0.00000000000000E+0000\r\n");
    driftstate.driftweight = 500;
    driftstate.drift = 1.5e-5L;
    savedrift();
    EXPECT_EQ(folder.read(driftfilename), "500\r\n 1.50000000000000E-0005\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin_drift.txt.tmp"));
}

// The temporary file cannot be made while a folder holds its name.
TEST_F(DriftTest, AFailedSaveIsLoggedOnceAndKeepsTheOldFile)
{
    const std::string old = "1\r\n 0.00000000000000E+0000\r\n";
    folder.write(driftfilename, old);
    std::filesystem::create_directory(folder.path() / "valtorin_drift.txt.tmp");
    driftstate.driftweight = 500;
    savedrift();
    savedrift();
    EXPECT_EQ(folder.read(driftfilename), old);
    ASSERT_EQ(logmessages(folder, 5).size(), 1u);
    EXPECT_EQ(logmessages(folder, 5)[0].rfind("unable to save the drift file: ", 0), 0u) << logmessages(folder, 5)[0];
    std::filesystem::remove(folder.path() / "valtorin_drift.txt.tmp");
    savedrift();
    EXPECT_EQ(folder.read(driftfilename), "500\r\n 0.00000000000000E+0000\r\n");
    std::filesystem::create_directory(folder.path() / "valtorin_drift.txt.tmp");
    savedrift();
    EXPECT_EQ(logmessages(folder, 5).size(), 2u);
}

struct tclampcase {
    const char* name;
    const char* text;
    int32_t weight;
    timefloat drift;
    const char* message;
};

class OutOfRangeDriftFile : public DriftTest, public ::testing::WithParamInterface<tclampcase> { };

TEST_P(OutOfRangeDriftFile, ClampedAndLogged)
{
    folder.write(driftfilename, GetParam().text);
    loaddrift();
    EXPECT_EQ(driftstate.driftweight, GetParam().weight);
    EXPECT_EQ(driftstate.drift, GetParam().drift);
    EXPECT_EQ(logmessages(folder, 5), std::vector<std::string>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(, OutOfRangeDriftFile,
    ::testing::Values(tclampcase{"DriftTooLarge", "500\r\n 5.00000000000000E-0002\r\n", 500, 0.001L,
                          "drift file out of range, clamped to 500 0.00100000"},
        tclampcase{"DriftTooSmall", "500\r\n-1.00000000000000E+0000\r\n", 500, -0.001L,
            "drift file out of range, clamped to 500 -0.00100000"},
        tclampcase{"NegativeWeight", "-20\r\n 0.00000000000000E+0000\r\n", 0, 0,
            "drift file out of range, clamped to 0 0.00000000"},
        tclampcase{"WeightAboveCap", "20000\r\n 0.00000000000000E+0000\r\n", 10800, 0,
            "drift file out of range, clamped to 10800 0.00000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriftTest, AdjustDriftOffMakesAnyReadableFileValid)
{
    options.AdjustDrift = false;
    folder.write(driftfilename, "0\r\n 1.00000000000000E-0005\r\n");
    loaddrift();
    EXPECT_TRUE(driftstate.driftvalid);
}

TEST_F(DriftTest, AdjustDriftOffNeverWritesTheFile)
{
    options.AdjustDrift = false;
    driftsync();
    clock.advance(1000);
    systemclockstate.adjustsincesync = 1;
    driftsync();
    savedrift();
    EXPECT_FALSE(driftfileexists());
    EXPECT_EQ(driftstate.lastsynctime, 0);
    EXPECT_TRUE(logmessages(folder, 5).empty());
}

TEST_F(DriftTest, WeightedMeanWithTheCap)
{
    options.MaxDriftWeight = 1000;
    driftstate.driftweight = 800;
    driftstate.drift = 1e-5L;
    updatedrift(400, 4e-5L);
    EXPECT_NEAR(static_cast<double>(driftstate.drift), 2e-5, 1e-18);
    EXPECT_EQ(driftstate.driftweight, 1000);
    EXPECT_EQ(logmessages(folder, 5), std::vector<std::string>{"drift: 0.00002000 1000 0.00004000 400"});
    EXPECT_EQ(folder.read(driftfilename), "1000\r\n 2.00000000000000E-0005\r\n");
}

TEST_F(DriftTest, FirstLearningStepClampsToTheLimit)
{
    updatedrift(1000, 0.002L);
    EXPECT_EQ(driftstate.drift, 0.001L);
    EXPECT_EQ(driftstate.driftweight, 1000);
    EXPECT_EQ(logmessages(folder, 5), std::vector<std::string>{"drift: 0.00100000 1000 0.00200000 1000"});
    EXPECT_FALSE(driftstate.driftvalid);
}

// A jump of the reference (0.3 s in 100 s) is no drift: the learnt drift and
// its file stay as they were, and the next interval starts at this
// synchronisation, so a real drift of 0.0001 after it is learnt as before.
TEST_F(DriftTest, ReferenceJumpIsNotLearntAndARealDriftStillIs)
{
    driftstate.drift = 2e-5L;
    driftstate.driftweight = 500;
    savedrift();
    const std::string saved = folder.read(driftfilename);
    driftsync();
    clock.advance(100);
    systemclockstate.adjustsincesync = 0.3L;
    driftsync();
    EXPECT_EQ(logmessages(folder, 5), std::vector<std::string>{"drift: rate 0.00300000 not learnt"});
    EXPECT_EQ(driftstate.drift, 2e-5L);
    EXPECT_EQ(driftstate.driftweight, 500);
    EXPECT_EQ(folder.read(driftfilename), saved);
    EXPECT_EQ(systemclockstate.adjustsincesync, 0);
    EXPECT_NEAR(static_cast<double>(driftstate.lastsynctime - systemtimefloat()), 0, 0.02);

    clock.advance(1000);
    systemclockstate.adjustsincesync = 0.1L;
    driftsync();
    EXPECT_EQ(logmessages(folder, 5).back(), "drift: 0.00007333 1500 0.00010000 1000");
}

struct tratecase {
    timefloat rate;
    bool learnt;
};

TEST_F(DriftTest, OnlyRatesWithinFiveHundredPartsPerMillionAreLearnt)
{
    const tratecase cases[] = {{0.0001L, true}, {-0.0001L, true}, {0.0005L, true}, {-0.0005L, true}, {0.00051L, false},
        {-0.0006L, false}, {0.003L, false}};
    for (const tratecase& c : cases) {
        driftstate.driftweight = 0;
        driftstate.drift = 0;
        driftstate.lastsynctime = 0;
        driftsync();
        clock.advance(1000);
        systemclockstate.adjustsincesync = c.rate * 1000;
        driftsync();
        EXPECT_EQ(driftstate.driftweight, c.learnt ? 1000 : 0) << static_cast<double>(c.rate);
    }
}

TEST_F(DriftTest, ValidOnceTheWeightReachesTheCap)
{
    options.MaxDriftWeight = 900;
    driftsync();
    clock.advance(1000);
    systemclockstate.adjustsincesync = 0.01L;
    driftsync();
    EXPECT_EQ(driftstate.driftweight, 900);
    EXPECT_TRUE(driftstate.driftvalid);
}

// A system clock set back past the previous synchronisation gives no interval
// to learn from: dividing by it would corrupt the drift.
TEST_F(DriftTest, IntervalThatIsNotPositiveTeachesNothing)
{
    driftsync();
    clock.stepsystemclock(-100);
    systemclockstate.adjustsincesync = 100;
    driftsync();
    EXPECT_TRUE(logmessages(folder, 5).empty());
    EXPECT_EQ(driftstate.driftweight, 0);
    EXPECT_NEAR(static_cast<double>(driftstate.lastsynctime - systemtimefloat()), 0, 0.02);
}

TEST_F(DriftTest, CorrectionAccruesOnlyWhenValidAndApplied)
{
    driftstate.drift = 0.001L;
    driftstate.lastcorrectiontime = monotimefloat();
    clock.advance(10);
    EXPECT_EQ(driftcorrection(false), 0);
    driftstate.driftvalid = true;
    EXPECT_EQ(driftcorrection(false), 0);
    options.ApplyDrift = true;
    EXPECT_NEAR(static_cast<double>(driftcorrection(false)), 0.01, 0.0001);
    EXPECT_NEAR(static_cast<double>(driftcorrection(true)), 0.01, 0.0001);
    EXPECT_NEAR(static_cast<double>(driftcorrection(false)), 0, 0.000001);
}

TEST_F(DriftTest, GetTimeFloatIncludesTheAccruedCorrection)
{
    options.ApplyDrift = true;
    folder.write(driftfilename, "500\r\n 1.00000000000000E-0003\r\n");
    loaddrift();
    timefloat before = gettimefloat() - monotimefloat();
    clock.advance(100);
    timefloat after = gettimefloat() - monotimefloat();
    EXPECT_NEAR(static_cast<double>(after - before), 0.1, 0.0001);
}

TEST_F(DriftTest, EveryThirtiethIdleTickAppliesTheDrift)
{
    options.ApplyDrift = true;
    folder.write(driftfilename, "500\r\n 1.00000000000000E-0003\r\n");
    loaddrift();
    for (int i = 1; i < 30; ++i) {
        clock.advance(1);
        checksuspend();
    }
    EXPECT_TRUE(logmessages(folder, 1).empty());
    clock.advance(1);
    checksuspend();
    EXPECT_EQ(logmessages(folder, 1), std::vector<std::string>{"adjust 0.030000"});
    EXPECT_EQ(driftstate.driftapplycount, 0);
    EXPECT_NEAR(static_cast<double>(driftcorrection(false)), 0, 0.0001);
}

TEST_F(DriftTest, NoDriftAppliedWithoutApplyDrift)
{
    folder.write(driftfilename, "500\r\n 1.00000000000000E-0003\r\n");
    loaddrift();
    for (int i = 0; i < 30; ++i) {
        clock.advance(1);
        checksuspend();
    }
    EXPECT_TRUE(logmessages(folder, 1).empty());
}

// Two calls around a sleep of exactly d seconds, d seconds apart by whole
// seconds of precisetimeint: the second reading lands in the middle of its
// second.
class Suspension : public DriftTest, public ::testing::WithParamInterface<int> {
protected:
    void twocallsapart(int seconds)
    {
        checksuspend();
        timefloat fraction = precisetimefloat() - std::floor(precisetimefloat());
        clock.advance(0.5L - fraction);
        clock.suspend(seconds);
        checksuspend();
    }
};

TEST_P(Suspension, DetectedAfterMoreThanTenSeconds)
{
    int seconds = GetParam();
    driftstate.lastsynctime = 1;
    twocallsapart(seconds);
    std::vector<std::string> notices = logmessages(folder, 2);
    if (seconds <= 10) {
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(driftstate.suspendtime, 0);
        EXPECT_EQ(driftstate.lastsynctime, 1);
        return;
    }
    int32_t to = driftstate.lastchecktime;
    std::string expected = "detected suspension: from ";
    expected += std::to_string(to - seconds) + " to " + std::to_string(to) + ", duration " + std::to_string(seconds);
    EXPECT_EQ(notices, std::vector<std::string>{expected});
    EXPECT_EQ(driftstate.suspendtime, to);
    EXPECT_EQ(driftstate.lastsynctime, 0);
}

INSTANTIATE_TEST_SUITE_P(, Suspension, ::testing::Values(1, 10, 11, 3600));

TEST_F(DriftTest, NeverOnTheFirstCall)
{
    clock.suspend(3600);
    checksuspend();
    EXPECT_TRUE(logmessages(folder, 2).empty());
    EXPECT_NE(driftstate.lastchecktime, 0);
}

TEST_F(DriftTest, ForeignStepForwardCountsAsSuspension)
{
    checksuspend();
    clock.stepsystemclock(20);
    clock.advance(1);
    checksuspend();
    EXPECT_EQ(logmessages(folder, 2).size(), 1u);
}

// What the engine's ticks do: every tick checks its own lateness, an idle
// tick (no line of a cycle under way) also looks for a suspension.
void idletick(tsimulatedclock& clock)
{
    clock.advance(1);
    checktick();
    checksuspend();
}

void busytick(tsimulatedclock& clock)
{
    clock.advance(1);
    checktick();
}

struct tsuspensioncase {
    const char* name;
    void (*between)(tsimulatedclock& clock); // what happens after an idle tick, before the next
    bool suspension;
    std::vector<std::string> notices; // category 2 besides the suspension's own line
};

void PrintTo(const tsuspensioncase& c, std::ostream* out)
{
    *out << c.name;
}

class SuspensionCheck : public DriftTest, public ::testing::WithParamInterface<tsuspensioncase> { };

// Only a sleep of the machine and a step of the system clock by another
// program are suspensions; a late tick is only logged.
TEST_P(SuspensionCheck, SeesSuspensionsOnly)
{
    const tsuspensioncase& c = GetParam();
    idletick(clock);
    idletick(clock);
    c.between(clock);
    idletick(clock);
    std::vector<std::string> notices = logmessages(folder, 2);
    bool detected = !notices.empty() && notices.front().rfind("detected suspension: from ", 0) == 0;
    EXPECT_EQ(detected, c.suspension);
    EXPECT_EQ(driftstate.suspendtime != 0, c.suspension);
    if (detected)
        notices.erase(notices.begin());
    EXPECT_EQ(notices, c.notices);
}

INSTANTIATE_TEST_SUITE_P(, SuspensionCheck,
    ::testing::Values(tsuspensioncase{"MachineSleeps", [](tsimulatedclock& clock) { clock.suspend(30); }, true, {}},
        tsuspensioncase{"ForeignStepOf15s", [](tsimulatedclock& clock) { clock.stepsystemclock(15); }, true, {}},
        tsuspensioncase{"ForeignStepBackOf15s", [](tsimulatedclock& clock) { clock.stepsystemclock(-15); }, true, {}},
        tsuspensioncase{"OwnStepOf3600s", [](tsimulatedclock&) { adjustclock(3600); }, false, {}},
        tsuspensioncase{
            "LoopStalledFor20s", [](tsimulatedclock& clock) { clock.advance(20); }, false, {"tick late by 20 s"}},
        tsuspensioncase{"NameLookupBlocking12s",
            [](tsimulatedclock& clock) {
                busytick(clock);
                clock.advance(12);
                busytick(clock);
                busytick(clock);
            },
            false, {"tick late by 12 s"}},
        tsuspensioncase{"CycleOf12Lines",
            [](tsimulatedclock& clock) {
                for (int line = 0; line < 12; ++line)
                    busytick(clock);
            },
            false, {}},
        tsuspensioncase{"SleepDuringACycle",
            [](tsimulatedclock& clock) {
                busytick(clock);
                clock.suspend(30);
                busytick(clock);
            },
            true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the system keeps no count of time awake, any gap of more than 10 s
// between two idle ticks is taken for a suspension, a step of our own too.
TEST_F(DriftTest, WithoutCountsOfTimeAwakeAnyGapCounts)
{
    clock.keepsuspendclocks = false;
    idletick(clock);
    clock.advance(20);
    idletick(clock);
    ASSERT_EQ(logmessages(folder, 2).size(), 2u);
    EXPECT_EQ(logmessages(folder, 2)[0], "tick late by 20 s");
    EXPECT_EQ(logmessages(folder, 2)[1].rfind("detected suspension: from ", 0), 0u);
}

// The times of the check are 64-bit: after 2038-01-19 a suspension is seen
// and reported with its seconds as they are.
TEST_F(DriftTest, SuspensionsAfter2038AreSeen)
{
    clock.stepsystemclock(2200000000 - 1700000000);
    startsmoothclock();
    idletick(clock);
    const int64_t from = driftstate.lastchecktime;
    ASSERT_GT(from, 2199999999);
    clock.suspend(30);
    idletick(clock);
    const int64_t to = driftstate.lastchecktime;
    EXPECT_EQ(driftstate.suspendtime, to);
    EXPECT_EQ(logmessages(folder, 2),
        std::vector<std::string>{"detected suspension: from " + std::to_string(from) + " to " + std::to_string(to)
            + ", duration " + std::to_string(to - from)});
}

TEST_F(DriftTest, NoLearningAcrossASuspension)
{
    driftsync();
    clock.advance(100);
    checksuspend();
    clock.suspend(600);
    checksuspend();
    ASSERT_EQ(logmessages(folder, 2).size(), 1u);
    clock.advance(100);
    systemclockstate.adjustsincesync = 0.5L;
    driftsync();
    EXPECT_TRUE(logmessages(folder, 5).empty());
    EXPECT_EQ(driftstate.driftweight, 0);
    clock.advance(1000);
    systemclockstate.adjustsincesync = 0.01L;
    driftsync();
    EXPECT_EQ(logmessages(folder, 5).size(), 1u);
}

} // namespace
