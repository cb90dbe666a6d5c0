// Looking up the ServerInterface names: each in turn on the lookup worker,
// the loop's messages handled meanwhile, a quit message taken as the stop it
// is. A literal address or an empty item (every interface) is kept as it is.
#include "shell/run/interfacelookup.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "config/log.h"
#include "nexio/asynclookup.h"
#include "nexio/ipaddress.h"
#include "nexio/messagewindow.h"
#include "nexio/wcore.h"

namespace {

std::string_view trimmedtext(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first address of name as text; empty when it does not resolve in
// time or a stop came first. Messages for anything but the lookup are kept
// in held, in order.
std::string lookupname(const std::string& name, int32_t seconds, bool& stopped, std::vector<nexio::tmessage>& held)
{
    if (nexio::lookuprunning(name) || nexio::runninglookups() >= nexio::maxrunninglookups)
        return {};
    bool answered = false;
    std::string address;
    const uint32_t id = nexio::startlookup(name, [&](const nexio::tipaddresslist& list) {
        nexio::tipaddress first;
        nexio::addresslistget(list, 0, first);
        address = nexio::ipbintostr(first);
        answered = true;
    });
    const auto giveup = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!answered && !stopped && std::chrono::steady_clock::now() < giveup) {
        nexio::tmessage message;
        if (!nexio::peekmessage(message)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (message.message == nexio::wmquit)
            stopped = true;
        else if (message.window == nexio::asynclookupstate.window)
            nexio::dispatchmessage(message);
        else
            held.push_back(message);
    }
    nexio::cancellookup(id);
    return address;
}

} // namespace

bool resolveinterfaces(const std::string& interfaces, int32_t seconds, std::string& resolved, bool& stopped)
{
    resolved.clear();
    bool any = false;
    std::vector<nexio::tmessage> held;
    std::string_view rest = interfaces;
    for (bool more = true; more && !stopped;) {
        const size_t comma = rest.find(',');
        more = comma != std::string_view::npos;
        const std::string item(trimmedtext(rest.substr(0, comma)));
        rest.remove_prefix(more ? comma + 1 : rest.size());
        nexio::tipaddress literal;
        const bool kept = item.empty() || nexio::ipstrtobin(item, literal);
        const std::string address = kept ? item : lookupname(item, seconds, stopped, held);
        if (!kept && address.empty()) {
            if (!stopped)
                writelog(logcat::failure, "Warning: unable to resolve " + item);
            continue;
        }
        resolved += (any ? "," : "") + address;
        any = true;
    }
    for (const nexio::tmessage& message : held)
        nexio::postmessage(message.window, message.message, message.first, message.second);
    if (stopped)
        wcore::exiteventloop();
    return any;
}
