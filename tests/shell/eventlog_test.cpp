// The events the service writes to the system's event log, picked from the
// log's messages: which message makes which event, with which text and
// type, and which are said only once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/log.h"
#include "config/options.h"
#include "shell/process/buildversion.h"
#include "shell/process/dryrun.h"
#include "shell/service/eventlog.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

namespace {

// An event as the writer received it. The defaulted comparison lets a test compare whole lists, so
// type, id, text, number and order are checked at once.
struct tevent {
    teventtype type;
    uint32_t id;
    std::string text;
    bool operator==(const tevent&) const = default;
};

// Stands in for the system's event log: a test calls writelog, the event log picks the message up,
// and what it decides to write lands in events.
class trecordingwriter final : public teventwriter {
public:
    void writeevent(teventtype type, uint32_t id, const std::string& text) override
    {
        events.push_back({type, id, text});
    }
    std::vector<tevent> events;
};

class EventLog : public ::testing::Test {
protected:
    EventLog()
    {
        options = toptions{};
        options.LogFlags = 0; // the events do not depend on what the log file keeps
        dryrunstate.active = false;
        // The writer is registered by reference and the events start afresh: what was already said
        // in an earlier test no longer counts.
        starteventlog(writer);
    }
    ~EventLog() override
    {
        // Runs before the members are destroyed, so the event log has let go of writer by the time
        // it disappears.
        stopeventlog();
        dryrunstate.active = false;
    }

    tsimulatedclock clock;
    tclockfixture clockfixture{clock};
    ttempfolder folder;
    trecordingwriter writer;
};

TEST_F(EventLog, TheStartSaysTheVersionAndTheClockInUse)
{
    writelog(3, "starting");
    // The clock's wording is chosen when the message arrives, so switching the dry run on between
    // two starts changes the second text. It also shows that a start is not among the events said
    // only once.
    dryrunstate.active = true;
    writelog(3, "starting");
    const std::string version = std::string("starting: Valtorin ") + buildversion;
    EXPECT_EQ(writer.events,
        (std::vector<tevent>{{teventtype::information, eventstarted, version + ", setting the system clock"},
            {teventtype::information, eventstarted,
                version + ", dry run: the system clock is simulated and never set"}}));
}

TEST_F(EventLog, AnOrderlyStopIsInformation)
{
    writelog(3, "stopping");
    EXPECT_EQ(writer.events, (std::vector<tevent>{{teventtype::information, eventstopped, "stopping"}}));
}

TEST_F(EventLog, AStopOnAnErrorIsAnErrorAndSaysNoOrderlyStop)
{
    for (const std::string message :
        {"unexpected error, stopping: settings file unreadable", "another instance is running in this folder"}) {
        SCOPED_TRACE(message);
        writer.events.clear();
        // Starting the event log again clears its memory of the first error; otherwise the second
        // message would meet the state the first one left.
        starteventlog(writer);
        writelog(6, message);
        // The engine's usual "stopping" follows the error and must add no event, or the log would
        // claim an orderly stop.
        writelog(3, "stopping");
        EXPECT_EQ(writer.events, (std::vector<tevent>{{teventtype::error, eventstoppedonerror, message}}));
    }
}

TEST_F(EventLog, OnlyTheFirstRefusedClockSettingIsSaid)
{
    writelog(6, "unable to set the system clock: access denied");
    writelog(6, "unable to set the system clock: access denied");
    // The reason differs but still makes no event: what counts is the kind of failure, not the
    // full text.
    writelog(6, "unable to set the system clock: another reason");
    EXPECT_EQ(writer.events,
        (std::vector<tevent>{{teventtype::error, eventclockrefused, "unable to set the system clock: access denied"}}));
}

TEST_F(EventLog, ACycleWithoutAServerAfterAGoodOneAndTheRecoveryAreSaidOnceEach)
{
    const std::string none = "got no valid response from any server";
    const std::string good = "difference +0.002000  Adjusting clock: +0.002000 secs";
    writelog(6, none); // no good cycle yet: the start's own trouble, not an outage
    writelog(4, good);
    writelog(4, good);
    writelog(6, none);
    writelog(6, none);
    // This line also begins with "difference" under category 4, yet it is no recovery, as no
    // adjustment was made. The outage lasts until the next good line, which makes the one recovery
    // event; after that a new failure is worth a warning again.
    writelog(4, "difference exceeds maxadjustment");
    writelog(4, good);
    writelog(4, good);
    writelog(6, none);
    EXPECT_EQ(writer.events,
        (std::vector<tevent>{{teventtype::warning, eventnoserver, none},
            {teventtype::information, eventrecovered, good}, {teventtype::warning, eventnoserver, none}}));
}

TEST_F(EventLog, AStepLargerThanOneSecondIsAWarning)
{
    // The size counts without its sign and the limit itself is not exceeded: -1.000000 makes no
    // event, 1.000001 does.
    for (const char* step : {"adjust 0.500000", "adjust -1.000000", "adjust 1.000001", "adjust -3600.250000"})
        writelog(1, step);
    // Shares category 1 with the steps but is not one, so the text has to be looked at as well as
    // the category.
    writelog(1, "dry run: simulated clock stands 0.000100 s from the real clock");
    EXPECT_EQ(writer.events,
        (std::vector<tevent>{{teventtype::warning, eventlargestep, "adjust 1.000001"},
            {teventtype::warning, eventlargestep, "adjust -3600.250000"}}));
}

TEST_F(EventLog, AnotherTimeSetterIsAWarningAndOtherFailuresMakeNoEvent)
{
    const std::string warning = std::string(othertimesetterprefix) + "the Windows Time service (w32time) runs";
    writelog(6, warning);
    // These are failures of single servers or replies, logged partly under the same category 6 as
    // the warning above; the category alone must not make an event.
    writelog(6, "timeout 127.0.0.1:123");
    writelog(6, "Warning: unable to resolve example.invalid");
    writelog(2, "got no valid replies");
    EXPECT_EQ(writer.events, (std::vector<tevent>{{teventtype::warning, eventothertimesetter, warning}}));
}

TEST_F(EventLog, NoEventsOnceStopped)
{
    stopeventlog();
    writelog(3, "starting");
    EXPECT_TRUE(writer.events.empty());
}

} // namespace

namespace {

// A service refused by another instance says so in the event log alone.
TEST_F(EventLog, ARefusedInstanceWritesItsStopEventAndNoLogLine)
{
    // With each log flag set, a message sent through the log would reach the file, so the missing
    // file shows that noteanotherinstance goes straight to the event log.
    options.LogFlags = -1;
    noteanotherinstance();
    EXPECT_EQ(writer.events,
        (std::vector<tevent>{{teventtype::error, eventstoppedonerror, "another instance is running in this folder"}}));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin.log"));
    stopeventlog();
    noteanotherinstance();
    // The count stays at the one event from before the stop: without a registered writer the call
    // does nothing.
    EXPECT_EQ(writer.events.size(), 1u);
}

} // namespace
