// The synchronisation cycle: the tick, the cycle state, the request and the
// query socket. Replies arrive through the socket's datagram handler
// (replies.cpp); the end-of-cycle decision is made in selection.cpp.
#include "sync/cycle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

#include "base/numbertext.h"
#include "clock/discipline.h"
#include "clock/drift.h"
#include "clock/platformclock.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/eventcore.h"
#include "nexio/random.h"
#include "ntp/ntpheader.h"
#include "ntp/serverstate.h"
#include "sync/generalrandom.h"
#include "sync/outcome.h"
#include "sync/replies.h"
#include "sync/selection.h"
#include "sync/servers.h"

tcycle cycle;

namespace {

// The first retry after a cycle without a usable reply, in seconds.
constexpr int32_t firstretry = 32;

bool anyusablereply()
{
    return std::any_of(serverlist.servers.begin(), serverlist.servers.end(),
        [](const tserver& entry) { return entry.replied && !entry.rejected; });
}

bool anyratehold()
{
    const int64_t now = schedulenow();
    return std::any_of(serverlist.servers.begin(), serverlist.servers.end(),
        [now](const tserver& entry) { return entry.ratehold > now; });
}

// A cycle in which no server gave a usable reply (the network not up yet,
// say) is followed by the next one 32 s after its start, then after twice as
// long at every further such cycle, up to the normal interval; the first
// usable reply ends it. While the start-up countdown runs its 64-s repeat holds.
void scheduleretry()
{
    if (cycle.startupcountdown > 0) {
        cycle.retryinterval = 0;
        return;
    }
    const int64_t doubled = cycle.retryinterval == 0 ? firstretry : int64_t{cycle.retryinterval} * 2;
    const int32_t normal = nextinterval();
    cycle.retryinterval = doubled < normal ? static_cast<int32_t>(doubled) : normal;
    cycle.nextsync = cycle.startedat + cycle.retryinterval;
}

// A new line starts with a burst of its own.
void beginburst()
{
    cycle.exchanges = 0;
    cycle.exchangedue = 0;
    cycle.burstreplies = 0;
    cycle.bursttaken = false;
    cycle.burstrefused = false;
    cycle.burstended = false;
}

// The wait for a request of the burst has run out. Once an earlier request
// of the burst was answered the line keeps that answer, and only the lost
// request is reported.
void timeoutexchange()
{
    forgetrequest();
    const tservername* line = getservername(serverlist.nameindex);
    writelog(logcat::failure, "timeout " + hostporttext(line->host, line->port));
    if (cycle.bursttaken)
        return;
    notequery(serverlist.nameindex, tqueryoutcome::timeout);
    if (tserver* entry = getserver(serverlist.serverindex))
        entry->rejected = true;
}

// The burst of the line is over. A taken reply makes the line's outcome,
// through the record the evaluation will use, unless the server refused
// later in the burst: a reply refused only for its lag, or a request lost,
// does not undo an answer taken before.
void finishburst()
{
    tserver* entry = getserver(serverlist.serverindex);
    if (cycle.exchanges == 0 || !cycle.bursttaken || cycle.burstrefused || entry == nullptr)
        return;
    const treply* chosen = chosenreply(*entry);
    if (chosen == nullptr)
        return;
    entry->replied = true;
    entry->rejected = false;
    writelog(logcat::reply,
        "burst host=" + hostporttext(entry->host, entry->port) + " diff=" + signedtext(chosen->diff)
            + " lag=" + formatfixed(chosen->lag, 6) + ", the shortest of " + std::to_string(cycle.burstreplies)
            + (cycle.burstreplies == 1 ? " reply" : " replies"));
    notereply(serverlist.nameindex, chosen->diff, chosen->lag, "", entry->stratum);
}

// The next request of the burst goes out burstspacing ticks after the one
// before, once that one's wait is over.
bool burstgoeson()
{
    return cycle.exchanges > 0 && cycle.exchanges < burstexchanges && !cycle.burstended;
}

// The wait for the current line is over when its burst has ended: its last
// request answered, or a time-out, a refusal or a kiss; then the next line
// is taken, or the cycle is evaluated after the last.
void advancecycle()
{
    if (driftstate.suspendtime > 0) {
        writelog(logcat::cycle, "a suspend happened during a synchronization cycle, aborting");
        noteunsynchronised("a suspension happened during the cycle");
        notecycleend();
        endcycle();
        return;
    }
    if (cycle.exchangedue > 0)
        --cycle.exchangedue;
    if (cycle.waitingreply) {
        if (--cycle.timeoutleft > 0)
            return;
        if (serverlist.resolving)
            abandonresolve();
        else
            timeoutexchange();
        cycle.waitingreply = false;
        cycle.burstended = true;
    }
    if (burstgoeson()) {
        if (cycle.exchangedue > 0)
            return;
        cycle.waitingreply = true;
        cycle.timeoutleft = replyticks();
        queryserver();
        return;
    }
    finishburst();
    ++serverlist.nameindex;
    if (static_cast<size_t>(serverlist.nameindex) < serverlist.servernames.size()) {
        beginburst();
        cycle.waitingreply = true;
        cycle.timeoutleft = replyticks();
        resolveserver();
        return;
    }
    evaluatecycle();
    // A server that asked us to slow down (RATE) has shown the network up:
    // the quick retries, meant for a network that is not, would only ask it
    // sooner.
    if (anyusablereply() || anyratehold())
        cycle.retryinterval = 0;
    else
        scheduleretry();
    writelog(logcat::cycle, "-");
    notecycleend();
    endcycle();
    if (options.UpdateOnce)
        nexio::eventcorestate.currentcore->quitloop();
}

// Starts a cycle once it is due and the start-up delay is over.
void startcycle()
{
    const int64_t now = schedulenow();
    if (now < cycle.nextsync || cycle.startupcountdown > startupcountdownready)
        return;
    forgetsuspension();
    readserverlist();
    dropunnamedservers();
    beginqueries(serverlist.servernames);
    cycle.startedat = now;
    cycle.nextsync = now + nextinterval();
    if (serverlist.servernames.empty()) {
        scheduleretry();
        writelog(logcat::failure, "no servers defined in servers.ini");
        serverlist.serverindex = -1;
        // Without servers nothing vouches for the clock any more, as after a
        // cycle without a usable reply: the time server says so (LI 3).
        setserversynchronised(false);
        noteunsynchronised("no servers defined in servers.ini");
        notecycleend();
        // A one-shot run has nothing to wait for.
        if (options.UpdateOnce)
            nexio::eventcorestate.currentcore->quitloop();
        return;
    }
    // Whether the program is synchronised rests on this cycle's replies
    // alone: an entry that gets none (its name no longer resolves, its read
    // fails) must not count with what it said in an earlier cycle.
    for (tserver& entry : serverlist.servers) {
        entry.replied = false;
        entry.rejected = false;
    }
    cycle.cycleactive = true;
    serverlist.nameindex = -1;
    beginburst();
}

} // namespace

void synctick()
{
    checktick();
    // Suspensions are looked for only between lines, never while a query is out.
    if (serverlist.nameindex == -1)
        checksuspend();
    if (driftstate.suspendtime > 0 && cycle.startupcountdown == 0) {
        unlimitadjustment();
        restartdiscipline();
        setserversynchronised(false);
        noteunsynchronised("a suspension was detected");
        resetstartupcountdown();
    }
    if (cycle.startupcountdown > 0)
        --cycle.startupcountdown;
    if (cycle.cycleactive)
        advancecycle();
    else
        startcycle();
}

void endcycle()
{
    cancelresolve();
    forgetrequest();
    beginburst();
    cycle.waitingreply = false;
    cycle.cycleactive = false;
    serverlist.nameindex = -1;
}

void forgetrequest()
{
    cycle.sentts = 0;
    cycle.sentaddr.clear();
    cycle.sentport.clear();
    // The socket may be released here, inside its own event.
    closequerysocket();
}

void resetstartupcountdown()
{
    cycle.startupcountdown = startupcountdownfull;
}

void startcyclesoon()
{
    cycle.nextsync = 0;
    // synctick counts this tick down before it looks.
    cycle.startupcountdown = std::min(cycle.startupcountdown, startupcountdownready + 1);
}

// TimeOut 0 or below waits one tick, as 1 does.
int32_t replyticks()
{
    return std::max<int32_t>(options.TimeOut, 1);
}

int32_t nextinterval()
{
    if (options.UpdateFrequency < 64)
        options.UpdateFrequency = 64;
    timefloat r = generalrandomfloat();
    // The disciplined clock asks sooner while it learns the rate.
    const int32_t base = disciplinestate.active ? disciplineinterval() : options.UpdateFrequency;
    timefloat interval = std::nearbyint((r * 0.3L + 0.85L) * base);
    if (cycle.startupcountdown > 0)
        return 64;
    if (disciplinestate.active)
        interval = std::max<timefloat>(interval, shortestinterval);
    // A huge UpdateFrequency would overflow the 32-bit result.
    return static_cast<int32_t>(std::min<timefloat>(interval, std::numeric_limits<int32_t>::max()));
}

int64_t schedulenow()
{
    int64_t withsuspend = 0, withoutsuspend = 0;
    if (platformclock().uptimes(withsuspend, withoutsuspend))
        return withsuspend / 1000;
    // The tick counter counts the sleeps too where the system keeps no such pair.
    return static_cast<int64_t>(monotimefloat());
}

void queryserver()
{
    tserver* entry = getserver(serverlist.serverindex);
    // resolveserver always points serverindex at an entry before calling.
    if (entry == nullptr)
        std::abort();
    forgetrequest();
    if (entry->denied) {
        writelog(logcat::cycle, "Access denied earlier by " + entry->host + ", not trying");
        notequery(serverlist.nameindex, tqueryoutcome::denied);
        entry->rejected = true;
        entry->replied = false;
        cycle.waitingreply = false;
        cycle.burstended = true;
        return;
    }
    if (const int64_t held = entry->ratehold - schedulenow(); held > 0) {
        writelog(logcat::cycle,
            "Rate limited earlier by " + entry->host + ", not trying for " + std::to_string(held) + " s");
        notequery(serverlist.nameindex, tqueryoutcome::denied, "kiss code RATE");
        entry->rejected = true;
        entry->replied = false;
        cycle.waitingreply = false;
        cycle.burstended = true;
        return;
    }
    ++cycle.exchanges;
    cycle.exchangedue = burstspacing;
    cycle.sentaddr = entry->addrtext;
    cycle.sentport = entry->port;
    // A socket that cannot be opened sends nothing; the wait then times out.
    if (!openquerysocket(entry->addrtext, entry->port))
        return;
    cycle.querysocket->stampdepartures();
    tntpheader header;
    header.leap = leapnone;
    header.version = ntpversion;
    header.mode = modeclient;
    // The time is read with the socket open, right before sending; the
    // offset is computed from this reading, sentts only identifies the reply.
    cycle.senttime = gettimefloat();
    cycle.sentts = floattontp(cycle.senttime);
    header.xmttime = cycle.sentts;
    uint8_t request[ntpheaderlength];
    encodeheader(header, request);
    if (!sendquery(request, sizeof request))
        return;
    // Where the system stamped the departure, that is when the request
    // left: the reading before the send misses the time the send took.
    // A stamp before the reading is of no send of ours.
    int64_t departure = 0;
    if (cycle.querysocket->departure(departure)) {
        const timefloat left = gettimefloat() - nexio::sockarrivalage(departure);
        if (left >= cycle.senttime)
            cycle.senttime = left;
    }
}

bool openquerysocket(const std::string& addrtext, const std::string& port)
{
    closequerysocket();
    cycle.querysocket = std::make_unique<nexio::TNsocket>(nullptr);
    nexio::TNsocket& socket = *cycle.querysocket;
    socket.proto = "udp";
    socket.ondatagram = replydatagram;
    // Two random ports, which nobody can foresee; then, should other
    // programs hold most ports, one the system picks among those still free.
    for (int attempt = 1;; ++attempt) {
        socket.host = addrtext;
        socket.port = port;
        socket.bindport = attempt <= 2 ? std::to_string(nexio::randominteger(64511) + 1024) : "0";
        try {
            socket.connect();
            return true;
        } catch (const std::exception& error) {
            std::string text = "bind on " + socket.bindaddr + ":" + socket.bindport + " raised exception: ";
            if (attempt == 3) {
                writelog(logcat::failure, text + error.what());
                closequerysocket();
                return false;
            }
            writelog(logcat::detail,
                text + "\"" + error.what() + "\", "
                    + (attempt == 1 ? "trying once more" : "trying a port the system picks"));
        }
    }
}

bool sendquery(const uint8_t* data, int32_t length)
{
    nexio::TNsocket& socket = *cycle.querysocket;
    try {
        // The count is not looked at: a refused datagram runs into the time-out.
        socket.send(data, length);
        return true;
    } catch (const std::exception& error) {
        writelog(logcat::failure, "send to " + socket.host + ":" + socket.port + " raised exception: " + error.what());
        closequerysocket();
        return false;
    }
}

void closequerysocket()
{
    cycle.querysocket.reset();
}
