// The time server: one UDP listener per address of ServerInterface, all on
// ServerPort, and the answer to every NTP/SNTP request of version 3 or 4 that
// arrives on one of them: a server-mode packet with our own clock's time and
// the description of our clock kept in serverstate. Nothing is kept per
// client; each request is answered inside the event that reported it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nexio/socket.h"

struct ttimeserverstate {
    // The listeners in the order they were opened; an empty slot for one
    // that could not be opened. Made by the first openlistener and, like its
    // sockets, never freed: the listeners serve until the process ends, and
    // a list freed at exit would close its sockets after the event core's
    // own tables are gone.
    std::vector<std::unique_ptr<nexio::TNsocket>>* listeners = nullptr;
    int64_t answered = 0; // replies sent since start
};

extern ttimeserverstate timeserverstate;

// Opens one UDP listener on address#port; on failure logs it and switches
// the option Server off for the rest of the run. True when it was opened.
bool openlistener(const std::string& address, const std::string& port);

// The listener branch of the receive handler: hands a datagram read from
// socket to handlerequest when socket is one of the listeners.
void listenerdatagram(
    nexio::TNsocket& socket, uint8_t* packet, int32_t length, const nexio::tsockaddrbuf& source, int32_t sourcelength);

// Logs one datagram of a listener and, for a request of version 3 or 4,
// turns the buffer into the reply and sends it back to the source; length is
// negative when the read failed.
void handlerequest(nexio::TNsocket& socket, uint8_t* packet, int32_t length, const std::string& srcaddrtext,
    int32_t srclen, const nexio::tsockaddrbuf& srcaddr);

// Sends length bytes of packet to srcaddr from socket; logs a send that raised.
void sendreply(
    nexio::TNsocket& socket, const uint8_t* packet, int32_t length, int32_t srclen, const nexio::tsockaddrbuf& srcaddr);
