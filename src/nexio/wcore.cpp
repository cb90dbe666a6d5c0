// Timers of the wcore unit, checked from the timer window. The check works on
// the low 30 bits of the millisecond counter; when the top two bits change,
// every due time moves down by 2^30 so that distances to now are kept.
// A check fires each due timer at most once and counts its next due time from
// now, so lateness is never made up; the timer window is re-armed with the
// time to the earliest due timer, so the loop sleeps until then. The check
// also runs from the event core when it is overdue, since the timer window's
// WM_TIMER waits behind every other message.
#include "nexio/wcore.h"

#include <algorithm>
#include <climits>

namespace wcore {

twcorestate wcorestate;

tncomponent::~tncomponent()
{
    for (twcoretask* task = wcorestate.tasks; task != nullptr; task = task->next) {
        if (task->component == this) {
            task->component = nullptr;
            task->handler.clear();
        }
    }
}

tntimer::tntimer(nexio::tcomponent* owner)
    : tncomponent(owner)
{
    next = wcorestate.timerlist;
    if (next != nullptr)
        next->prev = this;
    wcorestate.timerlist = this;
    setenabled(true);
}

tntimer::~tntimer()
{
    if (wcorestate.timerlist == this)
        wcorestate.timerlist = next;
    if (prev != nullptr)
        prev->next = next;
    if (next != nullptr)
        next->prev = prev;
}

void tntimer::setenabled(bool enabled)
{
    enabled_ = enabled;
    nextdue = 0;
    primed = false;
}

void queuetask(const nexio::ttaskhandler& handler, tncomponent* component, int32_t param1, int32_t param2)
{
    auto* task = new twcoretask{handler, component, param1, param2, nullptr};
    if (wcorestate.taskstail != nullptr)
        wcorestate.taskstail->next = task;
    else
        wcorestate.tasks = task;
    wcorestate.taskstail = task;
}

static void runwcoretasks()
{
    while (wcorestate.tasks != nullptr) {
        twcoretask* task = wcorestate.tasks;
        const nexio::ttaskhandler handler = task->handler;
        handler(task->param1, task->param2);
        wcorestate.tasks = task->next;
        if (wcorestate.tasks == nullptr)
            wcorestate.taskstail = nullptr;
        delete task;
    }
}

// Milliseconds from now to the due time smallest, at least 15.
static int32_t delayuntil(int32_t smallest, int32_t now)
{
    const int64_t delay = static_cast<int64_t>(smallest) - now;
    return delay < 15 ? 15 : static_cast<int32_t>(std::min<int64_t>(delay, INT32_MAX));
}

int32_t checktimers()
{
    if (wcorestate.timerlist == nullptr)
        return 1000;
    const uint32_t counter = nexio::millisecondcounter();
    if ((counter & 0xC0000000u) != wcorestate.lasttop) {
        for (tntimer* timer = wcorestate.timerlist; timer != nullptr; timer = timer->next)
            timer->nextdue -= 0x40000000;
        wcorestate.lasttop = counter & 0xC0000000u;
    }
    const auto now = static_cast<int32_t>(counter & 0x3FFFFFFFu);
    for (tntimer* timer = wcorestate.timerlist; timer != nullptr;) {
        if (now >= timer->nextdue) {
            if (timer->ontimer.assigned() && timer->enabled()) {
                if (timer->fireatonce || timer->primed)
                    timer->ontimer(timer);
                timer->primed = true;
            }
            timer->nextdue = static_cast<int32_t>(static_cast<uint32_t>(now) + static_cast<uint32_t>(timer->interval));
        }
        tntimer* following = timer->next;
        if (timer->freepending)
            delete timer;
        timer = following;
    }
    // A list emptied by this check waits like an empty one: a timer made later
    // must not wait for a due time that no timer holds.
    if (wcorestate.timerlist == nullptr)
        return 1000;
    int32_t smallest = INT32_MAX;
    for (tntimer* timer = wcorestate.timerlist; timer != nullptr; timer = timer->next)
        smallest = std::min(smallest, timer->nextdue);
    return delayuntil(smallest, now);
}

int32_t delayafterfiring()
{
    if (wcorestate.timerlist == nullptr)
        return 1000;
    const uint32_t counter = nexio::millisecondcounter();
    const int32_t shift = (counter & 0xC0000000u) != wcorestate.lasttop ? 0x40000000 : 0;
    const auto now = static_cast<int32_t>(counter & 0x3FFFFFFFu);
    int32_t smallest = INT32_MAX;
    for (const tntimer* timer = wcorestate.timerlist; timer != nullptr; timer = timer->next) {
        const int32_t due = timer->nextdue - shift;
        smallest = std::min(smallest,
            now >= due ? static_cast<int32_t>(static_cast<uint32_t>(now) + static_cast<uint32_t>(timer->interval))
                       : due);
    }
    return delayuntil(smallest, now);
}

// Arms the timer window's check timer (SetTimer replaces an armed one).
static void armcheck(nexio::twindow window, int32_t delay)
{
    nexio::settimer(window, timercheckid, static_cast<uint32_t>(delay));
    wcorestate.nextcheck = nexio::millisecondcounter() + static_cast<uint32_t>(delay);
}

// Checks the timers now. The check timer is armed before the timers fire:
// what a timer starts (a request sent) is then followed by nothing of the
// loop's own but the wait for what answers it. Only a handler that made or
// restarted a timer due sooner costs a second arming after it.
static void runtimercheck(nexio::twindow window)
{
    const int32_t expected = delayafterfiring();
    armcheck(window, expected);
    const int32_t delay = checktimers();
    if (delay < expected)
        armcheck(window, delay);
}

void checkoverduetimers()
{
    if (wcorestate.timerwindow == nullptr)
        return;
    if (static_cast<int32_t>(nexio::millisecondcounter() - wcorestate.nextcheck) >= 0)
        runtimercheck(wcorestate.timerwindow);
}

intptr_t timerwndproc(nexio::twindow window, uint32_t message, uintptr_t first, intptr_t second)
{
    runwcoretasks();
    if (message == nexio::wmtimer) {
        if (first == timercheckid)
            runtimercheck(window);
        return 0;
    }
    if (message == nexio::wmdestroy || message == nexio::wmclose)
        return 0;
    return nexio::defaultwindowproc(window, message, first, second);
}

bool starttimerwindow(nexio::twindow window)
{
    wcorestate.timerwindow = window;
    if (window == nullptr || !nexio::settimer(window, timercheckid, 15))
        return false;
    wcorestate.nextcheck = nexio::millisecondcounter() + 15;
    return true;
}

void runeventloop()
{
    nexio::tmessage message;
    while (nexio::getmessage(message))
        nexio::dispatchmessage(message);
    if (wcorestate.timerwindow != nullptr) {
        nexio::destroywindow(wcorestate.timerwindow);
        wcorestate.timerwindow = nullptr;
    }
}

void exiteventloop()
{
    nexio::postmessage(wcorestate.timerwindow, nexio::wmquit, 0, 0);
}

void pumpmessages()
{
    nexio::tmessage message;
    while (nexio::peekmessage(message))
        nexio::dispatchmessage(message);
}

} // namespace wcore
