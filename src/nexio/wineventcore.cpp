// The event core over readiness messages. Each socket event names its
// descriptor; the descriptor's decimal text keys both tables. After an event
// has been handled the descriptor's selection is issued again, because no
// further event for it comes until then; a listening descriptor is left to be
// re-armed by the code that takes its connection. Before each socket event
// the timers get their check if it is overdue, so that a descriptor readable
// at every turn cannot starve them.
#include "nexio/wineventcore.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "nexio/asio.h"
#include "nexio/socket.h"
#include "nexio/tasks.h"
#include "nexio/wcore.h"

namespace nexio {

// Connects window messages to the owners of descriptors and to the deferred calls. A message
// reaches eventwndproc, which either looks up the descriptor's owner in fdowners and calls its
// handlers, or runs one pass of runtasks. The watch and unwatch methods all go through
// updateselect, which keeps the requested mask in fdmasks and issues it to the system.
// initeventcore has to come first, because the event window, the queue hook and the timer wrapper
// are set there.
twineventcorestate wineventcorestate;

namespace {

// The decimal text of a descriptor, as the tables key it.
class tfdkey {
public:
    explicit tfdkey(int32_t fd)
        : length_(std::to_chars(text_, text_ + sizeof text_, fd).ptr - text_)
    {
    }
    // The view points into this object, so the key must outlive its use; a temporary written as a
    // call's argument lasts until that call returns.
    operator std::string_view() const { return {text_, length_}; }

private:
    // The longest int32_t text, -2147483648, has 11 characters, so to_chars cannot run out of
    // room. No terminator is written.
    char text_[12];
    size_t length_;
};

void postruntasks(tncomponent*, int32_t, int32_t, const ttaskhandler&)
{
    // One message serves every call queued before it is handled, so three calls queued in a row
    // post once.
    if (!wineventcorestate.taskmessageposted)
        postmessage(wineventcorestate.eventwindow, wmruntasks, 0, 0);
    wineventcorestate.taskmessageposted = true;
}

twindow makewindow(const char* classname, twndproc proc)
{
    if (!registerwindowclass(classname))
        std::_Exit(1);
    return createhiddenwindow(classname, proc);
}

void routesocketevent(int32_t fd, int32_t bits, uint16_t error)
{
    auto* owner = reinterpret_cast<tnasio*>(hashfind(wineventcorestate.fdowners, tfdkey(fd)));
    // An event can still be waiting when its descriptor is unbound; it is dropped without issuing
    // the selection again.
    if (owner == nullptr)
        return;
    if (error != 0 || (bits & fdclose) != 0) {
        if (owner->state == tasiostate::connecting && error != 0) {
            if (auto* socket = dynamic_cast<TNsocket*>(owner))
                socket->connectfailed(error);
        } else {
            owner->internalclose(error);
        }
    } else {
        // A waiting connection counts as readable. fdconnect alone calls no handler, so a
        // completed connect is noticed through fdwrite.
        const bool readable = (bits & (fdread | fdaccept)) != 0;
        const bool writable = (bits & fdwrite) != 0;
        if (readable || writable)
            owner->handleevents(readable, writable);
    }
    // The mask is looked up only now because the handlers may have changed it, and owner is not
    // used past this point.
    if ((hashfind(wineventcorestate.fdmasks, tfdkey(fd)) & fdaccept) == 0)
        updateselect(fd, 0, 0);
}

} // namespace

void initeventcore()
{
    twineventcorestate& state = wineventcorestate;
    if (state.initialised)
        return;
    eventcorestate.currentcore = new twineventcore;
    state.eventwindow = makewindow("nexioClass", eventwndproc);
    // Set after the event window exists, since the hook posts to that window.
    tasksstate.ontaskqueued = postruntasks;
    timerstate.currentwrapper = new twintimerwrapperinterface;
    startsockets();
    if (!wcore::starttimerwindow(makewindow("wcoreClass", wcore::timerwndproc)))
        std::_Exit(1);
    state.initialised = true;
}

void updateselect(int32_t fd, int32_t setbits, int32_t clearbits)
{
    const tfdkey key(fd);
    const auto old = static_cast<int32_t>(hashfind(wineventcorestate.fdmasks, key));
    // A bit both set and cleared ends up cleared.
    const int32_t mask = (setbits | old) & ~clearbits;
    if (mask != old) {
        // A zero mask is never stored, so a missing key and an empty mask read the same.
        if (old != 0)
            hashremove(wineventcorestate.fdmasks, key);
        if (mask != 0)
            hashadd(wineventcorestate.fdmasks, key, mask);
    }
    // Issued even when the mask is unchanged, which is how a call with no bits re-arms a
    // descriptor.
    asyncselect(fd, wineventcorestate.eventwindow, wmsocketevent, mask);
}

intptr_t eventwndproc(twindow window, uint32_t message, uintptr_t first, intptr_t second)
{
    if (window == wineventcorestate.eventwindow && message == wmsocketevent) {
        wcore::checkoverduetimers();
        const auto event = static_cast<uint32_t>(second);
        // For example, 0x274C0010 splits into bits 0x0010 and error 0x274C, which is 10060.
        routesocketevent(
            static_cast<int32_t>(first), static_cast<int32_t>(event & 0xFFFF), static_cast<uint16_t>(event >> 16));
        return 0;
    }
    if (window == wineventcorestate.eventwindow && message == wmruntasks) {
        // Cleared before the pass, so that a call queued by a running handler posts a new message;
        // cleared afterwards, that call would find the flag set and post nothing.
        wineventcorestate.taskmessageposted = false;
        runtasks();
        return 0;
    }
    return defaultwindowproc(window, message, first, second);
}

void twineventcore::pumpmessages()
{
    wcore::pumpmessages();
}

void twineventcore::runloop()
{
    wcore::runeventloop();
}

void twineventcore::quitloop()
{
    wcore::exiteventloop();
}

void twineventcore::bindfd(int32_t fd, tnasio* owner)
{
    const tfdkey key(fd);
    if (hashfind(wineventcorestate.fdowners, key) != 0)
        hashremove(wineventcorestate.fdowners, key);
    if (owner != nullptr)
        hashadd(wineventcorestate.fdowners, key, reinterpret_cast<intptr_t>(owner));
}

void twineventcore::watchread(int32_t fd, bool listener)
{
    updateselect(fd, listener ? fdaccept | fdclose : fdread | fdclose, 0);
}

void twineventcore::unwatchread(int32_t fd)
{
    updateselect(fd, 0, fdread | fdaccept | fdclose);
}

void twineventcore::watchwrite(int32_t fd)
{
    updateselect(fd, fdwrite | fdconnect, 0);
}

void twineventcore::unwatchwrite(int32_t fd)
{
    updateselect(fd, 0, fdwrite | fdconnect);
}

tcomponent* twintimerwrapperinterface::newtimer()
{
    return new wcore::tntimer;
}

void twintimerwrapperinterface::timerhandler(tcomponent* timer, const ttimerevent& event)
{
    static_cast<wcore::tntimer*>(timer)->ontimer = event;
}

void twintimerwrapperinterface::timerenable(tcomponent* timer, bool enabled)
{
    static_cast<wcore::tntimer*>(timer)->setenabled(enabled);
}

void twintimerwrapperinterface::timerinterval(tcomponent* timer, int32_t interval)
{
    // Leaves nextdue alone, so a due time already computed stands and the new interval counts from
    // the next firing.
    static_cast<wcore::tntimer*>(timer)->interval = interval;
}

} // namespace nexio
