// The few blocking UDP socket calls the test NTP peer needs, on loopback
// only. peersocket_posix.cpp and peersocket_win32.cpp implement them over BSD
// sockets and Winsock, so the peer builds unchanged for both platforms.
#pragma once

#include <cstdint>

// An open UDP socket bound to a loopback address, or -1 for none.
using tpeerfd = int64_t;

// An IPv4 socket address in host order.
struct tpeeraddr {
  uint32_t host = 0x7f000001;
  uint16_t port = 0;
};

// True for an address of 127.0.0.0/8.
constexpr bool isloopback(uint32_t host) { return host >> 24 == 127; }

// Opens a UDP socket bound to local (a loopback address; port 0: any free
// port) whose reads give up after timeoutms milliseconds; -1 on failure.
tpeerfd peeropen(tpeeraddr local, int32_t timeoutms);

// The local port a socket is bound to.
uint16_t peerport(tpeerfd fd);

// Reads one datagram; returns its length (-1 on time-out or error) and its
// source. Datagrams from outside 127.0.0.0/8 are dropped.
int32_t peerreceive(tpeerfd fd, uint8_t* buffer, int32_t room, tpeeraddr& source);

// Sends one datagram to a loopback address.
void peersend(tpeerfd fd, const uint8_t* data, int32_t length, tpeeraddr to);

// Closes a socket.
void peerclose(tpeerfd fd);
