// The recording message window of the unit tests.
#include "nexio/fakemessagewindow.h"

#include <memory>

namespace nexio {

// Holds just the procedure, which is all dispatchmessage needs to deliver a message.
struct twindowhandle {
    twndproc proc = nullptr;
};

} // namespace nexio

tfakemessagewindow fakewindow;

namespace nexio {

// Owns the windows. Each is allocated on its own, so a handle stays valid while the vector grows,
// and since destroywindow does nothing it lasts until the program ends.
static std::vector<std::unique_ptr<twindowhandle>> windows;

bool registerwindowclass(const char*)
{
    return true;
}

twindow createhiddenwindow(const char*, twndproc proc)
{
    windows.push_back(std::make_unique<twindowhandle>(twindowhandle{proc}));
    ++fakewindow.windowsmade;
    return windows.back().get();
}

void destroywindow(twindow) { }

intptr_t defaultwindowproc(twindow, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

// Only queues; the window procedure runs when a loop takes the message out and dispatches it.
void postmessage(twindow window, uint32_t message, uintptr_t first, intptr_t second)
{
    fakewindow.queue.push_back({window, message, first, second});
}

bool peekmessage(tmessage& message)
{
    if (fakewindow.queue.empty())
        return false;
    message = fakewindow.queue.front();
    fakewindow.queue.pop_front();
    return true;
}

bool getmessage(tmessage& message)
{
    // Unit tests never wait: an empty queue ends the loop as a quit would.
    if (!peekmessage(message))
        message = {nullptr, wmquit, 0, 0};
    return message.message != wmquit;
}

// A message without a window, such as the quit made by getmessage, is dropped.
void dispatchmessage(const tmessage& message)
{
    if (message.window != nullptr)
        message.window->proc(message.window, message.message, message.first, message.second);
}

// No timer ever fires by itself; the request is only recorded, and killtimer adds an entry with 0
// milliseconds.
bool settimer(twindow, uintptr_t id, uint32_t milliseconds)
{
    fakewindow.timers.push_back({id, milliseconds});
    return true;
}

void killtimer(twindow, uintptr_t id)
{
    fakewindow.timers.push_back({id, 0});
}

void asyncselect(int32_t fd, twindow, uint32_t, int32_t mask)
{
    fakewindow.selects.push_back({fd, mask});
}

void notesocketread(int32_t) { }

void notesocketclosed(int32_t) { }

void startsockets() { }

// Time stands still until a test changes the counter.
uint32_t millisecondcounter()
{
    return fakewindow.counter;
}

} // namespace nexio
