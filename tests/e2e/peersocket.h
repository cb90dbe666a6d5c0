// The few blocking UDP socket calls the test NTP peer needs, and a TCP
// listener for the test name server, on loopback only, over the event
// library's portable socket calls, so the peers build unchanged for both
// platforms.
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

// Opens a UDP socket bound to local (a loopback address; port 0: any free
// port) whose reads give up after timeoutms milliseconds; -1 on failure.
tpeerfd peeropen(tpeeraddr local, int32_t timeoutms);

// The local port a socket is bound to.
uint16_t peerport(tpeerfd fd);

// Reads one datagram; returns its length (-1 on time-out or error) and its
// source. Datagrams from outside loopback are dropped.
int32_t peerreceive(tpeerfd fd, uint8_t* buffer, int32_t room, tpeeraddr& source);

// Sends one datagram to a loopback address.
void peersend(tpeerfd fd, const uint8_t* data, int32_t length, tpeeraddr to);

// Opens a TCP socket listening on local (a loopback address) whose accept
// does not wait; -1 on failure.
tpeerfd peerlisten(tpeeraddr local);

// Takes one waiting connection of a listener; -1 when none waits.
tpeerfd peeraccept(tpeerfd listener);

// Closes a socket.
void peerclose(tpeerfd fd);
