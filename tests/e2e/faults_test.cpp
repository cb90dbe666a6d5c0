// Whole runs of the program against peers that answer wrongly, late or not
// at all, and with server lists that name nothing usable: each failure shows
// its own log text and outcome.
#include <cmath>
#include <filesystem>

#include "base/numbertext.h"
#include "e2e/e2erun.h"

namespace {

namespace fs = std::filesystem;

using E2eFaults = te2erun;

constexpr const char* updateonce = "UpdateOnce=1\r\n";

// One UpdateOnce dry run against the peers, which must end by itself.
void runonce(te2erun& run, const std::vector<const tntppeer*>& peers, const std::string& settings = updateonce)
{
    for (const tntppeer* peer : peers)
        ASSERT_TRUE(peer->serving());
    run.writefile("valtorin.ini", settings);
    run.serveron(peers);
    run.start({"--dry-run"});
}

std::string hostof(const tntppeer& peer)
{
    return peer.addresstext() + ":" + porttext(peer);
}

// A datagram that is not the awaited reply is logged and passed over: the
// wait goes on until the reply or the time-out.
TEST_F(E2eFaults, AReplyFromAnotherPortIsRefusedAndTheLineTimesOut)
{
    tntppeer peer(0, 2, {{tpeerfault::wrongport}});
    runonce(*this, {&peer});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 1) << "a one-shot run without a valid reply fails";
    const auto& requests = peer.stop();
    ASSERT_EQ(requests.size(), 1u);
    tlogline line = find("Received reply from the wrong IP or port");
    EXPECT_EQ(line.category, 11);
    EXPECT_EQ(line.message,
        "Received reply from the wrong IP or port while waiting for a reply: sent to 127.0.0.1#" + porttext(peer)
            + " received from 127.0.0.1#" + std::to_string(requests[0].replyport));
    EXPECT_EQ(count("response host="), 0);
    EXPECT_EQ(count("timeout " + hostof(peer)), 1);
    EXPECT_EQ(find("got no valid response from any server").category, 6);
    EXPECT_EQ(count("adjust "), 0);
}

TEST_F(E2eFaults, AWrongOriginateTimestampIsReportedWithBothTimestamps)
{
    tntppeer peer(0, 2, {{tpeerfault::wrongoriginate}});
    runonce(*this, {&peer});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 1) << "a one-shot run without a valid reply fails";
    const auto& requests = peer.stop();
    ASSERT_EQ(requests.size(), 1u);
    const uint8_t* sent = requests[0].packet.data() + 40;
    const uint8_t* received = requests[0].originate.data();
    tlogline line = find("TS1 in received packet differs");
    EXPECT_EQ(line.category, 11);
    EXPECT_EQ(line.message,
        "TS1 in received packet differs: received " + hexle(received) + "." + hexle(received + 4) + ", sent "
            + hexle(sent) + "." + hexle(sent + 4));
    EXPECT_EQ(count("response host="), 0);
    EXPECT_EQ(count("timeout " + hostof(peer)), 1);
    EXPECT_EQ(count("got no valid response from any server"), 1);
}

// A short datagram is no reply: it is dropped without a word, and the line
// times out, when the next line follows.
TEST_F(E2eFaults, AShortReplyIsSilentlyDroppedAndTheLineTimesOut)
{
    tntppeer shortpeer(0.5, 2, {{tpeerfault::shortpacket}}), good(0, 2, {}, "::1");
    runonce(*this, {&shortpeer, &good});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);
    const auto& first = shortpeer.stop();
    const auto& second = good.stop();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), burstrequests);
    EXPECT_EQ(count("response host=" + hostof(shortpeer)), 0);
    EXPECT_EQ(count("response host=" + hostof(good) + " diff="), static_cast<int>(burstrequests));
    EXPECT_EQ(count("timeout " + hostof(shortpeer)), 1);
    EXPECT_EQ(count("Received reply from"), 0);
    EXPECT_EQ(count("TS1 in received packet differs"), 0);
    EXPECT_NEAR(numberafter("difference "), 0.0, offsetbound(lagof(hostof(good))));
}

// A silent server times out after TimeOut ticks, at least one, and the next
// line is queried in the same tick. The ticks are told apart by the program's
// own transmit timestamps, taken in the ticks that sent the requests: a busy
// peer's late reading of a receipt then does not count. Ticks are at least a
// second apart, so a line taken one tick later would stand at least ticks + 1
// seconds after the first.
struct tsilencecase {
    const char* timeout;
    double ticks;
};

// When the program stamped a request, by its own clock: the request's
// transmit timestamp.
double sentat(const tpeerrequest& request)
{
    const uint8_t* stamp = request.packet.data() + 40;
    const auto word = [](const uint8_t* bytes) {
        return static_cast<double>(
            (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]});
    };
    return word(stamp) + word(stamp + 4) / 4294967296.0;
}

class E2eSilence : public te2erun, public ::testing::WithParamInterface<tsilencecase> { };

TEST_P(E2eSilence, ASilentServerTimesOutAndTheNextLineFollowsInTheSameTick)
{
    tntppeer silent(0.5, 2, {{tpeerfault::silent}}), good(0, 2, {}, "::1");
    runonce(*this, {&silent, &good}, std::string(updateonce) + "TimeOut=" + GetParam().timeout + "\r\n");
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);
    const auto& first = silent.stop();
    const auto& second = good.stop();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), burstrequests);
    const double apart = sentat(second[0]) - sentat(first[0]);
    EXPECT_GT(apart, GetParam().ticks - 0.5);
    EXPECT_LT(apart, GetParam().ticks + 1);
    tlogline timeout = find("timeout ");
    EXPECT_EQ(timeout.category, 6);
    EXPECT_EQ(timeout.message, "timeout " + hostof(silent));
    EXPECT_EQ(count("timeout "), 1);
    EXPECT_NEAR(numberafter("difference "), 0.0, offsetbound(lagof(hostof(good))));
}

INSTANTIATE_TEST_SUITE_P(Timeouts, E2eSilence,
    ::testing::Values(tsilencecase{"3", 3}, tsilencecase{"0", 1}, tsilencecase{"-2", 1}), [](const auto& info) {
        std::string timeout = info.param.timeout;
        return "Timeout" + (timeout[0] == '-' ? "Minus" + timeout.substr(1) : timeout);
    });

TEST_F(E2eFaults, ASilentOnlyServerLeavesNoValidResponseAndTheRunStillEnds)
{
    tntppeer silent(0, 2, {{tpeerfault::silent}});
    runonce(*this, {&silent});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 1) << "a one-shot run without a valid reply fails";
    expectinorder(messages(),
        {"starting", "resolve ", "timeout " + hostof(silent), "got no valid response from any server", "-", "stopping",
            "dry run: "});
    EXPECT_EQ(count("adjust "), 0);
    EXPECT_EQ(count("difference "), 0);
}

TEST_F(E2eFaults, AReplyOverMaxLagIsLoggedButIgnored)
{
    tntppeer late(0, 2, {{.fault = tpeerfault::late, .latency = 0.8}});
    runonce(*this, {&late});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 1) << "a one-shot run without a valid reply fails";
    EXPECT_EQ(count("response host=" + hostof(late) + " diff="), static_cast<int>(burstrequests));
    tlogline ignored = find("info: response ignored, lag > maxlag");
    EXPECT_EQ(ignored.category, 2);
    EXPECT_EQ(ignored.message, "info: response ignored, lag > maxlag");
    EXPECT_EQ(count("got no valid response from any server"), 1);
    EXPECT_EQ(count("adjust "), 0);
}

// Replies that pass the checks but describe an unusable clock are logged and
// left out of the mean: the mean is that of the good server alone.
class E2eUnusable : public te2erun, public ::testing::WithParamInterface<tpeerfault> { };

TEST_P(E2eUnusable, AnUnusableReplyStaysOutOfTheMean)
{
    tntppeer bad(1.0, 2, {{GetParam()}}), good(0, 2, {}, "::1");
    runonce(*this, {&bad, &good});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);
    EXPECT_EQ(count("response host=" + hostof(bad) + " diff="), 1);
    EXPECT_EQ(count("response host=" + hostof(good) + " diff="), static_cast<int>(burstrequests));
    EXPECT_NEAR(numberafter("difference "), 0.0, offsetbound(lagof(hostof(good))));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, E2eUnusable, ::testing::Values(tpeerfault::alarm, tpeerfault::zerotransmit), [](const auto& info) {
        return info.param == tpeerfault::alarm ? std::string("Leap3") : std::string("ZeroTransmit");
    });

// A RATE kiss holds its server for UpdateFrequency (64 s here): the next
// cycle, 64 s after the first while the start-up countdown runs, asks it
// again only once the hold is over, or skips it and the one after asks.
TEST_F(E2eFaults, AKissCodeRateHoldsTheServerForTheInterval)
{
    tntppeer peer(0.25, 2, {{tpeerfault::kiss, "RATE"}, {tpeerfault::none}});
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "UpdateFrequency=64\r\n");
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("adjust ", 240));
    EXPECT_EQ(find("response LI=0 Stratum=0 RootID=RATE").category, 9);
    expectinorder(messages(),
        {"response LI=0 Stratum=0 RootID=RATE", "got no valid response from any server", "-", "resolve ",
            "response host=" + hostof(peer), "difference +0.2", "adjust 0.2"});
    EXPECT_EQ(count("Access denied earlier by "), 0);
    killchild(child);
    const std::vector<tpeerrequest> requests = peer.stop();
    ASSERT_EQ(requests.size(), 1 + burstrequests);
    EXPECT_GE(requests[1].receivedat - requests[0].receivedat, 63.0);
}

TEST_F(E2eFaults, AKissCodeDenyEndsAllQueriesToThatServer)
{
    tntppeer peer(0, 2, {{tpeerfault::kiss, "DENY"}});
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("Access denied earlier by ", 120));
    tlogline denied = find("Access denied earlier by ");
    EXPECT_EQ(denied.category, 2);
    EXPECT_EQ(denied.message, "Access denied earlier by 127.0.0.1, not trying");
    EXPECT_EQ(find("response LI=0 Stratum=0 RootID=DENY").category, 9);
    killchild(child);
    EXPECT_EQ(peer.stop().size(), 1u);
}

// servers.ini missing, empty or blank: no server is queried, and a one-shot
// run ends after that first cycle, unsynchronised, with exit code 1.
class E2eNoServers : public te2erun, public ::testing::WithParamInterface<const char*> { };

TEST_P(E2eNoServers, NoServersDefinedEndsAOneShotRunWithExitCodeOne)
{
    writefile("valtorin.ini", updateonce);
    if (std::string(GetParam()) != "missing")
        writefile("servers.ini", GetParam());
    start({"--dry-run"});
    ASSERT_TRUE(finish(60)) << "the one-shot run did not end";
    EXPECT_EQ(child.exitcode, 1);
    EXPECT_EQ(find("no servers defined in servers.ini").category, 6);
    EXPECT_EQ(count("resolve "), 0);
    expectinorder(messages(), {"starting", "no servers defined in servers.ini", "stopping"});
}

INSTANTIATE_TEST_SUITE_P(
    Lists, E2eNoServers, ::testing::Values("missing", "", " \r\n\t\r\n\r\n"), [](const auto& info) {
        return std::string(info.index == 0 ? "Missing" : info.index == 1 ? "Empty" : "Blank");
    });

// An unresolvable name costs one tick and no time-out. The name is looked up
// through a resolver that can only ask 127.0.0.1, so nothing leaves the machine.
TEST_F(E2eFaults, AnUnresolvableNameIsSkippedForThisCycle)
{
    tntppeer good(0, 2);
    ASSERT_TRUE(good.serving());
    writefile("valtorin.ini", updateonce);
    writefile("servers.ini", "valtorin-unresolvable.invalid\r\n" + good.addresstext() + " " + porttext(good) + "\r\n");
    fs::path binary = folder / fs::path(VALTORIN_BINARY).filename();
    fs::copy_file(VALTORIN_BINARY, binary);
    std::string reason;
    if (!startwithloopbackresolver(binary.string(), {"--dry-run"}, folder.string(), child, reason))
        GTEST_SKIP() << reason;
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);
    tlogline warning = find("Warning: unable to resolve ");
    EXPECT_EQ(warning.category, 6);
    EXPECT_EQ(warning.message, "Warning: unable to resolve valtorin-unresolvable.invalid");
    EXPECT_EQ(count("timeout "), 0);
    EXPECT_EQ(count("debug: creating new server entry "), 1);
    EXPECT_NEAR(find("resolve " + good.addresstext()).seconds - warning.seconds, 1, 1);
    EXPECT_EQ(count("response host=" + hostof(good) + " diff="), static_cast<int>(burstrequests));
}

} // namespace
