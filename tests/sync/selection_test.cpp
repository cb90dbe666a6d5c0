// The selection after a cycle: the mean of the valid replies, the step and
// its limits, and the state the time server then serves.
#include "sync/selection.h"

#include <cstring>

#include "clock/drift.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/options.h"
#include "nexio/md5.h"
#include "ntp/ntppacket.h"
#include "sync/cycle.h"
#include "sync/generalrandom.h"
#include "sync/outcome.h"
#include "sync/servers.h"
#include "synctest.h"

namespace {

// Entries are put straight into serverlist, so a test sets up the outcome of a polling round by
// hand and then calls evaluatecycle() for the whole decision or adjustfromreplies() for the step
// alone. The results are read back from the log categories and from the shared state: serverstate,
// syncoutcome, cycle, driftstate and systemclockstate.
class SelectionTest : public synctest {
protected:
    // An entry whose last outcome is given, with replies of these offsets
    // (and lag 0.030 s) recorded since it was last taken into account.
    tserver& addentry(const char* address, bool valid, std::initializer_list<timefloat> diffs)
    {
        tserver entry;
        entry.host = address;
        entry.port = "123";
        nexio::ipstrtobin(address, entry.address);
        entry.addrtext = nexio::ipbintostr(entry.address);
        entry.replied = true;
        entry.rejected = !valid;
        entry.stratum = 2;
        // An empty list leaves the entry without records, so a test can add its own with other
        // lags or with the last argument false.
        for (timefloat diff : diffs)
            entry.addreply(0, 0.030L, diff);
        serverlist.servers.push_back(entry);
        // The reference is to the entry in the table, not to the local copy, so changes made
        // through it reach the code under test. Finish with it before adding another entry: a
        // container that moves its elements as it grows would leave it dangling.
        return serverlist.servers.back();
    }
};

TEST_F(SelectionTest, StepsByTheMeanOfTheValidReplies)
{
    addentry("127.0.0.1", true, {0.010L});
    addentry("127.0.0.2", true, {0.020L});
    // Both offsets lie within 0.1 s of each other, so both count: (0.010 + 0.020) / 2 = 0.015.
    evaluatecycle();
    EXPECT_EQ(
        logmessages(folder, 4), std::vector<std::string>{"difference +0.015000  Adjusting clock: +0.015000 secs"});
    EXPECT_EQ(logmessages(folder, 1), std::vector<std::string>{"adjust 0.015000"});
    EXPECT_NEAR(static_cast<double>(systemclockstate.appliedadjustment), 0.015, 1e-12);
    EXPECT_FALSE(serverstate.unsynchronised);
    EXPECT_EQ(cycle.startupcountdown, 0);
    int64_t ahead = cycle.nextsync - schedulenow();
    EXPECT_GE(ahead, 869);
    EXPECT_LE(ahead, 1178);
    // usedcount is the number of leading records already taken into account. With one record per
    // entry it goes from 0 to 1.
    for (const tserver& entry : serverlist.servers)
        EXPECT_EQ(entry.usedcount, 1);
}

// Of a burst's records the one with the shortest round trip counts, among
// those taken and not used before; its lag is the entry's.
TEST_F(SelectionTest, TakesTheNewTakenRecordWithTheShortestRoundTrip)
{
    // The records, as lag and offset, are 0.030/0.500, 0.005/0.010, 0.001/0.300 (not taken) and
    // 0.005/0.400. The third is passed over although it is the shortest, and of the two at 0.005
    // the earlier wins. So 0.010 is averaged with the other server's 0.020 to give 0.015.
    tserver& first = addentry("127.0.0.1", true, {});
    first.addreply(0, 0.030L, 0.500L);
    first.addreply(0, 0.005L, 0.010L);
    first.addreply(0, 0.001L, 0.300L, false);
    first.addreply(0, 0.005L, 0.400L);
    addentry("127.0.0.2", true, {0.020L});
    EXPECT_TRUE(adjustfromreplies());
    EXPECT_EQ(
        logmessages(folder, 4), std::vector<std::string>{"difference +0.015000  Adjusting clock: +0.015000 secs"});
    EXPECT_EQ(serverlist.servers[0].lag, 0.005L);
    // All four records count as used, including the one not taken and those that lost, so none of
    // them can be chosen in a later cycle.
    EXPECT_EQ(serverlist.servers[0].usedcount, 4);

    // The next cycle's records alone count, however short the old ones.
    restart();
    tserver& again = addentry("127.0.0.1", true, {0.040L});
    // Marks the first record as used. Of the two added after it, the one with lag 0.010 beats the
    // one with 0.020, which gives offset 0.014.
    again.usedcount = 1;
    again.addreply(0, 0.020L, 0.012L);
    again.addreply(0, 0.010L, 0.014L);
    EXPECT_EQ(chosenreply(again)->diff, 0.014L);
    // The used record now has the shortest lag of the three, yet the choice must stay the same
    // because it lies before usedcount.
    again.replies[0].lag = 0.001L;
    EXPECT_EQ(chosenreply(again)->diff, 0.014L);
    // With usedcount equal to the number of records nothing new is left, and the result is a null
    // pointer that callers have to check for.
    again.usedcount = 3;
    EXPECT_EQ(chosenreply(again), nullptr);
}

TEST_F(SelectionTest, LeavesRejectedRepliesOutForGood)
{
    addentry("127.0.0.1", true, {0.010L});
    addentry("127.0.0.2", false, {5.0L});
    EXPECT_TRUE(adjustfromreplies());
    EXPECT_EQ(
        logmessages(folder, 4), std::vector<std::string>{"difference +0.010000  Adjusting clock: +0.010000 secs"});
    // The rejected entry's record is used up as well, although its 5.0 s had no part in the mean.
    EXPECT_EQ(serverlist.servers[1].usedcount, 1);

    // Acceptable later, the entry's old record still does not count.
    serverlist.servers[1].rejected = false;
    // Both entries are acceptable now, but each has usedcount 1 and a single record, so there is
    // nothing to average and the call returns false.
    EXPECT_FALSE(adjustfromreplies());
    EXPECT_EQ(logmessages(folder, 2), std::vector<std::string>{"got no valid replies"});
}

TEST_F(SelectionTest, SetsTheLagOfEachEntryUsed)
{
    tserver& entry = addentry("127.0.0.1", true, {0.010L});
    entry.replies.back().lag = 0.042L;
    adjustfromreplies();
    EXPECT_EQ(serverlist.servers[0].lag, 0.042L);
}

TEST_F(SelectionTest, TouchesNothingWithoutAValidServer)
{
    // With no acceptable entry evaluatecycle() stops before the replies are looked at. That is why
    // usedcount stays 0 here, while a rejected entry beside a valid one has its records used up.
    addentry("127.0.0.1", false, {0.010L});
    // Starts from the opposite of the expected value, so the check below shows that the failed
    // cycle itself sets the flag. The 40 and 77 are marks that would be lost if the cycle were
    // scheduled as a good one.
    serverstate.unsynchronised = false;
    cycle.startupcountdown = 40;
    cycle.nextsync = 77;
    evaluatecycle();
    EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"got no valid response from any server"});
    EXPECT_TRUE(serverstate.unsynchronised);
    EXPECT_TRUE(logmessages(folder, 4).empty());
    EXPECT_EQ(systemclockstate.appliedadjustment, 0);
    EXPECT_EQ(cycle.startupcountdown, 40);
    EXPECT_EQ(cycle.nextsync, 77);
    EXPECT_EQ(serverlist.servers[0].usedcount, 0);
}

// An acceptable outcome without a new record has no reply of this cycle.
TEST_F(SelectionTest, StepsNotWithoutNewReplies)
{
    tserver& entry = addentry("127.0.0.1", true, {0.010L});
    // The sole record is already used, so the entry passes as a valid server but offers no reply.
    // The failure is therefore logged in category 2, not as the category 6 message for a cycle
    // without any valid server.
    entry.usedcount = 1;
    cycle.nextsync = 77;
    serverstate.unsynchronised = false;
    evaluatecycle();
    EXPECT_EQ(logmessages(folder, 2), std::vector<std::string>{"got no valid replies"});
    EXPECT_TRUE(serverstate.unsynchronised);
    EXPECT_FALSE(syncoutcome.synchronised);
    EXPECT_TRUE(logmessages(folder, 4).empty());
    EXPECT_EQ(cycle.nextsync, 77);
    EXPECT_EQ(systemclockstate.appliedadjustment, 0);
}

TEST_F(SelectionTest, HandsALargeOffsetOverWhileTheStepsAreUnlimited)
{
    addentry("127.0.0.1", true, {3 * 3600.0L});
    driftstate.unlimitedadjustment = true;
    adjustfromreplies();
    EXPECT_EQ(logmessages(folder, 4),
        std::vector<std::string>{"difference +10800.000000  Adjusting clock: +10800.000000 secs"});
    EXPECT_NEAR(static_cast<double>(systemclockstate.appliedadjustment), 10800, 1e-9);
}

// One row of the limit test. Offset and limit are in seconds, applied is the signed step the clock
// must receive, and messages are the category 4 lines in order. Two messages mean that the step
// was limited.
struct limitcase {
    timefloat offset;
    timefloat maxadjustment;
    timefloat applied;
    std::vector<std::string> messages;
};

// Once the drift is known, steps are held within MaxAdjustment.
TEST_F(SelectionTest, LimitsTheStepWhileStepsAreLimited)
{
    // The limit applies to the size of the offset and the sign is kept: -3.0 with a limit of 1.0
    // becomes -1.0. An offset exactly at the limit, such as 1.0 with 1.0 or -0.001 with 0.001, is
    // stepped in full and without the warning.
    const limitcase cases[] = {
        {5.0L, 1.0L, 1.0L,
            {"difference exceeds maxadjustment", "difference +5.000000  Adjusting clock: +1.000000 secs"}},
        {-3.0L, 1.0L, -1.0L,
            {"difference exceeds maxadjustment", "difference -3.000000  Adjusting clock: -1.000000 secs"}},
        {0.5L, 0.25L, 0.25L,
            {"difference exceeds maxadjustment", "difference +0.500000  Adjusting clock: +0.250000 secs"}},
        {1.0L, 1.0L, 1.0L, {"difference +1.000000  Adjusting clock: +1.000000 secs"}},
        {-0.5L, 1.0L, -0.5L, {"difference -0.500000  Adjusting clock: -0.500000 secs"}},
        {-0.001L, 0.001L, -0.001L, {"difference -0.001000  Adjusting clock: -0.001000 secs"}},
        {-0.25L, 0.001L, -0.001L,
            {"difference exceeds maxadjustment", "difference -0.250000  Adjusting clock: -0.001000 secs"}},
    };
    for (const limitcase& c : cases) {
        restart();
        addentry("127.0.0.1", true, {c.offset});
        // The limit and the flag are set after restart(), so that a reset there cannot undo them.
        options.MaxAdjustment = c.maxadjustment;
        driftstate.unlimitedadjustment = false;
        EXPECT_TRUE(adjustfromreplies());
        EXPECT_EQ(logmessages(folder, 4), c.messages) << static_cast<double>(c.offset);
        EXPECT_NEAR(static_cast<double>(systemclockstate.appliedadjustment), static_cast<double>(c.applied), 1e-12)
            << static_cast<double>(c.offset);
        // A limited step leaves the clock off: not synchronised.
        const bool limited = c.messages.size() == 2;
        EXPECT_EQ(syncoutcome.synchronised, !limited) << static_cast<double>(c.offset);
        EXPECT_EQ(syncoutcome.reason, limited ? "difference exceeds maxadjustment" : "")
            << static_cast<double>(c.offset);
    }
}

// evaluatecycle() sets the flag from driftvalid in both directions: a valid drift clears it, and
// without one it is set again even if it was cleared before.
TEST_F(SelectionTest, LimitsTheStepsOnceTheDriftIsValid)
{
    addentry("127.0.0.1", true, {0.010L});
    driftstate.driftvalid = true;
    evaluatecycle();
    EXPECT_FALSE(driftstate.unlimitedadjustment);

    restart();
    addentry("127.0.0.1", true, {0.010L});
    driftstate.unlimitedadjustment = false;
    evaluatecycle();
    EXPECT_TRUE(driftstate.unlimitedadjustment);
}

TEST_F(SelectionTest, DescribesOurClockFromTheServerItSynchronisedWith)
{
    // The reference fields of serverstate are filled in when this option is on, so the tests that
    // check them have to set it.
    options.Server = true;
    tserver& entry = addentry("192.0.2.1", true, {0.010L});
    entry.rootdelay = 0.010L;
    entry.rootdispersion = 0.25L;
    entry.stratum = 14;
    evaluatecycle();
    // In the 16.16 fixed point of the wire: 0x00000A3D and 0x00004000.
    EXPECT_EQ(serverstate.rootdelay, 0x0A3D / 65536.0L);
    EXPECT_EQ(serverstate.rootdispersion, 0x4000 / 65536.0L);
    // For an IPv4 server the identifier is its four address bytes in order.
    EXPECT_EQ(std::vector<uint8_t>(serverstate.refid, serverstate.refid + 4), (std::vector<uint8_t>{192, 0, 2, 1}));
    EXPECT_EQ(serverstate.stratum, 15);
    EXPECT_FALSE(serverstate.unsynchronised);
    EXPECT_NEAR(static_cast<double>(ntptofloat(serverstate.reftime) - gettimefloat()), 0, 0.01);
}

TEST_F(SelectionTest, ServesOneStratumBelowTheChosenServerAtMost15)
{
    options.Server = true;
    // Pairs of the server's stratum and the one served. At 255 a plain addition in eight bits
    // would wrap to 0, so the cap at 15 has to hold there too.
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 1}, {2, 3}, {14, 15}, {15, 15}, {255, 15}};
    for (const auto& [stratum, served] : cases) {
        restart();
        options.Server = true;
        addentry("127.0.0.1", true, {0.010L}).stratum = stratum;
        evaluatecycle();
        EXPECT_EQ(serverstate.stratum, served) << int{stratum};
    }
}

TEST_F(SelectionTest, HashesAnIpv6ReferenceIdentifier)
{
    options.Server = true;
    tserver& entry = addentry("2001:db8::1", true, {0.010L});
    uint8_t digest[16];
    // Sixteen address bytes do not fit in the four-byte identifier, so the first four bytes of
    // their MD5 digest stand in for them.
    nexio::md5buffer(entry.address.address, 16, digest);
    evaluatecycle();
    EXPECT_EQ(std::vector<uint8_t>(serverstate.refid, serverstate.refid + 4), std::vector<uint8_t>(digest, digest + 4));
}

TEST_F(SelectionTest, ChoosesTheReferenceAmongTheValidEntriesOnly)
{
    options.Server = true;
    for (int i = 0; i < 20; ++i) {
        restart();
        options.Server = true;
        // The reference is picked with the general random generator, so various seeds are tried.
        // Picking a rejected entry would show as stratum 8 or 10 instead of 3.
        seedgeneralrandom(static_cast<uint64_t>(i));
        addentry("127.0.0.1", false, {0.010L}).stratum = 7;
        addentry("127.0.0.2", true, {0.010L}).stratum = 2;
        addentry("127.0.0.3", false, {0.010L}).stratum = 9;
        evaluatecycle();
        EXPECT_EQ(serverstate.stratum, 3) << i;
        EXPECT_EQ(serverstate.refid[3], 2) << i;
    }
}

TEST_F(SelectionTest, KeepsTheServedRootDispersionWithoutAPositiveOne)
{
    options.Server = true;
    serverstate.rootdispersion = fixedtoseconds(0x12345678);
    // Neither zero nor a negative dispersion may replace the served value. Both entries are like
    // this, so the result does not depend on which one becomes the reference.
    addentry("127.0.0.1", true, {0.010L}).rootdispersion = 0;
    addentry("127.0.0.2", true, {0.010L}).rootdispersion = -0.5L;
    evaluatecycle();
    EXPECT_EQ(serverstate.rootdispersion, fixedtoseconds(0x12345678));
}

TEST_F(SelectionTest, ServesNothingNewWhenTheServerIsOff)
{
    addentry("192.0.2.1", true, {0.010L}).rootdelay = 0.010L;
    evaluatecycle();
    // The clock is still stepped with the server off. What stays at its starting value is the
    // description handed to clients.
    EXPECT_EQ(logmessages(folder, 4).size(), 1u);
    tserverstate start;
    start.unsynchronised = false;
    EXPECT_EQ(std::memcmp(&serverstate.refid, &start.refid, 4), 0);
    EXPECT_EQ(serverstate.rootdelay, 0u);
    EXPECT_EQ(serverstate.rootdispersion, 0u);
    EXPECT_EQ(serverstate.stratum, 0);
    EXPECT_EQ(serverstate.reftime, 0u);
}

// One server 10 s off among three cannot move the clock: the step is the mean
// of the other two, and the third is named and kept from the reference.
TEST_F(SelectionTest, FalsetickerIsLeftOutOfTheMean)
{
    for (int i = 0; i < 10; ++i) {
        restart();
        options.Server = true;
        seedgeneralrandom(static_cast<uint64_t>(i));
        addentry("127.0.0.1", true, {0.010L});
        addentry("127.0.0.2", true, {0.020L});
        // The median of 0.010, 0.020 and 10.0 is 0.020, so two of three agree. Stratum 9 marks the
        // third: as the reference it would make the served stratum 10.
        addentry("127.0.0.3", true, {10.0L}).stratum = 9;
        evaluatecycle();
        EXPECT_EQ(logmessages(folder, 4),
            (std::vector<std::string>{"falseticker 127.0.0.3 offset +10.000000 left out",
                "difference +0.015000  Adjusting clock: +0.015000 secs"}))
            << i;
        // The entry came in as valid; the selection itself sets rejected, which also bars it from
        // the choice of reference.
        EXPECT_TRUE(serverlist.servers[2].rejected);
        EXPECT_EQ(serverstate.stratum, 3) << i;
        EXPECT_TRUE(syncoutcome.synchronised);
    }
}

struct falsetickercase {
    std::vector<timefloat> offsets;
    std::vector<std::string> offsetlines; // the category-4 lines
};

// The servers agree when a strict majority lies within 0.1 s of their median
// (of an even count the lower middle offset): those outside are left out.
// Without such a majority nothing is stepped.
TEST_F(SelectionTest, StepsOnlyWhenAMajorityOfTheServersAgrees)
{
    const std::string disagree = "servers disagree: ";
    // An offset exactly 0.1 s from the median still agrees, while 0.1001 leaves one of two, which
    // is no strict majority. For 0, 0.05, 0.2 and 0.25 the lower middle is 0.05 and two of four
    // agree, so again no step. In the last row the median is 1.08 and three of five agree, with
    // mean (1.0 + 1.08 + 1.16) / 3 = 1.08.
    const falsetickercase cases[] = {
        {{5.3L}, {"difference +5.300000  Adjusting clock: +5.300000 secs"}},
        {{0.0L, 0.1L}, {"difference +0.050000  Adjusting clock: +0.050000 secs"}},
        {{0.0L, 0.1001L}, {disagree + "127.0.0.1 0.000000, 127.0.0.2 +0.100100, no step"}},
        {{0.0L, 5.3L}, {disagree + "127.0.0.1 0.000000, 127.0.0.2 +5.300000, no step"}},
        {{0.0L, 5.0L, 10.0L}, {disagree + "127.0.0.1 0.000000, 127.0.0.2 +5.000000, 127.0.0.3 +10.000000, no step"}},
        {{0.0L, 0.05L, 0.2L, 0.25L},
            {disagree + "127.0.0.1 0.000000, 127.0.0.2 +0.050000, 127.0.0.3 +0.200000, 127.0.0.4 +0.250000, no step"}},
        {{0.01L, 0.02L, 5.3L},
            {"falseticker 127.0.0.3 offset +5.300000 left out",
                "difference +0.015000  Adjusting clock: +0.015000 secs"}},
        {{0.01L, 0.02L, 0.03L, -8.0L},
            {"falseticker 127.0.0.4 offset -8.000000 left out",
                "difference +0.020000  Adjusting clock: +0.020000 secs"}},
        {{1.0L, 1.08L, 1.16L, 1.5L, -3.0L},
            {"falseticker 127.0.0.4 offset +1.500000 left out", "falseticker 127.0.0.5 offset -3.000000 left out",
                "difference +1.080000  Adjusting clock: +1.080000 secs"}},
    };
    for (const falsetickercase& c : cases) {
        restart();
        int n = 0;
        for (timefloat offset : c.offsets) {
            const std::string address = "127.0.0." + std::to_string(++n);
            addentry(address.c_str(), true, {offset});
        }
        cycle.nextsync = 77;
        evaluatecycle();
        const std::string name = c.offsetlines.back();
        EXPECT_EQ(logmessages(folder, 4), c.offsetlines) << name;
        // The expected outcome is read from the message itself: a row whose last line starts with
        // the disagreement text must leave the clock and the schedule alone.
        const bool stepped = !name.starts_with(disagree);
        EXPECT_EQ(logmessages(folder, 1).size(), stepped ? 1u : 0u) << name;
        EXPECT_EQ(syncoutcome.synchronised, stepped) << name;
        EXPECT_EQ(serverstate.unsynchronised, !stepped) << name;
        if (!stepped) {
            EXPECT_EQ(syncoutcome.reason, "servers disagree") << name;
            EXPECT_EQ(cycle.nextsync, 77) << name;
            EXPECT_EQ(systemclockstate.appliedadjustment, 0) << name;
        }
    }
}

// A disagreement ends a synchronised state: the time server answers with
// the alarm until servers agree again.
TEST_F(SelectionTest, DisagreeingServersAfterAGoodCycleLeaveTheProgramUnsynchronised)
{
    options.Server = true;
    addentry("127.0.0.1", true, {0.010L});
    evaluatecycle();
    ASSERT_FALSE(serverstate.unsynchronised);
    // The first server's earlier record is used up. Without this new one the 5.3 s of the second
    // server would be the only offset, and a single server agrees with itself.
    serverlist.servers[0].addreply(0, 0.030L, 0.011L);
    addentry("127.0.0.2", true, {5.3L});
    evaluatecycle();
    EXPECT_TRUE(serverstate.unsynchronised);
    EXPECT_FALSE(syncoutcome.synchronised);
    // This is the line from the first cycle; the second adds none, as no step was made.
    EXPECT_EQ(logmessages(folder, 1).size(), 1u);
}

// A refused step leaves the cycle unsynchronised, schedules it as a failed
// one, and teaches the drift nothing.
TEST_F(SelectionTest, RefusedStepLeavesTheCycleUnsynchronised)
{
    clock.refusessetting = true;
    // A single acceptable reply would normally lead to a step, so the failure checked below comes
    // from the clock's refusal alone.
    addentry("127.0.0.1", true, {0.5L});
    serverstate.unsynchronised = false;
    cycle.startupcountdown = 40;
    cycle.nextsync = 77;
    evaluatecycle();
    EXPECT_FALSE(syncoutcome.synchronised);
    EXPECT_EQ(syncoutcome.reason, "unable to set the system clock: simulated refusal");
    EXPECT_TRUE(serverstate.unsynchronised);
    EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"unable to set the system clock: simulated refusal"});
    EXPECT_TRUE(logmessages(folder, 1).empty());
    EXPECT_EQ(cycle.startupcountdown, 40);
    EXPECT_EQ(cycle.nextsync, 77);
    // Still zero: a step that never happened must not count as a synchronisation from which drift
    // is later measured.
    EXPECT_EQ(driftstate.lastsynctime, 0);
}

} // namespace
