// Whole runs of the program against good test peers: the one-shot
// synchronisation, the mean of two servers, two ports of one address, the
// time server serving the synchronised dry-run clock, and its rate limit
// across a step.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/numbertext.h"
#include "e2e/e2erun.h"
#include "e2e/peersocket.h"
#include "ntp/ntppacket.h"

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
    timefloat lag = lagof(host);
    EXPECT_NEAR(numberafter("response host=" + host + " diff="), -2.5, offsetbound(lag));
    // A loopback round trip: well under a second however busy the machine,
    // and far from anything the 2.5 s offset could make of it.
    EXPECT_GE(lag, 0);
    EXPECT_LT(lag, 1);
    EXPECT_EQ(find("response host=").category, 8);
    EXPECT_EQ(find("response LI=").category, 9);

    tlogline difference = find("difference ");
    EXPECT_EQ(difference.category, 4);
    std::string offset = difference.message.substr(11, difference.message.find(' ', 11) - 11);
    EXPECT_EQ(difference.message, "difference " + offset + "  Adjusting clock: " + offset + " secs");
    // The step is the offset to the microsecond (FineSteps is on by default).
    timefloat mean = 0;
    ASSERT_TRUE(parsefloat(offset, mean));
    EXPECT_EQ(find("adjust ").message, "adjust " + formatfixed(std::nearbyint(mean * 1000000) / 1000000, 6));
    EXPECT_EQ(find("adjust ").category, 1);
    EXPECT_EQ(find("-").category, 2);
    EXPECT_EQ(find("stopping").category, 3);

    tlogline dryrun = find("dry run: simulated clock stands ");
    EXPECT_EQ(dryrun.category, 1);
    EXPECT_LT(std::fabs(numberafter("dry run: simulated clock stands ")), residualbound(lag)) << dryrun.message;
    EXPECT_EQ(peer.stop().size(), burstrequests);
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

    const std::string firsthost = "127.0.0.1:" + porttext(first), secondhost = "::1:" + porttext(second);
    // Each server's burst gives the reply the mean takes.
    timefloat firstdiff = numberafter("burst host=" + firsthost + " diff=");
    timefloat seconddiff = numberafter("burst host=" + secondhost + " diff=");
    EXPECT_NEAR(firstdiff, 0.010, offsetbound(lagof(firsthost)));
    EXPECT_NEAR(seconddiff, 0.020, offsetbound(lagof(secondhost)));
    // The mean of the two, up to the rounding of the logged values.
    EXPECT_NEAR(numberafter("difference "), (firstdiff + seconddiff) / 2, 0.000002);
    EXPECT_NEAR(numberafter("difference "), 0.015, offsetbound((lagof(firsthost) + lagof(secondhost)) / 2));
    EXPECT_EQ(find("difference ").message.substr(0, 12), "difference +");
    EXPECT_EQ(count("debug: creating new server entry "), 2);
    EXPECT_EQ(first.stop().size(), burstrequests);
    EXPECT_EQ(second.stop().size(), burstrequests);
}

// Two lines of one address with different ports are two servers, each
// queried on its own port; a line repeated exactly shares the entry.
TEST_F(E2eCycle, TwoPortsOfOneAddressAreTwoServers)
{
    tntppeer peer(0.0, 2), other(0.06, 2);
    ASSERT_TRUE(peer.serving() && other.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    const std::string peerline = "127.0.0.1 " + porttext(peer) + "\r\n";
    writefile("servers.ini", peerline + "127.0.0.1 " + porttext(other) + "\r\n" + peerline);
    start({"--dry-run"});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);

    EXPECT_EQ(count("debug: creating new server entry 127.0.0.1 127.0.0.1"), 2);
    EXPECT_EQ(count("debug: reusing existing server entry 127.0.0.1 127.0.0.1 0"), 1);
    const std::string peerhost = "127.0.0.1:" + porttext(peer), otherhost = "127.0.0.1:" + porttext(other);
    EXPECT_EQ(count("response host=" + peerhost + " diff="), static_cast<int>(2 * burstrequests));
    EXPECT_EQ(count("response host=" + otherhost + " diff="), static_cast<int>(burstrequests));
    EXPECT_NEAR(numberafter("response host=" + otherhost + " diff="), 0.06, offsetbound(lagof(otherhost)));
    // The mean of the two entries' newest replies.
    EXPECT_NEAR(numberafter("difference "), 0.03, offsetbound(std::max(lagof(peerhost), lagof(otherhost))));
    EXPECT_EQ(peer.stop().size(), 2 * burstrequests);
    EXPECT_EQ(other.stop().size(), burstrequests);
}

} // namespace

namespace {

// The served transmit time lies offset ahead of the real clock, between the
// readings taken around the request, up to slack.
void expectservedat(const tserved& served, double offset, double slack)
{
    const double at = ntpunixseconds(served.packet + 40) - offset;
    EXPECT_GE(at, served.sent - slack);
    EXPECT_LE(at, served.received + slack);
}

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
    EXPECT_EQ(leapof(before.packet[0]), leapalarm) << "unsynchronised";
    EXPECT_EQ(modeof(before.packet[0]), modeserver) << "server mode";
    expectservedat(before, 2.5, offsettolerance);

    ASSERT_TRUE(waitforlog("-", 60));
    tserved after = askserver(port);
    ASSERT_EQ(after.length, 48);
    EXPECT_EQ(leapof(after.packet[0]), leapnone);
    EXPECT_EQ(after.packet[1], 3);
    EXPECT_EQ(std::memcmp(after.packet + 12, "\x7f\x00\x00\x01", 4), 0);
    expectservedat(after, 0.0, residualbound(lagof("127.0.0.1:" + porttext(peer))));
    EXPECT_GE(count("incoming "), 2);
}

// The rate limit runs on the monotonic clock: a client asking every two
// seconds under ServerRateLimit=1 from before the first step, a step of
// -600 s, is answered normally after the step as before it.
TEST_F(E2eCycle, TheRateLimitHoldsNoClientBackAfterAStepBack)
{
    uint16_t port = freeport();
    ASSERT_NE(port, 0);
    tntppeer peer(0.0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini",
        "Server=1\r\nServerInterface=127.0.0.1\r\nServerRateLimit=1\r\nServerPort=" + std::to_string(port) + "\r\n");
    serveron({&peer});
    start({"--dry-run=+600"});
    ASSERT_TRUE(waitforlog("starting", 30));
    int32_t answered = 0;
    int32_t afterstep = 0;
    int32_t kisses = 0;
    for (int32_t asked = 0; asked < 40 && afterstep < 4; ++asked) {
        const tserved served = askserver(port);
        if (served.length == 48 && std::memcmp(served.packet + 12, "RATE", 4) == 0)
            ++kisses;
        else if (served.length == 48)
            ++answered;
        if (served.length == 48 && leapof(served.packet[0]) == leapnone)
            ++afterstep;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    EXPECT_EQ(find("adjust -").category, 1) << "stepped back";
    EXPECT_EQ(afterstep, 4);
    EXPECT_EQ(kisses, 0);
    EXPECT_GE(answered, 8);
    EXPECT_EQ(count("rate limit exceeded"), 0);
}

} // namespace

// The first synchronisation steps the clock; the next finds what is left
// (a few microseconds on loopback) and slews it, as the log says in both of
// its lines, and the run ends with its slew and its rate handed back.
TEST_F(E2eCycle, AfterTheFirstStepASmallOffsetIsSlewed)
{
    tntppeer peer(0.0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    start({"--dry-run=+0.05"});
    ASSERT_TRUE(waitforlog("adjust ", 60));
    ASSERT_TRUE(waitforlog("-", 30));
    tfinishedrun resync = runtoend({"resync"});
    EXPECT_EQ(resync.exitcode, 0) << resync.out << resync.err;
    ASSERT_TRUE(waitforlog("slew ", 30));
    tfinishedrun stopped = runtoend({"stop"});
    EXPECT_EQ(stopped.exitcode, 0) << stopped.out << stopped.err;
    ASSERT_TRUE(finish(30));
    expectinorder(messages(), {"difference -0.0", "adjust -0.0", "difference ", "slew ", "stopping"});
    EXPECT_EQ(count("adjust "), 1);
    int32_t slewed = 0;
    for (const std::string& message : messages())
        slewed += message.starts_with("difference ") && message.find("  Slewing clock: ") != std::string::npos;
    EXPECT_EQ(slewed, 1);
    EXPECT_EQ(find("slew ").category, 1);
    EXPECT_LT(std::fabs(numberafter("dry run: simulated clock stands ")), 0.002L);
}
