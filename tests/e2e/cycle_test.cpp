// Whole runs of the program against good test peers: the one-shot
// synchronisation, the mean of two servers, a shared server entry, and the
// time server serving the synchronised dry-run clock.
#include <cmath>
#include <cstring>

#include "config/numbertext.h"
#include "e2e/e2erun.h"
#include "e2e/peersocket.h"

namespace {

using E2eCycle = te2erun;

TEST_F(E2eCycle, UpdateOnceStepsTheDryRunClockByThePeersOffset)
{
    tntppeer peer(0.0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&peer});
    start({"--dry-run=+2.5"});
    ASSERT_TRUE(finish(90)) << "the run did not end by itself";
    EXPECT_EQ(child.exitcode, 0);

    std::string host = "127.0.0.1:" + porttext(peer);
    expectinorder(messages(),
        {"starting", "resolve 127.0.0.1 127.0.0.1", "debug: creating new server entry 127.0.0.1 127.0.0.1",
            "response host=" + host + " diff=", "response LI=0 Stratum=2 RootID=127.0.0.1", "difference -2.",
            "adjust -2.", "-", "stopping", "dry run: "});
    // The first request goes out on the 16th tick after the start.
    EXPECT_NEAR(find("resolve ").seconds - find("starting").seconds, 16, 1);
    EXPECT_NEAR(numberafter("response host=" + host + " diff="), -2.5, offsettolerance);
    tlogline response = find("response host=");
    timefloat lag = 1;
    ASSERT_TRUE(parsefloat(response.message.substr(response.message.find(" lag=") + 5), lag));
    EXPECT_LT(lag, 0.05);
    EXPECT_EQ(find("response host=").category, 8);
    EXPECT_EQ(find("response LI=").category, 9);

    tlogline difference = find("difference ");
    EXPECT_EQ(difference.category, 4);
    std::string offset = difference.message.substr(11, difference.message.find(' ', 11) - 11);
    EXPECT_EQ(difference.message, "difference " + offset + "  Adjusting clock: " + offset + " secs");
    // The step is the offset in whole milliseconds: "adjust -2.500000" on a
    // quiet machine.
    timefloat mean = 0;
    ASSERT_TRUE(parsefloat(offset, mean));
    EXPECT_EQ(find("adjust ").message, "adjust " + formatfixed(std::nearbyint(mean * 1000) / 1000, 6));
    EXPECT_EQ(find("adjust ").category, 1);
    EXPECT_EQ(find("-").category, 2);
    EXPECT_EQ(find("stopping").category, 3);

    tlogline dryrun = find("dry run: simulated clock stands ");
    EXPECT_EQ(dryrun.category, 1);
    EXPECT_LT(std::fabs(numberafter("dry run: simulated clock stands ")), residualtolerance) << dryrun.message;
    EXPECT_EQ(peer.stop().size(), 1u);
}

TEST_F(E2eCycle, TwoPeersGiveTheMeanOfTheirOffsets)
{
    tntppeer first(0.010, 2), second(0.020, 3, {}, "::1");
    ASSERT_TRUE(first.serving() && second.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&first, &second});
    start({"--dry-run"});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);

    timefloat firstdiff = numberafter("response host=127.0.0.1:" + porttext(first) + " diff=");
    timefloat seconddiff = numberafter("response host=::1:" + porttext(second) + " diff=");
    EXPECT_NEAR(firstdiff, 0.010, offsettolerance);
    EXPECT_NEAR(seconddiff, 0.020, offsettolerance);
    // The mean of the two, up to the rounding of the logged values.
    EXPECT_NEAR(numberafter("difference "), (firstdiff + seconddiff) / 2, 0.000002);
    EXPECT_NEAR(numberafter("difference "), 0.015, offsettolerance);
    EXPECT_EQ(find("difference ").message.substr(0, 12), "difference +");
    EXPECT_EQ(count("debug: creating new server entry "), 2);
    EXPECT_EQ(first.stop().size(), 1u);
    EXPECT_EQ(second.stop().size(), 1u);
}

TEST_F(E2eCycle, TwoLinesOfOneAddressShareAnEntryAndTheFirstPort)
{
    tntppeer peer(0.0, 2), other(5.0, 2);
    ASSERT_TRUE(peer.serving() && other.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&peer, &other});
    start({"--dry-run"});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);

    EXPECT_EQ(count("debug: creating new server entry 127.0.0.1 127.0.0.1"), 1);
    EXPECT_EQ(count("debug: reusing existing server entry 127.0.0.1 127.0.0.1 0"), 1);
    EXPECT_EQ(count("response host=127.0.0.1:" + porttext(peer) + " diff="), 2);
    // Only the newest reply of the shared entry counts, and it came from the first port.
    EXPECT_NEAR(numberafter("difference "), 0.0, offsettolerance);
    EXPECT_EQ(peer.stop().size(), 2u);
    EXPECT_EQ(other.stop().size(), 0u);
}

} // namespace

namespace {

// With the time server on, the dry run serves its simulated clock: flagged
// unsynchronised before the first step, and after it the stepped time at the
// peer's stratum plus one.
TEST_F(E2eCycle, TheTimeServerServesTheDryRunClock)
{
    uint16_t port = freeport();
    ASSERT_NE(port, 0);
    tntppeer peer(0.0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "Server=1\r\nServerInterface=127.0.0.1\r\nServerPort=" + std::to_string(port) + "\r\n");
    serveron({&peer});
    start({"--dry-run=+2.5"});
    ASSERT_TRUE(waitforlog("starting", 30));

    tserved before = askserver(port);
    ASSERT_EQ(before.length, 48);
    EXPECT_EQ(before.packet[0] >> 6, 3) << "unsynchronised";
    EXPECT_EQ(before.packet[0] & 7, 4) << "server mode";
    EXPECT_NEAR(ntpunixseconds(before.packet + 40) - realnow(), 2.5, 0.05);

    ASSERT_TRUE(waitforlog("-", 60));
    tserved after = askserver(port);
    ASSERT_EQ(after.length, 48);
    EXPECT_EQ(after.packet[0] >> 6, 0);
    EXPECT_EQ(after.packet[1], 3);
    EXPECT_EQ(std::memcmp(after.packet + 12, "\x7f\x00\x00\x01", 4), 0);
    EXPECT_NEAR(ntpunixseconds(after.packet + 40) - realnow(), 0.0, 0.05);
    EXPECT_GE(count("incoming "), 2);
}

} // namespace
