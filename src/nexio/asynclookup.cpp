// Lookups on worker threads, answered through a posted message. The answer
// record is made by the worker and owned by the message until the window's
// procedure takes it. The resolver table is filled here, on the loop thread,
// before the first worker starts, so workers only ever read it.
#include "nexio/asynclookup.h"

#include <memory>
#include <system_error>
#include <thread>

#include "nexio/dnswin.h"

namespace nexio {

tasynclookupstate asynclookupstate;

namespace {

constexpr const char* lookupclass = "nexioLookupClass";
constexpr uint32_t wmlookupanswer = wmuser + 16; // second: the tlookupanswer

struct tlookupanswer {
    uint32_t id = 0;
    tipaddresslist list;
};

intptr_t lookupwndproc(twindow window, uint32_t message, uintptr_t first, intptr_t second)
{
    if (message != wmlookupanswer)
        return defaultwindowproc(window, message, first, second);
    std::unique_ptr<tlookupanswer> answer(reinterpret_cast<tlookupanswer*>(second));
    // The worker is done, whether anyone still waits for it or not.
    asynclookupstate.running.erase(answer->id);
    auto waiting = asynclookupstate.waiting.find(answer->id);
    if (waiting == asynclookupstate.waiting.end())
        return 0;
    tlookupevent onanswer = std::move(waiting->second);
    asynclookupstate.waiting.erase(waiting);
    onanswer(answer->list);
    return 0;
}

void runlookup(twindow window, uint32_t id, const std::string& host)
{
    auto* answer = new tlookupanswer{id, {}};
    forwardlookuplist(host, answer->list);
    postmessage(window, wmlookupanswer, 0, reinterpret_cast<intptr_t>(answer));
}

} // namespace

uint32_t startlookup(const std::string& host, tlookupevent onanswer)
{
    tasynclookupstate& state = asynclookupstate;
    if (state.window == nullptr) {
        // A class left registered by an earlier window of this process serves as well.
        registerwindowclass(lookupclass);
        state.window = createhiddenwindow(lookupclass, lookupwndproc);
    }
    loadresolver();
    const uint32_t id = ++state.lastid;
    state.waiting[id] = std::move(onanswer);
    state.running[id] = host;
    twindow window = state.window;
    try {
        std::thread(runlookup, window, id, host).detach();
    } catch (const std::system_error&) {
        // Without a worker the lookup runs here; its answer still comes as a message.
        runlookup(window, id, host);
    }
    return id;
}

void cancellookup(uint32_t id)
{
    asynclookupstate.waiting.erase(id);
}

bool lookuprunning(const std::string& host)
{
    for (const auto& [id, name] : asynclookupstate.running)
        if (name == host)
            return true;
    return false;
}

size_t runninglookups()
{
    return asynclookupstate.running.size();
}

} // namespace nexio
