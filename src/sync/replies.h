// Reply validation: every datagram on the query socket ends the wait for the
// current server; only one from the right address and port, of full length
// and echoing the request's transmit timestamp is taken. Its offset and
// round-trip delay are computed, it is judged (alarm, lag over MaxLag,
// kiss-o'-death, no transmit time), recorded with its server and logged.
#pragma once

#include <cstdint>
#include <string>

#include "clock/timefloat.h"
#include "nexio/socket.h"

// The onreceive handler of the query socket and of the time server's listeners.
void sockdataavailable(nexio::TNsocket& socket);

// Checks and records one datagram read from the query socket; length is
// negative when the read failed (its reason then still in socklasterror);
// srcaddr and srcport are the source as texts.
void handlereply(const uint8_t* packet, int32_t length, const std::string& srcaddr, const std::string& srcport);

// The end of a wait by a failed read (error is the system's number): the
// category-6 line and a failed outcome for the awaited entry. The query
// stays pending, as after any datagram that is not the reply.
void handlereadfailure(int32_t error);

// x with six decimals, a "+" in front when it is above zero.
std::string signedtext(timefloat x);
