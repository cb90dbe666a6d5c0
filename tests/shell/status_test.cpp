// The status file's text, key by key, from the records of a run that has
// synchronised once; and the status query in a folder where nothing ran.
#include "shell/run/status.h"

#include <gtest/gtest.h>

#include "clock/drift.h"
#include "clock/timesources.h"
#include "shell/instance/instance.h"
#include "shell/process/dryrun.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"
#include "sync/cycle.h"
#include "sync/outcome.h"

namespace {

// Checks the status text by filling the global records it is made from, through the note calls or
// by direct assignment, and then reading what statustext returns. The fixture clears those records
// before each test and runs the program on a simulated clock that starts at Unix second
// 1700000000, so the time stamps can be written out in the expected lines. One test goes through
// the query instead, and looks at its exit value and at what it leaves in the folder.
class Status : public ::testing::Test {
protected:
    Status()
    {
        syncoutcome = tsyncoutcome{};
        driftstate = tdriftstate{};
        cycle = tcycle{};
        // Must run in the constructor's body: the members are built before it, so the calibration
        // already reads the simulated clock and not the machine's.
        startsmoothclock();
    }
    ~Status() override
    {
        syncoutcome = tsyncoutcome{};
        // The clock fixture does not reset the dry run, so it is switched off here; left on, it
        // would turn the "dry_run: no" of a later test into yes.
        dryrunstate.active = false;
        dryrunstate.offset = 0;
    }

    tsimulatedclock clock{1700000000};
    // Declared after the clock it refers to, so it is destroyed before it and puts the previous
    // platform clock back while the simulated one still exists.
    tclockfixture fixture{clock};
    ttempfolder folder;
};

TEST_F(Status, EveryKeyHasItsLineInOrder)
{
    dryrunstate.active = true;
    dryrunstate.offset = 2.5L;
    // The position in this list is the index that the note calls below take: 0 replies, 1 is not
    // resolved, 2 times out.
    beginqueries({tservername{"127.0.0.1", "123"}, tservername{"ntp.invalid", "123"}, tservername{"::1", "10123"}});
    noteaddress(0, "127.0.0.1");
    notereply(0, -2.5L, 0.0002L, "", 2);
    notequery(1, tqueryoutcome::unresolved);
    // The address is noted before the timeout, so this server's line shows it, while the
    // unresolved one shows "-".
    noteaddress(2, "::1");
    notequery(2, tqueryoutcome::timeout);
    notestep(-2.5L, -2.5L, true);
    syncoutcome.queries[0].mean = tqueryreport::tmean::used;
    syncoutcome.reference = treference{true, 3, "127.0.0.1", 0.008013L, 0.00390625L};
    driftstate.driftweight = 500;
    driftstate.drift = 1.5e-5L;
    // Due at 1700000100 by the clock the status file reads.
    cycle.nextsync = schedulenow() + (1700000100 - precisetimeint());
    cycle.startupcountdown = 0;
    const std::string text = statustext(tenginephase::running, 1700000002);
    // Entries without a line end are prefixes, for values that vary: "last_sync_unix: 17000000"
    // accepts any second from 1700000000 to 1700000099.
    const char* lines[] = {"version: 0.", "pid: ", "state: running\n", "written: 2023-11-14T22:13:22Z\n",
        "written_unix: 1700000002\n", "dry_run: yes\n", "dry_run_offset: 2.500000\n", "synchronised: yes\n",
        "reason: -\n", "last_sync: 2023-11-14T22:13:", "last_sync_unix: 17000000", "last_offset: -2.500000\n",
        "last_step: -2.500000\n", "next_cycle: 2023-11-14T22:15:00Z\n", "next_cycle_unix: 1700000100\n",
        "drift: 1.50000000000000E-0005\n", "drift_weight: 500\n", "drift_ppm: 15.000\n", "time_server: off\n",
        "requests_answered: 0\n", "cycles: 0\n", "resync_requests: 0\n", "resync_cycle: 0\n", "resync_cycle_start: -\n",
        "resync_cycle_start_unix: -\n", "leap_indicator: 3\n", "stratum: 3\n", "reference: 127.0.0.1\n",
        "root_delay: 0.008013\n", "root_dispersion: 0.003906\n", "servers_used: 1\n", "falsetickers: 0\n",
        "servers_not_listed: 0\n", "servers: 3\n",
        "server: host=127.0.0.1 port=123 address=127.0.0.1 outcome=reply offset=-2.500000 lag=0.000200 stratum=2 "
        "mean=used\n",
        "server: host=ntp.invalid port=123 address=- outcome=unresolved\n",
        "server: host=::1 port=10123 address=::1 outcome=timeout\n"};
    size_t at = 0;
    // Each search starts where the last match was found, so a key that comes too early fails,
    // while an additional line between two keys does not.
    for (const char* line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in order in\n" << text;
        at = found;
    }
    EXPECT_TRUE(text.ends_with("outcome=timeout\n"));
}

// A server list of any length leaves a file of bounded size: the first
// lines are listed, the rest counted.
TEST_F(Status, TheServerListIsBounded)
{
    std::vector<tservername> lines(1000, tservername{"127.0.0.1", "123"});
    beginqueries(lines);
    const std::string text = statustext(tenginephase::running, 1700000002);
    // 64 lines listed and 936 counted make up the 1000 servers.
    EXPECT_NE(text.find("\nservers_not_listed: 936\nservers: 64\nserver: "), std::string::npos) << text;
    size_t listed = 0;
    for (size_t at = text.find("\nserver: "); at != std::string::npos; at = text.find("\nserver: ", at + 1))
        ++listed;
    EXPECT_EQ(listed, 64u);
}

TEST_F(Status, NotSynchronisedSaysWhy)
{
    noteunsynchronised("got no valid response from any server");
    const std::string text = statustext(tenginephase::stopped, 1700000002);
    // The six lines are sought as one piece, so they must also be adjacent; the leading line end
    // ties the first key to the start of a line.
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
    EXPECT_EQ(showstatus(), statusnoinstance);
    // Checked after both calls, so it covers the lock test as well as the query.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / lockfilename)) << "a query makes no lock file";
}

} // namespace
