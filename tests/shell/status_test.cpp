// The status file's text, key by key, from the records of a run that has
// synchronised once; and the status query in a folder where nothing ran.
#include "shell/status.h"

#include <gtest/gtest.h>

#include "clock/drift.h"
#include "clock/timesources.h"
#include "shell/dryrun.h"
#include "shell/instance.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"
#include "sync/cycle.h"
#include "sync/outcome.h"

namespace {

class Status : public ::testing::Test {
protected:
    Status()
    {
        syncoutcome = tsyncoutcome{};
        driftstate = tdriftstate{};
        cycle = tcycle{};
        startsmoothclock();
    }
    ~Status() override
    {
        syncoutcome = tsyncoutcome{};
        dryrunstate.active = false;
        dryrunstate.offset = 0;
    }

    tsimulatedclock clock{1700000000};
    tclockfixture fixture{clock};
    ttempfolder folder;
};

TEST_F(Status, EveryKeyHasItsLineInOrder)
{
    dryrunstate.active = true;
    dryrunstate.offset = 2.5L;
    beginqueries({tservername{"127.0.0.1", "123"}, tservername{"ntp.invalid", "123"},
        tservername{"::1", "10123"}});
    noteaddress(0, "127.0.0.1");
    notereply(0, -2.5L, 0.0002L, "");
    notequery(1, tqueryoutcome::unresolved);
    noteaddress(2, "::1");
    notequery(2, tqueryoutcome::timeout);
    notestep(-2.5L, -2.5L, true);
    driftstate.driftweight = 500;
    driftstate.drift = 1.5e-5L;
    // Due at 1700000100 by the clock the status file reads.
    cycle.nextsync = schedulenow() + (1700000100 - precisetimeint());
    cycle.startupcountdown = 0;
    const std::string text = statustext(tenginephase::running, 1700000002);
    const char* lines[] = {"version: 0.", "pid: ", "state: running\n", "written: 2023-11-14T22:13:22Z\n",
        "written_unix: 1700000002\n", "dry_run: yes\n", "dry_run_offset: 2.500000\n", "synchronised: yes\n",
        "reason: -\n", "last_sync: 2023-11-14T22:13:", "last_sync_unix: 17000000", "last_offset: -2.500000\n",
        "last_step: -2.500000\n", "next_cycle: 2023-11-14T22:15:00Z\n", "next_cycle_unix: 1700000100\n",
        "drift: 1.50000000000000E-0005\n", "drift_weight: 500\n", "time_server: off\n", "requests_answered: 0\n",
        "servers: 3\n",
        "server: host=127.0.0.1 port=123 address=127.0.0.1 outcome=reply offset=-2.500000 lag=0.000200\n",
        "server: host=ntp.invalid port=123 address=- outcome=unresolved\n",
        "server: host=::1 port=10123 address=::1 outcome=timeout\n"};
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in order in\n" << text;
        at = found;
    }
    EXPECT_TRUE(text.ends_with("outcome=timeout\n"));
}

TEST_F(Status, NotSynchronisedSaysWhy)
{
    noteunsynchronised("got no valid response from any server");
    const std::string text = statustext(tenginephase::stopped, 1700000002);
    EXPECT_NE(text.find("\nsynchronised: no\nreason: got no valid response from any server\nlast_sync: never\n"
                        "last_sync_unix: -\nlast_offset: -\nlast_step: -\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\nstate: stopped\n"), std::string::npos);
    EXPECT_NE(text.find("\ndry_run: no\ndry_run_offset: -\n"), std::string::npos);
}

TEST_F(Status, TheQueryWhereNothingRanFindsNoInstance)
{
    EXPECT_FALSE(instancerunning());
    EXPECT_EQ(showstatus(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / lockfilename)) << "a query makes no lock file";
}

} // namespace
