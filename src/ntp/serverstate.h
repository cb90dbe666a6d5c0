// The description of our clock that the time server serves: written by the
// synchronisation client at the end of a cycle (sync/selection.cpp), read by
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
