// Deferred calls and components: order of calls, passes, cancellation by
// destruction, freelater, the owner relation, a handler that raises, and the
// single run-tasks message however many calls wait.
#include <stdexcept>
#include <string>
#include <vector>

#include "nexio/component.h"
#include "nexio/coretest.h"

using namespace nexio;

namespace {

// Queues calls into the nexio task list and compares what they leave in one shared log. Handlers
// made by record and the destructor of trecorded both append to it, so calls and destructions
// appear in their common order. A test runs the passes itself, one per runtasks, or lets the
// posted window message run them. The log is global and would carry over between tests, so the
// fixture empties it first.
std::vector<std::string> events;

// Records its destruction.
class trecorded : public tncomponent {
public:
    explicit trecorded(std::string name, tcomponent* owner = nullptr)
        : tncomponent(owner)
        , name_(std::move(name))
    {
    }
    // This body runs before the base destructor, so an owner logs itself ahead of the components
    // it then destroys.
    ~trecorded() override { events.push_back("destroyed " + name_); }

private:
    std::string name_;
};

// The text is captured by value, so the handler stays usable after this returns. Both arguments
// follow the text: record("a") called with 1 and 2 logs "a 1 2".
ttaskhandler record(std::string text)
{
    return [text](int32_t a, int32_t b) { events.push_back(text + " " + std::to_string(a) + " " + std::to_string(b)); };
}

class TasksTest : public coretest {
protected:
    void SetUp() override
    {
        coretest::SetUp();
        events.clear();
    }
};

} // namespace

TEST_F(TasksTest, CallsQueuedByOneHandlerRunInOrderAfterIt)
{
    queuetask(
        [](int32_t, int32_t) {
            queuetask(record("a"), nullptr, 1, 2);
            queuetask(record("b"), nullptr, 3, 4);
            queuetask(record("c"), nullptr, 5, 6);
            events.push_back("handler done");
        },
        nullptr, 0, 0);
    runtasks();
    EXPECT_EQ(events, std::vector<std::string>{"handler done"});
    runtasks();
    EXPECT_EQ(events, (std::vector<std::string>{"handler done", "a 1 2", "b 3 4", "c 5 6"}));
}

TEST_F(TasksTest, CallQueuedByACallRunsInTheNextPass)
{
    queuetask([](int32_t, int32_t) { queuetask(record("second"), nullptr, 0, 0); }, nullptr, 0, 0);
    queuetask(record("first"), nullptr, 0, 0);
    runtasks();
    EXPECT_EQ(events, std::vector<std::string>{"first 0 0"});
    EXPECT_NE(tasksstate.pendingtasks, nullptr);
    runtasks();
    EXPECT_EQ(events, (std::vector<std::string>{"first 0 0", "second 0 0"}));
    EXPECT_EQ(tasksstate.pendingtasks, nullptr);
    EXPECT_EQ(tasksstate.runningtasks, nullptr);
}

TEST_F(TasksTest, CallOfADestroyedComponentIsSkipped)
{
    auto* component = new trecorded("x");
    queuetask(record("kept"), nullptr, 0, 0);
    queuetask(record("cancelled"), component, 0, 0);
    delete component;
    // Destruction empties the entry but leaves it in the list: the tail is still the cancelled
    // call, without component or handler, and the pass steps over it.
    EXPECT_EQ(tasksstate.pendingtail->component, nullptr);
    EXPECT_FALSE(tasksstate.pendingtail->handler.assigned());
    runtasks();
    EXPECT_EQ(events, (std::vector<std::string>{"destroyed x", "kept 0 0"}));
    EXPECT_EQ(tasksstate.pendingtasks, nullptr);
}

TEST_F(TasksTest, ComponentDestroyedByAnEarlierCallInTheSamePassIsSkipped)
{
    auto* component = new trecorded("x");
    // When this deletes the component, its other call already belongs to the running pass, so the
    // cancellation has to reach those calls as well as the pending ones.
    queuetask([component](int32_t, int32_t) { delete component; }, nullptr, 0, 0);
    queuetask(record("cancelled"), component, 0, 0);
    runtasks();
    EXPECT_EQ(events, std::vector<std::string>{"destroyed x"});
}

TEST_F(TasksTest, FreeLaterDestroysAfterTheCurrentEvent)
{
    auto* component = new trecorded("x");
    queuetask(
        [component](int32_t, int32_t) {
            component->freelater();
            events.push_back("event done");
        },
        nullptr, 0, 0);
    runtasks();
    // freelater only queues the destruction, so the component stays alive for the rest of the
    // handler and goes in the next pass.
    EXPECT_EQ(events, std::vector<std::string>{"event done"});
    runtasks();
    EXPECT_EQ(events, (std::vector<std::string>{"event done", "destroyed x"}));
}

TEST_F(TasksTest, ExplicitDestructionBeforeFreeLaterRunsDestroysOnce)
{
    auto* component = new trecorded("x");
    component->freelater();
    // The waiting destruction is cancelled with the component; if it still ran, it would delete
    // the component a second time.
    delete component;
    runtasks();
    EXPECT_EQ(events, std::vector<std::string>{"destroyed x"});
}

TEST_F(TasksTest, OwnerDestroysOwnComponentsNewestFirst)
{
    auto* owner = new trecorded("owner");
    new trecorded("first", owner);
    auto* second = new trecorded("second", owner);
    new trecorded("third", owner);
    // This takes the component off its owner's list, so the owner later destroys just "third" and
    // then "first".
    delete second;
    delete owner;
    EXPECT_EQ(events,
        (std::vector<std::string>{"destroyed second", "destroyed owner", "destroyed third", "destroyed first"}));
}

TEST_F(TasksTest, CallOfTheOwnedComponentIsCancelledWithItsOwner)
{
    auto* owner = new trecorded("owner");
    auto* owned = new trecorded("owned", owner);
    queuetask(record("cancelled"), owned, 0, 0);
    delete owner;
    runtasks();
    EXPECT_EQ(events, (std::vector<std::string>{"destroyed owner", "destroyed owned"}));
}

TEST_F(TasksTest, RaisingCallStaysFirstAndTheNextPassResumesWithIt)
{
    int attempts = 0;
    queuetask(
        [&attempts](int32_t, int32_t) {
            if (++attempts == 1)
                throw std::runtime_error("boom");
            events.push_back("retried");
        },
        nullptr, 0, 0);
    queuetask(record("after"), nullptr, 0, 0);
    EXPECT_THROW(runtasks(), std::runtime_error);
    EXPECT_TRUE(events.empty());
    // Joins the pending calls and not the interrupted pass: the next runtasks finishes "retried"
    // and "after", and the one following it takes "later".
    queuetask(record("later"), nullptr, 0, 0);
    runtasks();
    EXPECT_EQ(events, (std::vector<std::string>{"retried", "after 0 0"}));
    runtasks();
    EXPECT_EQ(events, (std::vector<std::string>{"retried", "after 0 0", "later 0 0"}));
}

TEST_F(TasksTest, HookSeesTheCallBeforeItIsQueued)
{
    static int32_t seen[2];
    static bool wasqueued;
    const ttasksstate saved = tasksstate;
    tasksstate.ontaskqueued = [](tncomponent*, int32_t a, int32_t b, const ttaskhandler& handler) {
        seen[0] = a;
        seen[1] = b;
        // True would mean that the call was already in the list, or that the hook was given an
        // empty handler.
        wasqueued = tasksstate.pendingtasks != nullptr || !handler.assigned();
    };
    queuetask(record("x"), nullptr, 8, 9);
    EXPECT_EQ(seen[0], 8);
    EXPECT_EQ(seen[1], 9);
    EXPECT_FALSE(wasqueued);
    // Only the hook is put back. The saved state was copied before the call was queued, so
    // restoring all of it would lose that call.
    tasksstate.ontaskqueued = saved.ontaskqueued;
    runtasks();
}

TEST_F(TasksTest, ManyCallsPostOneRunTasksMessage)
{
    queuetask(record("a"), nullptr, 0, 0);
    queuetask(record("b"), nullptr, 0, 0);
    queuetask(record("c"), nullptr, 0, 0);
    // The first call posts the message and sets taskmessageposted; the other two find it set and
    // post nothing.
    ASSERT_EQ(fakewindow.queue.size(), 1u);
    EXPECT_EQ(fakewindow.queue.front().window, wineventcorestate.eventwindow);
    EXPECT_EQ(fakewindow.queue.front().message, wmruntasks);
    EXPECT_TRUE(wineventcorestate.taskmessageposted);
    wcore::pumpmessages();
    EXPECT_EQ(events.size(), 3u);
    EXPECT_FALSE(wineventcorestate.taskmessageposted);
}

TEST_F(TasksTest, CallQueuedWhileCallsRunPostsTheNextMessage)
{
    queuetask([](int32_t, int32_t) { queuetask(record("next"), nullptr, 0, 0); }, nullptr, 0, 0);
    tmessage message;
    ASSERT_TRUE(peekmessage(message));
    // One message is dispatched by hand, because pumpmessages would run the follow-up message as
    // well and hide that it was posted.
    dispatchmessage(message);
    ASSERT_EQ(fakewindow.queue.size(), 1u);
    EXPECT_EQ(fakewindow.queue.front().message, wmruntasks);
    wcore::pumpmessages();
    EXPECT_EQ(events, std::vector<std::string>{"next 0 0"});
}
