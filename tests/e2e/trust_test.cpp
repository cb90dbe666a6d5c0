// Whole runs in which nothing from outside may fool the clock or the time
// server: a clock that refuses to be set, a server that stops answering or
// whose name stops resolving after a good cycle (the program must then say
// it is unsynchronised, LI 3), and replies whose timestamps lie in another
// NTP era than ours, before, across and after 2036-02-07 and after 2038.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "base/numbertext.h"
#include "e2e/e2erun.h"
#include "ntp/ntppacket.h"
#include "shell/process/dryrun.h"

namespace {

namespace fs = std::filesystem;

using E2eTrust = te2erun;
using E2eOutage = te2erun;

// The time server on a free loopback port, and cycles 64 s apart.
std::string serversettings(uint16_t port)
{
    return "Server=1\r\nServerInterface=127.0.0.1\r\nServerPort=" + std::to_string(port) + "\r\nUpdateFrequency=64\r\n";
}

int leapserved(uint16_t port)
{
    tserved served = askserver(port);
    return served.length == 48 ? leapof(served.packet[0]) : -1;
}

// The step is refused: said once, no correction, the smooth clock stays on
// the (unmoved) system clock, and the time server keeps the alarm.
TEST_F(E2eTrust, ARefusingClockIsSaidOnceAndLeavesTheServerUnsynchronised)
{
    const uint16_t port = freeport();
    ASSERT_NE(port, 0);
    tntppeer peer(0.0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", serversettings(port));
    serveron({&peer});
    setchildenvironment(dryrunrefusalvariable, "1");
    start({"--dry-run=+2.5"});
    setchildenvironment(dryrunrefusalvariable, "0");
    ASSERT_TRUE(waitforlog("-", 90));
    tlogline refused = find("unable to set the system clock: ");
    EXPECT_EQ(refused.category, 6);
    EXPECT_EQ(refused.message, std::string("unable to set the system clock: ") + tdryrunclock::refusaltext);
    EXPECT_EQ(count("unable to set the system clock: "), 1);
    EXPECT_EQ(count("correction "), 0);
    EXPECT_EQ(count("adjust "), 0);
    expectinorder(messages(), {"response host=", "difference -2.", "unable to set the system clock: ", "-"});
    tserved served = askserver(port);
    ASSERT_EQ(served.length, 48);
    EXPECT_EQ(leapof(served.packet[0]), leapalarm);
    EXPECT_NEAR(ntpunixseconds(served.packet + 40) - realnow(), 2.5, 0.05);
    killchild(child);
}

// After a cycle in which the server answered, nothing listens on its port:
// the next cycle has its failure line (a refused read on Linux, a time-out
// where the system reports no refusal) and leaves the program unsynchronised.
TEST_F(E2eTrust, ARefusingServerAfterAGoodCycleLeavesTheNextCycleUnsynchronised)
{
    const uint16_t port = freeport();
    ASSERT_NE(port, 0);
    auto peer = std::make_unique<tntppeer>(0.0, 2);
    ASSERT_TRUE(peer->serving());
    const std::string host = peer->addresstext() + ":" + porttext(*peer);
    writefile("valtorin.ini", serversettings(port));
    serveron({peer.get()});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("-", 90));
    EXPECT_EQ(leapserved(port), leapnone);
    peer.reset();
    ASSERT_TRUE(waitforlog("-", 120, 2));
    EXPECT_EQ(count("no answer from " + host + ": ") + count("timeout " + host), 1);
    EXPECT_EQ(count("got no valid response from any server"), 1);
    EXPECT_EQ(leapserved(port), leapalarm);
    killchild(child);
}

// A name that resolves for the first cycle (through the test's own hosts
// file) and no longer for the next one leaves that cycle unsynchronised.
TEST_F(E2eOutage, ANameThatStopsResolvingLeavesTheNextCycleUnsynchronised)
{
    const uint16_t port = freeport();
    ASSERT_NE(port, 0);
    tntppeer peer(0.0, 2);
    ASSERT_TRUE(peer.serving());
    const std::string hosts = loopbackhostsfile(folder.string());
    if (hosts.empty())
        GTEST_SKIP()
            << "no hosts file of the test's own here: the ctest entry ending in .LoopbackResolver arranges one";
    const std::string localhost = "127.0.0.1 localhost\n::1 localhost\n";
    std::ofstream(hosts) << "127.0.0.1 valtorin-peer.test\n" << localhost;
    writefile("valtorin.ini", serversettings(port));
    writefile("servers.ini", "valtorin-peer.test " + porttext(peer) + "\r\n");
    fs::path binary = folder / fs::path(VALTORIN_BINARY).filename();
    fs::copy_file(VALTORIN_BINARY, binary);
    std::string reason;
    if (!startwithloopbackresolver(binary.string(), {"--dry-run"}, folder.string(), child, reason))
        GTEST_SKIP() << reason;
    ASSERT_TRUE(waitforlog("-", 90));
    EXPECT_EQ(count("response host=valtorin-peer.test:" + porttext(peer) + " diff="), static_cast<int>(burstrequests));
    EXPECT_EQ(leapserved(port), leapnone);
    // Rewritten in place: the file stays the one bound over the system's.
    std::ofstream(hosts, std::ios::trunc) << localhost;
    ASSERT_TRUE(waitforlog("-", 120, 2));
    expectinorder(messages(),
        {"response host=", "-", "Warning: unable to resolve valtorin-peer.test",
            "got no valid response from any server", "-"});
    EXPECT_EQ(find("got no valid response from any server").category, 6);
    EXPECT_EQ(leapserved(port), leapalarm);
    killchild(child);
    EXPECT_EQ(peer.stop().size(), burstrequests);
}

// A server 5 s off whose reply fails one of RFC 4330's checks: the reply is
// logged with the reason, and a one-shot run steps nothing and fails.
struct tunusableserver {
    const char* name;
    uint8_t stratum;
    tpeerfault fault;
    const char* reason;
};

class E2eHeaderChecks : public te2erun, public ::testing::WithParamInterface<tunusableserver> { };

TEST_P(E2eHeaderChecks, AReplyThatFailsACheckStepsNothing)
{
    tntppeer peer(5.0, GetParam().stratum, {{GetParam().fault}});
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(finish(90)) << "the run did not end by itself";
    EXPECT_EQ(child.exitcode, 1) << "a one-shot run without a usable reply fails";
    const std::string host = peer.addresstext() + ":" + porttext(peer);
    tlogline refused = find("response host=" + host + " not used: ");
    EXPECT_EQ(refused.category, 8);
    EXPECT_TRUE(refused.message.ends_with(GetParam().reason)) << refused.message;
    EXPECT_NEAR(numberafter("response host=" + host + " diff="), 5.0, 0.1);
    expectinorder(messages(),
        {"response host=" + host + " diff=", "response host=" + host + " not used: ",
            "got no valid response from any server", "-", "stopping"});
    EXPECT_EQ(count("difference "), 0);
    EXPECT_EQ(count("adjust "), 0);
    EXPECT_NEAR(numberafter("dry run: simulated clock stands "), 0, residualtolerance);
    EXPECT_EQ(peer.stop().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, E2eHeaderChecks,
    ::testing::Values(tunusableserver{"Stratum16", 16, tpeerfault::none, "stratum 16 is not 1 to 15"},
        tunusableserver{"RootDispersion100s", 2, tpeerfault::dispersed, "s is not below 1.5 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Servers on ports of 127.0.0.1 (each port is a server of its own), one of
// them possibly silent or lying by 5.3 s: the clock is stepped only by
// servers a majority of which agrees.
struct tagreement {
    const char* name;
    std::vector<double> offsets; // one server each; NaN: silent
    double step; // NaN: none
    int32_t falsetickers;
};

class E2eAgreement : public te2erun, public ::testing::WithParamInterface<tagreement> { };

TEST_P(E2eAgreement, TheClockIsSteppedOnlyByServersThatAgree)
{
    std::vector<std::unique_ptr<tntppeer>> peers;
    std::vector<const tntppeer*> listed;
    for (double offset : GetParam().offsets) {
        std::vector<tpeeranswer> answers;
        if (std::isnan(offset))
            answers.push_back({tpeerfault::silent});
        peers.push_back(std::make_unique<tntppeer>(std::isnan(offset) ? 0 : offset, 2, answers));
        ASSERT_TRUE(peers.back()->serving());
        listed.push_back(peers.back().get());
    }
    // A busy machine must not make an honest reply late or slow, leaving the
    // liar alone.
    writefile("valtorin.ini", "UpdateOnce=1\r\nMaxLag=5\r\n");
    serveron(listed);
    start({"--dry-run"});
    ASSERT_TRUE(finish(90)) << "the run did not end by itself";
    EXPECT_EQ(count("falseticker "), GetParam().falsetickers);
    if (!std::isnan(GetParam().step)) {
        EXPECT_EQ(child.exitcode, 0);
        EXPECT_EQ(count("servers disagree: "), 0);
        EXPECT_NEAR(numberafter("difference "), GetParam().step, 0.05);
        EXPECT_NEAR(numberafter("dry run: simulated clock stands "), GetParam().step, 0.05);
    } else {
        EXPECT_EQ(child.exitcode, 1) << "a one-shot run whose servers disagree fails";
        tlogline disagree = find("servers disagree: ");
        EXPECT_EQ(disagree.category, 4);
        EXPECT_NE(disagree.message.find(" +5."), std::string::npos) << disagree.message;
        EXPECT_TRUE(disagree.message.ends_with(", no step")) << disagree.message;
        EXPECT_EQ(count("difference "), 0);
        EXPECT_EQ(count("adjust "), 0);
        EXPECT_NEAR(numberafter("dry run: simulated clock stands "), 0, residualtolerance);
    }
}

const double none = std::nan("");

INSTANTIATE_TEST_SUITE_P(Servers, E2eAgreement,
    ::testing::Values(tagreement{"SilentHonestAndLiar", {none, 0.0, 5.3}, none, 0},
        tagreement{"TwoHonestAndLiar", {0.0, 5.3, 0.0}, 0.0, 1}, tagreement{"OneAlone", {5.3}, 5.3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// After a good cycle the server is silent for one cycle and then answers
// again: the cycle after the silent one follows 32 s after it (by the
// program's own transmit timestamps), not a whole interval later, and
// synchronises.
TEST_F(E2eOutage, AServerSilentForOneCycleIsAskedAgain32SecondsLater)
{
    const uint16_t port = freeport();
    ASSERT_NE(port, 0);
    // A good burst, then a request lost (which ends the next burst with no
    // answer), then good ones again.
    tntppeer peer(0.0, 2,
        {{tpeerfault::none}, {tpeerfault::none}, {tpeerfault::none}, {tpeerfault::none}, {tpeerfault::silent},
            {tpeerfault::none}});
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", serversettings(port));
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("-", 200, 3));
    EXPECT_EQ(leapserved(port), leapnone);
    const std::string status = readfile("valtorin_status.txt");
    killchild(child);
    const auto& requests = peer.stop();
    ASSERT_EQ(requests.size(), 2 * burstrequests + 1);
    const auto sentat = [](const tpeerrequest& request) { return ntpunixseconds(request.packet.data() + 40); };
    const double normal = sentat(requests[burstrequests]) - sentat(requests[0]);
    const double retry = sentat(requests[burstrequests + 1]) - sentat(requests[burstrequests]);
    EXPECT_GT(normal, 53);
    EXPECT_GT(retry, 31);
    EXPECT_LT(retry, 45);
    expectinorder(messages(),
        {"response host=", "-", "timeout ", "got no valid response from any server", "-", "response host=", "-"});
    EXPECT_NE(status.find("synchronised: yes\n"), std::string::npos) << status;
}

// After a good cycle servers.ini is deleted, or emptied: the next cycle
// finds no server line, and the time server answers with the alarm (LI 3)
// while the status file says why.
class E2eNoServersLater : public te2erun, public ::testing::WithParamInterface<bool> { };

TEST_P(E2eNoServersLater, NoServerLineAfterAGoodCycleLeavesTheServerUnsynchronised)
{
    const uint16_t port = freeport();
    ASSERT_NE(port, 0);
    tntppeer peer(0.0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", serversettings(port));
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("-", 90));
    EXPECT_EQ(leapserved(port), leapnone);
    if (GetParam())
        fs::remove(folder / "servers.ini");
    else
        writefile("servers.ini", "");
    ASSERT_TRUE(waitforlog("no servers defined in servers.ini", 120));
    EXPECT_EQ(find("no servers defined in servers.ini").category, 6);
    for (int probe = 0; probe < 3; ++probe)
        EXPECT_EQ(leapserved(port), leapalarm) << probe;
    const std::string status = readfile("valtorin_status.txt");
    EXPECT_NE(status.find("synchronised: no\nreason: no servers defined in servers.ini\n"), std::string::npos)
        << status;
    killchild(child);
}

INSTANTIATE_TEST_SUITE_P(Outages, E2eNoServersLater, ::testing::Values(true, false),
    [](const auto& info) { return std::string(info.param ? "Deleted" : "Emptied"); });

// Where our clock stands at the first request, in seconds from the first
// wrap of the NTP timestamps (2036-02-07 06:28:16 UTC), and how far the
// server stands ahead of it.
struct terastart {
    const char* name;
    double fromwrap;
    double serverahead;
};

class E2eEra : public te2erun, public ::testing::WithParamInterface<terastart> { };

constexpr double firstwrapunix = 2085978496; // 2^32 s after 1900, on the Unix scale
constexpr double firstrequestafter = 16; // seconds from the start to the first request

TEST_P(E2eEra, RepliesAreReadInOurOwnEra)
{
    const double dryoffset = firstwrapunix + GetParam().fromwrap - firstrequestafter - realnow();
    tntppeer peer(dryoffset + GetParam().serverahead, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&peer});
    start({"--dry-run=" + formatfixed(dryoffset, 3)});
    ASSERT_TRUE(finish(90)) << "the run did not end by itself";
    EXPECT_EQ(child.exitcode, 0);
    const std::string response = "response host=" + peer.addresstext() + ":" + porttext(peer) + " diff=";
    const std::string line = find(response).message;
    timefloat lag = 1;
    ASSERT_TRUE(parsefloat(line.substr(line.find(" lag=") + 5), lag)) << line;
    // A measured offset is off by at most half the round trip.
    const double tolerance = offsettolerance + static_cast<double>(lag) / 2;
    EXPECT_NEAR(numberafter(response), GetParam().serverahead, tolerance);
    EXPECT_NEAR(numberafter("difference "), GetParam().serverahead, tolerance);
    EXPECT_NEAR(numberafter("dry run: simulated clock stands "), dryoffset + GetParam().serverahead,
        tolerance + residualtolerance);
    EXPECT_EQ(peer.stop().size(), burstrequests);
}

INSTANTIATE_TEST_SUITE_P(Dates, E2eEra,
    ::testing::Values(terastart{"JustBeforeTheWrap", -6, 0.5}, terastart{"ServerAcrossTheWrap", -6, 10},
        terastart{"OursAcrossTheWrap", 6, -10}, terastart{"AYearAfterTheWrap", 365 * 86400.0, 0.5},
        terastart{"After2038", 2147483648.0 - firstwrapunix + 86400, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
