// The engine's start and stop: what startengine sets for the other units,
// the listeners it opens for the time server, and that stopengine acts once
// per start.
#include <gtest/gtest.h>

#include <memory>

#include "clock/discipline.h"
#include "clock/drift.h"
#include "config/options.h"
#include "nexio/sockettest.h"
#include "ntp/serverstate.h"
#include "server/timeserver.h"
#include "shell/run/engine.h"
#include "shell/run/status.h"
#include "support/logreader.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"
#include "sync/cycle.h"
#include "sync/outcome.h"

namespace {

// The engine works on global state, so each test begins by putting these globals back to their
// defaults; otherwise a test would inherit started or the options from the one before.
class Engine : public ::testing::Test {
protected:
    Engine()
    {
        enginestate = tenginestate{};
        cycle = tcycle{};
        driftstate = tdriftstate{};
        options = toptions{};
        syncoutcome = tsyncoutcome{};
        statusstate = tstatusstate{};
    }

    // The order of these members matters: clockfixture refers to clock, so clock has to be built
    // first and, as members are destroyed in reverse, outlive it.
    tsimulatedclock clock;
    tclockfixture clockfixture{clock};
    ttempfolder folder;
};

TEST_F(Engine, StartEngineResetsTheStateOfTheOtherUnitsAndLoadsTheDrift)
{
    // Both files have to exist before startengine, which reads them. The drift file holds the
    // weight on its first line and the rate on its second.
    folder.write("valtorin.ini", "UpdateFrequency=2048\r\n");
    folder.write("valtorin_drift.txt", "500\r\n 1.50000000000000E-0005\r\n");
    // These values differ from what a start must leave behind, so a field that startengine forgets
    // to reset shows up below. A fresh state would hide that.
    serverstate.stratum = 7;
    serverstate.rootdelay = 99;
    serverstate.refid[2] = 1;
    serverstate.reftime = 1;
    serverstate.unsynchronised = false;
    cycle.startupcountdown = 3;

    startengine();

    EXPECT_TRUE(enginestate.started);
    EXPECT_EQ(options.UpdateFrequency, 2048);
    // The start sets the countdown to 80, whatever the 3 from before said.
    EXPECT_EQ(cycle.startupcountdown, 80);
    EXPECT_EQ(serverstate.stratum, 0);
    EXPECT_EQ(serverstate.rootdelay, 0u);
    EXPECT_EQ(serverstate.rootdispersion, 0u);
    EXPECT_EQ(serverstate.refid[2], 0);
    EXPECT_EQ(serverstate.reftime, 0u);
    EXPECT_TRUE(serverstate.unsynchronised);
    EXPECT_EQ(driftstate.driftweight, 500);
    EXPECT_TRUE(driftstate.driftvalid);
    // The learnt drift is the clock's rate from the start.
    EXPECT_EQ(clockfrequency(), 1.5e-5L);
    // The logged 0.000 ppm is the rate found on the clock, not the learnt one: 1.5e-5 would read
    // as 15 ppm.
    EXPECT_EQ(loglines(folder),
        (std::vector<std::string>{
            "3 - starting", "5 - clock: rate correction 0.000 ppm found, set in steps of 6.400000 ppm"}));
}

TEST_F(Engine, StopEngineLogsAndSavesOncePerStart)
{
    startengine();
    stopengine();
    EXPECT_FALSE(enginestate.started);
    // Nothing was learnt and no drift file existed, so the stop writes weight 0 and rate 0.
    EXPECT_EQ(folder.read("valtorin_drift.txt"), "0\r\n 0.00000000000000E+0000\r\n");

    // With the file removed, a second save would bring it back, which makes its absence at the end
    // proof that the second stop saved nothing.
    std::filesystem::remove(folder.path() / "valtorin_drift.txt");
    stopengine();
    EXPECT_EQ(loglines(folder),
        (std::vector<std::string>{"3 - starting",
            "5 - clock: rate correction 0.000 ppm found, set in steps of 6.400000 ppm", "3 - stopping"}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin_drift.txt"));
}

TEST_F(Engine, StopEngineBeforeAnyStartDoesNothing)
{
    // With each log flag set and the drift adjustment on, the options hold back neither the log
    // line nor the save; what keeps stopengine quiet is that the engine was never started.
    options.LogFlags = -1;
    options.AdjustDrift = true;
    stopengine();
    EXPECT_EQ(folder.read("valtorin.log"), "");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin_drift.txt"));
}

TEST_F(Engine, TheSettingsWarningsAreLoggedAtStartUnderTheirOwnLogFlags)
{
    // 72 is 64 + 8, bits 6 and 3, so the lines of categories 6 and 3 are kept and the clock line
    // of category 5 is missing. The first warning concerns a line above LogFlags, yet it obeys the
    // new flags: the warnings are logged after the whole file has been read, and before
    // "starting".
    folder.write("valtorin.ini", "UpdateFrequency=10\r\nLogFlags=72\r\nServer=yes\r\n");
    startengine();
    EXPECT_EQ(loglines(folder),
        (std::vector<std::string>{"6 - valtorin.ini line 1: UpdateFrequency=10 raised to 64",
            "6 - valtorin.ini line 3: Server value \"yes\" is not 0 or 1, ignored", "3 - starting"}));
}

// The status file is written whole at start, after a cycle and at stop.
TEST_F(Engine, TheStatusFileFollowsTheEngine)
{
    startengine();
    std::string status = folder.read(statusfilename);
    // The line breaks inside the searched text tie it to a whole line, so a longer key or value
    // ending or beginning the same way does not match.
    EXPECT_NE(status.find("\nstate: running\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nsynchronised: no\nreason: no synchronisation cycle yet\n"), std::string::npos);
    EXPECT_NE(status.find("\ntime_server: off\n"), std::string::npos);
    EXPECT_TRUE(status.ends_with("\nservers: 0\n")) << status;
    // The outcome is filled in by hand in place of a real cycle; the next tick has to carry it
    // into the file.
    syncoutcome.cycles = 1;
    syncoutcome.synchronised = true;
    ontick(nullptr);
    EXPECT_NE(folder.read(statusfilename).find("\nsynchronised: yes\nreason: -\n"), std::string::npos);
    stopengine();
    status = folder.read(statusfilename);
    EXPECT_NE(status.find("\nstate: stopped\n"), std::string::npos);
    // A stopped engine has no next cycle, so both forms of that time turn into a dash.
    EXPECT_NE(status.find("\nnext_cycle: -\nnext_cycle_unix: -\n"), std::string::npos);
    // No temporary file may remain beside the finished status file.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin_status.txt.tmp"));
}

TEST_F(Engine, EachTickIsOneStepOfTheCycle)
{
    startengine();
    ontick(nullptr);
    ontick(nullptr);
    // Two ticks take the countdown from 80 to 78.
    EXPECT_EQ(cycle.startupcountdown, 78);
}

} // namespace

namespace {

// With the time server on, startengine hands every element of ServerInterface
// to the time server as it stands, on the real event core.
class EngineListeners : public sockettest::socketfixture {
protected:
    void SetUp() override
    {
        socketfixture::SetUp();
        // The clock fixture is made here and not as a plain member, so that it comes after the
        // socket fixture's set-up and can be released before its tear-down.
        clockfixture = std::make_unique<tclockfixture>(clock);
        enginestate = tenginestate{};
        options = toptions{};
        timeserverstate = ttimeserverstate{};
    }
    void TearDown() override
    {
        // The listeners are held by a raw pointer and have to go first: the reset on the next line
        // would lose the pointer, and the base tear-down ends the environment they were opened in.
        // Where no listener was opened the pointer is null and delete does nothing.
        delete timeserverstate.listeners;
        timeserverstate = ttimeserverstate{};
        clockfixture.reset();
        socketfixture::TearDown();
    }

    tsimulatedclock clock;
    std::unique_ptr<tclockfixture> clockfixture;
    ttempfolder folder;
};

TEST_F(EngineListeners, EachElementOfServerInterfaceIsOneListenerInOrder)
{
    // The same address three times works because port 0 gives each listener a port of its own;
    // with one fixed port they would compete for it.
    folder.write("valtorin.ini", "Server=1\r\nServerPort=0\r\nServerInterface=127.0.0.1,127.0.0.1, 127.0.0.1\r\n");
    startengine();
    // These two checks are ASSERTs because the lines after them dereference the pointer and index
    // up to 2.
    ASSERT_NE(timeserverstate.listeners, nullptr);
    ASSERT_EQ(timeserverstate.listeners->size(), 3u);
    EXPECT_NE((*timeserverstate.listeners)[0], nullptr);
    EXPECT_NE((*timeserverstate.listeners)[1], nullptr);
    // The blank before the third address is not part of it.
    EXPECT_NE((*timeserverstate.listeners)[2], nullptr);
    EXPECT_EQ(folder.read("valtorin.log").find("11 - Failed to open listen port: "), std::string::npos);
    EXPECT_TRUE(options.Server);
    // ServerPort=0 leaves the ports to the system: the status names the
    // ones the listeners got.
    std::string expected = "\ntime_server:";
    for (const auto& listener : *timeserverstate.listeners) {
        ASSERT_NE(listener->localporttext(), "0");
        expected += " 127.0.0.1#" + listener->localporttext();
    }
    EXPECT_NE(folder.read(statusfilename).find(expected + "\n"), std::string::npos) << folder.read(statusfilename);
}

TEST_F(EngineListeners, WithTheServerOffNoListenerIsOpened)
{
    // An interface is named on purpose, so that Server=0 alone is what keeps the listeners closed.
    folder.write("valtorin.ini", "Server=0\r\nServerPort=0\r\nServerInterface=127.0.0.1\r\n");
    startengine();
    // The list itself is not created; code that reads it has to allow for null and not just for an
    // empty list.
    EXPECT_EQ(timeserverstate.listeners, nullptr);
}

} // namespace
