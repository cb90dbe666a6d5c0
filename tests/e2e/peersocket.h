// The few blocking UDP socket calls the test NTP peer needs, and a TCP
// listener for the test name server, on loopback only, over the event
// library's portable socket calls, so the peers build unchanged for both
// platforms. A peer that runs inside clknetsim's simulated network may use
// that network's addresses as well.
#pragma once

#include <cstdint>

#include "nexio/sockcall.h"

// An open UDP socket bound to a loopback address, or -1 for none.
using tpeerfd = nexio::tsockfd;

// A loopback socket address: ::1, or an IPv4 address in host order.
struct tpeeraddr {
    bool ipv6 = false;
    uint32_t host = 0x7f000001; // IPv4 only
    uint16_t port = 0;
};

// True for ::1 and the addresses of 127.0.0.0/8.
constexpr bool isloopback(const tpeeraddr& addr)
{
    return addr.ipv6 || addr.host >> 24 == 127;
}

// Lets the peer's sockets use the simulated network of clknetsim
// (192.168.123.0/24) besides loopback: only for a peer that runs under
// clknetsim, whose socket calls never reach a real network.
void peerusesimulatednetwork();

// True for the addresses the peer may use: loopback, and the simulated
// network once allowed.
bool peerreachable(const tpeeraddr& addr);

// Opens a UDP socket bound to local (a loopback address; port 0: any free
// port) whose reads give up after timeoutms milliseconds; -1 on failure.
tpeerfd peeropen(tpeeraddr local, int32_t timeoutms);

// The local port a socket is bound to.
uint16_t peerport(tpeerfd fd);

// Waits at most timeoutms milliseconds until a datagram can be read from
// fd; false when none came. The simulated network answers reads at once and
// keeps its time still until a program waits, so a peer waits here first.
bool peerwaitreadable(tpeerfd fd, int32_t timeoutms);

// Reads one datagram; returns its length (-1 on time-out or error) and its
// source. Datagrams from addresses the peer may not use are dropped.
int32_t peerreceive(tpeerfd fd, uint8_t* buffer, int32_t room, tpeeraddr& source);

// Sends one datagram to a loopback address (or one of the simulated network).
void peersend(tpeerfd fd, const uint8_t* data, int32_t length, tpeeraddr to);

// Opens a TCP socket listening on local (a loopback address) whose accept
// does not wait; -1 on failure.
tpeerfd peerlisten(tpeeraddr local);

// Takes one waiting connection of a listener; -1 when none waits.
tpeerfd peeraccept(tpeerfd listener);

// Closes a socket.
void peerclose(tpeerfd fd);
