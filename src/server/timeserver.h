// The time server: one UDP listener per address of ServerInterface, all on
// ServerPort, and the answer to every NTP/SNTP request of version 3 or 4 that
// arrives on one of them: a server-mode packet with our own clock's time and
// the description of our clock kept in serverstate. Each request is answered
// inside the read that brought it, the answers of one read together after
// all its datagrams were handled; only the rate limit remembers clients.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "nexio/socket.h"
#include "server/addresshash.h"

// The "incoming " lines of the current second under IncomingLogLimit: how
// many were written, and the requests beyond the limit, counted with their
// distinct source addresses (up to a bound) for the second's summary line.
struct tincomingcount {
    int64_t second = 0; // the monotonic second counted
    int32_t logged = 0;
    int64_t unlogged = 0;
    std::unordered_set<nexio::tipaddress, tclienthash, tclientequal> sources;
};

// The most distinct sources a summary line counts; beyond, it says "at least".
constexpr size_t incomingsourcesmax = 10000;

struct ttimeserverstate {
    // The listeners in the order they were opened; an empty slot for one
    // that could not be opened. Made by the first openlistener and, like its
    // sockets, never freed: the listeners serve until the process ends, and
    // a list freed at exit would close its sockets after the event core's
    // own tables are gone.
    std::vector<std::unique_ptr<nexio::TNsocket>>* listeners = nullptr;
    // The precision the replies announce: log2 of the smooth clock's
    // resolution, read from the clock when the first listener opens.
    int8_t precision = 0;
    int64_t answered = 0; // replies sent since start
    int64_t refused = 0; // requests over the rate limit since start: kissed or left unanswered
    tincomingcount incoming;
};

extern ttimeserverstate timeserverstate;

// Opens a listener for each comma-separated element of interfaces, in order,
// blanks around each element ignored. Serving (the option Server) is
// switched off when none of them opens. The number opened.
int32_t openlisteners(std::string_view interfaces, const std::string& port);

// Opens one UDP listener on address#port; on failure logs it and leaves an
// empty slot. True when it was opened.
bool openlistener(const std::string& address, const std::string& port);

// The listeners' datagram handler: logs the datagram and, for a request of
// version 3 or 4 within the rate limit, turns its buffer into the reply and
// marks it to be answered; a failed read (length -1) is only logged.
void handlerequest(nexio::TNsocket& socket, nexio::tdatagram& datagram);

// The listeners' answer handler: writes the receive and transmit times into
// the reply that handlerequest built and sends it back to the source.
void answerrequest(nexio::TNsocket& socket, nexio::tdatagram& datagram);

// Once a second: the summary of the "incoming " lines the last second did
// not write, if any, when no request has told it yet.
void timeservertick();

// Sends length bytes of packet from socket to the source of request, from
// the address the request was sent to; logs a send that raised.
void sendreply(nexio::TNsocket& socket, const uint8_t* packet, int32_t length, const nexio::tdatagram& request);

// log2 of a clock resolution of one count at frequency counts per second,
// rounded up so that it never claims more than the clock resolves.
int8_t precisionof(uint64_t frequency);
