// Core timers over the wcore timers: what the wrapper passes on, what a
// repeated value does, the connection-timeout use of the sockets, and the
// refusal without a wrapper.
#include <stdexcept>
#include <string>

#include "nexio/coretest.h"
#include "nexio/timer.h"

using nexio::timerstate;
using nexio::tntimer;
using wcore::wcorestate;

namespace {

// Checks that a nexio timer hands its settings and handler to a wcore timer, here called the inner
// one, and that the two come and go together. Time moves only through checkat, which sets the fake
// counter and runs one wcore check. inner() takes the head of the wcore list, so it stands for the
// timer under test while that is the only one.
class TimerTest : public coretest {
protected:
    void SetUp() override
    {
        coretest::SetUp();
        // At 100000 the counter's top two bits are 00, which agrees with this, so the first check
        // shifts no due times.
        wcorestate.lasttop = 0;
        fakewindow.counter = 100000;
    }

    int32_t checkat(uint32_t counter)
    {
        fakewindow.counter = counter;
        return wcore::checktimers();
    }

    static wcore::tntimer* inner() { return wcorestate.timerlist; }
};

} // namespace

TEST_F(TimerTest, CreationMakesAnEnabledInnerTimer)
{
    tntimer timer;
    ASSERT_NE(inner(), nullptr);
    EXPECT_EQ(inner()->next, nullptr);
    EXPECT_TRUE(timer.enabled());
    EXPECT_EQ(timer.interval(), 1000);
    EXPECT_TRUE(inner()->enabled());
    EXPECT_EQ(inner()->interval, 1000);
}

TEST_F(TimerTest, DestructionDestroysTheInnerTimer)
{
    {
        tntimer timer;
    }
    EXPECT_EQ(inner(), nullptr);
}

TEST_F(TimerTest, OwnerDestroysTheTimerAndItsInner)
{
    auto* owner = new nexio::tncomponent;
    new tntimer(owner);
    delete owner;
    EXPECT_EQ(inner(), nullptr);
}

TEST_F(TimerTest, SameValueChangesNothingNewValueReachesTheInner)
{
    tntimer timer;
    int calls = 0;
    timer.setontimer([&calls](nexio::tcomponent*) { ++calls; });
    checkat(100000);
    ASSERT_TRUE(inner()->primed);
    // A wcore timer restarts when it is enabled, which clears primed; still primed means that the
    // repeated value was not passed on.
    timer.setenabled(true);
    EXPECT_TRUE(inner()->primed);
    timer.setinterval(1000);
    // Armed at 100000 for 1000 ms, the timer is due now only if neither repeated value restarted
    // it.
    checkat(101000);
    EXPECT_EQ(calls, 1);
    timer.setinterval(250);
    EXPECT_EQ(inner()->interval, 250);
    EXPECT_TRUE(inner()->primed);
    timer.setenabled(false);
    EXPECT_FALSE(inner()->enabled());
    EXPECT_FALSE(inner()->primed);
}

TEST_F(TimerTest, ConnectTimeoutNeverCallsUntilEnabledThenAfterInterval)
{
    tntimer timer;
    nexio::tcomponent* sender = nullptr;
    int calls = 0;
    timer.setontimer([&](nexio::tcomponent* from) {
        sender = from;
        ++calls;
    });
    timer.setinterval(5000);
    timer.setenabled(false);
    for (uint32_t t = 100000; t <= 130000; t += 5000)
        checkat(t);
    EXPECT_EQ(calls, 0);
    timer.setenabled(true);
    // Enabling starts the wait afresh: this check arms the timer for 135000, however long it was
    // disabled.
    EXPECT_EQ(checkat(130000), 5000);
    EXPECT_EQ(calls, 0);
    checkat(135000);
    EXPECT_EQ(calls, 1);
    // The handler gets the inner timer as its sender, not the nexio timer it was set on.
    EXPECT_EQ(sender, inner());
}

TEST_F(TimerTest, WithoutWrapperRaisesAndLeavesNoTimer)
{
    nexio::ttimerwrapperinterface* wrapper = timerstate.currentwrapper;
    timerstate.currentwrapper = nullptr;
    try {
        tntimer timer;
        FAIL() << "core timer made without wrapper";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "non wrapper timers are not permitted on windows");
    }
    EXPECT_EQ(timerstate.timerlist, nullptr);
    timerstate.currentwrapper = wrapper;
    EXPECT_EQ(inner(), nullptr);
}
