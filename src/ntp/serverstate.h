// The description of our clock that the time server serves: set through the
// calls below by the synchronisation client at the end of a cycle
// (sync/selection.cpp) and by the engine at start, read by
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

// Starts the served description afresh, unsynchronised: a run serves no
// time until its client has set the clock.
void resetserverstate();

// Whether the served clock counts as synchronised (else LI 3); the client
// decides it at each cycle, the server only reads it.
void setserversynchronised(bool synchronised);

// The reference the client's last step followed, as the server describes
// it: root delay and dispersion in seconds as the wire carries them
// (fixedtoseconds), refid (4 bytes as they lie on the wire) and reftime.
void setserverreference(
    timefloat rootdelay, timefloat rootdispersion, const uint8_t* refid, uint8_t stratum, ntptimestamp reftime);
