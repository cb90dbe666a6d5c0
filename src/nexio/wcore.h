// The Windows-timer unit: its own components and periodic timers, the timer
// window's procedure that checks those timers at a variable period, and the
// message loop. The timer window itself is made by initeventcore.
//
// One turn of the message loop takes one message and dispatches it:
// 1. Messages: the next message waiting in the thread's queue, in the order
//    posted. On POSIX, when none waits, the loop sleeps in poll() on the wake
//    pipe and the selected descriptors until the next window timer is due;
//    the readiness found there is queued first, then the records posted
//    meanwhile. On Windows, GetMessage takes the thread's queue in the order
//    the system posted to it.
// 2. Socket events: readiness arrives as the event window's socket message in
//    that same queue (WSAAsyncSelect on Windows, poll() on POSIX), at most one
//    per descriptor until its selection is issued again; dispatching it calls
//    the owner's handlers.
// 3. Timers: WM_TIMER comes only when no other message waits, on both
//    platforms. The timer window's check timer then runs every due timer of
//    the timer list in list order and re-arms itself for the nearest due
//    time (15 ms at least, 1000 ms without timers). Since a flood of socket
//    events would hold WM_TIMER back for good, the event window runs that
//    same check before a socket event whenever the check is overdue.
// 4. Deferred calls: the first call queued posts one run-tasks message to the
//    event window; it runs one pass over the calls queued before it, and calls
//    queued by that pass post the next message. The timer window's own
//    deferred calls run before each message it handles.
#pragma once

#include <cstdint>

#include "nexio/component.h"
#include "nexio/messagewindow.h"
#include "nexio/tasks.h"
#include "nexio/timer.h"

namespace wcore {

// Timer id of the timer window's check timer.
constexpr uintptr_t timercheckid = 4096;

class tncomponent : public nexio::tcomponent {
public:
    using nexio::tcomponent::tcomponent;
    // Cancels this component's entries in the unit's deferred-call list.
    ~tncomponent() override;

    bool freepending = false; // a timer marked so is destroyed by the next check
};

class tntimer : public tncomponent {
public:
    // Creates an enabled 1000 ms timer at the head of the timer list.
    explicit tntimer(nexio::tcomponent* owner = nullptr);
    ~tntimer() override;

    bool enabled() const { return enabled_; }
    // Stores the value and restarts the timer (next check only arms it),
    // also when the value does not change.
    void setenabled(bool enabled);

    nexio::ttimerevent ontimer;
    bool fireatonce = false;
    bool primed = false;
    tntimer* prev = nullptr;
    tntimer* next = nullptr;
    int32_t interval = 1000;
    int32_t nextdue = 0;

private:
    bool enabled_ = false;
};

// A record of the unit's own deferred-call list.
struct twcoretask {
    nexio::ttaskhandler handler;
    tncomponent* component = nullptr;
    int32_t param1 = 0;
    int32_t param2 = 0;
    twcoretask* next = nullptr;
};

struct twcorestate {
    nexio::twindow timerwindow = nullptr;
    tntimer* timerlist = nullptr; // newest first
    uint32_t lasttop = 0; // top two bits of the millisecond counter at the last check
    uint32_t nextcheck = 0; // millisecond counter at which the timers are next checked
    twcoretask* tasks = nullptr;
    twcoretask* taskstail = nullptr;
};
extern twcorestate wcorestate;

// Appends a call to the unit's deferred-call list, run by the timer window
// before its next message.
void queuetask(const nexio::ttaskhandler& handler, tncomponent* component, int32_t param1, int32_t param2);

// Fires the due timers; returns the milliseconds until the next check (at least 15).
int32_t checktimers();

// What checktimers would return if it ran now and no handler changed a
// timer: every timer due now next due an interval from now. Changes nothing.
int32_t delayafterfiring();

// Checks the timers when their check is overdue. WM_TIMER comes only while no
// other message waits, so the event core calls this between socket events: a
// flood of them cannot hold the timers back.
void checkoverduetimers();

// The timer window's procedure.
intptr_t timerwndproc(nexio::twindow window, uint32_t message, uintptr_t first, intptr_t second);

// Takes window (made for timerwndproc) as the timer window and arms its
// first check 15 ms on; false when there is no window or the timer was
// refused. The event core's start makes the window; its checks are this
// unit's to schedule.
bool starttimerwindow(nexio::twindow window);

// Runs the message loop until the quit message, then destroys the timer window.
void runeventloop();

// Ends the loop after the messages already queued; callable from any thread,
// and from a signal handler where the platform has signals.
void exiteventloop();

// Dispatches every message already waiting, without waiting.
void pumpmessages();

} // namespace wcore
