// Reply validation: only the awaited reply ends the wait for the current
// server, one from the right address and port, of full length and echoing the
// request's transmit timestamp; any other datagram is passed over (and the
// wrong source or originate logged) while the wait goes on. Its offset and
// round-trip delay are computed, it is judged (alarm, lag over MaxLag,
// kiss-o'-death, no transmit time, and RFC 4330's checks of mode, version,
// stratum, reference time and root distance), recorded with its server and
// logged.
#pragma once

#include <cstdint>
#include <string>

#include "base/timefloat.h"
#include "clock/systemclock.h"
#include "nexio/socket.h"

// The query socket's datagram handler: hands each datagram to handlereply
// with its source as texts and its arrival time as T4, and a failed read to
// handlereadfailure.
void replydatagram(nexio::TNsocket& socket, nexio::tdatagram& datagram);

// Checks and records one datagram read from the query socket; length is
// negative when the read failed; srcaddr and srcport are the source as
// texts; received is the time the datagram arrived (T4), now by default.
void handlereply(const uint8_t* packet, int32_t length, const std::string& srcaddr, const std::string& srcport,
    timefloat received = gettimefloat());

// The end of a wait by a failed read (error is the system's number): the
// category-6 line and a failed outcome for the awaited entry; the request
// is forgotten.
void handlereadfailure(int32_t error);

// x with six decimals, a "+" in front when it is above zero.
std::string signedtext(timefloat x);
