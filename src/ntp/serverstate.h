// The description of our clock that the time server serves: set through the
// calls below by the synchronisation client at the end of a cycle
// (sync/selection.cpp) and by the engine at start, read by
// the server for every reply. It sits here, below both roles, so that the
// server reads the client's findings without linking the client.
#pragma once

#include <cstdint>

// What the time server tells its clients about our clock. The multi-byte
// fields are kept in wire order. A fresh record is the start state: all
// zero and unsynchronised.
struct tserverstate {
    uint8_t refid[4] = {};
    uint32_t rootdelay = 0; // 16.16 fixed-point seconds, wire order
    uint32_t rootdispersion = 0; // 16.16 fixed-point seconds, wire order
    uint8_t stratum = 0;
    bool unsynchronised = true;
    uint8_t reftime[8] = {}; // NTP timestamp, wire order
};

extern tserverstate serverstate;

// Starts the served description afresh, unsynchronised: a run serves no
// time until its client has set the clock.
void resetserverstate();

// Whether the served clock counts as synchronised (else LI 3); the client
// decides it at each cycle, the server only reads it.
void setserversynchronised(bool synchronised);

// The reference the client's last step followed, as the server describes
// it: root delay and dispersion (16.16), refid (4 bytes) and reftime (an NTP
// timestamp), all in wire order.
void setserverreference(
    uint32_t rootdelay, uint32_t rootdispersion, const uint8_t* refid, uint8_t stratum, const uint8_t* reftime);
