// Whole runs of the program that the system stops or suspends (POSIX only):
// SIGTERM and SIGINT end it in order, SIGHUP is ignored, and a SIGSTOP of
// 12 s looks to the program like a suspension of the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "config/numbertext.h"
#include "e2e/e2erun.h"

namespace {

// Waits at most seconds until the peer has seen count requests.
bool waitforrequests(const tntppeer& peer, int32_t count, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (peer.requestcount() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class E2eStopSignal : public te2erun, public ::testing::WithParamInterface<int> { };

TEST_P(E2eStopSignal, AStopSignalInTheMiddleOfACycleStopsInOrder)
{
    tntppeer silent(0, 2, {{tpeerfault::silent}});
    ASSERT_TRUE(silent.serving());
    writefile("valtorin.ini", "TimeOut=20\r\n");
    serveron({&silent});
    start({"--dry-run"});
    ASSERT_TRUE(waitforrequests(silent, 1, 60));
    pid_t pid = static_cast<pid_t>(child.id);
    kill(pid, SIGHUP);
    EXPECT_FALSE(finish(1)) << "SIGHUP ended the program";
    kill(pid, GetParam());
    ASSERT_TRUE(finish(30));
    EXPECT_EQ(child.exitcode, 0);
    expectinorder(messages(), {"starting", "resolve ", "stopping", "dry run: "});
    EXPECT_EQ(count("timeout "), 0);
    EXPECT_EQ(count("-"), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "valtorin_drift.txt"));
}

INSTANTIATE_TEST_SUITE_P(Signals, E2eStopSignal, ::testing::Values(SIGTERM, SIGINT),
    [](const auto& info) { return std::string(info.param == SIGTERM ? "SigTerm" : "SigInt"); });

using E2eSuspend = te2erun;

// After a synchronised start the countdown stands at 0; a suspension restarts
// it, so the cycle after it is scheduled 64 s ahead even though UpdateFrequency
// would allow up to 74 s. That cycle fails (the peer has gone silent), so
// nothing replaces the 64 s.
TEST_F(E2eSuspend, ASuspensionRestartsTheCountdownAndSchedulesTheNextCycle64sAhead)
{
    tntppeer peer(0.1, 2, {{tpeerfault::none}, {tpeerfault::silent}});
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "UpdateFrequency=64\r\n");
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("-", 60));
    EXPECT_EQ(count("adjust 0.1"), 1);
    // Idle ticks check for suspensions again from the tick after the cycle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pid_t pid = static_cast<pid_t>(child.id);
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(12));
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitforlog("detected suspension: from ", 10));
    tlogline suspension = find("detected suspension: from ");
    EXPECT_EQ(suspension.category, 2);
    timefloat duration = 0;
    std::string message = suspension.message;
    ASSERT_TRUE(parsefloat(message.substr(message.find(", duration ") + 11), duration)) << message;
    // The 12 s stopped, plus up to a second on either side between ticks.
    EXPECT_GE(duration, 11);
    EXPECT_LE(duration, 14);

    ASSERT_TRUE(waitforrequests(peer, 3, 200));
    killchild(child);
    const auto& requests = peer.stop();
    EXPECT_NEAR(requests[2].receivedat - requests[1].receivedat, 64, 1.5);
    EXPECT_EQ(count("got no valid response from any server"), 1);
}

} // namespace
