// A name server of the tests' own on port 53 of a loopback address, for runs
// whose resolver is pointed at it (startwithloopbackresolver in process.h).
// Slow, it answers every query after a delay: an A query with 127.0.0.1, any
// other with no address. Truncating, it answers every query at once with an
// empty reply marked truncated, so that the resolver asks again over TCP,
// where it takes every connection and never answers. It serves on a thread
// of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/peersocket.h"

enum class tnamemode { slow, truncating };

class tnameserver {
public:
    // Serves at one of the addresses blackholenameserver() picks; delay in
    // seconds, for slow.
    explicit tnameserver(tnamemode mode, double delay = 0);
    ~tnameserver();
    tnameserver(const tnameserver&) = delete;
    tnameserver& operator=(const tnameserver&) = delete;

    // False when no address was arranged (text empty) or its port 53 could not be taken.
    bool serving() const { return udp >= 0 && tcp >= 0; }
    // The address, for a resolv.conf ("nameserver " text); empty where none is arranged.
    std::string text;
    // Queries whose question holds name (one label of it), over UDP, and
    // connections taken over TCP, so far.
    int32_t queries(const std::string& name) const;
    int32_t connections() const { return taken.load(); }

private:
    struct tpending {
        double due;
        std::vector<uint8_t> reply;
        tpeeraddr to;
    };
    void serve();
    void closeboth();
    void take(const uint8_t* query, int32_t length, tpeeraddr source);

    tnamemode mode;
    double delay;
    tpeerfd udp = -1;
    tpeerfd tcp = -1;
    std::vector<tpeerfd> held; // TCP connections, open and unanswered
    std::vector<tpending> pending;
    std::vector<std::string> asked; // the questions seen, as raw text
    mutable std::mutex askedlock;
    std::atomic<int32_t> taken{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};
