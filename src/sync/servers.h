// The server list: the lines of servers.ini (host and port) read afresh at
// every cycle, and one entry per resolved server address with what its
// replies said and the replies themselves. An entry is found by its address
// and port, not by its name. An entry lives while a line names it: one whose
// line is gone and that no line took in the last cycle is dropped at the
// start of the next, and a line keeps at most maxentriesperline entries, so
// a name whose addresses keep changing does not grow the list for ever.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/timefloat.h"
#include "nexio/ipaddress.h"

// One line of servers.ini.
struct tservername {
    std::string host;
    std::string port;
    bool operator==(const tservername&) const = default;
};

// One recorded reply: when it was recorded (program time, NTP scale), its
// round-trip delay and its clock offset, in seconds, and whether it passed
// every check (a reply refused for its lag, say, is recorded all the same).
struct treply {
    timefloat time = 0;
    timefloat lag = 0;
    timefloat diff = 0;
    bool taken = true;
};

// One server address and what the system knows about it.
class tserver {
public:
    std::string host;
    std::string port;
    std::string addrtext;
    nexio::tipaddress address{};
    bool replied = false;
    bool rejected = false;
    uint8_t stratum = 0;
    timefloat lag = 0;
    timefloat rootdelay = 0;
    timefloat rootdispersion = 0;
    bool denied = false;
    int64_t ratehold = 0; // a RATE kiss holds the server until this second (schedulenow scale)
    std::deque<treply> replies;
    int32_t usedcount = 0;
    int64_t takencycle = 0; // the cycle in which a line last resolved to this entry

    // Records a reply, keeping only the newest KeepReplies records (at least one).
    void addreply(timefloat time, timefloat lag, timefloat diff, bool taken = true);
};

// The record of entry that the evaluation uses: of its new records (those
// at or beyond usedcount) that were taken, the one with the shortest round
// trip, whose offset the delays of the path disturb least; nullptr when
// there is none.
const treply* chosenreply(const tserver& entry);

struct tserverlist {
    std::vector<tservername> servernames;
    std::vector<tserver> servers;
    int32_t nameindex = 0;
    int32_t serverindex = 0;
    bool resolving = false; // the name of the line at nameindex is being looked up
    uint32_t lookupid = 0; // that lookup
    uint32_t lookupserial = 0; // lookups started; the answer of an older one is not the awaited one
    bool resolverstalled = false; // names are skipped for the bound on running lookups, and that was said
    int64_t cyclenumber = 0; // cycles started, for the entries' takencycle
};

// The most entries a line of servers.ini keeps: the addresses its name
// resolved to most recently, those that denied service first.
inline constexpr size_t maxentriesperline = 4;

extern tserverlist serverlist;

// Reads servers.ini into servernames; a missing file leaves the list empty.
// The file is read as valtorin.ini is (config/settingstext.h): ASCII or
// UTF-8 with or without its mark, UTF-16 with its mark, any line end.
void readserverlist();

// At the start of a cycle, once servernames is read: drops the entries that
// no line names any more.
void dropunnamedservers();

// The line at position i, or nullptr when there is none.
const tservername* getservername(int32_t i);

// The entry at index i, or nullptr when there is none.
tserver* getserver(int32_t i);

// The host alone for the standard port "123", otherwise host:port.
std::string hostporttext(const std::string& host, const std::string& port);

// Resolves the line at nameindex, points serverindex at its entry (creating
// one for a new address and port) and sends the query; for a name, once its
// lookup has answered.
void resolveserver();

// Gives up the lookup of the line at nameindex, whose wait is over.
void abandonresolve();

// Forgets the lookup of the line at nameindex, if one runs, without a word:
// the cycle leaves the line. Its answer, whenever it comes, is dropped.
void cancelresolve();
