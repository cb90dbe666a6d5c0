// The description of our clock that the time server serves: written by the
// synchronisation client at the end of a cycle (sync/selection.cpp), read by
// the server for every reply. It sits here, below both roles, so that the
// server reads the client's findings without linking the client.
#pragma once

#include <cstdint>

#include "base/timefloat.h"
#include "ntp/ntppacket.h"

// What the time server tells its clients about our clock, in the values of
// the header's fields. A fresh record is the start state: all zero and
// unsynchronised.
struct tserverstate {
    uint8_t refid[4] = {};
    timefloat rootdelay = 0; // seconds, as the wire carries them (fixedtoseconds)
    timefloat rootdispersion = 0; // seconds, likewise
    uint8_t stratum = 0;
    bool unsynchronised = true;
    ntptimestamp reftime = 0;
};

extern tserverstate serverstate;
