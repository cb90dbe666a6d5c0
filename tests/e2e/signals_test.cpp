// Whole runs of the program that the system stops or suspends (POSIX only):
// SIGTERM and SIGINT end it in order, SIGHUP is ignored, and a SIGSTOP of
// 12 s makes a late tick, which is no suspension of the machine. A storm of
// SIGUSR1 (resync) starts one cycle, and a lock file naming another process
// gets that process no signal. A name in ServerInterface that the resolver
// never answers neither hangs the start nor keeps SIGTERM from ending the run
// while it is looked up.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "base/numbertext.h"
#include "e2e/e2erun.h"
#include "e2e/nameserver.h"

namespace fs = std::filesystem;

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

class E2eInterfaceName : public te2erun, public ::testing::WithParamInterface<bool> { };

// The name server takes the lookup and never answers it (over TCP, after a
// truncated UDP answer). Stopped while it waits, the program ends in order
// at once; left alone, it gives the name up after TimeOut and five seconds,
// starts without the time server, and ends in order at the stop.
TEST_P(E2eInterfaceName, ANameInServerInterfaceThatStallsHoldsUpNeitherTheStartNorAStop)
{
    const bool stopwhilewaiting = GetParam();
    tnameserver names(tnamemode::truncating);
    ASSERT_TRUE(names.serving()) << "cannot listen on " << names.text << "#53";
    writefile("valtorin.ini", "Server=1\r\nServerPort=0\r\nServerInterface=valtorin-iface.invalid\r\n");
    writefile("servers.ini", "");
    std::filesystem::path binary = folder / std::filesystem::path(VALTORIN_BINARY).filename();
    std::filesystem::copy_file(VALTORIN_BINARY, binary);
    const std::string resolvconf = "nameserver " + names.text + "\noptions timeout:2 attempts:1\n";
    std::string reason;
    if (!startwithloopbackresolver(binary.string(), {"--dry-run"}, folder.string(), child, reason, resolvconf))
        GTEST_SKIP() << reason;
    for (int i = 0; i < 600 && names.queries("valtorin-iface") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(names.queries("valtorin-iface"), 1) << "the name was never looked up";
    if (!stopwhilewaiting) {
        ASSERT_TRUE(waitforlog("starting", 30));
    }
    kill(static_cast<pid_t>(child.id), SIGTERM);
    ASSERT_TRUE(finish(20)) << "the stop did not end the run";
    EXPECT_EQ(child.exitcode, 0);
    expectinorder(messages(), {"starting", "stopping"});
    EXPECT_EQ(count("Warning: unable to resolve valtorin-iface.invalid"), stopwhilewaiting ? 0 : 1);
    EXPECT_EQ(count("Failed to open listen port"), 0);
}

INSTANTIATE_TEST_SUITE_P(Stalls, E2eInterfaceName, ::testing::Values(true, false),
    [](const auto& info) { return std::string(info.param ? "StoppedWhileWaiting" : "GivenUp"); });

using E2eSuspend = te2erun;

// A process stopped for 12 s has not seen the machine sleep: its next tick
// is only late. Once a cycle has run, idle ticks look for suspensions, and
// this one is none.
TEST_F(E2eSuspend, AStoppedProcessSeesALateTickNotASuspension)
{
    tntppeer peer(0.1, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("-", 60));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pid_t pid = static_cast<pid_t>(child.id);
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(12));
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitforlog("tick late by ", 10));
    // The tick that follows has looked for a suspension too.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    killchild(child);
    tlogline late = find("tick late by ");
    EXPECT_EQ(late.category, 2);
    timefloat seconds = 0;
    ASSERT_TRUE(parsefloat(late.message.substr(13, late.message.find(" s") - 13), seconds)) << late.message;
    // The ticks around the stop lie at least 12 s apart, one of them due.
    EXPECT_GE(seconds, 10);
    EXPECT_EQ(count("detected suspension"), 0);
    EXPECT_EQ(count("a suspend happened"), 0);
}

} // namespace

namespace {

using E2eResyncSignal = te2erun;

// A thousand requests in a moment start one cycle, and the instance runs on.
TEST_F(E2eResyncSignal, AStormOfRequestsStartsOneCycle)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    start({"--dry-run=+2"});
    ASSERT_TRUE(waitforlog("starting", 30));
    pid_t pid = static_cast<pid_t>(child.id);
    for (int i = 0; i < 1000; ++i)
        kill(pid, SIGUSR1);
    ASSERT_TRUE(waitforrequests(peer, 1, 10));
    ASSERT_TRUE(waitforlog("-", 10));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(peer.requestcount(), static_cast<int>(burstrequests));
    EXPECT_EQ(count("resync requested"), 1);
    EXPECT_FALSE(finish(0));
}

// A request sent the moment the lock file names the process (as `valtorin
// resync` or `stop` would) finds its handler there: a resync is taken by the
// engine once it runs, a stop ends the run in order.
TEST_F(E2eResyncSignal, ARequestAsSoonAsTheLockNamesTheProcessIsHandled)
{
    for (int request : {SIGUSR1, SIGTERM}) {
        killchild(child);
        child = {};
        fs::remove(folder / "valtorin.lock");
        fs::remove(folder / "valtorin.log");
        start({"--dry-run"});
        const std::string pid = std::to_string(child.id);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (readfile("valtorin.lock") != pid + "\n" && std::chrono::steady_clock::now() < deadline)
            continue;
        ASSERT_EQ(readfile("valtorin.lock"), pid + "\n");
        kill(static_cast<pid_t>(child.id), request);
        if (request == SIGUSR1) {
            EXPECT_TRUE(waitforlog("resync requested", 30));
            EXPECT_FALSE(finish(0)) << "ended with " << child.exitcode;
        } else {
            ASSERT_TRUE(finish(30));
            EXPECT_EQ(child.exitcode, 0);
            expectinorder(messages(), {"starting", "stopping"});
        }
    }
}

// A lock file that names another process (stale, or planted) gets nothing
// signalled: this test's own process would end at a SIGUSR1.
TEST_F(E2eResyncSignal, ALockFileNamingAForeignProcessGetsNoSignal)
{
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));
    std::ofstream(folder / "valtorin.lock", std::ios::binary | std::ios::trunc) << getpid() << "\n";
    for (const char* word : {"resync", "stop"}) {
        tfinishedrun run = runtoend({word});
        EXPECT_EQ(run.exitcode, 1) << word;
        EXPECT_NE(run.err.find("valtorin.lock does not name the process that holds the data folder"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(count("resync requested"), 0);
    EXPECT_FALSE(finish(0));
}

} // namespace
