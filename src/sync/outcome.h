// What the synchronisation cycle found: whether the program's clock is
// synchronised and why not, the last offset and step, and the outcome of
// the last query of every line of servers.ini. The cycle fills it as it
// goes; the status file and the exit code of a one-shot run read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/timefloat.h"
#include "sync/servers.h"

enum class tqueryoutcome {
    pending, // not queried in this cycle yet
    reply, // an acceptable reply
    refused, // a reply, or a datagram, that was not taken; reason says why
    timeout,
    denied, // refused service earlier (a kiss code), not queried
    unresolved,
};

// The outcome's name, as the status file and the metrics write it.
const char* queryoutcometext(tqueryoutcome outcome);

// One line of servers.ini and its last query.
struct tqueryreport {
    std::string host;
    std::string port;
    std::string address; // the resolved address; empty before resolution
    tqueryoutcome outcome = tqueryoutcome::pending;
    timefloat offset = 0; // seconds, for a reply (also one refused)
    timefloat lag = 0;
    bool measured = false; // offset and lag were measured
    int32_t stratum = 0; // the reply's stratum, for a measured reply; 0: none
    std::string reason; // for refused
    enum class tmean { none, used, falseticker } mean = tmean::none; // its part in the cycle's mean
};

// The server the client counts as its reference: of those in the last mean,
// the one with the shortest round trip; its stratum, and the root delay and
// dispersion the client has through it.
struct treference {
    bool known = false;
    uint8_t stratum = 0; // the client's own: the reference's plus one
    std::string address;
    timefloat rootdelay = 0; // the reference's root delay plus the round trip to it, seconds
    timefloat rootdispersion = 0; // the reference's, seconds
};

struct tsyncoutcome {
    int64_t cycles = 0; // cycles ended since start
    int64_t steps = 0; // steps of the clock made by cycles since start
    int64_t slews = 0; // slews of the clock made by cycles since start
    bool synchronised = false;
    std::string reason = "no synchronisation cycle yet"; // why not, while not synchronised
    timefloat lastsync = 0; // program time (Unix scale) of the last successful synchronisation; 0: none
    timefloat lastoffset = 0; // mean offset of the last cycle that measured one, seconds
    timefloat laststep = 0; // the step asked of the clock for it, seconds
    bool measured = false; // lastoffset and laststep hold values
    bool lastslewed = false; // the last correction was a slew, not a step
    std::vector<tqueryreport> queries; // the lines of the current or last cycle
    treference reference; // of the last mean
};

extern tsyncoutcome syncoutcome;

// A cycle begins with these lines, none queried yet.
void beginqueries(const std::vector<tservername>& lines);

// The report of the line at index, or nullptr when there is none.
tqueryreport* queryreport(int32_t index);

// Records the address the line at index resolved to.
void noteaddress(int32_t index, const std::string& address);

// Records the outcome of the line at index (refused with its reason).
void notequery(int32_t index, tqueryoutcome outcome, const std::string& reason = "");

// Records a measured reply of the line at index, of stratum; an empty
// refusal means it was taken.
void notereply(int32_t index, timefloat offset, timefloat lag, const std::string& refusal, int32_t stratum = 0);

// The cycle stepped the clock by step for offset (settled: the step held),
// or slewed it by step.
void notestep(timefloat offset, timefloat step, bool settled, bool slewed = false);

// The program is not synchronised, for reason.
void noteunsynchronised(const std::string& reason);

// A cycle ended.
void notecycleend();

// The cycle's mean was taken from the replies of used, out of candidates;
// the candidates left out were falsetickers.
void notemean(const std::vector<tserver*>& candidates, const std::vector<tserver*>& used);
