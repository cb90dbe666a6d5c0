// Offset selection at the end of a cycle: the mean offset of the newest new
// reply of every server whose outcome in this cycle was acceptable steps the
// clock, once servers far from the others (falsetickers) are left out; when
// no majority of them agrees nothing does. Drift learning is told, the
// smooth clock re-anchored, and the description of our clock that the time
// server serves (serverstate) refreshed. Only a cycle whose replies set the
// clock leaves the program synchronised.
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

// The end-of-cycle evaluation, including any clock step and the rescheduling;
// the served synchronised state follows what the cycle found (syncoutcome).
void evaluatecycle();

// Steps the clock by the mean offset of the new acceptable replies that are
// no falsetickers; false when there was none, the servers disagreed or the
// system refused the step.
bool adjustfromreplies();
