// The event core over the recording message window: initialisation, the
// descriptor tables and masks, the routing of socket events to their owners,
// the timer check that socket events make when it is overdue, and the loop's
// end on the quit message.
#include <string>
#include <vector>

#include "nexio/asiodouble.h"
#include "nexio/coretest.h"

using namespace nexio;

namespace {

// The table is keyed by the descriptor as decimal text; a descriptor that is not watched gives 0.
intptr_t mask(int32_t fd)
{
    return hashfind(wineventcorestate.fdmasks, std::to_string(fd));
}

// Packs the message as Winsock does: the descriptor in the first parameter, the event bits in the
// low 16 bits of the second and the error code above them.
intptr_t socketevent(int32_t fd, int32_t bits, int32_t error)
{
    return eventwndproc(wineventcorestate.eventwindow, wmsocketevent, static_cast<uintptr_t>(fd),
        static_cast<intptr_t>(bits | (error << 16)));
}

class EventCoreTest : public coretest {
protected:
    // The core and its tables outlive a test, while the doubles are locals of the test body and
    // already gone here. Each descriptor the tests use must therefore lose its watches and its
    // owner entry, or a later event would reach a dead object. A new descriptor number in a test
    // belongs in this list.
    void TearDown() override
    {
        for (const int32_t fd : {5, 6, 1234}) {
            core()->unwatchread(fd);
            core()->unwatchwrite(fd);
            core()->bindfd(fd, nullptr);
        }
        coretest::TearDown();
    }
    static teventcore* core() { return eventcorestate.currentcore; }
};

} // namespace

// The core, the timer wrapper and the windows exist before the test body starts. A repeated call
// must keep the same pointers, since other code and the tables already depend on them.
TEST_F(EventCoreTest, SecondInitialisationMakesNothingNew)
{
    teventcore* first = core();
    ttimerwrapperinterface* wrapper = timerstate.currentwrapper;
    const int32_t windows = fakewindow.windowsmade;
    initeventcore();
    EXPECT_EQ(core(), first);
    EXPECT_EQ(timerstate.currentwrapper, wrapper);
    EXPECT_EQ(fakewindow.windowsmade, windows);
    EXPECT_NE(dynamic_cast<twineventcore*>(first), nullptr);
    EXPECT_NE(dynamic_cast<twintimerwrapperinterface*>(wrapper), nullptr);
    EXPECT_NE(wineventcorestate.eventwindow, nullptr);
}

// Reading asks for read and close (1 + 32 = 33), writing adds write and connect (2 + 16 = 18),
// together 51. A new selection replaces the old one in Winsock, so each change issues the full
// mask. At 0 the entry leaves the table and its bucket is empty.
TEST_F(EventCoreTest, WatchesAccumulateInOneMask)
{
    core()->watchread(5, false);
    core()->watchwrite(5);
    EXPECT_EQ(mask(5), 51);
    core()->unwatchread(5);
    EXPECT_EQ(mask(5), 18);
    core()->unwatchwrite(5);
    EXPECT_EQ(hashfind(wineventcorestate.fdmasks, "5"), 0);
    EXPECT_EQ(wineventcorestate.fdmasks[hashkey("5")], nullptr);
    EXPECT_EQ(fakewindow.selects, (std::vector<tselectcall>{{5, 33}, {5, 51}, {5, 18}, {5, 0}}));
}

// A listener asks for accept and close, 8 + 32 = 40, instead of read; unwatchread clears either
// form.
TEST_F(EventCoreTest, ListenerWatchesForConnections)
{
    core()->watchread(6, true);
    EXPECT_EQ(mask(6), 40);
    core()->unwatchread(6);
    EXPECT_EQ(mask(6), 0);
}

TEST_F(EventCoreTest, UnchangedMaskIsIssuedAgain)
{
    core()->watchread(5, false);
    // Neither adds nor removes a bit, yet the selection must go out again: that makes Winsock post
    // a new message when data is still waiting.
    updateselect(5, 0, 0);
    EXPECT_EQ(fakewindow.selects, (std::vector<tselectcall>{{5, 33}, {5, 33}}));
}

TEST_F(EventCoreTest, BindFdReplacesAndForgetsTheOwner)
{
    tasiodouble first, second;
    core()->bindfd(1234, &first);
    core()->bindfd(1234, &second);
    EXPECT_EQ(hashfind(wineventcorestate.fdowners, "1234"), reinterpret_cast<intptr_t>(&second));
    // No second entry in the chain: the later bind overwrote the first owner instead of being put
    // beside it.
    EXPECT_EQ(wineventcorestate.fdowners[13214]->next, nullptr);
    core()->bindfd(1234, nullptr);
    EXPECT_EQ(hashfind(wineventcorestate.fdowners, "1234"), 0);
}

// One socket event and the calls it must cause on its owner, in order. An empty list means that
// the owner hears nothing.
struct troutingcase {
    // Also becomes the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool socket; // the owner is a TNsocket
    bool connecting; // the owner is connecting
    int32_t bits;
    int32_t error;
    std::vector<std::string> calls;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// troutingcase.
void PrintTo(const troutingcase& c, std::ostream* out)
{
    *out << c.name;
}

class RoutingTest : public EventCoreTest, public ::testing::WithParamInterface<troutingcase> { };

// An error on connect reaches a connecting TNsocket as onopen with the code, then internalclose
// with 0; once open, it gets internalclose with the code alone. A plain handle gets neither. Close
// goes to internalclose for both kinds, and read, accept and write share one handleevents call.
TEST_P(RoutingTest, EventReachesTheRightOperation)
{
    const troutingcase& c = GetParam();
    tasiodouble asio;
    tsocketdouble socket;
    // The two doubles are different types, so one side needs the cast to their common base for the
    // conditional to compile.
    tnasio* owner = c.socket ? static_cast<tnasio*>(&socket) : &asio;
    if (c.connecting)
        owner->state = tasiostate::connecting;
    core()->bindfd(5, owner);
    core()->watchread(5, false);
    // Drops the selection made by watchread, so that what remains is the one issued after the
    // event, which is expected even when no call was made.
    fakewindow.selects.clear();
    EXPECT_EQ(socketevent(5, c.bits, c.error), 0);
    EXPECT_EQ(c.socket ? socket.calls : asio.calls, c.calls);
    EXPECT_EQ(fakewindow.selects, (std::vector<tselectcall>{{5, 33}})) << "selection issued again";
}

// 10061 is Winsock's "connection refused"; the event core passes any code on as it comes.
INSTANTIATE_TEST_SUITE_P(EventCore, RoutingTest,
    ::testing::Values(
        troutingcase{"refusedwhileconnecting", true, true, fdconnect, 10061, {"onopen 10061", "internalclose 0"}},
        troutingcase{"refusedwhenopen", true, false, fdconnect, 10061, {"internalclose 10061"}},
        troutingcase{"refusedforplainhandle", false, true, fdconnect, 10061, {}},
        troutingcase{"closewithouterrorwhileconnecting", true, true, fdclose, 0, {"internalclose 0"}},
        troutingcase{"closewitherror", false, false, fdclose, 10054, {"internalclose 10054"}},
        troutingcase{"readandwriteinonemessage", true, false, fdread | fdwrite, 0, {"handleevents rw"}},
        troutingcase{"accept", false, false, fdaccept, 0, {"handleevents r-"}},
        troutingcase{"write", false, true, fdwrite, 0, {"handleevents -w"}},
        troutingcase{"connectwithouterror", true, true, fdconnect, 0, {}},
        troutingcase{"outofbandalone", false, false, fdoob, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Descriptor 5 is watched but only 6 has an owner: the event must not go to the wrong owner, and
// without an owner the selection is not renewed.
TEST_F(EventCoreTest, EventWithoutOwnerCallsNothingAndIssuesNothing)
{
    tasiodouble asio;
    core()->bindfd(6, &asio);
    core()->watchread(5, false);
    fakewindow.selects.clear();
    socketevent(5, fdread, 0);
    EXPECT_TRUE(asio.calls.empty());
    EXPECT_TRUE(fakewindow.selects.empty());
}

// The counterpart of the routing cases: with a listening mask of 40 the accept is delivered, but
// no selection follows it.
TEST_F(EventCoreTest, ListeningDescriptorIsNotIssuedAgain)
{
    tasiodouble asio;
    core()->bindfd(6, &asio);
    core()->watchread(6, true);
    fakewindow.selects.clear();
    socketevent(6, fdaccept, 0);
    EXPECT_EQ(asio.calls, std::vector<std::string>{"handleevents r-"});
    EXPECT_TRUE(fakewindow.selects.empty());
}

// The first empty selection comes from unwatchread inside the handler. The second is the usual
// renewal after it, which must use the mask as the handler left it, not the 33 from before the
// call.
TEST_F(EventCoreTest, OwnerDroppingItsDescriptorGetsAnEmptySelection)
{
    static tasiodouble* dropping;
    tasiodouble asio;
    dropping = &asio;
    asio.onhandleevents = [] {
        eventcorestate.currentcore->unwatchread(5);
        eventcorestate.currentcore->bindfd(5, nullptr);
    };
    core()->bindfd(5, &asio);
    core()->watchread(5, false);
    fakewindow.selects.clear();
    socketevent(5, fdread, 0);
    EXPECT_EQ(dropping->calls, std::vector<std::string>{"handleevents r-"});
    EXPECT_EQ(fakewindow.selects, (std::vector<tselectcall>{{5, 0}, {5, 0}}));
}

// WM_TIMER waits behind every other message, so a socket event gives the
// timers the check they are due for, and only that.
TEST_F(EventCoreTest, ASocketEventRunsAnOverdueTimerCheck)
{
    int calls = 0;
    wcore::tntimer timer;
    timer.interval = 400;
    timer.ontimer = [&calls](tcomponent*) { ++calls; };
    wcore::wcorestate.lasttop = 0;
    fakewindow.counter = 100000;
    // Arms the timer at 100000, so the timer and the next check are both due at 100400.
    wcore::timerwndproc(wcore::wcorestate.timerwindow, wmtimer, wcore::timercheckid, 0);
    fakewindow.timers.clear();
    fakewindow.counter = 100399;
    socketevent(5, fdread, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fakewindow.timers.empty());
    fakewindow.counter = 100400;
    socketevent(5, fdread, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fakewindow.timers, (std::vector<ttimercall>{{wcore::timercheckid, 400}}));
    // The check just made moved the next one to 100800, so a further event at the same counter
    // value must not call again.
    socketevent(5, fdread, 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(EventCoreTest, OtherMessagesGetTheDefaultAnswer)
{
    EXPECT_EQ(eventwndproc(wineventcorestate.eventwindow, wmuser + 7, 0, 0), 0);
    // The right message number on another window: the event window's procedure gives this the
    // default answer too.
    EXPECT_EQ(eventwndproc(wcore::wcorestate.timerwindow, wmsocketevent, 5, fdread), 0);
}

// The quit between the two socket messages neither stops the pump nor stays queued, so a loop
// started later will not end because of it.
TEST_F(EventCoreTest, PumpMessagesDispatchesWhatWaitsAndLosesAQuit)
{
    tasiodouble asio;
    core()->bindfd(5, &asio);
    postmessage(wineventcorestate.eventwindow, wmsocketevent, 5, fdread);
    wcore::exiteventloop();
    postmessage(wineventcorestate.eventwindow, wmsocketevent, 5, fdwrite);
    core()->pumpmessages();
    EXPECT_EQ(asio.calls, (std::vector<std::string>{"handleevents r-", "handleevents -w"}));
    EXPECT_TRUE(fakewindow.queue.empty());
}

// Unlike the pump, the loop stops at the quit: the write event behind it is never delivered. On
// leaving, it clears the timer window but keeps the event window.
TEST_F(EventCoreTest, LoopEndsAtTheQuitAfterMessagesBeforeItAndClosesTheTimerWindow)
{
    const twindow timerwindow = wcore::wcorestate.timerwindow;
    tasiodouble asio;
    core()->bindfd(5, &asio);
    postmessage(wineventcorestate.eventwindow, wmsocketevent, 5, fdread);
    core()->quitloop();
    postmessage(wineventcorestate.eventwindow, wmsocketevent, 5, fdwrite);
    core()->runloop();
    EXPECT_EQ(asio.calls, std::vector<std::string>{"handleevents r-"});
    EXPECT_EQ(wcore::wcorestate.timerwindow, nullptr);
    EXPECT_NE(wineventcorestate.eventwindow, nullptr);
    // The state is shared by all tests in the process, so the saved handle goes back and the
    // undelivered write event is removed before the next test.
    wcore::wcorestate.timerwindow = timerwindow;
    fakewindow.queue.clear();
}
