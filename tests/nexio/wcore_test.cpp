// The timers of the wcore unit on a millisecond counter set by the test:
// arming at the first check, one call per check, restarts, the 15 ms floor,
// the shift of the top counter bits, and the timer window's re-arming.
#include <memory>
#include <vector>

#include "nexio/coretest.h"

using wcore::checktimers;
using wcore::tntimer;
using wcore::wcorestate;

namespace {

// Timers hang in the global wcorestate list, so a test sees only its own as long as each earlier
// one was destroyed. The base set-up must run first, because the lines after it adjust the state
// and the fake counter.
class WcoreTest : public coretest {
protected:
    void SetUp() override
    {
        coretest::SetUp();
        // lasttop remembers the top two bits of the counter at the last check. Zero matches those
        // of 100000, so the first check shifts no due time.
        wcorestate.lasttop = 0;
        fakewindow.counter = 100000;
    }

    // A timer counting its calls, destroyed with the fixture.
    tntimer* counting(int32_t interval)
    {
        // The constructor links the timer into the list and the owner deletes it, so tests use the
        // raw pointer without freeing it.
        auto* timer = new tntimer(&owner);
        timer->interval = interval;
        timer->ontimer = [this, timer](nexio::tcomponent* sender) {
            EXPECT_EQ(sender, timer);
            ++calls;
        };
        return timer;
    }

    // Returns the delay in milliseconds that the check asks for until the next one.
    int32_t checkat(uint32_t counter)
    {
        fakewindow.counter = counter;
        return checktimers();
    }

    nexio::tcomponent owner;
    int calls = 0;
};

} // namespace

// With an empty list there is no due time to measure, and the check falls back to a fixed 1000 ms.
TEST_F(WcoreTest, NoTimersChecksAgainInOneSecond)
{
    ASSERT_EQ(wcorestate.timerlist, nullptr);
    EXPECT_EQ(checktimers(), 1000);
}

TEST_F(WcoreTest, CreationMakesAnEnabledSecondTimerAtHead)
{
    tntimer* first = counting(1000);
    tntimer* second = counting(1000);
    EXPECT_EQ(wcorestate.timerlist, second);
    EXPECT_EQ(second->next, first);
    EXPECT_TRUE(first->enabled());
    EXPECT_EQ(tntimer().interval, 1000);
    EXPECT_FALSE(first->fireatonce);
    EXPECT_FALSE(first->freepending);
}

// Armed at 100000, the timer is due at 101000. At 100999 only 1 ms is left, which the floor raises
// to 15. The check at 105500 is 3500 ms late yet makes one call and sets 106500 as the next due
// time.
TEST_F(WcoreTest, FirstCheckArmsThenOneCallPerCheck)
{
    counting(1000);
    EXPECT_EQ(checkat(100000), 1000);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(checkat(100999), 15);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(checkat(101000), 1000);
    EXPECT_EQ(calls, 1);
    // Far too late: one call, and the next due time counts from now.
    EXPECT_EQ(checkat(105500), 1000);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(checkat(106499), 15);
    EXPECT_EQ(calls, 2);
}

TEST_F(WcoreTest, FireAtOnceCallsAtTheFirstCheck)
{
    counting(1000)->fireatonce = true;
    checkat(100000);
    EXPECT_EQ(calls, 1);
}

// Enabling clears the due time and the primed flag, so the next check only arms. Left alone, the
// timer would be due at 102000; restarted and armed at 101500, it is due at 102500.
TEST_F(WcoreTest, EnablingARunningTimerRestartsIt)
{
    tntimer* timer = counting(1000);
    checkat(100000);
    checkat(101000);
    ASSERT_EQ(calls, 1);
    timer->setenabled(true);
    EXPECT_EQ(timer->nextdue, 0);
    EXPECT_FALSE(timer->primed);
    checkat(101500);
    EXPECT_EQ(calls, 1);
    checkat(102499);
    EXPECT_EQ(calls, 1);
    checkat(102500);
    EXPECT_EQ(calls, 2);
}

// A disabled timer still gets due times, 105000 and then 110000, and these keep limiting the
// returned delay although no handler runs.
TEST_F(WcoreTest, DisabledTimerShapesThePeriodButNeverCalls)
{
    tntimer* timer = counting(5000);
    timer->setenabled(false);
    EXPECT_EQ(checkat(100000), 5000);
    EXPECT_EQ(checkat(105000), 5000);
    EXPECT_EQ(checkat(110000), 5000);
    EXPECT_EQ(calls, 0);
}

// The check sets a due time even without a handler, but primed stays false.
TEST_F(WcoreTest, TimerWithoutHandlerStaysUnprimed)
{
    auto* timer = new tntimer(&owner);
    checkat(100000);
    EXPECT_FALSE(timer->primed);
    EXPECT_EQ(timer->nextdue, 101000);
}

TEST_F(WcoreTest, SmallestDelayWinsAndNeverBelowFifteen)
{
    counting(5000);
    counting(300);
    EXPECT_EQ(checkat(100000), 300);
    // The new timer has interval 0 and is due at once, so its delay of 0 is raised to 15, below
    // the 290 ms left of the 300 ms timer.
    counting(0);
    EXPECT_EQ(checkat(100010), 15);
}

TEST_F(WcoreTest, OverdueTimerGivesFifteen)
{
    counting(1000);
    checkat(100000);
    // Shortened after arming, the timer is still due at 101000. Its next due time is then that
    // same moment, which leaves a delay of 0 to be raised to 15.
    wcorestate.timerlist->interval = 0;
    EXPECT_EQ(checkat(101000), 15);
}

// Due times are compared with the low 30 bits of the counter, so a change of the top two bits
// takes 0x40000000 off each. Here 0x400002E8 becomes 0x2E8 (744); the counter's low part is 0x100
// (256), which leaves 488 ms, the same as 1000 - 512.
TEST_F(WcoreTest, TopBitsChangeMovesDueTimesAndKeepsDistances)
{
    tntimer* timer = counting(1000);
    EXPECT_EQ(checkat(0x3FFFFF00u), 1000);
    EXPECT_EQ(timer->nextdue, 0x3FFFFF00 + 1000);
    // 0x200 ms later the top bits have changed from 00 to 01.
    EXPECT_EQ(checkat(0x40000000u + 0x100), 1000 - 0x200);
    EXPECT_EQ(timer->nextdue, 0x3FFFFF00 + 1000 - 0x40000000);
    EXPECT_EQ(wcorestate.lasttop, 0x40000000u);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(checkat(0x40000000u + 0x100 + 1000 - 0x200), 1000);
    EXPECT_EQ(calls, 1);
}

TEST_F(WcoreTest, CounterWrapFromTheTopQuarterKeepsDistances)
{
    // Matches the top bits of 0xFFFFFF00, so the only change the checks see is the wrap from 11 to
    // 00.
    wcorestate.lasttop = 0xC0000000u;
    counting(1000);
    checkat(0xFFFFFF00u);
    EXPECT_EQ(checkat(0x00000100u), 1000 - 0x200);
    EXPECT_EQ(checkat(0x00000100u + 1000 - 0x200), 1000);
    EXPECT_EQ(calls, 1);
}

TEST_F(WcoreTest, FreePendingTimerIsDestroyedAfterItsCall)
{
    tntimer* keep = counting(1000);
    auto* once = new tntimer(&owner);
    once->fireatonce = true;
    // The handler only sets the flag; the check deletes the timer once the call has returned, so
    // nothing may use the pointer after that.
    once->ontimer = [once](nexio::tcomponent*) { once->freepending = true; };
    checkat(100000);
    EXPECT_EQ(wcorestate.timerlist, keep);
    EXPECT_EQ(keep->prev, nullptr);
}

TEST_F(WcoreTest, LastTimerDestroyedByItsCheckGivesOneSecond)
{
    auto* once = new tntimer;
    once->fireatonce = true;
    once->ontimer = [once](nexio::tcomponent*) { once->freepending = true; };
    EXPECT_EQ(checkat(100000), 1000);
    EXPECT_EQ(wcorestate.timerlist, nullptr);
}

// New timers go to the head, so newer is visited and counted first. When older's handler then
// deletes it, the walk has already passed it and the list must close up around older.
TEST_F(WcoreTest, HandlerMayDestroyATimerAlreadyVisited)
{
    tntimer* older = counting(1000);
    tntimer* newer = counting(1000);
    newer->fireatonce = true;
    older->fireatonce = true;
    older->ontimer = [newer](nexio::tcomponent*) { delete newer; };
    checkat(100000);
    EXPECT_EQ(wcorestate.timerlist, older);
    EXPECT_EQ(calls, 1);
}

TEST_F(WcoreTest, TimerWindowChecksAndRearms)
{
    counting(400);
    EXPECT_EQ(wcore::timerwndproc(wcorestate.timerwindow, nexio::wmtimer, wcore::timercheckid, 0), 0);
    EXPECT_EQ(fakewindow.timers, (std::vector<ttimercall>{{wcore::timercheckid, 400}}));
}

// The check timer is armed before any timer fires, so that nothing of the
// loop's own follows what a handler sends; only a handler that makes a
// timer due sooner than the armed check costs a second arming, after it.
TEST_F(WcoreTest, TheCheckIsArmedBeforeTheTimersFire)
{
    // Clearing the record first leaves in it just the armings made by this one message.
    const auto check = [this](uint32_t counter) {
        fakewindow.counter = counter;
        fakewindow.timers.clear();
        wcore::timerwndproc(wcorestate.timerwindow, nexio::wmtimer, wcore::timercheckid, 0);
    };
    tntimer* timer = counting(1000);
    std::vector<ttimercall> armedwhenfired;
    timer->ontimer = [&](nexio::tcomponent*) { armedwhenfired = fakewindow.timers; };
    check(100000);
    check(101000);
    EXPECT_EQ(armedwhenfired, (std::vector<ttimercall>{{wcore::timercheckid, 1000}}));
    EXPECT_EQ(fakewindow.timers, (std::vector<ttimercall>{{wcore::timercheckid, 1000}}));

    // The timer made inside the handler has no due time until a check sees it, so the second
    // arming asks for the 15 ms floor and not for its 300 ms. The next check thus falls at 102000
    // + 15.
    tntimer* made = nullptr;
    timer->ontimer = [&](nexio::tcomponent*) {
        if (made == nullptr)
            made = counting(300);
    };
    check(102000);
    EXPECT_EQ(fakewindow.timers, (std::vector<ttimercall>{{wcore::timercheckid, 1000}, {wcore::timercheckid, 15}}));
    EXPECT_EQ(wcorestate.nextcheck, 102015u);
}

TEST_F(WcoreTest, TimerWindowIgnoresOtherTimersAndClosing)
{
    // A timer that fires at once would be called by any check, so zero calls shows that none of
    // these messages ran one.
    counting(400)->fireatonce = true;
    EXPECT_EQ(wcore::timerwndproc(wcorestate.timerwindow, nexio::wmtimer, 7, 0), 0);
    EXPECT_EQ(wcore::timerwndproc(wcorestate.timerwindow, nexio::wmclose, 0, 0), 0);
    EXPECT_EQ(wcore::timerwndproc(wcorestate.timerwindow, nexio::wmdestroy, 0, 0), 0);
    EXPECT_TRUE(fakewindow.timers.empty());
    EXPECT_EQ(calls, 0);
}

// Tasks run in the order they were queued. Deleting a component drops the tasks queued for it, so
// 2 is skipped, and both ends of the list must be null afterwards. The message number 1234 has no
// handling of its own; its arrival alone runs the tasks.
TEST_F(WcoreTest, TimerWindowRunsItsOwnCallsBeforeEveryMessage)
{
    std::vector<int32_t> seen;
    auto* component = new wcore::tncomponent;
    wcore::queuetask([&seen](int32_t a, int32_t) { seen.push_back(a); }, nullptr, 1, 0);
    wcore::queuetask([&seen](int32_t a, int32_t) { seen.push_back(a); }, component, 2, 0);
    wcore::queuetask([&seen](int32_t a, int32_t) { seen.push_back(a); }, nullptr, 3, 0);
    delete component;
    wcore::timerwndproc(wcorestate.timerwindow, 1234, 0, 0);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(wcorestate.tasks, nullptr);
    EXPECT_EQ(wcorestate.taskstail, nullptr);
}
