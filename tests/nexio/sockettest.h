// What the socket tests share: the event core, a pump that runs the message
// loop until a condition holds, plain loopback peers on the socket-call
// layer, and a socket-creation call that refuses a family as a machine
// without it would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include "base/numbertext.h"
#include "nexio/dnswin.h"
#include "nexio/eventcore.h"
#include "nexio/ipaddress.h"
#include "nexio/messagewindow.h"
#include "nexio/sockcall.h"
#include "nexio/socket.h"
#include "nexio/wineventcore.h"

namespace sockettest {

using namespace nexio;

inline std::string decimal(int32_t value)
{
    return formatfixed(static_cast<timefloat>(value), 0);
}

// Takes and dispatches one waiting message; false when none waits. The
// loop is run a message at a time because an unread datagram is reported
// again and again, so "every waiting message" would never end.
inline bool runone()
{
    tmessage message;
    if (!peekmessage(message))
        return false;
    dispatchmessage(message);
    return true;
}

// Runs the message loop until done() holds; false when it has not after a
// few seconds (a safety net, not a measurement).
inline bool rununtil(const std::function<bool()>& done)
{
    const auto giveup = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveup)
            return false;
        if (!runone())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the message loop for a short while, for checks that something does
// not happen.
inline void runawhile()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < end) {
        if (!runone())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline tsockaddrbuf sockaddrof(const std::string& address, int32_t port)
{
    tipaddress ip;
    EXPECT_TRUE(ipstrtobin(address, ip)) << address;
    tsockaddrbuf addr{};
    makesockaddr(ip, decimal(port), addr);
    return addr;
}

// An address list of address texts, in order.
inline tipaddresslist addresslistof(std::initializer_list<const char*> texts)
{
    tipaddresslist list;
    addresslistclear(list);
    for (const char* text : texts) {
        tipaddress ip;
        EXPECT_TRUE(ipstrtobin(text, ip)) << text;
        addresslistappend(list, ip);
    }
    return list;
}

inline int32_t portof(const tsockaddrbuf& addr)
{
    uint16_t netport;
    std::memcpy(&netport, addr.bytes + 2, 2);
    return ntoh16(netport);
}

inline std::string addressof(const tsockaddrbuf& addr)
{
    tipaddress ip;
    sockaddrtoip(addr, ip);
    return ipbintostr(ip);
}

// A plain non-blocking socket on loopback, outside the event library.
class tpeer {
public:
    tpeer(const std::string& address, int32_t kind, int32_t port = 0)
    {
        const tsockaddrbuf local = sockaddrof(address, port);
        fd = sockopen(sockaddrfamily(local), kind, 0);
        EXPECT_NE(fd, nosocket);
        EXPECT_EQ(sockbind(fd, local, sockaddrsize(local)), 0) << "error " << socklasterror();
        socksetnonblocking(fd);
    }
    ~tpeer() { sockclose(fd); }
    tpeer(const tpeer&) = delete;
    tpeer& operator=(const tpeer&) = delete;

    int32_t port() const
    {
        tsockaddrbuf addr{};
        int32_t length = sizeof addr.bytes;
        sockname(fd, addr, length);
        return portof(addr);
    }
    void sendto(const std::string& data, const tsockaddrbuf& to)
    {
        EXPECT_EQ(socksendto(fd, data.data(), static_cast<int32_t>(data.size()), to, sockaddrsize(to)),
            static_cast<int32_t>(data.size()));
    }
    // One datagram if one waits.
    bool tryreceive(std::string& data, tsockaddrbuf& from)
    {
        char buffer[2048];
        int32_t length = sizeof from.bytes;
        const int32_t count = sockrecvfrom(fd, buffer, sizeof buffer, from, length);
        if (count < 0)
            return false;
        data.assign(buffer, static_cast<size_t>(count));
        return true;
    }
    // Runs the loop until a datagram arrives.
    std::string receive(tsockaddrbuf& from)
    {
        std::string data;
        EXPECT_TRUE(rununtil([&] { return tryreceive(data, from); }));
        return data;
    }

    tsockfd fd = nosocket;
};

// A port that nothing on this machine holds right now, for IPv4 and IPv6.
inline int32_t freeport()
{
    tpeer probe("0.0.0.0", sockdgram);
    return probe.port();
}

// True when an IPv6 socket can be bound to ::1 here.
inline bool haveipv6loopback()
{
    const tsockaddrbuf local = sockaddrof("::1", 0);
    const tsockfd fd = sockopen(afinet6, sockdgram, 0);
    if (fd == nosocket)
        return false;
    const bool bound = sockbind(fd, local, sockaddrsize(local)) == 0;
    sockclose(fd);
    return bound;
}

// Socket creation as on a machine without the refused family: the call
// fails with the error the system gives for a family it does not know.
struct trefusal {
    int32_t family = -1;
    int32_t error = 0; // the error of the last refusal
    int32_t calls = 0; // creations asked for
};
inline trefusal refusal;

inline tsockfd refusingopen(int32_t family, int32_t kind, int32_t protocol)
{
    ++refusal.calls;
    if (family != refusal.family)
        return sockopen(family, kind, protocol);
    const tsockfd fd = sockopen(12345, kind, protocol);
    refusal.error = socklasterror();
    return fd;
}

inline void refusefamily(int32_t family)
{
    refusal = trefusal{};
    refusal.family = family;
    socketstate.opensocket = refusingopen;
}

// A name lookup that finds nothing, without asking any resolver.
inline int32_t lookups = 0;
inline int32_t failinglookup(const char*, const char*, const taddrinfo*, taddrinfo** result)
{
    ++lookups;
    *result = nullptr;
    return resolvehostnotfound;
}
inline void freenothing(taddrinfo*) { }

// Every test starts with the event core made, the real socket creation and
// the real resolver, and leaves them so.
class socketfixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        initeventcore();
        socketstate = tsocketstate{};
    }
    // Readiness messages of this test's sockets that are still queued are
    // taken now, while their descriptors have no owner, so that they cannot
    // reach a later test's socket that gets the same descriptor number.
    void TearDown() override
    {
        for (int i = 0; i < 10000 && runone(); ++i) { }
        socketstate = tsocketstate{};
        resolvertable = tresolvertable{};
    }
};

} // namespace sockettest
