// The time server's tables of client addresses: a keyed hash over an
// address (SipHash-2-4 with a key drawn from the random generator when the
// first address is hashed), so that no chosen set of source addresses can
// be made to share a bucket, and the client an address stands for: an IPv4
// address itself, an IPv6 address its /64, since one host holds a whole /64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nexio/ipaddress.h"

// SipHash-2-4 of size bytes under a 128-bit key.
uint64_t siphash24(const uint64_t (&key)[2], const uint8_t* data, size_t size);

// The client an address stands for: IPv4 as it is, IPv6 cut to its /64.
nexio::tipaddress clientof(const nexio::tipaddress& address);

// The keyed hash of the server's tables; one key for the whole run.
struct tclienthash {
    size_t operator()(const nexio::tipaddress& address) const;
};

struct tclientequal {
    bool operator()(const nexio::tipaddress& a, const nexio::tipaddress& b) const { return nexio::ipequal(a, b); }
};
