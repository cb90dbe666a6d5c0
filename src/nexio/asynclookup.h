// Name lookups off the loop. Each lookup runs forwardlookuplist on a worker
// thread of its own that shares nothing with the loop: it takes the host text
// by value and hands the addresses back as a message posted to this unit's
// hidden window, whose procedure calls the waiting handler on the loop
// thread. A lookup the system resolver never answers holds only its worker.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "nexio/event.h"
#include "nexio/ipaddress.h"
#include "nexio/messagewindow.h"

namespace nexio {

// Called with every address found for the host, in the resolver's order
// (the empty list when there is none).
using tlookupevent = tevent<const tipaddresslist&>;

struct tasynclookupstate {
    twindow window = nullptr; // made by the first lookup, on the loop thread
    uint32_t lastid = 0;
    std::map<uint32_t, tlookupevent> waiting; // lookup id -> its handler
};
extern tasynclookupstate asynclookupstate;

// Starts looking host up; onanswer is called on the loop thread when the
// answer has come, unless the lookup was cancelled first. Returns its id.
uint32_t startlookup(const std::string& host, tlookupevent onanswer);

// Forgets the lookup: its answer, whenever it comes, is dropped.
void cancellookup(uint32_t id);

} // namespace nexio
