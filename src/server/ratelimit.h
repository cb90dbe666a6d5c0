// The time server's limit on abusive clients: a token bucket per client
// (an IPv4 address, or the /64 of an IPv6 one) that refills at
// ServerRateLimit requests per second and holds one second of them. A
// request that finds no token is over the limit: it gets one kiss-o'-death
// RATE reply per second at most, and no other. The table of clients is
// bounded and keyed with the run's own hash key, so no chosen set of
// addresses can crowd one bucket of it. A client needs its entry only until
// its bucket is full again, since forgetting it then changes nothing: at a
// limit of N one request holds an entry for 1/N s, so the table holds
// maxclients times N new clients a second (16,384 a second even at a limit
// of 1). Only when the table is full of clients whose buckets are not yet
// full, as under a flood from ever new source addresses, does a new client
// share one bucket with the others the table has no room for, so that the
// flood gets no more than the limit of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "nexio/ipaddress.h"
#include "server/addresshash.h"

// What is done with one request.
enum class tratedecision : uint8_t { answer, kiss, silence };

struct tratecheck {
    tratedecision decision = tratedecision::answer;
    bool logit = false; // the first limited request of this client in a minute
    bool overflow = false; // the client found no room in the table and shared its bucket
};

// The clients the limit remembers, at most maxclients of them, and the
// bucket of those it has no room for.
struct tratelimitstate {
    struct tclient {
        nexio::tipaddress address; // the client: an IPv4 address or an IPv6 /64
        double tokens = 0;
        double lastseen = 0;
        double lastkiss = 0;
        double lastlog = 0;
        bool limited = false; // has been over the limit: lastkiss and lastlog hold times
    };
    size_t maxclients = 16384;
    std::list<tclient> recent; // most recently seen first
    std::unordered_map<nexio::tipaddress, std::list<tclient>::iterator, tclienthash, tclientequal> clients;
    tclient overflow;
    bool overflowstarted = false; // the overflow's bucket has been filled once
};

extern tratelimitstate ratelimitstate;

// Decides on one request from address at time now (seconds of the monotonic
// clock, which steps of the system clock do not move) under a limit of rate
// requests per second; rate 0 or below answers every request and remembers
// nothing.
tratecheck checkrate(const nexio::tipaddress& address, double now, int32_t rate);
