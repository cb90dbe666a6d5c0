// Offset selection at the end of a cycle: the mean offset of the newest new
// reply of every server whose last outcome was acceptable steps the clock;
// drift learning is told, the smooth clock re-anchored, and the description
// of our clock that the time server serves (serverstate) refreshed.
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

// The end-of-cycle evaluation, including any clock step and the rescheduling.
void evaluatecycle();

// Steps the clock by the mean offset of the new acceptable replies; false
// when there was none.
bool adjustfromreplies();
