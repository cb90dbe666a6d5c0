// The event core over WSAAsyncSelect-style readiness messages: the event
// window and its procedure, the descriptor tables fdowners and fdmasks, the
// run-tasks message behind the deferred calls, the timer wrapper over wcore
// timers, and initeventcore, which sets all of it up with the timer window.
#pragma once

#include <cstdint>

#include "nexio/eventcore.h"
#include "nexio/hashtable.h"
#include "nexio/messagewindow.h"
#include "nexio/timer.h"

namespace nexio {

// Messages of the event window.
constexpr uint32_t wmsocketevent = wmuser; // first: descriptor; second: bits | error << 16
constexpr uint32_t wmruntasks = wmuser + 1;

class twineventcore : public teventcore {
public:
    void pumpmessages() override;
    void runloop() override;
    void quitloop() override;
    void bindfd(int32_t fd, tnasio* owner) override;
    void watchread(int32_t fd, bool listener) override;
    void unwatchread(int32_t fd) override;
    void watchwrite(int32_t fd) override;
    void unwatchwrite(int32_t fd) override;
};

class twintimerwrapperinterface : public ttimerwrapperinterface {
public:
    using ttimerwrapperinterface::ttimerwrapperinterface;
    tcomponent* newtimer() override;
    void timerhandler(tcomponent* timer, const ttimerevent& event) override;
    void timerenable(tcomponent* timer, bool enabled) override;
    void timerinterval(tcomponent* timer, int32_t interval) override;
};

struct twineventcorestate {
    twindow eventwindow = nullptr;
    thashtable fdowners{}; // decimal descriptor text -> owning tnasio
    thashtable fdmasks{}; // decimal descriptor text -> requested event mask
    bool taskmessageposted = false;
    bool initialised = false;
};
extern twineventcorestate wineventcorestate;

// Creates the event core, both hidden windows, the timer wrapper, and starts
// the socket library; a second call does nothing. Ends the process when a
// window cannot be made.
void initeventcore();

// Sets and clears bits of fd's stored mask and re-issues its selection.
void updateselect(int32_t fd, int32_t setbits, int32_t clearbits);

// The event window's procedure: socket events and the run-tasks message.
intptr_t eventwndproc(twindow window, uint32_t message, uintptr_t first, intptr_t second);

} // namespace nexio
