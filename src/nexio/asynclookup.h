// Name lookups off the loop. Each lookup runs forwardlookuplist on a worker
// thread of its own that shares nothing with the loop: it takes the host text
// by value and hands the addresses back as a message posted to this unit's
// hidden window, whose procedure calls the waiting handler on the loop
// thread. A lookup the system resolver never answers holds only its worker
// (and what the resolver holds for it), until it answers, cancelled or not:
// callers bound how many run, so that a stalled resolver costs a bounded
// number of threads and descriptors however long it stalls.
#pragma once

#include <cstddef>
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

// The most lookups whose workers may run at once.
inline constexpr size_t maxrunninglookups = 8;

struct tasynclookupstate {
    twindow window = nullptr; // made by the first lookup, on the loop thread
    uint32_t lastid = 0;
    std::map<uint32_t, tlookupevent> waiting; // lookup id -> its handler
    std::map<uint32_t, std::string> running; // lookup id -> its host, until its worker has answered
};
extern tasynclookupstate asynclookupstate;

// Whether a lookup of host runs, cancelled or not.
bool lookuprunning(const std::string& host);

// How many lookups run, cancelled or not.
size_t runninglookups();

// Starts looking host up; onanswer is called on the loop thread when the
// answer has come, unless the lookup was cancelled first. Returns its id.
uint32_t startlookup(const std::string& host, tlookupevent onanswer);

// Forgets the lookup: its answer, whenever it comes, is dropped.
void cancellookup(uint32_t id);

} // namespace nexio
