// The time server's limit on abusive clients: a token bucket per client
// address that refills at ServerRateLimit requests per second and holds one
// second of them. A request that finds no token is over the limit: it gets
// one kiss-o'-death RATE reply per second at most, and no other. The table of
// clients is bounded; when it is full the client seen least recently makes
// room, so a flood from spoofed source addresses cannot grow memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

#include "nexio/ipaddress.h"

// What is done with one request.
enum class tratedecision : uint8_t { answer, kiss, silence };

struct tratecheck {
    tratedecision decision = tratedecision::answer;
    bool logit = false; // the first limited request of this client in a minute
};

// The clients the limit remembers, at most maxclients of them.
struct tratelimitstate {
    struct tclient {
        nexio::tipaddress address;
        double tokens = 0;
        double lastseen = 0;
        double lastkiss = 0;
        double lastlog = 0;
        bool limited = false; // has been over the limit: lastkiss and lastlog hold times
    };
    struct thash {
        size_t operator()(const nexio::tipaddress& address) const;
    };
    struct tequal {
        bool operator()(const nexio::tipaddress& a, const nexio::tipaddress& b) const { return nexio::ipequal(a, b); }
    };
    size_t maxclients = 4096;
    std::list<tclient> recent; // most recently seen first
    std::unordered_map<nexio::tipaddress, std::list<tclient>::iterator, thash, tequal> clients;
};

extern tratelimitstate ratelimitstate;

// Decides on one request from client at time now (seconds of the monotonic
// clock, which steps of the system clock do not move) under a limit of rate requests per second; rate 0 or below answers
// every request and remembers nothing.
tratecheck checkrate(const nexio::tipaddress& client, double now, int32_t rate);
