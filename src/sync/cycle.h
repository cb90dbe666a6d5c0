// The synchronisation cycle: the once-per-second state machine that waits for
// the next due time, reads servers.ini, queries the servers one line at a
// time, each in a burst of exchanges from a fresh UDP socket each, waits for
// each reply or its time-out, and hands over to the evaluation after the
// last line. It also holds the
// start-up countdown that delays the first cycle and keeps retries short
// until the clock has been set once, and the quick retries after a cycle
// without a usable reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/timefloat.h"
#include "nexio/socket.h"
#include "ntp/ntppacket.h"

// The start-up countdown, in ticks: it starts at startupcountdownfull (at
// start and after a suspension) and the first cycle may begin once it is down
// to startupcountdownready, so the machine settles for 15 s first.
inline constexpr int32_t startupcountdownfull = 80;
inline constexpr int32_t startupcountdownready = 65;

// The burst of one line: up to burstexchanges requests, each sent
// burstspacing ticks after the one before, of which the reply with the
// shortest round trip counts. A time-out, a refusal or a kiss ends it early.
inline constexpr int32_t burstexchanges = 4;
inline constexpr int32_t burstspacing = 2;

struct tcycle {
    bool cycleactive = false;
    bool waitingreply = false;
    int32_t timeoutleft = 0;
    int64_t nextsync = 0; // whole seconds on the schedulenow scale
    int64_t startedat = 0; // schedulenow at the start of the current or last cycle
    int32_t retryinterval = 0; // seconds from the last cycle without a usable reply to the next; 0: none
    int32_t startupcountdown = startupcountdownfull; // ticks; every start sets it anew
    ntptimestamp sentts = 0; // transmit timestamp of the pending request, as sent
    // The program's time (NTP scale) at which the pending request left: the
    // system's stamp of its departure where it gives one, else the reading
    // taken for sentts, without the random low bits that sentts carries.
    timefloat senttime = 0;
    int32_t exchanges = 0; // requests of the current line's burst sent so far
    int32_t exchangedue = 0; // ticks until the burst's next request may go out
    int32_t burstreplies = 0; // replies of the current line's burst recorded
    bool bursttaken = false; // a reply of the burst was taken
    bool burstrefused = false; // the server refused (a kiss, an alarm, a failed check, a failed read)
    bool burstended = false; // no further request of the burst goes out
    std::string sentaddr;
    std::string sentport;
    std::unique_ptr<nexio::TNsocket> querysocket;
};

extern tcycle cycle;

// The once-per-second step of the engine; called by the tick handler only.
void synctick();

// Ends the current cycle; whatever its line awaited (a lookup, a reply) is
// given up. Also what a stop does with a cycle under way.
void endcycle();

// Forgets the pending request: its timestamp, destination and socket. The
// wait for a line is over, so no later datagram can be its reply.
void forgetrequest();

// Makes the next tick start a cycle (when none runs): its due time and what
// is left of the start-up delay are waived. The rest of the start-up
// countdown, with its short retries, runs on as before.
void startcyclesoon();

// Runs the start-up countdown from its full length again: every start of the
// engine lets the machine settle before the first cycle.
void resetstartupcountdown();

// Seconds until the next cycle: UpdateFrequency +-15 %, or 64 while the
// start-up countdown runs; the disciplined clock's own interval +-15 % in
// place of UpdateFrequency, never below 64. Raises UpdateFrequency to 64 when it is lower.
int32_t nextinterval();

// Whole seconds on the clock the schedule runs on: the time since the
// machine started, its sleeps included. No step of the system clock, ours or
// another program's, moves it, so none delays or hastens a cycle.
int64_t schedulenow();

// The ticks a reply is waited for: TimeOut, at least 1.
int32_t replyticks();

// Sends the next request of the burst to the entry at serverindex (none to
// a denied server).
void queryserver();

// Opens querysocket towards addrtext:port from a random local port, in at
// most two attempts; false when both failed.
bool openquerysocket(const std::string& addrtext, const std::string& port);

// Sends bytes on querysocket; false (and the socket released) when sending raised.
bool sendquery(const uint8_t* data, int32_t length);

// Releases querysocket if there is one.
void closequerysocket();
